#!/usr/bin/env bash
# Sets up what a fresh Debian machine lacks, then builds and runs vocout.
#   tools/dev.sh sample   build vocout and run it on the sample word list
#   tools/dev.sh test     build vocout and its tests, and run the tests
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

case "${1:-}" in
sample)
    need cmake make g++ libgtest-dev
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$jobs" --target mksample vocout
    cd build/default && mkdir -p sample && cd sample
    ../tests/mksample glossa.dat
    ../vocout
    ;;
test)
    need cmake make g++ libgtest-dev
    cmake --preset default
    cmake --build --preset default -j "$jobs"
    ctest --preset default -j "$jobs"
    ;;
*)
    sed -n '2,5p' "$0"
    exit 2
    ;;
esac
