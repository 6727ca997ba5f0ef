#!/bin/sh
# Builds the archive for Windows users, OUTDIR/qtlimp-VERSION-windows.zip
# (OUTDIR: build/), from the files dist/windows/contents.txt lists. The
# version is the one CMake made for the win32 build; the win32, win64 and
# arm64 trees must be built (make release builds them and then runs this).
# readme.txt and LICENSE.txt are written in the Windows way: UTF-8 with a
# byte-order mark, CRLF line ends; the command scripts of wic/ with CRLF line
# ends too (cmd finds labels reliably only so). The project's home page
# (QTL_HOMEPAGE_URL of the win32 build) goes into the readme; without one, its
# line is left out.
#   sh dist/windows/make_archive.sh [OUTDIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
cd "$root"

version_h=build/win32/generated/plugin/version.h
[ -f "$version_h" ] || { echo "make_archive: $version_h is missing: build the win32 preset first" >&2; exit 1; }
define() { sed -n "s/^#define $1 \"\\(.*\\)\"\$/\\1/p" "$version_h"; }
version=$(define QTL_VERSION)
info_version=$(define QTL_INFO_VERSION)
# (escaped for sed's replacement)
homepage=$(define QTL_HOMEPAGE_URL | sed 's/[&|\\]/\\&/g')
archive=$out/qtlimp-$version-windows.zip

# The files made here rather than built.
mkdir -p build/release
{
    printf '\357\273\277'
    if [ -n "$homepage" ]; then
        sed "s|@HOMEPAGE_URL@|$homepage|g" dist/windows/readme.txt
    else
        sed '/@HOMEPAGE_URL@/{N;d;}' dist/windows/readme.txt
    fi | sed -e "s/@VERSION@/$version/g" -e "s/@INFO_VERSION@/$info_version/g" -e 's/$/\r/'
} >build/release/readme.txt
sed 's/$/\r/' LICENSE >build/release/LICENSE.txt
mkdir -p build/release/wic
for script in dist/windows/wic/*.cmd; do
    sed 's/$/\r/' "$script" >"build/release/wic/$(basename "$script")"
done

stage=build/release/archive-root
rm -rf "$stage"
entries=""
while read -r entry source; do
    case $entry in '' | '#'*) continue ;; esac
    [ -f "$source" ] || { echo "make_archive: $source is missing (for $entry)" >&2; exit 1; }
    mkdir -p "$stage/$(dirname "$entry")"
    cp "$source" "$stage/$entry"
    entries="$entries $entry"
done <dist/windows/contents.txt

rm -f "$archive"
# shellcheck disable=SC2086
(cd "$stage" && cmake -E tar cf "$archive" --format=zip -- $entries)
echo "make_archive: $archive"
