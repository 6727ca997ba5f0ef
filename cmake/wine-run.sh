#!/bin/sh
# Runs a Windows program under Wine with a private prefix. The prefix lives in
# the build tree (QTL_WINEPREFIX, or wineprefix/ beside the build's
# CMakeCache.txt) and is created on first use (about 20 s, no display needed).
set -eu
if [ -z "${QTL_WINEPREFIX:-}" ]; then
  dir=$(pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=$(pwd)
  QTL_WINEPREFIX="$dir/wineprefix"
fi
export WINEPREFIX="$QTL_WINEPREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One process creates the prefix; others wait for it.
  mkdir -p "$WINEPREFIX"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  flock -u 9
fi
exec wine "$@"
