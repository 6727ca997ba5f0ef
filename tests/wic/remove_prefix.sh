#!/bin/sh
# Removes a Wine prefix of the build tree that only some tests use, once they
# are done with it (1.3 GB each): waits for its Wine server to end first.
#   sh remove_prefix.sh PREFIX
set -eu
prefix=$1
[ -d "$prefix" ] || exit 0
WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
rm -rf "$prefix" "$prefix.cache" "$prefix.lock"
