#!/usr/bin/env bash
# The tarball's programs, built in a Debian 11 root (glibc 2.31, gcc 10,
# cmake 3.18), so that they start on every system from there on: anything
# linked on Debian 12 needs glibc 2.34 at least. As root (debootstrap,
# chroot, mount):
#   tools/bullseye.sh build   libxlsxwriter, vocout and vocout-sheet with
#                             their tests, each line builder forced, and the
#                             tarball, in build/bullseye
#   tools/bullseye.sh check   the tarball unpacked in a fresh Debian 11 root:
#                             both programs run there on a list and give the
#                             Debian 12 build's bytes, and need no newer
#                             C library than 2.31
#   tools/bullseye.sh anki    Anki 2.1.15 (Debian 11's anki) in a root of its own:
#                             the flashcard package imported and imported again
#                             by Anki's own code (tests/anki_updates.py)
# The roots are kept as tarballs in $VOCOUT_ROOT_CACHE (by default
# /var/cache/vocout), named after the suite, and made anew only when
# missing; this tree is mounted at /work in them while they are in use.
set -euo pipefail
cd "$(dirname "$0")/.."

suite=bullseye
glibc_max=2.31
cache=${VOCOUT_ROOT_CACHE:-/var/cache/vocout}
# The mirror this machine's own apt sources name.
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || { echo "no Debian mirror in this machine's apt sources" >&2; exit 2; }
# What the build and its tests use; the tests that need more skip.
build_packages=g++,cmake,make,zlib1g-dev,libgtest-dev,python3-openpyxl,strace,unzip
# What Anki's Python module imports; anki itself comes after, without
# its recommends (it still brings PyQt5 and its WebEngine).
anki_packages=python3,python3-bs4,python3-decorator,python3-markdown,python3-send2trash,\
python3-requests,python3-distro,python3-jsonschema,sqlite3
roots=$PWD/build/roots
jobs=$(nproc 2>/dev/null || echo 2)

mounts=()
cleanup() {
    local m
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        m=${mounts[i]}
        umount -R "$m" 2>/dev/null || umount -R -l "$m" 2>/dev/null || true
    done
}
trap cleanup EXIT

# Makes the root `name` in build/roots from its cached tarball, made first
# with debootstrap (and the packages `include`, then the command `post` run
# in it) when there is none.
make_root() {
    local name=$1 include=$2 post=${3:-}
    # Named after the packages too, so that a changed list makes a new one.
    local key
    key=$(echo "$include $post" | md5sum | cut -c1-8)
    local dir=$roots/$name tarball=$cache/$suite-$name-$key.tar
    # A run that was killed may have left this tree mounted in the old
    # root: never remove through a mount.
    local m
    awk -v d="$dir/" 'index($2, d) == 1 {print $2}' /proc/mounts | sort -r |
        while read -r m; do umount -l "$m" 2>/dev/null || true; done
    rm -rf --one-file-system "$dir"
    mkdir -p "$dir"
    if [ ! -f "$tarball" ]; then
        echo "making the $suite root '$name' (cached in $tarball)"
        debootstrap --variant=minbase ${include:+"--include=$include"} "$suite" "$dir" \
            "$mirror" >/dev/null
        if [ -n "$post" ]; then
            mount -t proc proc "$dir/proc"
            in_root "$name" sh -c "$post" || { umount "$dir/proc"; exit 1; }
            umount "$dir/proc"
        fi
        mkdir -p "$cache"
        tar -C "$dir" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    else
        tar -C "$dir" -xf "$tarball"
    fi
}

# Mounts this tree at /work in the root, and the kernel's views the tests
# use (/proc for unnamed files, /dev for the null device).
enter() {
    local dir=$roots/$1
    mkdir -p "$dir/work"
    mount --bind "$PWD" "$dir/work" && mounts+=("$dir/work")
    mount -t proc proc "$dir/proc" && mounts+=("$dir/proc")
    mount --rbind /dev "$dir/dev" && mount --make-rslave "$dir/dev" && mounts+=("$dir/dev")
}

in_root() {
    local dir=$roots/$1
    shift
    chroot "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

if [ "$(id -u)" -ne 0 ]; then
    echo "tools/bullseye.sh needs root (debootstrap, chroot, mount)" >&2
    exit 2
fi

case "${1:-}" in
build)
    command -v debootstrap >/dev/null || {
        echo "debootstrap is not installed" >&2
        exit 2
    }
    make_root build "$build_packages"
    enter build
    VOCOUT_BULLSEYE_ROOT=$roots/build bash tools/xlsxwriter.sh bullseye
    # The presets need cmake 3.21: plain options here. The default build
    # chooses its line builder at run time; the others are each forced.
    for b in default plain word sse2; do
        dir=build/bullseye
        opts=()
        if [ "$b" != default ]; then
            dir=build/bullseye-$b
            opts=("-DVOCOUT_BUILDER=$b")
        fi
        echo "== gcc 10 on Debian 11: line builder $b"
        in_root build cmake -S /work -B "/work/$dir" -DCMAKE_BUILD_TYPE=Release \
            -DVOCOUT_WERROR=ON -DVOCOUT_XLSXWRITER_ROOT=/work/build/deps/bullseye \
            -DCMAKE_INSTALL_PREFIX=/usr/local "${opts[@]}" >/dev/null
        in_root build cmake --build "/work/$dir" -j "$jobs" >/dev/null
        # Tests that need tools this root lacks (strace, Python, Wine,
        # DOSBox) skip themselves.
        if ! in_root build sh -c "cd /work/$dir && ctest -j $jobs --output-on-failure" \
            >"$dir.log" 2>&1; then
            grep -E -A20 'Failure|\*\*\*|Failed' "$dir.log" | head -80
            exit 1
        fi
        grep 'tests passed' "$dir.log"
    done
    in_root build sh -c "cd /work/build/bullseye && cpack -G TGZ" >/dev/null
    ls build/bullseye/vocout-*.tar.gz
    ;;
check)
    tgz=$(ls build/bullseye/vocout-*.tar.gz)
    make_root base ""
    enter base
    rm -rf build/bullseye-check && mkdir -p build/bullseye-check/run
    tar xzf "$tgz" -C "$roots/base/opt"
    bin=$(cd "$roots/base" && ls -d opt/*/bin)
    # No symbol of a newer C library than the oldest system named.
    for prog in "$roots/base/$bin"/*; do
        newest=$(objdump -T "$prog" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' |
            sort -V | tail -1)
        echo "$(basename "$prog"): GLIBC_$newest at most"
        if [ "$(printf '%s\n%s\n' "$newest" "$glibc_max" | sort -V | tail -1)" != "$glibc_max" ]; then
            echo "$prog needs glibc $newest, more than $glibc_max" >&2
            exit 1
        fi
    done
    # The same list through both programs, here and in the root.
    build/default/tests/mksample build/bullseye-check/run/glossa.dat >/dev/null
    cp -r build/bullseye-check/run build/bullseye-check/here
    (cd build/bullseye-check/here && ../../default/vocout </dev/null >/dev/null &&
        ../../default/vocout-sheet -f csv && ../../default/vocout-sheet -f cards --deck words &&
        ../../default/vocout-sheet -f xlsx)
    in_root base sh -c "cd /work/build/bullseye-check/run && /$bin/vocout </dev/null >/dev/null &&
        /$bin/vocout-sheet -f csv && /$bin/vocout-sheet -f cards --deck words &&
        /$bin/vocout-sheet -f xlsx"
    for f in vocout.csv vocout-sheet.csv vocout-cards.txt; do
        cmp "build/bullseye-check/here/$f" "build/bullseye-check/run/$f"
    done
    # A workbook's parts but for the times inside it.
    for part in xl/worksheets/sheet1.xml xl/styles.xml xl/workbook.xml; do
        cmp <(unzip -p build/bullseye-check/here/vocout-sheet.xlsx "$part") \
            <(unzip -p build/bullseye-check/run/vocout-sheet.xlsx "$part")
    done
    echo "bullseye: both programs run on Debian 11 and write the same bytes"
    ;;
anki)
    make_root anki "$anki_packages" \
        "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends anki >/dev/null && apt-get clean"
    enter anki
    VOCOUT_ANKI_ROOT=$roots/anki python3 tests/anki_updates.py build/default/vocout-sheet
    ;;
*)
    sed -n '2,19p' "$0"
    exit 2
    ;;
esac
