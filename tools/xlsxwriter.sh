#!/usr/bin/env bash
# Builds libxlsxwriter, the library vocout-sheet writes its .xlsx files
# with, from Debian's own source package, as a static library for one
# target, installed under build/deps/TARGET:
#   tools/xlsxwriter.sh linux     for this machine (links with libz.a)
#   tools/xlsxwriter.sh windows   for 64-bit Windows (mingw-w64, libz-mingw-w64-dev)
#   tools/xlsxwriter.sh web       for the page (Emscripten), with zlib built
#                                 from Debian's source package too
#   tools/xlsxwriter.sh bullseye  for the tarball's programs, built inside the
#                                 Debian 11 root that tools/bullseye.sh made
#                                 ($VOCOUT_BULLSEYE_ROOT, this tree at /work)
# Debian's libxlsxwriter-dev has no static library and brings libminizip
# and libssl with it; this build uses the library's own minizip and leaves
# MD5 out (it only names embedded images, which vocout-sheet has none of).
# The library's own messages ("[ERROR][file:line]") are compiled out: the
# program says what failed itself, in the form its users expect.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: tools/xlsxwriter.sh linux|windows|web}
version=1.1.4
tarball=libxlsxwriter_$version.orig.tar.gz
# What Debian 12's source index says the tarballs are; apt checks them
# too, this keeps a stale or foreign file in build/deps from being built.
sha256=b379eb35fdd9c653ebe72485b9c992f612c7ea66f732784457997d6e782f619b
zlib_version=1.2.13
zlib_tarball=zlib_$zlib_version.dfsg.orig.tar.bz2
zlib_sha256=71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1
deps=$PWD/build/deps
prefix=$deps/$target
[ -f "$prefix/lib/libxlsxwriter.a" ] && [ -f "$prefix/minizip/unzip.c" ] && exit 0

# Fetches Debian's source package $2 (name=version) unless $1 is there.
# Source packages come through a sources list of our own, so that the
# machine's apt configuration stays as it is.
source_package() {
    [ -f "$deps/$1" ] && return 0
    local apt_dir=$deps/apt
    mkdir -p "$apt_dir/lists/partial"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >"$apt_dir/debian-src.sources"
    local opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir"
        -o "Dir::State::Lists=$apt_dir/lists")
    compgen -G "$apt_dir/lists/*Sources" >/dev/null || apt-get "${opts[@]}" update -qq
    (cd "$deps" && apt-get "${opts[@]}" source --download-only -qq "$2")
}

mkdir -p "$deps"
source_package "$tarball" "libxlsxwriter=$version-2"
echo "$sha256  $deps/$tarball" | sha256sum -c --quiet

# Unpacked afresh for each build, with our patches: a compression level,
# and a sheet's rows deflated from the file they were written to.
src=$deps/libxlsxwriter-$version
rm -rf "$src"
mkdir -p "$src"
tar -xzf "$deps/$tarball" -C "$src" --strip-components=1
for p in level rows; do
    patch -s -d "$src" -p1 <"tools/xlsxwriter-$p.patch"
done

# The header the library includes for its messages when built for R; here
# it makes them nothing.
quiet=$deps/quiet
mkdir -p "$quiet"
printf '%s\n' '/* libxlsxwriter built for vocout-sheet: no messages of its own. */' \
    '#define REprintf(...) ((void)0)' >"$quiet/R.h"

# Where the build sees a path of this tree: the same, or under /work in
# the Debian 11 root.
in_root=()
seen() { echo "$1"; }
if [ "$target" = bullseye ]; then
    root=${VOCOUT_BULLSEYE_ROOT:?set VOCOUT_BULLSEYE_ROOT: tools/bullseye.sh builds this}
    in_root=(chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root)
    seen() { echo "/work${1#"$PWD"}"; }
fi
args=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DUSE_NO_MD5=ON
    -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF "-DCMAKE_INSTALL_PREFIX=$(seen "$prefix")"
    -DCMAKE_INSTALL_LIBDIR=lib "-DCMAKE_C_FLAGS=-DUSE_R_LANG -I$(seen "$quiet") -w")
case $target in
linux | bullseye) ;;
windows) args+=("-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake") ;;
web)
    # Emscripten has no zlib of its own but a port fetched from the
    # internet: this one is Debian's, built into the same prefix. (The
    # security update's source is not on the mirror; its one change is
    # to minizip, which is not part of this.)
    source_package "$zlib_tarball" "zlib=1:$zlib_version.dfsg-1"
    echo "$zlib_sha256  $deps/$zlib_tarball" | sha256sum -c --quiet
    zsrc=$deps/zlib-$zlib_version
    rm -rf "$zsrc" "$deps/build-zlib-web"
    mkdir -p "$zsrc" "$deps/build-zlib-web" "$prefix/lib" "$prefix/include"
    tar -xjf "$deps/$zlib_tarball" -C "$zsrc" --strip-components=1
    for c in adler32 crc32 deflate inffast inflate inftrees trees zutil compress uncompr; do
        emcc -O2 -w -c "$zsrc/$c.c" -o "$deps/build-zlib-web/$c.o"
    done
    emar rcs "$prefix/lib/libz.a" "$deps"/build-zlib-web/*.o
    cp "$zsrc/zlib.h" "$zsrc/zconf.h" "$prefix/include/"
    cp "$zsrc/LICENSE" "$prefix/zlib-license.txt"
    args+=(-DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
        "-DZLIB_LIBRARY=$prefix/lib/libz.a" "-DZLIB_INCLUDE_DIR=$prefix/include")
    ;;
*)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac
"${in_root[@]}" cmake -S "$(seen "$src")" -B "$(seen "$deps/build-$target")" "${args[@]}" >/dev/null
"${in_root[@]}" cmake --build "$(seen "$deps/build-$target")" -j "$(nproc 2>/dev/null || echo 2)" \
    >/dev/null
"${in_root[@]}" cmake --install "$(seen "$deps/build-$target")" >/dev/null
cp "$src/License.txt" "$prefix/libxlsxwriter-license.txt"
# The reader of the same minizip, which the library leaves out: vocout-sheet
# reads an earlier flashcard package with it, compiled by the build files.
mkdir -p "$prefix/minizip"
cp "$src/third_party/minizip/unzip.c" "$src/third_party/minizip/unzip.h" "$prefix/minizip/"
echo "libxlsxwriter $version for $target: $prefix"
