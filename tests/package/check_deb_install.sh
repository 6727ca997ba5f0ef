#!/bin/sh
# The gdk-pixbuf loader's Debian package as a user installs it: builds it,
# installs it with apt-get into a clean Debian 12 root, where apt brings its
# dependencies, thumbnails an example picture with gdk-pixbuf-thumbnailer,
# removes it with --purge, and checks that none of its files and no entry in
# gdk-pixbuf's loaders cache is left (the steps all package checks take are
# in deb_install.sh). Without root only the package is built.
#   sh tests/package/check_deb_install.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
check=check_deb_install
. tests/package/deb_install.sh

deb_build pixbuf "$root/build/package/check"
deb_need_root
deb_root pixbuf-install
cp examples/sprites.qtl "$chroot/tmp/sprites.qtl"

deb_install
cache=$(find "$chroot/usr/lib" -path '*/gdk-pixbuf-2.0/2.10.0/loaders.cache')
[ -n "$cache" ] || fail "gdk-pixbuf has no loaders cache"
grep -q 'libpixbufloader-qtl.so"' "$cache" || fail "the loaders cache does not list the module"
grep -q '"qtl" 4 "qtlimp" "Q-Tessel Image" "MIT"' "$cache" || fail "the cache entry lacks the licence"
[ -f "$chroot/usr/share/mime/image/x-qtl.xml" ] || fail "the MIME database does not know image/x-qtl"

in_root gdk-pixbuf-thumbnailer -s 64 /tmp/sprites.qtl /tmp/sprites.png ||
    fail "gdk-pixbuf-thumbnailer failed"
[ "$(od -An -tx1 -N8 "$chroot/tmp/sprites.png" | tr -d ' ')" = 89504e470d0a1a0a ] ||
    fail "the thumbnail is not a PNG"

deb_purge
! grep -q qtl "$cache" || fail "the loaders cache still lists the module after purge"
[ ! -e "$chroot/usr/share/mime/image/x-qtl.xml" ] || fail "the MIME database still knows image/x-qtl"
echo "check_deb_install: $(basename "$deb") installs, thumbnails and purges cleanly"
