#!/usr/bin/env bash
# Sets up what a fresh Debian machine lacks, then builds and runs vocout.
#   tools/dev.sh sample   build vocout and run it on the sample word list
#   tools/dev.sh test     build vocout and its tests, and run the tests
#   tools/dev.sh windows  cross-build vocout.exe and run the process tests under Wine
#   tools/dev.sh dos      build VOCOUT.COM for DOS and run the process tests under DOSBox
#   tools/dev.sh package  build the Linux packages and the Windows zip, and check them
#   tools/dev.sh man      check that the man page renders without warnings
#   tools/dev.sh web      build the browser edition into build/web and test it in
#                         headless Chromium
#   tools/dev.sh clients  run the README's import advice in the real tools
#                         (Python, pandas, LibreOffice, iconv)
#   tools/dev.sh asan     the whole test suite under AddressSanitizer and UBSan
#   tools/dev.sh fuzz [S] run the libFuzzer target for S seconds (default 60)
#   tools/dev.sh builders the tests and S seconds of fuzzing (default 20) with each
#                         slower line builder forced: plain (the reference) and word
#   tools/dev.sh lint     clang-format, clang-tidy and cppcheck on the sources
#   tools/dev.sh bench    build the benchmarks; with "run", measure; with "dos", measure
#                         the DOS edition under DOSBox (see README)
set -euo pipefail
cd "$(dirname "$0")/.."

# Installs the Debian packages named that are not there yet.
need() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

jobs=$(nproc 2>/dev/null || echo 2)

# Configures and builds one preset.
build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs" "${@:2}"
}

# Fails unless the content list in file $1 (of package $2) has every path
# named after it.
holds() {
    local list=$1 pkg=$2
    shift 2
    for f in "$@"; do
        grep -q "$f\$" "$list" || { echo "missing from $pkg: $f"; exit 1; }
    done
}

# The DOS edition with its own start in place of the library's (ld86 says
# that it replaces one; nothing else of that is news), the same with the C
# line builder, the resident helpers that its tests use to make DOS fail,
# and the literal build that its benchmark compares it with.
build_dos() {
    mkdir -p build/dos
    local o=build/dos
    for a in start exec line; do nasm -f as86 -o $o/$a.o dos/$a.asm; done
    local objs="$o/start.o $o/exec.o $o/line.o"
    bcc -ansi -Md dos/vocout.c $objs -o $o/VOCOUT.COM 2>&1 | { grep -v '___cstartup redefined' || true; }
    bcc -ansi -Md -DVOCOUT_C_BUILDER dos/vocout.c $objs -o $o/VOCOUTC.COM 2>&1 |
        { grep -v '___cstartup redefined' || true; }
    [ -s $o/VOCOUT.COM ] && [ -s $o/VOCOUTC.COM ]
    nasm -f bin -o $o/FAULT.COM dos/fault.asm
    nasm -f bin -o $o/HELD.COM dos/held.asm
    bcc -ansi -Md bench/naive_dos.c -o $o/NAIVE.COM
    nasm -f bin -o $o/FLOORDOS.COM bench/floor_dos.asm
}

# Adds a command to those run when this script ends, however it ends.
on_exit_cmds=:
on_exit() {
    on_exit_cmds="$on_exit_cmds; $1"
    trap "$on_exit_cmds" EXIT
}

# A file system of 1.5 MiB for the full-disk test to fill, where this
# machine lets one be mounted (as root); otherwise that test skips.
small_fs() {
    [ -z "${VOCOUT_SMALL_FS:-}" ] || return 0
    local dir=$PWD/build/smallfs
    mkdir -p "$dir"
    ! mountpoint -q "$dir" || umount "$dir"
    if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1500k vocout-small "$dir" 2>/dev/null; then
        export VOCOUT_SMALL_FS=$dir
        on_exit "umount '$dir' 2>/dev/null || true"
    else
        echo "no small file system can be mounted here: the full-disk test skips"
    fi
}

# The browser edition: the page and the conversion compiled to WebAssembly
# from the program's own sources, in one directory that works opened from
# the file system or from any static server. Debian's emcc runs its
# optimizer under Node, which finds Debian's acorn only through NODE_PATH.
build_web() {
    NODE_PATH=/usr/share/nodejs build web
}

# Text with CR LF line ends, as DOS editors and TYPE want it.
dos_text() { sed 's/$/\r/' "$1" >"$2"; }

case "${1:-}" in
sample)
    need cmake make g++ libgtest-dev
    build default --target sample
    ;;
test)
    need cmake make g++ libgtest-dev strace python3
    build default
    small_fs
    ctest --preset default -j "$jobs"
    ;;
windows)
    need cmake make g++ libgtest-dev g++-mingw-w64-x86-64 wine wine64 groff-base
    build default
    build windows
    export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
    # One server and its services for the whole run, started here: a test
    # that traces Wine would otherwise trace the services it starts too,
    # and wait for them to end (11 to 16 s a test here), and each run would
    # start as the last one's server was going away.
    wineserver -k 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1
    on_exit "wineserver -k 2>/dev/null || true"
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    # The process tests, driving vocout.exe through Wine; the terminal
    # tests need the native program and skip themselves.
    small_fs
    VOCOUT_TARGET=windows VOCOUT_EMULATOR=wine VOCOUT_EXE="$PWD/build/windows/vocout.exe" \
        build/default/tests/vocout_tests \
        --gtest_filter='Cases/Run.*:Run*:Strace/*:FailedOutput.*:Streams/*:LargeFile.*:FullDisk.*'
    ;;
dos)
    need cmake make g++ libgtest-dev bcc bin86 elks-libc nasm dosbox dosfstools mtools xvfb xdotool
    build default
    build_dos
    # The same process tests as for the other builds, for the cases that
    # DOS can express; the rest skip themselves with the reason.
    # Both line builders: the assembly one that ships and the C one.
    for com in VOCOUT.COM VOCOUTC.COM; do
        echo "== $com"
        VOCOUT_TARGET=dos VOCOUT_EXE="$PWD/build/dos/$com" \
            build/default/tests/vocout_tests --gtest_filter='Cases/Run.*:RunOrder.*:Dos*'
    done
    ;;
package)
    need cmake make g++ libgtest-dev g++-mingw-w64-x86-64 groff-base dpkg-dev unzip lintian \
        bcc bin86 elks-libc nasm zip emscripten nodejs
    build default
    build windows
    build_dos
    rm -rf build/dos/zip && mkdir -p build/dos/zip
    cp build/dos/VOCOUT.COM build/dos/zip/
    dos_text README.md build/dos/zip/README.TXT
    groff -t -man -Tascii -P-cbou docs/vocout.1 >build/dos/vocout.txt
    dos_text build/dos/vocout.txt build/dos/zip/VOCOUT.TXT
    dos_text docs/copyright build/dos/zip/COPYING.TXT
    dos_text docs/dos.md build/dos/zip/DOS.TXT
    dos_text docs/importing.md build/dos/zip/IMPORT.TXT
    dos=$PWD/build/dos/vocout-1.0.1-dos.zip
    rm -f "$dos"
    (cd build/dos/zip && zip -q -X "$dos" VOCOUT.COM README.TXT VOCOUT.TXT COPYING.TXT DOS.TXT \
        IMPORT.TXT)
    build_web
    web=$PWD/build/vocout-1.0.1-web.zip
    rm -f "$web"
    cp docs/copyright build/web/COPYRIGHT.txt
    (cd build/web && zip -q -X "$web" index.html app.js style.css vocout.js COPYRIGHT.txt)
    (cd build/default && cpack -G 'TGZ;DEB' >/dev/null)
    (cd build/windows && cpack -G ZIP >/dev/null)
    deb=$(ls build/default/vocout-*.deb)
    tgz=$(ls build/default/vocout-*.tar.gz)
    zip=$(ls build/windows/vocout-*-win64.zip)
    dpkg-deb -c "$deb" >build/deb.list
    tar tzf "$tgz" >build/tgz.list
    unzip -l "$zip" >build/zip.list
    unzip -l "$dos" >build/dos.list
    unzip -l "$web" >build/web.list
    cat build/deb.list build/tgz.list build/zip.list build/dos.list build/web.list
    holds build/deb.list "$deb" ./usr/bin/vocout ./usr/share/man/man1/vocout.1.gz \
        ./usr/share/doc/vocout/README.md ./usr/share/doc/vocout/changelog.gz \
        ./usr/share/doc/vocout/copyright
    holds build/tgz.list "$tgz" /bin/vocout /share/man/man1/vocout.1.gz
    # Debian's own judgement of the package: no error, no warning.
    lintian --fail-on error,warning "$deb"
    holds build/zip.list "$zip" /bin/vocout.exe /README.md /vocout.txt /COPYRIGHT.txt \
        /docs/web-page.png /docs/importing.md
    holds build/dos.list "$dos" ' VOCOUT.COM' ' README.TXT' ' VOCOUT.TXT' ' COPYING.TXT' \
        ' DOS.TXT' ' IMPORT.TXT'
    holds build/web.list "$web" ' index.html' ' app.js' ' style.css' ' vocout.js' ' COPYRIGHT.txt'
    # Every line of the texts ends in CR LF, for DOS and older Notepads.
    for t in README.TXT VOCOUT.TXT COPYING.TXT DOS.TXT IMPORT.TXT; do
        unzip -p "$dos" "$t" | grep -qv $'\r$' && { echo "$t: a line without CR LF"; exit 1; }
    done
    for t in README.md vocout.txt COPYRIGHT.txt importing.md; do
        unzip -p "$zip" "*/$t" | grep -qv $'\r$' && { echo "$t: a line without CR LF"; exit 1; }
    done
    echo "packages: $deb $tgz $zip $dos $web"
    ;;
web)
    # The font only makes the test's screenshot show the Japanese.
    need cmake make g++ libgtest-dev emscripten nodejs chromium python3 fonts-ipafont-gothic
    # npm comes with the machine's Node.js; Debian's own npm only where there is none.
    command -v npm >/dev/null || need npm
    build default
    build_web
    mkdir -p build/web-test
    [ -f build/web-test/package.json ] || echo '{"private": true}' >build/web-test/package.json
    # puppeteer-core 24: 25 wants a newer Node than this machine's 20.
    (cd build/web-test && npm install --no-audit --no-fund --silent puppeteer-core@24)
    node tests/web_test.mjs build/web build/default/vocout build/web-test build/web/screenshot.png
    ;;
clients)
    need cmake make g++ libgtest-dev python3 python3-pandas libreoffice-calc-nogui libc-bin
    build default --target vocout
    # Debian's own Python, the one that loads Debian's pandas.
    /usr/bin/python3 tests/clients.py docs/importing.md build/default/vocout --all
    ;;
man)
    need groff-base mandoc man-db
    mandoc -T lint -W warning docs/vocout.1
    out=$(groff -t -man -ww -z docs/vocout.1 2>&1)
    [ -z "$out" ] || { echo "$out"; exit 1; }
    out=$(MANWIDTH=80 man -l docs/vocout.1 2>&1 >/dev/null)
    [ -z "$out" ] || { echo "$out"; exit 1; }
    echo "man page: clean"
    ;;
asan)
    need cmake make g++ libgtest-dev strace python3
    build asan
    small_fs
    ctest --preset asan -j "$jobs"
    ;;
fuzz)
    need cmake make clang libclang-rt-14-dev
    build fuzz
    mkdir -p build/fuzz/corpus
    # New inputs go to the build tree; the seeds in tests/ stay as they are.
    build/fuzz/vocout_fuzz -max_total_time="${2:-60}" -max_len=4096 -print_final_stats=1 \
        build/fuzz/corpus tests/fuzz_corpus
    ;;
builders)
    need cmake make g++ libgtest-dev strace python3 clang libclang-rt-14-dev
    for b in plain word sse2; do
        echo "== line builder: $b"
        cmake --preset default -B "build/$b" -DVOCOUT_BUILDER="$b" >/dev/null
        cmake --build "build/$b" -j "$jobs"
        ctest --test-dir "build/$b" -j "$jobs" --output-on-failure
        cmake --preset fuzz -B "build/fuzz-$b" -DVOCOUT_BUILDER="$b" >/dev/null
        cmake --build "build/fuzz-$b" -j "$jobs"
        mkdir -p "build/fuzz-$b/corpus"
        "build/fuzz-$b/vocout_fuzz" -max_total_time="${2:-20}" -max_len=4096 \
            "build/fuzz-$b/corpus" tests/fuzz_corpus
    done
    ;;
lint)
    need cmake make g++ libgtest-dev clang-format clang-tidy cppcheck
    cmake --preset default >/dev/null
    srcs=(src/*.cpp src/*.h tests/*.cpp tests/*.h bench/*.cpp web/*.cpp)
    clang-format --dry-run -Werror "${srcs[@]}"
    # The Windows layer needs the Windows headers; cppcheck covers it below.
    clang-tidy -p build/default --quiet src/vocout.cpp src/line.cpp src/platform_posix.cpp \
        src/pause_posix.cpp
    cppcheck --enable=warning,style,performance,portability --std=c++17 --error-exitcode=1 \
        --inline-suppr --quiet -I src src/
    # The DOS edition and its baseline, as the C89 they are.
    cppcheck --enable=warning,style,performance,portability --std=c89 --error-exitcode=1 \
        --inline-suppr --quiet dos/vocout.c bench/naive_dos.c
    echo "lint: clean"
    ;;
bench)
    need cmake make g++ libbenchmark-dev time python3
    if [ "${2:-}" = run ]; then
        exec python3 bench/run.py
    fi
    build bench
    if [ "${2:-}" = dos ]; then
        need bcc bin86 elks-libc nasm dosbox
        build_dos
        exec python3 bench/dos.py
    fi
    ;;
*)
    sed -n '2,19p' "$0"
    exit 2
    ;;
esac
