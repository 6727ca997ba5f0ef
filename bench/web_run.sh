#!/bin/sh
# The web module's benchmark on one core: the native build's portable kernel
# (qtl_bench_web_native, native-release preset) and decodeQtl of build/web/
# (make web) in Node, both builds of the module, on the same pictures.
#   sh bench/web_run.sh [ROUNDS]
set -eu
cd "$(dirname "$0")/.."
[ -f build/web/qtlimp.js ] || { echo "web_run: build/web is missing: run make web first" >&2; exit 1; }
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target qtl_bench_web_native >/dev/null
out=build/native-release/bench/web
mkdir -p "$out"
rounds=${1:-15}
taskset -c 0 build/native-release/bench/qtl_bench_web_native "$out" "$rounds" >"$out/native.txt"
taskset -c 0 node bench/web_bench.mjs build/web "$out" "$out/native.txt" "$rounds"
