#!/usr/bin/env bash
# Makes the packages from the builds that tools/dev.sh package has made:
# the deb and the tarball for Linux, the zips for Windows, DOS and the
# browser, and checks what each holds.
set -euo pipefail
cd "$(dirname "$0")/.."

# Fails unless the content list in file $1 (of package $2) has every path
# named after it.
holds() {
    local list=$1 pkg=$2
    shift 2
    for f in "$@"; do
        grep -q "$f\$" "$list" || { echo "missing from $pkg: $f"; exit 1; }
    done
}

# Text with CR LF line ends, as DOS editors and TYPE want it.
dos_text() { sed 's/$/\r/' "$1" >"$2"; }
# The same for a page written for today's screens: ASCII (what has no
# ASCII form becomes ?) and lines shorter than a DOS screen's 80 columns.
dos_page() {
    iconv -f UTF-8 -t ASCII//TRANSLIT "$1" | fold -s -w 79 | sed 's/ *$//; s/$/\r/' >"$2"
}

rm -rf build/dos/zip && mkdir -p build/dos/zip
cp build/dos/VOCOUT.COM build/dos/zip/
dos_text docs/readme-dos.txt build/dos/zip/README.TXT
groff -t -man -Tascii -P-cbou docs/vocout.1 >build/dos/vocout.txt
dos_text build/dos/vocout.txt build/dos/zip/VOCOUT.TXT
dos_text docs/copyright build/dos/zip/COPYING.TXT
dos_text docs/dos.md build/dos/zip/DOS.TXT
dos_page docs/importing.md build/dos/zip/IMPORT.TXT
dos=$PWD/build/dos/vocout-1.1.0-dos.zip
rm -f "$dos"
(cd build/dos/zip && zip -q -X "$dos" VOCOUT.COM README.TXT VOCOUT.TXT COPYING.TXT DOS.TXT \
    IMPORT.TXT)
web=$PWD/build/vocout-1.1.0-web.zip
rm -f "$web"
cp docs/copyright build/web/COPYRIGHT.txt
(cd build/web && zip -q -X "$web" index.html app.js style.css vocout.js vocout-xlsx.js vocout-apkg.js \
    COPYRIGHT.txt THIRD-PARTY.txt)
(cd build/default && cpack -G DEB >/dev/null)
(cd build/windows && cpack -G ZIP >/dev/null)
deb=$(ls build/default/vocout-*.deb)
# The tarball's programs come from the Debian 11 root where
# tools/bullseye.sh built them, else from this system's build.
if ! tgz=$(ls build/bullseye/vocout-*.tar.gz 2>/dev/null); then
    (cd build/default && cpack -G TGZ >/dev/null)
    tgz=$(ls build/default/vocout-*.tar.gz)
fi
zip=$(ls build/windows/vocout-*-win64.zip)
dpkg-deb -c "$deb" >build/deb.list
tar tzf "$tgz" >build/tgz.list
unzip -l "$zip" >build/zip.list
unzip -l "$dos" >build/dos.list
unzip -l "$web" >build/web.list
cat build/deb.list build/tgz.list build/zip.list build/dos.list build/web.list
holds build/deb.list "$deb" ./usr/bin/vocout ./usr/share/man/man1/vocout.1.gz \
    ./usr/bin/vocout-sheet ./usr/share/man/man1/vocout-sheet.1.gz \
    ./usr/share/doc/vocout/README.md ./usr/share/doc/vocout/changelog.gz \
    ./usr/share/doc/vocout/copyright ./usr/share/doc/vocout/third-party.txt
holds build/tgz.list "$tgz" /bin/vocout /share/man/man1/vocout.1.gz /bin/vocout-sheet \
    /share/man/man1/vocout-sheet.1.gz /share/doc/vocout/third-party.txt
# Debian's own judgement of the package: no error, no warning.
lintian --fail-on error,warning "$deb"
holds build/zip.list "$zip" /bin/vocout.exe /README.md /vocout.txt /COPYRIGHT.txt \
    /docs/web-page.png /docs/importing.md /bin/vocout-sheet.exe /vocout-sheet.txt \
    /THIRD-PARTY.txt
holds build/dos.list "$dos" ' VOCOUT.COM' ' README.TXT' ' VOCOUT.TXT' ' COPYING.TXT' \
    ' DOS.TXT' ' IMPORT.TXT'
holds build/web.list "$web" ' index.html' ' app.js' ' style.css' ' vocout.js' ' COPYRIGHT.txt' \
    ' vocout-xlsx.js' ' vocout-apkg.js' ' THIRD-PARTY.txt'
# The DOS zip's texts read on a DOS screen: ASCII, lines under 80; every
# line ends in CR LF, for DOS and older Notepads.
for t in README.TXT VOCOUT.TXT COPYING.TXT DOS.TXT IMPORT.TXT; do
    unzip -p "$dos" "$t" | LC_ALL=C grep -n '[^ -~'$'\r'']' &&
        { echo "$t: a character a DOS screen does not show"; exit 1; }
    unzip -p "$dos" "$t" | awk 'length($0) > 80 { print; bad = 1 } END { exit bad }' ||
        { echo "$t: a line of 80 characters or more"; exit 1; }
    unzip -p "$dos" "$t" | grep -qv $'\r$' && { echo "$t: a line without CR LF"; exit 1; }
done
for t in README.md vocout.txt COPYRIGHT.txt importing.md vocout-sheet.txt THIRD-PARTY.txt; do
    unzip -p "$zip" "*/$t" | grep -qv $'\r$' && { echo "$t: a line without CR LF"; exit 1; }
done
# The programs in the tarball need nothing but the C library and zlib,
# which every Linux system has (glibc's libpthread.so.0 among the C
# library's parts: the tarball's glibc 2.31 keeps the threads there, which
# the flashcard package's deflating and SQLite use).
rm -rf build/tgz-check && mkdir -p build/tgz-check
tar xzf "$tgz" -C build/tgz-check
for prog in build/tgz-check/*/bin/*; do
    objdump -p "$prog" | grep NEEDED | grep -v 'libc\.so\|libm\.so\|libpthread\.so\|libz\.so\|ld-linux' &&
        { echo "$prog needs more than the C library and zlib"; exit 1; }
done
echo "packages: $deb $tgz $zip $dos $web"
