#!/bin/sh
# The Qt image plug-ins' Debian packages as a user installs them: builds
# qtlimp-qt5, qtlimp-qt6 and the MIME package, installs them with apt-get
# into a clean Debian 12 root, where apt brings Qt, reads the examples there
# through QImageReader of each Qt (a small program built here, as any Qt
# program reads pictures) and compares with what the build tree's plug-ins
# give here, finds the image viewer that opens a QTL picture, and purges them
# with nothing left (the steps all package checks take are in
# deb_install.sh). Without root only the packages are built.
#   sh tests/package/check_qt_deb_install.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
check=check_qt_deb_install
. tests/package/deb_install.sh

deb_build "qt5 qt6 mime" "$root/build/package/check-qt"
# The probe, one for each Qt; and its answers here, with the plug-ins that
# the packages were made from.
pictures="sprites.qtl sprites-raw.qtl yuuyake.qtl"
mkdir -p "$out/pictures"
for picture in $pictures; do cp "examples/$picture" "$out/pictures/"; done
# A QTL picture under another name is read by its head.
cp examples/sprites.qtl "$out/pictures/sprites.picture"
pictures="$pictures sprites.picture"
# shellcheck disable=SC2046,SC2086 # pkg-config's flags and the pictures: one a word
for major in 5 6; do
    g++ -std=c++17 -O1 -fPIC -Wall -Wextra -Werror -o "$out/qt${major}-probe" tests/package/qt_read_probe.cpp \
        $(pkg-config --cflags --libs "Qt${major}Core" "Qt${major}Gui") ||
        fail "the Qt $major probe did not build"
    (cd "$out/pictures" && QT_PLUGIN_PATH="$root/build/package/qt/qt$major" "$out/qt${major}-probe" $pictures) \
        >"$out/qt$major-expected" || { cat "$out/qt$major-expected"; fail "the build tree's Qt $major plug-in failed"; }
done
deb_need_root
deb_root qt-install libglib2.0-bin desktop-file-utils
in_root apt-get install -y -q libglib2.0-bin desktop-file-utils >"$out/tools.log" 2>&1 ||
    { cat "$out/tools.log"; fail "the root's tools did not install"; }
mkdir -p "$chroot/tmp/pictures"
cp "$out"/pictures/* "$chroot/tmp/pictures/"
cp "$out/qt5-probe" "$out/qt6-probe" "$chroot/tmp/"
printf '#!/bin/sh\nexit 0\n' >"$chroot/usr/local/bin/gwenview"
chmod +x "$chroot/usr/local/bin/gwenview"

deb_install
for major in 5 6; do
    # shellcheck disable=SC2086 # one picture a word
    in_root sh -c "cd /tmp/pictures && /tmp/qt$major-probe $pictures" >"$out/qt$major-installed" ||
        { cat "$out/qt$major-installed"; fail "Qt $major does not read QTL pictures with the package installed"; }
    cmp -s "$out/qt$major-expected" "$out/qt$major-installed" ||
        fail "Qt $major reads differently with the package: $(diff "$out/qt$major-expected" "$out/qt$major-installed")"
done
in_root gio mime image/x-qtl | grep -q '^Default application for .image/x-qtl.: qtlimp-gwenview.desktop$' ||
    fail "gio opens image/x-qtl with no image viewer: $(in_root gio mime image/x-qtl)"
deb_purge
for major in 5 6; do
    ! in_root sh -c "cd /tmp/pictures && /tmp/qt$major-probe sprites.qtl" >/dev/null 2>&1 ||
        fail "Qt $major still reads QTL pictures after purge"
done
[ ! -e "$chroot/usr/share/mime/image/x-qtl.xml" ] || fail "the MIME database still knows image/x-qtl"
echo "check_qt_deb_install: $(basename "$deb"), qtlimp-qt6 and the MIME package install, read, open in the viewer and purge cleanly"
