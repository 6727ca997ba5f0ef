#!/bin/sh
# Runs a Windows program under Wine with a private prefix; every Wine the
# project starts goes through here. The prefix lives in the build tree
# (QTL_WINEPREFIX, or wineprefix/ beside the build's CMakeCache.txt) and is
# created on first use (about 20 s, no display needed).
# A prefix made while only 32-bit Wine was installed cannot run 64-bit
# programs; it is made anew when a 64-bit program needs it.
set -eu
if [ -z "${QTL_WINEPREFIX:-}" ]; then
  dir=$(pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=$(pwd)
  QTL_WINEPREFIX="$dir/wineprefix"
fi
export WINEPREFIX="$QTL_WINEPREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"
# The caches Wine's libraries keep (fontconfig's) beside the prefix, not in
# the user's home folder.
export XDG_CACHE_HOME="$WINEPREFIX.cache"
# No Mono or Gecko installer, and no menu builder: a prefix of ours writes no
# menu entries or MIME types into the user's home. A caller's overrides come last.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# PE32+ (64-bit) programs have the optional-header magic 0x20b.
is_64bit() {
  [ -f "$1" ] || return 1
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -tx2 -j$((pe + 24)) -N2 "$1" | tr -d ' ')" = 20b ]
}

mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ -f "$WINEPREFIX/system.reg" ] && is_64bit "${1:-}" && [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
flock -u 9
exec 9>&-
exec wine "$@"
