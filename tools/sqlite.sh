#!/usr/bin/env bash
# Makes SQLite's single-file form (sqlite3.c, sqlite3.h), which
# vocout-sheet writes its flashcard packages' databases with, from Debian
# 12's own source package, with the fixes Debian applies to the library's
# code, into build/deps/sqlite. One pinned version for every build (Linux,
# Windows, the page, the tarball's Debian 11 root): the database's header
# and page layout carry the version that wrote it. The build files compile
# it for their target; making it needs tclsh (Debian's tcl).
set -euo pipefail
cd "$(dirname "$0")/.."

version=3.40.1
debian=2+deb12u2
tarball=sqlite3_$version.orig.tar.xz
sha256=aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
debian_tarball=sqlite3_$version-$debian.debian.tar.xz
debian_sha256=0843bc12e4364076477935ce313a6d0796fd899a989ff18ebb6545540e10e4ca
# Debian's patches to the library's own code; the others are to its
# build files, which the single file needs none of.
patches=(31-increase_SQLITE_MAX_DEFAULT_PAGE_SIZE_to_32k.patch
    41-fix_a_bug_in_the_NOT_NULL-IS_NULL_optimization.patch
    42-CVE-2025-6965.patch
    0001-Fix-a-buffer-overread-in-the-sessions-extension-that.patch
    0002-Avoid-a-stack-overflow-that-could-be-caused-by-a-rec.patch
    0003-Fix-a-technically-undefined-signed-integer-overflow-.patch)
# What is made, with our two changes: SQLite's POSIX layer takes paths of
# at most 512 bytes, and a package's folder may be deeper than that (160
# Japanese characters): it takes as long a path as Linux does. Its Windows
# layer opens a database without delete sharing, so that a run's database
# cannot be removed while it is open, not even when the console window is
# closed and the run has a moment left to remove its files: it shares
# deleting too.
made=$version-$debian-paths4096-sharedelete
deps=$PWD/build/deps
out=$deps/sqlite
[ -f "$out/sqlite3.c" ] && [ -f "$out/VERSION" ] && [ "$(cat "$out/VERSION")" = "$made" ] &&
    exit 0

# Debian's source package through a sources list of our own, as
# tools/xlsxwriter.sh fetches its library.
mkdir -p "$deps"
if [ ! -f "$deps/$tarball" ] || [ ! -f "$deps/$debian_tarball" ]; then
    apt_dir=$deps/apt
    mkdir -p "$apt_dir/lists/partial"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >"$apt_dir/debian-src.sources"
    opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir"
        -o "Dir::State::Lists=$apt_dir/lists")
    compgen -G "$apt_dir/lists/*Sources*" >/dev/null || apt-get "${opts[@]}" update -qq
    (cd "$deps" && apt-get "${opts[@]}" source --download-only -qq "sqlite3=$version-$debian")
fi
echo "$sha256  $deps/$tarball" | sha256sum -c --quiet
echo "$debian_sha256  $deps/$debian_tarball" | sha256sum -c --quiet

work=$deps/sqlite-work
rm -rf "$work"
mkdir -p "$work/src" "$work/build"
tar -xJf "$deps/$tarball" -C "$work/src" --strip-components=1
tar -xJf "$deps/$debian_tarball" -C "$work"
for p in "${patches[@]}"; do
    patch -s -p1 -d "$work/src" <"$work/debian/patches/$p"
done
grep -q '^#define MAX_PATHNAME 512$' "$work/src/src/os_unix.c"
sed -i 's/^#define MAX_PATHNAME 512$/#define MAX_PATHNAME 4096/' "$work/src/src/os_unix.c"
grep -q '^    dwShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;$' "$work/src/src/os_win.c"
sed -i 's/^    dwShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;$/& dwShareMode |= FILE_SHARE_DELETE;/' \
    "$work/src/src/os_win.c"
(cd "$work/build" && ../src/configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
rm -rf "$out"
mkdir -p "$out"
cp "$work/build/sqlite3.c" "$work/build/sqlite3.h" "$out/"
cp "$work/src/LICENSE.md" "$out/sqlite-license.md"
echo "$made" >"$out/VERSION"
rm -rf "$work"
echo "SQLite $version ($debian): $out"
