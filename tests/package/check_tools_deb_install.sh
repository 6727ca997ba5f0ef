#!/bin/sh
# The tools' Debian package as a user installs it: builds it, checks that it
# holds exactly the tools, their plug-in and their manual pages, installs it
# with apt-get into a clean Debian 12 root, where apt brings its dependencies,
# converts an example picture with qtlconv, packs the BMP that qtlconv writes
# with qtlpack and converts that back, removes the package with --purge, and
# checks that nothing of it is left (the steps all package checks take are in
# deb_install.sh). Without root only the package is built and its contents
# checked.
#   sh tests/package/check_tools_deb_install.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
check=check_tools_deb_install
. tests/package/deb_install.sh

deb_build tools "$root/build/package-tools/check"
plugindir=/usr/lib/x86_64-linux-gnu/qtlimp
sort >"$out/expected" <<LIST
/usr/bin/qtlconv
/usr/bin/qtlpack
$plugindir/libqtlimp.so
$plugindir/libqtllocalheap.so
/usr/share/doc/qtlimp-tools/copyright
/usr/share/man/man1/qtlconv.1.gz
/usr/share/man/man1/qtlpack.1.gz
LIST
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$out/held"
cmp -s "$out/expected" "$out/held" ||
    fail "the package holds $(tr '\n' ' ' <"$out/held")instead of $(tr '\n' ' ' <"$out/expected")"
dpkg-deb -f "$deb" Depends | grep -q 'libpng16-16' || fail "the package does not depend on libpng"
deb_need_root
deb_root tools-install
cp examples/sprites.qtl "$chroot/tmp/sprites.qtl"

deb_install
version=$(dpkg-deb -f "$deb" Version)
[ "$(in_root qtlconv --version)" = "qtlconv $version" ] || fail "qtlconv --version does not say $version"
[ "$(in_root qtlpack --version)" = "qtlpack $version" ] || fail "qtlpack --version does not say $version"
for page in qtlconv qtlpack; do
    gzip -dc "$chroot/usr/share/man/man1/$page.1.gz" | grep -q "^\\.TH $(echo "$page" | tr '[:lower:]' '[:upper:]') 1 " ||
        fail "$page.1.gz is not the manual page of $page"
done

# The example to PNG next to it, as the manual page's first example says.
in_root qtlconv -v --no-progress /tmp/sprites.qtl >"$out/conv.log" 2>&1 ||
    { cat "$out/conv.log"; fail "qtlconv failed"; }
grep -qxF "plug-in   $plugindir/libqtlimp.so" "$out/conv.log" ||
    fail "qtlconv did not load the installed plug-in: $(cat "$out/conv.log")"
[ "$(od -An -tx1 -N8 "$chroot/tmp/sprites.png" | tr -d ' ')" = 89504e470d0a1a0a ] ||
    fail "qtlconv wrote no PNG"
# Its BMP through qtlpack and back: the same picture.
in_root qtlconv --no-progress --format bmp /tmp/sprites.qtl >/dev/null || fail "qtlconv --format bmp failed"
in_root qtlpack -o /tmp/again.qtl /tmp/sprites.bmp || fail "qtlpack failed"
in_root qtlconv --no-progress -o /tmp/again.bmp /tmp/again.qtl >/dev/null ||
    fail "qtlconv failed on what qtlpack wrote"
cmp -s "$chroot/tmp/sprites.bmp" "$chroot/tmp/again.bmp" || fail "qtlpack does not give the picture back"

deb_purge
echo "check_tools_deb_install: $(basename "$deb") installs, converts both ways and purges cleanly"
