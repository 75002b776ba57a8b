#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for a task, then hands it to
# the build files (CMake presets, dos/Makefile) and the test programs.
#   tools/dev.sh sample   build vocout and run it on the sample word list
#   tools/dev.sh test     build vocout and its tests, and run the tests
#   tools/dev.sh windows  cross-build vocout.exe and run the process tests under Wine
#   tools/dev.sh dos      build VOCOUT.COM for DOS and run the process tests under DOSBox
#   tools/dev.sh package  build every edition and make the packages (tools/package.sh),
#                         the tarball's programs in a Debian 11 root (as root:
#                         tools/bullseye.sh), and run them there
#   tools/dev.sh man      check that the man page renders without warnings
#   tools/dev.sh web      build the browser edition into build/web and test it in
#                         headless Chromium and Firefox ESR
#   tools/dev.sh web-large the page with the largest lists its documents promise
#                         (a 2 GB list, a deck of 3,000,000 records): before a release
#   tools/dev.sh clients  run docs/importing.md's advice in the real tools
#                         (Python, pandas, LibreOffice, iconv, R) and import the
#                         flashcard package into Mnemosyne
#   tools/dev.sh anki     the flashcard package imported, studied and updated in
#                         Anki 2.1.15 itself, in a Debian 11 root (as root:
#                         tools/bullseye.sh anki)
#   tools/dev.sh asan     the whole test suite under AddressSanitizer and UBSan
#   tools/dev.sh fuzz [S] run the libFuzzer target for S seconds (default 60)
#   tools/dev.sh builders the tests and S seconds of fuzzing (default 20) with each
#                         slower line builder forced: plain (the reference), word, sse2
#   tools/dev.sh fresh    CONTRIBUTING's builds with the presets, as written, in a
#                         fresh clone (the presets fetch and build libxlsxwriter)
#   tools/dev.sh lint     format and lint every language: C++ and C (clang-format,
#                         clang-tidy, cppcheck), shell (shellcheck), JavaScript
#                         (eslint), Python (pyflakes)
#   tools/dev.sh bench    build the benchmarks; with "run", measure; with "dos", measure
#                         the DOS edition under DOSBox (docs/performance.md)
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

# libxlsxwriter for vocout-sheet, built once from Debian's source into
# build/deps: for this machine, or with "windows" for mingw-w64, or
# "web" for the page.
xlsxwriter() {
    if [ "${1:-linux}" = windows ]; then
        need cmake make patch g++-mingw-w64-x86-64 libz-mingw-w64-dev
    elif [ "${1:-linux}" = web ]; then
        need cmake make patch emscripten bzip2
    else
        need cmake make patch gcc zlib1g-dev
    fi
    bash tools/xlsxwriter.sh "${1:-linux}"
    # SQLite's single file, for the flashcard package, made once for all.
    need tcl make gcc xz-utils patch
    bash tools/sqlite.sh
}

# Configures and builds one preset.
build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs" "${@:2}"
}

# The DOS edition, its C-builder variant, the resident helpers its tests
# use and the DOS benchmark's programs, by dos/Makefile.
build_dos() {
    make -s -C dos O="$PWD/build/dos"
}

# Adds a command to those run when this script ends, however it ends.
on_exit_cmds=:
on_exit() {
    on_exit_cmds="$on_exit_cmds; $1"
    # Expanded now on purpose: the commands so far, each already quoted.
    # shellcheck disable=SC2064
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
# optimizer under Node, which finds Debian's acorn only through NODE_PATH,
# which the web presets set.
build_web() {
    xlsxwriter web
    build web
}

# puppeteer-core in build/web-test, for the browser tests to drive the
# browsers with (24: 25 wants a newer Node than this machine's 20).
browser_driver() {
    mkdir -p build/web-test
    [ -f build/web-test/package.json ] || echo '{"private": true}' >build/web-test/package.json
    (cd build/web-test && npm install --no-audit --no-fund --silent puppeteer-core@24)
}

case "${1:-}" in
sample)
    need cmake make g++ libgtest-dev
    xlsxwriter
    build default --target sample
    ;;
test)
    need cmake make g++ libgtest-dev strace python3 python3-openpyxl acl attr
    xlsxwriter
    build default
    small_fs
    ctest --preset default -j "$jobs"
    ;;
windows)
    need cmake make g++ libgtest-dev g++-mingw-w64-x86-64 wine wine64 groff-base \
        python3-openpyxl
    xlsxwriter
    xlsxwriter windows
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
        VOCOUT_SHEET_EXE="$PWD/build/windows/vocout-sheet.exe" build/default/tests/vocout_tests \
        --gtest_filter='Cases/Run.*:Run*:Strace/*:FailedOutput.*:Windows/*:WindowsComspec.*:WindowsDecks.*:WindowsPipe.*:CmdRedirectsTwoRuns.*:Streams/*:LargeFile.*:FullDisk.*:Lists/Forms.*:Cases/Sheet*:Cases/Decks.*:SheetHeld.*:SheetXlsx.*:SheetWindows.*'
    ;;
dos)
    need cmake make g++ libgtest-dev bcc bin86 elks-libc nasm dosbox dosfstools mtools xvfb xdotool
    xlsxwriter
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
    xlsxwriter
    xlsxwriter windows
    build default
    build windows
    build_dos
    build_web
    # The tarball's programs from a Debian 11 root, so that they start on
    # older systems than this one; only root can make one.
    if [ "$(id -u)" -eq 0 ]; then
        need debootstrap
        bash tools/bullseye.sh build
    else
        echo "not root: the tarball holds this system's build (its C library or newer)"
    fi
    bash tools/package.sh
    [ "$(id -u)" -ne 0 ] || bash tools/bullseye.sh check
    ;;
web)
    # The font only makes the test's screenshot show the Japanese.
    need cmake make g++ libgtest-dev emscripten nodejs chromium firefox-esr python3 \
        python3-openpyxl libreoffice-calc-nogui fonts-ipafont-gothic
    # npm comes with the machine's Node.js; Debian's own npm only where there is none.
    command -v npm >/dev/null || need npm
    xlsxwriter
    build default
    build_web
    browser_driver
    # The Shift JIS table in the source is what Chromium's decoder says.
    node tools/sjis_table.mjs build/web-test build/web/sjis_table.cpp
    cmp build/web/sjis_table.cpp src/sjis_table.cpp ||
        { echo "src/sjis_table.cpp is not what Chromium decodes: run tools/sjis_table.mjs"; exit 1; }
    # The page's wording, under Node; then both browsers, the page opened
    # from the file system and from a server.
    node --test tests/status_test.mjs
    node tests/web_test.mjs build/web build/default/vocout build/web-test build/web/screenshot.png
    node tests/web_test.mjs --served build/web build/default/vocout build/web-test
    node tests/web_test.mjs --firefox build/web build/default/vocout build/web-test
    node tests/web_test.mjs --firefox --served build/web build/default/vocout build/web-test
    ;;
web-large)
    # Not in CI: about 10 minutes and 6 GB of disk (docs/browser.md).
    need cmake make g++ emscripten nodejs chromium python3
    command -v npm >/dev/null || need npm
    xlsxwriter
    build default
    build_web
    browser_driver
    node tests/web_large.mjs build/web build/default build/web-test build/web-large
    ;;
clients)
    need cmake make g++ libgtest-dev python3 python3-pandas python3-openpyxl \
        libreoffice-calc-nogui libc-bin sqlite3 r-cran-readxl mnemosyne
    xlsxwriter
    build default --target vocout vocout-sheet
    # csv-parse for the Node.js advice, from npm.
    need nodejs
    command -v npm >/dev/null || need npm
    mkdir -p build/clients-node
    [ -f build/clients-node/package.json ] || echo '{"private": true}' >build/clients-node/package.json
    (cd build/clients-node && npm install --no-audit --no-fund --silent csv-parse@5)
    export VOCOUT_NODE_MODULES=$PWD/build/clients-node/node_modules
    # Debian's own Python, the one that loads Debian's pandas.
    /usr/bin/python3 tests/clients.py docs/importing.md build/default/vocout --all
    /usr/bin/python3 tests/sheet_clients.py docs/importing.md build/default/vocout-sheet --all
    /usr/bin/python3 tests/flashcards.py build/default/vocout-sheet --all
    ;;
anki)
    need cmake make g++ libgtest-dev python3 debootstrap
    xlsxwriter
    build default --target vocout-sheet
    if [ "$(id -u)" -ne 0 ]; then
        echo "not root: Anki's root cannot be made here (debootstrap, chroot)"
        exit 0
    fi
    bash tools/bullseye.sh anki
    ;;
man)
    need groff-base mandoc man-db
    for page in docs/vocout.1 docs/vocout-sheet.1; do
        mandoc -T lint -W warning "$page"
        out=$(groff -t -man -ww -z "$page" 2>&1)
        [ -z "$out" ] || { echo "$out"; exit 1; }
        out=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
        [ -z "$out" ] || { echo "$out"; exit 1; }
    done
    echo "man page: clean"
    ;;
asan)
    need cmake make g++ libgtest-dev strace python3 python3-openpyxl acl attr
    xlsxwriter
    build asan
    small_fs
    ctest --preset asan -j "$jobs"
    ;;
fuzz)
    need cmake make clang libclang-rt-14-dev g++ libgtest-dev python3
    xlsxwriter
    build fuzz
    mkdir -p build/fuzz/corpus
    # New inputs go to the build tree; the seeds in tests/ stay as they are.
    build/fuzz/vocout_fuzz -max_total_time="${2:-60}" -max_len=4096 -print_final_stats=1 \
        build/fuzz/corpus tests/fuzz_corpus
    # The earlier flashcard package: seeded with a package of the sample
    # list, whole (0) and as its database (1).
    build default --target vocout-sheet mksample
    seeds=build/fuzz/earlier-seeds
    rm -rf "$seeds" build/fuzz/earlier-list && mkdir -p "$seeds" build/fuzz/earlier-list
    (cd build/fuzz/earlier-list && ../../default/tests/mksample glossa.dat >/dev/null &&
        ../../default/vocout-sheet -f apkg 2>/dev/null)
    { printf '\0' && cat build/fuzz/earlier-list/vocout-cards.apkg; } >"$seeds/package"
    { printf '\1' && python3 -c 'import sys, zipfile
sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("collection.anki2"))' \
        build/fuzz/earlier-list/vocout-cards.apkg; } >"$seeds/database"
    mkdir -p build/fuzz/earlier-corpus
    build/fuzz/vocout_fuzz_earlier -max_total_time="${2:-60}" -print_final_stats=1 \
        build/fuzz/earlier-corpus "$seeds"
    ;;
builders)
    need cmake make g++ libgtest-dev strace python3 python3-openpyxl clang libclang-rt-14-dev
    xlsxwriter
    for b in plain word sse2; do
        echo "== line builder: $b"
        cmake --preset default -B "build/$b" -DVOCOUT_BUILDER="$b" >/dev/null
        cmake --build "build/$b" -j "$jobs"
        ctest --test-dir "build/$b" -j "$jobs" --output-on-failure
        cmake --preset fuzz -B "build/fuzz-$b" -DVOCOUT_BUILDER="$b" >/dev/null
        cmake --build "build/fuzz-$b" -j "$jobs" --target vocout_fuzz
        mkdir -p "build/fuzz-$b/corpus"
        "build/fuzz-$b/vocout_fuzz" -max_total_time="${2:-20}" -max_len=4096 \
            "build/fuzz-$b/corpus" tests/fuzz_corpus
    done
    ;;
fresh)
    need cmake make g++ libgtest-dev zlib1g-dev g++-mingw-w64-x86-64 libz-mingw-w64-dev \
        emscripten nodejs
    fresh=$(mktemp -d)
    on_exit "rm -rf '$fresh'"
    git clone -q "$PWD" "$fresh/vocout"
    (cd "$fresh/vocout" &&
        cmake --preset default >/dev/null && cmake --build --preset default -j "$jobs" >/dev/null &&
        cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs" >/dev/null &&
        cmake --preset web >/dev/null && cmake --build --preset web -j "$jobs" >/dev/null &&
        ls build/default/vocout build/default/vocout-sheet build/windows/vocout.exe \
            build/windows/vocout-sheet.exe build/web/index.html build/web/vocout-apkg.js)
    ;;
lint)
    need cmake make g++ libgtest-dev clang-format clang-tidy cppcheck shellcheck \
        python3-pyflakes nodejs
    command -v npm >/dev/null || need npm
    xlsxwriter
    cmake --preset default >/dev/null
    srcs=(src/*.cpp src/*.h tests/*.cpp tests/*.h bench/*.cpp web/*.cpp web/*.h)
    clang-format --dry-run -Werror "${srcs[@]}"
    # C89 in the DOS edition's own style (dos/.clang-format).
    clang-format --dry-run -Werror dos/*.c dos/*.h
    clang-format --style=file:dos/.clang-format --dry-run -Werror bench/*.c
    # The Windows layer needs the Windows headers; cppcheck covers it below.
    clang-tidy -p build/default --quiet src/vocout.cpp src/line.cpp src/platform_posix.cpp \
        src/show_posix.cpp src/say.cpp src/vocout_sheet.cpp src/sheet_args.cpp src/forms.cpp \
        src/sheet.cpp src/xlsx.cpp src/xlsx_check.cpp src/output_posix.cpp src/sha1.cpp \
        src/apkg.cpp src/earlier.cpp src/notes.cpp src/deflate.cpp src/sha1_ni.cpp
    cppcheck --enable=warning,style,performance,portability --std=c++17 --error-exitcode=1 \
        --inline-suppr --quiet -I src src/
    # The DOS edition and its baseline, as the C89 they are.
    cppcheck --enable=warning,style,performance,portability --std=c89 --error-exitcode=1 \
        --inline-suppr --quiet dos/*.c bench/naive_dos.c
    shellcheck tools/*.sh .ci/run
    /usr/bin/python3 -m pyflakes tests/*.py bench/*.py
    mkdir -p build/lint
    [ -f build/lint/package.json ] || echo '{"private": true}' >build/lint/package.json
    (cd build/lint && npm install --no-audit --no-fund --silent eslint@8)
    build/lint/node_modules/.bin/eslint --no-eslintrc -c .eslintrc.json web/*.js web/*.mjs tests/*.mjs \
        bench/*.mjs tools/*.mjs
    echo "lint: clean"
    ;;
bench)
    need cmake make g++ libbenchmark-dev time python3 zlib1g-dev
    xlsxwriter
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
    sed -n '2,22p' "$0"
    exit 2
    ;;
esac
