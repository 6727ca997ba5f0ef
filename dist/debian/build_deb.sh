#!/bin/sh
# Builds the Debian packages, each from a release build with no tests (so no
# GoogleTest or Google Benchmark), installed under /usr with the copyright
# file:
#   OUTDIR/qtlimp-mime_VERSION_all.deb       the MIME type image/x-qtl, which
#       every face's package depends on (the one definition of it)
#   OUTDIR/qtlimp-pixbuf_VERSION_amd64.deb   the gdk-pixbuf loader: the module in
#       gdk-pixbuf's module folder, the thumbnailer entry and the image
#       viewers' entries (the "package" preset: the faces, without libpng)
#   OUTDIR/qtlimp-qt5_VERSION_amd64.deb      the Qt 5 image plug-in, in Qt 5's
#       plug-in folder, and the Qt desktops' image viewers' entries
#   OUTDIR/qtlimp-qt6_VERSION_amd64.deb      the Qt 6 image plug-in
#   OUTDIR/qtlimp-gimp_VERSION_amd64.deb     the GIMP 2.10 plug-in file-qtl, in
#       GIMP's plug-in folder
#   OUTDIR/qtlimp-tools_VERSION_amd64.deb    qtlconv and qtlpack, the plug-in that
#       qtlconv loads and their manual pages (the "package-tools" preset: with
#       libpng, which the tools link)
# OUTDIR is build/ by default; all are built unless some are named. None has
# maintainer scripts: gdk-pixbuf's triggers refresh its loaders cache,
# shared-mime-info's the MIME database, desktop-file-utils' the programs for
# each type and man-db's its index.
#   sh dist/debian/build_deb.sh [OUTDIR [mime|pixbuf|qt5|qt6|gimp|tools]...]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
[ $# -gt 0 ] && shift
cd "$root"

build_package() {
    architecture=amd64 qt_abi=""
    case $1 in
        mime) preset=package targets="" architecture=all ;;
        pixbuf) preset=package targets=pixbufloader-qtl ;;
        # The plug-in is built against one Qt's private plug-in interface:
        # that Qt's ABI, as its core library provides it.
        qt5) preset=package targets=qtlimp-qt5 qt_abi=$(qt_abi libqt5core5a) ;;
        qt6) preset=package targets=qtlimp-qt6 qt_abi=$(qt_abi libqt6core6) ;;
        gimp) preset=package targets=file-qtl ;;
        tools) preset="package-tools" targets="qtlconv qtlpack qtlmanpages" ;;
        *) echo "build_deb: there is no package '$1' (mime, pixbuf, qt5, qt6, gimp or tools)" >&2; exit 2 ;;
    esac
    name=qtlimp-$1 tree=build/$preset
    cmake --preset "$preset" >/dev/null
    # shellcheck disable=SC2086 # one target a word
    [ -z "$targets" ] || cmake --build --preset "$preset" --target $targets
    # The project's version, as CMake wrote it for this tree.
    version=$(sed -n 's/^#define QTL_VERSION "\(.*\)"$/\1/p' "$tree/generated/plugin/version.h")
    package=${name}_${version}_$architecture.deb
    stage=$root/$tree/deb-root
    rm -rf "$stage"
    DESTDIR=$stage cmake --install "$tree" --component "$1" --strip >/dev/null
    mkdir -p "$stage/usr/share/doc/$name" "$stage/DEBIAN"
    cp dist/debian/copyright "$stage/usr/share/doc/$name/copyright"

    # The libraries its programs and modules link against, as package
    # dependencies; dpkg-shlibdeps leaves out those the package holds itself
    # in a folder of its own (the tools' local heap).
    objects=$(find "$stage/usr" -type f \( -path '*/bin/*' -o -path '*/plug-ins/*' -o -name '*.so' \) | sort)
    shlibs=""
    if [ "$architecture" != all ]; then
        # shellcheck disable=SC2086 # the objects' paths have no spaces: they are ours
        shlibs=$(cd "$tree" && mkdir -p shlibs/debian &&
            printf 'Source: qtlimp\n\nPackage: %s\nArchitecture: amd64\n' "$name" >shlibs/debian/control &&
            cd shlibs && dpkg-shlibdeps -O $objects 2>warnings | sed -n 's/^shlibs:Depends=//p')
        # (The local heap's file name has no version: a private library's need not.)
        grep -v "from library name 'libqtllocalheap.so'" "$tree/shlibs/warnings" >&2 || true
        [ -n "$shlibs" ] || { echo "build_deb: no library dependencies found for $objects" >&2; exit 1; }
    fi

    find "$stage" -type d -exec chmod 755 {} +
    find "$stage/usr" -type f -exec chmod 644 {} +
    [ ! -d "$stage/usr/bin" ] || chmod 755 "$stage/usr/bin"/*
    # GIMP's plug-ins are programs.
    [ ! -d "$stage/usr/lib/gimp" ] || find "$stage/usr/lib/gimp" -type f -exec chmod 755 {} +
    (cd "$stage" && find usr -type f -exec md5sum {} + | sort -k2) >"$stage/DEBIAN/md5sums"
    # The project's home page, where the build names one (else no Homepage line).
    homepage=$(sed -n 's/^#define QTL_HOMEPAGE_URL "\(.*\)"$/\1/p' "$tree/generated/plugin/version.h" |
        sed 's/[&|\\]/\\&/g')
    if [ -n "$homepage" ]; then home="s|@HOMEPAGE_URL@|$homepage|"; else home='/@HOMEPAGE_URL@/d'; fi
    sed -e "s/@VERSION@/$version/g" -e "s/@SHLIBS@/$shlibs/" -e "s/@QT_ABI@/$qt_abi/" -e "$home" \
        -e "s/@SIZE@/$(du -sk "$stage/usr" | cut -f1)/" "dist/debian/$name.control.in" >"$stage/DEBIAN/control"
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/$package" >/dev/null
    echo "build_deb: $out/$package"
}

# The virtual package of a Qt's ABI that its core library PACKAGE provides
# ("qtbase-abi-5-15-8", "qt6-base-abi (= 6.4.2)").
qt_abi() {
    provided=$(dpkg-query -W -f='${Provides}' "$1" | tr ',' '\n' | sed 's/^ *//' | grep 'abi')
    [ -n "$provided" ] || { echo "build_deb: $1 provides no Qt ABI" >&2; exit 1; }
    echo "$provided"
}

[ $# -gt 0 ] || set -- mime pixbuf qt5 qt6 gimp tools
for package in "$@"; do build_package "$package"; done
