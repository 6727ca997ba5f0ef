#!/bin/sh
# The GIMP plug-in's Debian package as a user installs it, with the MIME
# package it depends on: builds both, installs them with apt-get into a clean
# Debian 12 root, where apt brings GIMP, opens an example picture there in a
# headless GIMP by its name and by its head and exports it again (the file
# must come back byte for byte), and purges them with nothing left (the steps
# all package checks take are in deb_install.sh); GIMP then no longer opens
# QTL pictures. Without root only the packages are built.
#   sh tests/package/check_gimp_deb_install.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
check=check_gimp_deb_install
. tests/package/deb_install.sh

deb_build "gimp mime" "$root/build/package/check-gimp"
deb_need_root
deb_root gimp-install
cp examples/sprites.qtl "$chroot/tmp/sprites.qtl"
cp examples/sprites.qtl "$chroot/tmp/sprites.picture"

# A batch call of GIMP in the root, with a profile and home of its own there;
# it fails when the batch command does (gimp-console's status does not say).
in_gimp() {
    rm -rf "$chroot/tmp/gimp-home"
    mkdir -p "$chroot/tmp/gimp-home"
    in_root env HOME=/tmp/gimp-home GIMP2_DIRECTORY=/tmp/gimp-home/profile \
        gimp-console-2.10 -i -d -f -b "$1" -b '(gimp-quit 0)' >"$out/gimp.log" 2>&1 &&
        ! grep -q 'batch command experienced an execution error' "$out/gimp.log"
}

deb_install
[ -x "$chroot/usr/lib/gimp/2.0/plug-ins/file-qtl/file-qtl" ] ||
    fail "the plug-in is not in GIMP's plug-in folder"
# GIMP picks the loader by the name and by the head; each export gives the
# picture's file back.
rm -f "$chroot/tmp/by-name.qtl" "$chroot/tmp/by-head.qtl"
export_again='(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "/tmp/@IN@" "@IN@")))
                     (layer (car (gimp-image-get-active-drawable image))))
                (file-qtl-save RUN-NONINTERACTIVE image layer "/tmp/@OUT@" "@OUT@" 0 1))'
in_gimp "(begin $(echo "$export_again" | sed 's/@IN@/sprites.qtl/g; s/@OUT@/by-name.qtl/g')
                $(echo "$export_again" | sed 's/@IN@/sprites.picture/g; s/@OUT@/by-head.qtl/g'))" ||
    { cat "$out/gimp.log"; fail "GIMP did not open and export the picture with the package installed"; }
for exported in by-name by-head; do
    cmp -s examples/sprites.qtl "$chroot/tmp/$exported.qtl" ||
        { cat "$out/gimp.log"; fail "GIMP's export of the picture opened $exported is not the picture's file"; }
done
deb_purge
[ ! -e "$chroot/usr/lib/gimp/2.0/plug-ins/file-qtl" ] || fail "the plug-in's folder is left after purge"
! in_gimp '(gimp-file-load RUN-NONINTERACTIVE "/tmp/sprites.qtl" "sprites.qtl")' ||
    fail "GIMP still opens QTL pictures after purge"
grep -q 'Unknown file type' "$out/gimp.log" || { cat "$out/gimp.log"; fail "GIMP failed otherwise after purge"; }
echo "check_gimp_deb_install: $(basename "$deb") and its MIME package install, open and export in GIMP and purge cleanly"
