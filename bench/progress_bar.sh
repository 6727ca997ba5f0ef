#!/bin/sh
# What qtlconv's progress bar costs on a terminal: the same conversion of the
# 4096 x 4096 sprite picture (bench/shapes.h) drawing the bar, and with
# --no-progress (the plug-in still calls back after every unit, to a callback
# that draws nothing), natively and as qtlconv.exe under Wine. Every run is
# made under script(1), so that standard error is a terminal; the runs of the
# two kinds alternate, and the median of each is printed with their ratio.
#
#   sh bench/progress_bar.sh [RUNS [SHAPE]]   (11 runs of the sprite picture by
#                                             default; SHAPE is one of bench/shapes.h)
# It makes the native-release and win32 builds of qtlconv it needs.
set -eu
cd "$(dirname "$0")/.."
runs=${1:-11}
shape=${2:-sprite}
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset native-release >/dev/null
cmake --build --preset native-release --target qtlconv qtl_bench_picture >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target qtlconv >/dev/null
build/native-release/bench/qtl_bench_picture "$shape" "$work/picture.qtl"

# The seconds one command takes on a terminal.
seconds() {
  start=$(date +%s.%N)
  script -qec "$1" /dev/null >"$work/terminal.log" 2>&1
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.3f\n", $2 - $1 }'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

measure() {
  name=$1
  command=$2
  : >"$work/bar" && : >"$work/none"
  seconds "$command --no-progress" >/dev/null  # a warm-up (Wine starts its server)
  seconds "$command" >/dev/null
  draws=$(tr -cd '%' <"$work/terminal.log" | wc -c)
  i=0
  while [ $i -lt "$runs" ]; do
    seconds "$command" >>"$work/bar"
    seconds "$command --no-progress" >>"$work/none"
    i=$((i + 1))
  done
  bar=$(median <"$work/bar")
  none=$(median <"$work/none")
  echo "$name: bar $bar s ($draws draws), no bar $none s," \
    "ratio $(echo "$bar $none" | awk '{ printf "%.3f", $1 / $2 }') (medians of $runs)"
}

cd "$work"
measure "qtlconv (Linux)" "$root/build/native-release/qtlconv -o out.bmp picture.qtl"
measure "qtlconv.exe (Wine)" \
  "QTL_WINEPREFIX=$root/build/win32/wineprefix $root/cmake/wine-run.sh $root/build/win32/qtlconv.exe -o out.bmp picture.qtl"
