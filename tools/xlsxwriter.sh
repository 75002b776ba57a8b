#!/usr/bin/env bash
# Builds libxlsxwriter, the library vocout-sheet writes its .xlsx files
# with, from Debian's own source package, as a static library for one
# target, installed under build/deps/TARGET:
#   tools/xlsxwriter.sh linux     for this machine (links with libz.a)
#   tools/xlsxwriter.sh windows   for 64-bit Windows (mingw-w64, libz-mingw-w64-dev)
# Debian's libxlsxwriter-dev has no static library and brings libminizip
# and libssl with it; this build uses the library's own minizip and leaves
# MD5 out (it only names embedded images, which vocout-sheet has none of).
# The library's own messages ("[ERROR][file:line]") are compiled out: the
# program says what failed itself, in the form its users expect.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: tools/xlsxwriter.sh linux|windows}
version=1.1.4
tarball=libxlsxwriter_$version.orig.tar.gz
# What Debian 12's source index says the tarball is; apt checks it too,
# this keeps a stale or foreign file in build/deps from being built.
sha256=b379eb35fdd9c653ebe72485b9c992f612c7ea66f732784457997d6e782f619b
deps=$PWD/build/deps
prefix=$deps/$target
[ -f "$prefix/lib/libxlsxwriter.a" ] && exit 0

mkdir -p "$deps"
if [ ! -f "$deps/$tarball" ]; then
    # Source packages through a sources list of our own, so that the
    # machine's apt configuration stays as it is.
    apt_dir=$deps/apt
    mkdir -p "$apt_dir/lists/partial"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >"$apt_dir/debian-src.sources"
    opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir"
        -o "Dir::State::Lists=$apt_dir/lists")
    apt-get "${opts[@]}" update -qq
    (cd "$deps" && apt-get "${opts[@]}" source --download-only -qq "libxlsxwriter=$version-2")
fi
echo "$sha256  $deps/$tarball" | sha256sum -c --quiet

src=$deps/libxlsxwriter-$version
if [ ! -d "$src" ]; then
    mkdir -p "$src"
    tar -xzf "$deps/$tarball" -C "$src" --strip-components=1
fi

# The header the library includes for its messages when built for R; here
# it makes them nothing.
quiet=$deps/quiet
mkdir -p "$quiet"
printf '%s\n' '/* libxlsxwriter built for vocout-sheet: no messages of its own. */' \
    '#define REprintf(...) ((void)0)' >"$quiet/R.h"

args=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DUSE_NO_MD5=ON
    -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF "-DCMAKE_INSTALL_PREFIX=$prefix"
    -DCMAKE_INSTALL_LIBDIR=lib "-DCMAKE_C_FLAGS=-DUSE_R_LANG -I$quiet -w")
case $target in
linux) ;;
windows) args+=("-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake") ;;
*)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac
cmake -S "$src" -B "$deps/build-$target" "${args[@]}" >/dev/null
cmake --build "$deps/build-$target" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
cmake --install "$deps/build-$target" >/dev/null
cp "$src/License.txt" "$prefix/libxlsxwriter-license.txt"
echo "libxlsxwriter $version for $target: $prefix"
