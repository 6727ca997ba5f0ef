#!/bin/sh
# That a program the tests run writes nothing into the home folder, as an
# ordinary user would run it: as user 65534, with HOME a new empty folder of
# that user's in the build tree, and with a font folder that no font cache
# knows yet (as on a machine whose fonts came after its caches), so that
# fontconfig writes a cache. Afterwards the home folder must be empty, and
# that cache must be in WORK: the program did read the fonts.
#   check_home.sh WORK FILE... -- COMMAND [ARGUMENT...]
# The FILEs are copied into WORK (the source and build trees may lie where
# that user cannot reach), and COMMAND runs there; a Wine program's prefix is
# made there too (QTL_WINEPREFIX). Only root can become another user: for
# anyone else the check is skipped (exit 77).
set -eu
work=$1
shift
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
if [ "$(id -u)" != 0 ]; then
  echo "check_home: skipped: only root can run the check as another user"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/home" "$work/fonts"
chown 65534:65534 "$work"
if ! as_user test -x "$work"; then
  rm -rf "$work"
  echo "check_home: skipped: user 65534 cannot reach the build tree"
  exit 77
fi
while [ "$1" != -- ]; do
  cp "$1" "$work/"
  shift
done
shift
font=$(find /usr/share/fonts /usr/share/wine/fonts -name '*.ttf' 2>/dev/null | head -n 1)
if [ -z "$font" ]; then
  echo "check_home: no TrueType font on this machine" >&2
  exit 1
fi
cp "$font" "$work/fonts/"
cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$work/fonts</dir>
</fontconfig>
CONF
chown -R 65534:65534 "$work"

status=0
(cd "$work" && as_user env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$work/home" \
  FONTCONFIG_FILE="$work/fonts.conf" QTL_WINEPREFIX="$work/wineprefix" "$@") || status=$?
left=$(cd "$work/home" && find . -mindepth 1)
if [ -n "$left" ]; then
  echo "check_home: written into the home folder:"
  echo "$left"
  exit 1
fi
if [ "$status" != 0 ]; then
  echo "check_home: $* failed (exit status $status)"
  exit 1
fi
if [ -z "$(find "$work" -path "$work/home" -prune -o -name '*.cache-*' -print)" ]; then
  echo "check_home: no font cache written: '$*' read no fonts, so the check proves nothing"
  exit 1
fi
rm -rf "$work"
echo "check_home: the home folder stayed empty"
