#!/bin/sh
# Fuzzes one target for a while:  sh fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]
#
# TARGET is get_picture, get_picture_info, is_supported or decode_run_length;
# SECONDS defaults to 600. Builds the fuzz preset first. New inputs collect in
# build/fuzz/found/TARGET, reproducers of crashes in build/fuzz/artifacts/.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 TARGET [SECONDS] [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=${2:-600}
[ $# -ge 2 ] && shift 2 || shift 1

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
mkdir -p "$build/found/$target" "$build/artifacts"
exec env UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/qtl_fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$@" \
  "$build/found/$target" "fuzz/corpus/$target"
