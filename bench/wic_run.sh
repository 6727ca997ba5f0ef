#!/bin/sh
# Builds the WIC codec and its benchmark for both widths, registers the codec
# in each build's own Wine prefix with regsvr32, and runs qtl_bench_wic:
# creating the decoder through WIC and one whole-frame CopyPixels, against
# GetPicture of the plug-in module on the same 4096 x 4096 pictures.
#
# Under Wine, every registry read of COM and of WIC's factory is a call to the
# prefix's wineserver process. Where the wineserver waits on another processor
# than the program, each call wakes that processor first, and on a virtual
# machine whose idle processors halt that costs up to a millisecond a call:
# CoCreateInstance of any class then takes 2 ms or more right after a
# picture's pages were touched, against 0.1 ms otherwise. Windows reads its
# registry in the kernel, with no such wake-up. So the program and a
# wineserver of its own run on one processor, the first one this shell may
# use; QTL_BENCH_PIN=0 runs them where the system puts them.
#
#   sh bench/wic_run.sh            both widths
#   sh bench/wic_run.sh win64      one of them
set -eu
cd "$(dirname "$0")/.."
pin=""
if [ "${QTL_BENCH_PIN:-1}" != 0 ]; then
  cpu=$(taskset -cp $$ 2>/dev/null | sed 's/.*: *//; s/[-,].*//') || cpu=""
  if [ -n "$cpu" ]; then
    pin="taskset -c $cpu"
  else
    echo "wic_run: cannot pin to a processor (no taskset?); the figures will show Wine's wake-ups" >&2
  fi
fi
for preset in ${*:-win32 win64}; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target qtl_bench_wic
  echo
  echo "=== $preset under Wine: the WIC codec against GetPicture${pin:+ (on processor $cpu)}"
  # The build's own prefix, whatever the caller's environment names.
  prefix="$PWD/build/$preset/wineprefix"
  export QTL_WINEPREFIX="$prefix"
  # A wineserver already running stays where it runs: this run waits for it
  # to end (and so for anything else in the prefix, such as a test run of the
  # same build) and starts its own.
  [ -d "$prefix" ] && { WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true; }
  (cd "build/$preset" && $pin ../../cmake/wine-run.sh regsvr32 /s qtlwic.dll &&
    $pin ../../cmake/wine-run.sh ./qtl_bench_wic.exe)
  # ... and waits for that one to end, so that nothing run later in the
  # prefix shares its processor.
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
done
