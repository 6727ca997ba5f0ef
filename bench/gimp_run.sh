#!/bin/sh
# The GIMP plug-in on a 4096 x 4096 sheet of sprites, in batch GIMP calls:
# one load, and one load and export, of the QTL file, beside the same call
# loading a PNG of the same picture (made by GIMP's own PNG exporter). Each
# call is timed whole, best of five; the start of GIMP alone is the floor.
#   sh bench/gimp_run.sh
# GIMP runs with a profile of its own in the build tree (as in the tests),
# whose plug-in path holds file-qtl, Script-Fu and GIMP's PNG plug-in.
set -eu
cd "$(dirname "$0")/.."
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target file-qtl qtl_bench_picture >/dev/null

build=$(pwd)/build/native-release
dir=$build/bench/gimp
plugins=$(pkg-config gimp-2.0 --variable=gimplibdir)/plug-ins
rm -rf "$dir"
mkdir -p "$dir/profile/plug-ins/file-qtl" "$dir/profile/gradients" "$dir/home/cache" \
  "$dir/home/config" "$dir/home/data"
ln -s "$build/gimp/file-qtl" "$dir/profile/plug-ins/file-qtl/file-qtl"
ln -s "$plugins/script-fu" "$plugins/file-png" "$dir/profile/plug-ins/"
# shellcheck disable=SC2016 # GIMP's own variable, for GIMP to expand
echo '(plug-in-path "${gimp_dir}/plug-ins")' >"$dir/profile/gimprc"
export GIMP2_DIRECTORY="$dir/profile" HOME="$dir/home" XDG_CACHE_HOME="$dir/home/cache" \
  XDG_CONFIG_HOME="$dir/home/config" XDG_DATA_HOME="$dir/home/data"

gimp() {
  gimp-console-2.10 -i -d -f -b "$1" -b '(gimp-quit 0)' >"$dir/gimp-output.txt" 2>&1
}

"$build/bench/qtl_bench_picture" sprite "$dir/sheet.qtl"
load_qtl="(car (file-qtl-load RUN-NONINTERACTIVE \"$dir/sheet.qtl\" \"sheet.qtl\"))"
gimp "(let* ((image $load_qtl) (layer (car (gimp-image-get-active-drawable image))))
        (file-png-save2 RUN-NONINTERACTIVE image layer \"$dir/sheet.png\" \"sheet.png\"
                        0 9 0 0 0 0 0 0 0))"
[ -s "$dir/sheet.png" ]

# Best of five calls, in seconds.
best() {
  best=""
  for _ in 1 2 3 4 5; do
    start=$(date +%s.%N)
    gimp "$1"
    end=$(date +%s.%N)
    best=$(echo "$start $end ${best:-1000}" | awk '{ t = $2 - $1; print (t < $3 ? t : $3) }')
  done
  echo "$best"
}

floor=$(best '(gimp-message "start")')
qtl=$(best "(begin $load_qtl)")
both=$(best "(let* ((image $load_qtl) (layer (car (gimp-image-get-active-drawable image))))
               (file-qtl-save RUN-NONINTERACTIVE image layer \"$dir/out.qtl\" \"out.qtl\" 0 1))")
# The same coded pixels (the sheet's palette has fourth bytes that GIMP does not keep).
tail -c +1185 "$dir/sheet.qtl" >"$dir/sheet.pixels"
tail -c +1185 "$dir/out.qtl" | cmp - "$dir/sheet.pixels"
png=$(best "(car (file-png-load RUN-NONINTERACTIVE \"$dir/sheet.png\" \"sheet.png\"))")
echo "$floor $qtl $both $png" | awk '{
  printf "GIMP start and quit:            %.2f s\n", $1
  printf "load the QTL sheet:             %.2f s (%.2f s over the start)\n", $2, $2 - $1
  printf "load and export the QTL sheet:  %.2f s (export %.2f s)\n", $3, $3 - $2
  printf "load the PNG of the same sheet: %.2f s (%.2f s over the start)\n", $4, $4 - $1
}'
