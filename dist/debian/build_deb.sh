#!/bin/sh
# Builds the Debian package of the gdk-pixbuf loader,
#   OUTDIR/qtlimp-pixbuf_VERSION_amd64.deb   (OUTDIR: build/ by default)
# from a release build of the loader alone (the "package" preset: no tests, so
# no GoogleTest, Google Benchmark or libpng), installed under /usr: the module
# into gdk-pixbuf's module folder, the MIME type, the thumbnailer entry and the
# copyright file. The package has no maintainer scripts: gdk-pixbuf's triggers
# refresh its loaders cache and shared-mime-info's the MIME database.
#   sh dist/debian/build_deb.sh [OUTDIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
cd "$root"

cmake --preset package >/dev/null
cmake --build --preset package
# The project's version, as CMake wrote it for this tree.
version=$(sed -n 's/^#define QTL_VERSION "\(.*\)"$/\1/p' build/package/generated/plugin/version.h)
package=qtlimp-pixbuf_${version}_amd64.deb
stage=$root/build/package/deb-root
rm -rf "$stage"
DESTDIR=$stage cmake --install build/package --component pixbuf --strip >/dev/null
mkdir -p "$stage/usr/share/doc/qtlimp-pixbuf" "$stage/DEBIAN"
cp dist/debian/copyright "$stage/usr/share/doc/qtlimp-pixbuf/copyright"

# The libraries the module links against, as package dependencies.
module=$(find "$stage" -name libpixbufloader-qtl.so)
shlibs=$(cd build/package && mkdir -p shlibs/debian &&
    printf 'Source: qtlimp\n\nPackage: qtlimp-pixbuf\nArchitecture: amd64\n' >shlibs/debian/control &&
    cd shlibs && dpkg-shlibdeps -O "$module" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "build_deb: no library dependencies found for $module" >&2; exit 1; }

find "$stage" -type d -exec chmod 755 {} +
find "$stage/usr" -type f -exec chmod 644 {} +
(cd "$stage" && find usr -type f -exec md5sum {} + | sort -k2) >"$stage/DEBIAN/md5sums"
sed -e "s/@VERSION@/$version/" -e "s/@SHLIBS@/$shlibs/" \
    -e "s/@SIZE@/$(du -sk "$stage/usr" | cut -f1)/" dist/debian/control.in >"$stage/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/$package" >/dev/null
echo "build_deb: $out/$package"
