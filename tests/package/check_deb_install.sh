#!/bin/sh
# The Debian package as a user installs it: builds it (dist/debian/build_deb.sh),
# installs it with apt-get into a clean Debian 12 root, where apt brings its
# dependencies, thumbnails an example picture with gdk-pixbuf-thumbnailer,
# removes it with --purge, and checks that none of its files and no entry in
# gdk-pixbuf's loaders cache is left. The root is a copy of one kept outside
# the clone (tools/debian_root.sh), with the dependencies already downloaded
# into its apt cache, so that only the first run needs the network.
# The install needs root (debootstrap, chroot); without it only the package is
# built, and the rest skipped with a message.
#   sh tests/package/check_deb_install.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

fail() { echo "check_deb_install: FAIL: $*" >&2; exit 1; }

out=$root/build/package/check
rm -rf --one-file-system "$out"
mkdir -p "$out"
sh dist/debian/build_deb.sh "$out" >"$out/build.log" 2>&1 || { cat "$out/build.log"; fail "the package did not build"; }
deb=$(ls "$out"/qtlimp-pixbuf_*_amd64.deb)
if [ "$(id -u)" != 0 ]; then
    echo "check_deb_install: $(basename "$deb") built; installing it SKIPPED (needs root for debootstrap and chroot)"
    exit 0
fi

# The packages apt will want: what the package depends on and recommends.
wanted=$(for field in Depends Recommends; do dpkg-deb -f "$deb" "$field"; done |
    tr ',' '\n' | sed 's/([^)]*)//g; s/|.*//; s/[[:space:]]//g' | grep . | sort -u)
# shellcheck disable=SC2086
base=$(sh tools/debian_root.sh pixbuf-install $wanted)

chroot=$out/root
cp -a "$base" "$chroot"
# (Nothing is mounted into the copy; --one-file-system all the same.)
trap 'rm -rf --one-file-system "$chroot"' EXIT
in_root() {
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
        chroot "$chroot" "$@"
}
cp "$deb" "$chroot/tmp/"
cp examples/sprites.qtl "$chroot/tmp/sprites.qtl"

in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$out/install.log" 2>&1 ||
    { cat "$out/install.log"; fail "apt-get install failed"; }
cache=$(find "$chroot/usr/lib" -path '*/gdk-pixbuf-2.0/2.10.0/loaders.cache')
[ -n "$cache" ] || fail "gdk-pixbuf has no loaders cache"
grep -q 'libpixbufloader-qtl.so"' "$cache" || fail "the loaders cache does not list the module"
grep -q '"qtl" 4 "qtlimp" "Q-Tessel Image" "MIT"' "$cache" || fail "the cache entry lacks the licence"
[ -f "$chroot/usr/share/mime/image/x-qtl.xml" ] || fail "the MIME database does not know image/x-qtl"

in_root gdk-pixbuf-thumbnailer -s 64 /tmp/sprites.qtl /tmp/sprites.png ||
    fail "gdk-pixbuf-thumbnailer failed"
[ "$(od -An -tx1 -N8 "$chroot/tmp/sprites.png" | tr -d ' ')" = 89504e470d0a1a0a ] ||
    fail "the thumbnail is not a PNG"

in_root dpkg-query -L qtlimp-pixbuf >"$out/files"
in_root apt-get remove --purge -y -q qtlimp-pixbuf >"$out/remove.log" 2>&1 ||
    { cat "$out/remove.log"; fail "apt-get remove --purge failed"; }
while read -r path; do
    [ -d "$chroot$path" ] && continue  # folders that other packages share
    [ ! -e "$chroot$path" ] || fail "left after purge: $path"
done <"$out/files"
! grep -q qtl "$cache" || fail "the loaders cache still lists the module after purge"
[ ! -e "$chroot/usr/share/mime/image/x-qtl.xml" ] || fail "the MIME database still knows image/x-qtl"
in_root dpkg-query -W -f='${db:Status-Abbrev}' qtlimp-pixbuf 2>/dev/null | grep -q '^i' &&
    fail "dpkg still lists the package"
echo "check_deb_install: $(basename "$deb") installs, thumbnails and purges cleanly"
