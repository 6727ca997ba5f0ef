#!/bin/sh
# KDE's image viewer opens a QTL picture and shows it: gwenview, with the Qt 5
# plug-in of the build tree (QT_PLUGIN_PATH) and the MIME type in private XDG
# folders (HOME too, in the build tree), runs on a virtual screen (xvfb-run),
# and a grab of the screen must hold every pixel of the picture as the
# plug-in's decoder gives it (qtlconv's BMP) at its own size.
#   sh check_gwenview.sh WORK PLUGIN_PATH MIME_XML QTLCONV PICTURE
# The plug-in must be built without sanitizers: gwenview opens no picture
# with their run-time preloaded.
set -eu
work=$1 plugin_path=$2 mime_xml=$3 qtlconv=$4 picture=$5
rm -rf "$work"
mkdir -p "$work/data/mime/packages" "$work/home" "$work/config" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
cp "$mime_xml" "$work/data/mime/packages/"
# The picture under a name of its own, and the decoder's answer for it.
cp "$picture" "$work/picture.qtl"
"$qtlconv" --format bmp -o "$work/expected.bmp" "$work/picture.qtl"

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" QT_PLUGIN_PATH="$plugin_path"
update-mime-database "$work/data/mime"
# gwenview needs a real (virtual) screen: with the offscreen platform it stays blank.
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC2016 # expanded by the inner shell
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    work=$1 here=$2
    gwenview "$work/picture.qtl" >"$work/gwenview.log" 2>&1 &
    viewer=$!
    tries=0
    while [ $tries -lt 60 ]; do
        sleep 0.5
        tries=$((tries + 1))
        kill -0 $viewer 2>/dev/null || { echo "check_gwenview: gwenview ended early" >&2; exit 1; }
        xwd -root -silent >"$work/screen.xwd" || continue
        if python3 "$here/find_picture.py" "$work/screen.xwd" "$work/expected.bmp"; then
            kill $viewer
            exit 0
        fi
    done
    kill $viewer
    echo "check_gwenview: the screen never showed the picture (last grab: $work/screen.xwd)" >&2
    exit 1
' check_gwenview "$work" "$here" || { cat "$work/gwenview.log" >&2; exit 1; }
echo "check_gwenview: gwenview shows $(basename "$picture") pixel for pixel"
