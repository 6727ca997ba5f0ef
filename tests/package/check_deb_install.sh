#!/bin/sh
# The gdk-pixbuf loader's Debian package as a user installs it, with the MIME
# package it depends on: builds both, installs them with apt-get into a clean
# Debian 12 root, where apt brings their dependencies, thumbnails an example
# picture with gdk-pixbuf-thumbnailer, finds the image viewer that opens it,
# removes them with --purge, and checks that none of their files and no entry
# in gdk-pixbuf's loaders cache is left (the steps all package checks take
# are in deb_install.sh). Then the upgrade from 0.0.3, whose loader package
# held the MIME type itself, built from that release's tag: it keeps working
# and purges as cleanly. Without root only the packages are built.
#   sh tests/package/check_deb_install.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
check=check_deb_install
. tests/package/deb_install.sh

deb_build "pixbuf mime" "$root/build/package/check"
old_tag=v0.0.3
more_debs=""
if git rev-parse -q --verify "refs/tags/$old_tag" >/dev/null; then
    mkdir -p "$out/old-source" "$out/old"
    git archive "$old_tag" | tar -x -C "$out/old-source"
    (cd "$out/old-source" && sh dist/debian/build_deb.sh "$out/old" pixbuf) >"$out/old-build.log" 2>&1 ||
        { cat "$out/old-build.log"; fail "the package of $old_tag did not build"; }
    more_debs=$(ls "$out"/old/qtlimp-pixbuf_*_amd64.deb)
fi
deb_need_root
# gio and update-desktop-database, with which the desktop finds the program
# that a double-click starts.
deb_root pixbuf-install libglib2.0-bin desktop-file-utils
in_root apt-get install -y -q libglib2.0-bin desktop-file-utils >"$out/tools.log" 2>&1 ||
    { cat "$out/tools.log"; fail "the root's tools did not install"; }
cp examples/sprites.qtl "$chroot/tmp/sprites.qtl"
# The desktop's image viewer, as far as a TryExec sees it.
printf '#!/bin/sh\nexit 0\n' >"$chroot/usr/local/bin/eog"
chmod +x "$chroot/usr/local/bin/eog"

# The loader is registered, the type known, a thumbnail made.
check_working() {
    cache=$(find "$chroot/usr/lib" -path '*/gdk-pixbuf-2.0/2.10.0/loaders.cache')
    [ -n "$cache" ] || fail "$1: gdk-pixbuf has no loaders cache"
    grep -q 'libpixbufloader-qtl.so"' "$cache" || fail "$1: the loaders cache does not list the module"
    grep -q '"qtl" 4 "qtlimp" "Q-Tessel Image" "MIT"' "$cache" || fail "$1: the cache entry lacks the licence"
    [ -f "$chroot/usr/share/mime/image/x-qtl.xml" ] || fail "$1: the MIME database does not know image/x-qtl"
    [ "$(in_root gio info -a standard::content-type /tmp/sprites.qtl | sed -n 's/^ *standard::content-type: //p')" = image/x-qtl ] ||
        fail "$1: gio does not call the picture image/x-qtl"
    rm -f "$chroot/tmp/sprites.png"
    in_root gdk-pixbuf-thumbnailer -s 64 /tmp/sprites.qtl /tmp/sprites.png ||
        fail "$1: gdk-pixbuf-thumbnailer failed"
    [ "$(od -An -tx1 -N8 "$chroot/tmp/sprites.png" | tr -d ' ')" = 89504e470d0a1a0a ] ||
        fail "$1: the thumbnail is not a PNG"
}
check_purged() {
    ! grep -q qtl "$cache" || fail "$1: the loaders cache still lists the module after purge"
    [ ! -e "$chroot/usr/share/mime/image/x-qtl.xml" ] || fail "$1: the MIME database still knows image/x-qtl"
}

deb_install
check_working "install"
# A double-click: the image viewer, through the package's entry for it, which
# the system's trigger has put in the programs' cache.
in_root gio mime image/x-qtl | grep -q '^Default application for .image/x-qtl.: qtlimp-eog.desktop$' ||
    fail "gio opens image/x-qtl with no image viewer: $(in_root gio mime image/x-qtl)"
grep -q '^image/x-qtl=.*qtlimp-eog.desktop' "$chroot/usr/share/applications/mimeinfo.cache" ||
    fail "the programs' cache (which xdg-mime reads) lacks the viewer's entry"
deb_purge
check_purged "install"
! grep -q qtl "$chroot/usr/share/applications/mimeinfo.cache" ||
    fail "the programs' cache still names the viewer's entry after purge"

if [ -n "$more_debs" ]; then
    deb_install "$more_debs"
    check_working "$old_tag"
    deb_install
    check_working "upgrade from $old_tag"
    deb_purge
    check_purged "upgrade from $old_tag"
    echo "check_deb_install: the upgrade from $old_tag keeps working and purges cleanly"
else
    echo "check_deb_install: the upgrade from $old_tag SKIPPED (this clone has no tag $old_tag)"
fi
echo "check_deb_install: $(basename "$deb") and its MIME package install, thumbnail, open in the viewer and purge cleanly"
