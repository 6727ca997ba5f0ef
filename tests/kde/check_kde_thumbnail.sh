#!/bin/sh
# KDE's file manager's thumbnails of QTL pictures: the PreviewJob program
# (kde_thumbnail.cpp) makes them through KDE's own thumbnailers, which take
# the Qt 5 plug-in of the build tree (QT_PLUGIN_PATH), with the MIME type in
# private XDG folders and HOME in the build tree. A picture named *.qtl and
# one under another name (known by its head) each get a thumbnail of the
# picture's shape, also in the thumbnail cache; one cut short gets none.
#   sh check_kde_thumbnail.sh WORK PLUGIN_PATH MIME_XML THUMBNAILER PICTURE [PRELOAD]
set -eu
work=$1 plugin_path=$2 mime_xml=$3 thumbnailer=$4 picture=$5 preload=${6:-}
rm -rf "$work"
mkdir -p "$work/data/mime/packages" "$work/home" "$work/config" "$work/cache" "$work/runtime" "$work/files"
chmod 700 "$work/runtime"
cp "$mime_xml" "$work/data/mime/packages/"
cp "$picture" "$work/files/picture.qtl"
cp "$picture" "$work/files/picture.data"
head -c 300 "$picture" >"$work/files/broken.qtl"

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" QT_PLUGIN_PATH="$plugin_path"
update-mime-database "$work/data/mime"
export QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
if [ -n "$preload" ]; then
    export LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0
fi
status=0
"$thumbnailer" "$work/files/picture.qtl" "$work/files/picture.data" "$work/files/broken.qtl" \
    >"$work/thumbnails.txt" 2>"$work/thumbnailer.log" || status=$?
fail() { echo "check_kde_thumbnail: FAIL: $*" >&2; cat "$work/thumbnails.txt" "$work/thumbnailer.log" >&2; exit 1; }
[ "$status" = 1 ] || fail "the thumbnailer ended with $status, not 1 (for the broken picture)"

# The picture's shape, scaled to fit 128 x 128 as the file manager asks.
shape=$(python3 -c '
import struct, sys
width, height = struct.unpack_from("<ii", open(sys.argv[1], "rb").read(144), 136)
scale = min(1.0, 128 / max(width, height))
print(f"{max(1, round(width * scale))}x{max(1, round(height * scale))}")' "$picture")
for file in picture.qtl picture.data; do
    grep -qxF "$work/files/$file $shape" "$work/thumbnails.txt" || fail "no $shape thumbnail of $file"
    [ -s "$work/files/$file.thumbnail.png" ] || fail "the thumbnail of $file was not written"
done
grep -qxF "$work/files/broken.qtl failed" "$work/thumbnails.txt" || fail "the broken picture did not fail"
# KIO's cache, as the file manager finds it next time.
cached=$(find "$work/cache/thumbnails" -name '*.png' 2>/dev/null | wc -l)
[ "$cached" -ge 2 ] || fail "the thumbnail cache holds $cached thumbnails, not 2"
echo "check_kde_thumbnail: KDE's thumbnailer makes $shape thumbnails of QTL pictures, by name and by head"
