#!/bin/sh
# Builds the WIC codec and its benchmark for both widths, registers the codec
# in each build's own Wine prefix with regsvr32, and runs qtl_bench_wic:
# creating the decoder through WIC and one whole-frame CopyPixels, against
# GetPicture of the plug-in module on the same 4096 x 4096 pictures.
#
#   sh bench/wic_run.sh            both widths
#   sh bench/wic_run.sh win64      one of them
set -eu
cd "$(dirname "$0")/.."
for preset in ${*:-win32 win64}; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target qtl_bench_wic
  echo
  echo "=== $preset under Wine: the WIC codec against GetPicture"
  (cd "build/$preset" && ../../cmake/wine-run.sh regsvr32 /s qtlwic.dll &&
    ../../cmake/wine-run.sh ./qtl_bench_wic.exe)
done
