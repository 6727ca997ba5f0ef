#!/bin/sh
# Makes build/web/, the folder to put on any static host (the page, and the
# module as an npm package folder), from the wasm preset's build, and the
# archive build/qtlimp-VERSION-web.zip of it. The version is the one CMake
# wrote into the package.json of the build.
set -eu
cd "$(dirname "$0")/../.."
from=build/wasm/web
[ -f "$from/qtlimp.wasm" ] || { echo "make_folder: $from is missing: build the wasm preset first" >&2; exit 1; }
version=$(sed -n 's/^ *"version": "\(.*\)",$/\1/p' "$from/package.json")
rm -rf build/web
mkdir -p build/web
for file in index.html page.css page.js zip_store.js qtlimp.js qtlimp.d.ts qtlimp.wasm \
  qtlimp-simd.wasm package.json; do
  cp "$from/$file" build/web/
done
cp LICENSE build/web/LICENSE
archive=build/qtlimp-$version-web.zip
rm -f "$archive"
(cd build && python3 -m zipfile -c "qtlimp-$version-web.zip" web/)
echo "make_folder: build/web/ and $archive"
