#!/bin/sh
# Runs an ARM64 Windows program of the build tree under arm64 Wine, through
# qemu, in namespaces of its own (cmake/arm64_namespace.py): the ARM64 tests'
# emulator. The Wine root is made once and cached (scripts/arm64_root.sh); the
# prefix lives in the build tree (wineprefix/ beside CMakeCache.txt, or the
# folder QTL_ARM64_PREFIX names there) and is made on first use (10 to 15 s).
#
# Exit status 77 when this machine cannot run ARM64 programs this way; the
# tests take that as "skipped" and the message says why.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=$1
shift
prefix=${QTL_ARM64_PREFIX:-wineprefix}

dir=$(cd "$(dirname "$program")" && pwd)
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
if [ "$dir" = / ]; then
  echo "arm64-wine-run: $program is not inside a build tree" >&2
  exit 2
fi
build=$dir
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
inside() { echo "/mnt/qtl${1#"$build"}"; }
case "$(pwd)/" in
  "$build"/*) workdir=$(inside "$(pwd)") ;;
  *) workdir=/mnt/qtl ;;
esac

python3 "$here/arm64_namespace.py" --probe || exit $?
root=$(sh "$here/../scripts/arm64_root.sh") || {
  echo "arm64-wine-run: no arm64 Wine root (run scripts/setup.sh as root)" >&2
  exit 1
}

run() {
  workdir_inside=$1
  shift
  python3 "$here/arm64_namespace.py" "$root" "$build" "$workdir_inside" -- /usr/bin/env -i \
    PATH=/usr/bin:/bin HOME=/mnt/qtl WINEPREFIX=/mnt/qtl/$prefix \
    WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}" \
    LC_ALL="${LC_ALL:-C.UTF-8}" "$@"
}

# The prefix, once; its wineserver is waited for, so that the registry it
# wrote is saved before the namespace ends.
exec 9>"$build/$prefix.lock"
flock 9
if [ ! -f "$build/$prefix/system.reg" ]; then
  run /mnt/qtl /bin/sh -c \
    '/usr/lib/wine/wine64 wineboot.exe --init >/dev/null 2>&1; /usr/lib/wine/wineserver -w'
  if [ ! -f "$build/$prefix/system.reg" ]; then
    echo "arm64-wine-run: arm64 Wine could not make its prefix in $build/$prefix" >&2
    exit 1
  fi
fi
flock -u 9
exec 9>&-

run "$workdir" /usr/lib/wine/wine64 "$(inside "$program")" "$@"
