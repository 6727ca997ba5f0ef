#!/bin/sh
# Builds the benchmark programs with the native-release and win32 presets and
# runs them, printing their figures:
#   qtl_bench          decoder, builder and GetPicture timings against the floor (Linux)
#   qtl_bench_memory   peak memory of one GetPicture call (Linux)
#   qtl_bench_win32    GetPicture of the built qtlimp.spi and qtlimp.sph against the floor,
#                      under 32- and 64-bit Wine
#   qtl_bench_kernels  the decoder's kernels against each other, natively and under
#                      both Wines
#   qtl_bench_qt6, qtl_bench_qt5
#                      QImageReader through the Qt image plug-ins against GetPicture
#                      (Linux, for each Qt whose development files are installed)
#   qtl_bench_wic      the WIC codec against GetPicture, both widths (bench/wic_run.sh)
# Only the benchmark programs (and the modules they load) are built.
#
#   sh bench/run.sh [arguments for qtl_bench, e.g. --benchmark_filter=decode]
#   QTL_BENCH_NATIVE=0, QTL_BENCH_WIN32=0 or QTL_BENCH_WIC=0 leaves one side out
#   (QTL_BENCH_WIN32 both Windows widths).
set -eu
cd "$(dirname "$0")/.."

if [ "${QTL_BENCH_NATIVE:-1}" != 0 ]; then
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release --target qtl_bench qtl_bench_memory qtl_bench_kernels
  echo
  echo "=== Native: timings"
  build/native-release/bench/qtl_bench "$@"
  echo
  echo "=== Native: peak memory"
  build/native-release/bench/qtl_bench_memory
  echo
  echo "=== Native: the kernels"
  build/native-release/bench/qtl_bench_kernels
  for major in 6 5; do
    # Only where that Qt's module is built.
    if cmake --build --preset native-release --target qtl_bench_qt$major >/dev/null 2>&1; then
      # Both kinds of memory a program may decode into: fresh pages for every
      # picture (the C library maps each large block anew), and one block
      # taken again and again (it keeps them).
      echo
      echo "=== Native: the Qt $major image plug-in, fresh pages for every picture"
      GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072 build/native-release/bench/qtl_bench_qt$major
      echo
      echo "=== Native: the Qt $major image plug-in, the same memory again"
      GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824 \
        build/native-release/bench/qtl_bench_qt$major
    fi
  done
fi

for preset in win32 win64; do
  if [ "${QTL_BENCH_WIN32:-1}" != 0 ]; then
    cmake --preset $preset >/dev/null
    cmake --build --preset $preset --target qtl_bench_win32 qtl_bench_kernels
    echo
    echo "=== $preset under Wine: timings"
    # From the build directory, so that Wine runs in that build's own prefix.
    (cd build/$preset && ../../cmake/wine-run.sh ./qtl_bench_win32.exe)
    echo
    echo "=== $preset under Wine: the kernels"
    (cd build/$preset && ../../cmake/wine-run.sh ./qtl_bench_kernels.exe)
  fi
done

if [ "${QTL_BENCH_WIC:-1}" != 0 ]; then
  sh bench/wic_run.sh
fi
