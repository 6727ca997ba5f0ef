#!/bin/sh
# Builds the Debian packages, each from a release build of its own with no
# tests (so no GoogleTest or Google Benchmark), installed under /usr with the
# copyright file:
#   OUTDIR/qtlimp-pixbuf_VERSION_amd64.deb   the gdk-pixbuf loader: the module in
#       gdk-pixbuf's module folder, the MIME type and the thumbnailer entry
#       (the "package" preset: the loader alone, without libpng)
#   OUTDIR/qtlimp-tools_VERSION_amd64.deb    qtlconv and qtlpack, the plug-in that
#       qtlconv loads and their manual pages (the "package-tools" preset: with
#       libpng, which the tools link)
# OUTDIR is build/ by default; both are built unless some are named. Neither
# has maintainer scripts: gdk-pixbuf's triggers refresh its loaders cache,
# shared-mime-info's the MIME database and man-db's its index.
#   sh dist/debian/build_deb.sh [OUTDIR [pixbuf|tools]...]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
[ $# -gt 0 ] && shift
cd "$root"

build_package() {
    case $1 in
        pixbuf) preset=package ;;
        tools) preset="package-tools" ;;
        *) echo "build_deb: there is no package '$1' (pixbuf or tools)" >&2; exit 2 ;;
    esac
    name=qtlimp-$1 tree=build/$preset
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    # The project's version, as CMake wrote it for this tree.
    version=$(sed -n 's/^#define QTL_VERSION "\(.*\)"$/\1/p' "$tree/generated/plugin/version.h")
    package=${name}_${version}_amd64.deb
    stage=$root/$tree/deb-root
    rm -rf "$stage"
    DESTDIR=$stage cmake --install "$tree" --component "$1" --strip >/dev/null
    mkdir -p "$stage/usr/share/doc/$name" "$stage/DEBIAN"
    cp dist/debian/copyright "$stage/usr/share/doc/$name/copyright"

    # The libraries its programs and modules link against, as package
    # dependencies; dpkg-shlibdeps leaves out those the package holds itself
    # in a folder of its own (the tools' local heap).
    objects=$(find "$stage/usr" -type f \( -path '*/bin/*' -o -name '*.so' \) | sort)
    # shellcheck disable=SC2086 # the objects' paths have no spaces: they are ours
    shlibs=$(cd "$tree" && mkdir -p shlibs/debian &&
        printf 'Source: qtlimp\n\nPackage: %s\nArchitecture: amd64\n' "$name" >shlibs/debian/control &&
        cd shlibs && dpkg-shlibdeps -O $objects 2>warnings | sed -n 's/^shlibs:Depends=//p')
    # (The local heap's file name has no version: a private library's need not.)
    grep -v "from library name 'libqtllocalheap.so'" "$tree/shlibs/warnings" >&2 || true
    [ -n "$shlibs" ] || { echo "build_deb: no library dependencies found for $objects" >&2; exit 1; }

    find "$stage" -type d -exec chmod 755 {} +
    find "$stage/usr" -type f -exec chmod 644 {} +
    [ ! -d "$stage/usr/bin" ] || chmod 755 "$stage/usr/bin"/*
    (cd "$stage" && find usr -type f -exec md5sum {} + | sort -k2) >"$stage/DEBIAN/md5sums"
    # The project's home page, where the build names one (else no Homepage line).
    homepage=$(sed -n 's/^#define QTL_HOMEPAGE_URL "\(.*\)"$/\1/p' "$tree/generated/plugin/version.h" |
        sed 's/[&|\\]/\\&/g')
    if [ -n "$homepage" ]; then home="s|@HOMEPAGE_URL@|$homepage|"; else home='/@HOMEPAGE_URL@/d'; fi
    sed -e "s/@VERSION@/$version/" -e "s/@SHLIBS@/$shlibs/" -e "$home" \
        -e "s/@SIZE@/$(du -sk "$stage/usr" | cut -f1)/" "dist/debian/$name.control.in" >"$stage/DEBIAN/control"
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/$package" >/dev/null
    echo "build_deb: $out/$package"
}

[ $# -gt 0 ] || set -- pixbuf tools
for package in "$@"; do build_package "$package"; done
