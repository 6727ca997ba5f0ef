#!/bin/sh
# wic\install.cmd and wic\uninstall.cmd under arm64 Wine's own cmd, as on
# Windows on ARM: they register and remove wic\arm64\qtlwic.dll with the
# ARM64 regsvr32, and report the x86 codec, which this folder (an arm64 build
# tree has none) and arm64 Wine (no x86 code) lack, as failed.
#   check_wic_install.sh SOURCE_DIR BUILD_DIR
# Exit status 77 where arm64 Wine cannot run here.
set -eu
src=$1 build=$2
stage=$build/wic-install
fail() { printf 'check_wic_install: FAIL: %s\n' "$*" >&2; exit 1; }
rm -rf "$stage"
mkdir -p "$stage/wic/arm64"
for script in "$src"/dist/windows/wic/*.cmd; do
    sed 's/$/\r/' "$script" >"$stage/wic/$(basename "$script")"
done
cp "$build/qtlwic.dll" "$stage/wic/arm64/"
# One run (a run's registry lasts as long as its Wine): install, the key,
# uninstall, the key again.
query='reg query "HKLM\Software\Classes\CLSID\{B74DC064-38AA-4F9F-A5A2-ACD57CBF14F6}\InprocServer32" /ve /reg:64'
printf '@echo off\r\ncall wic\\install.cmd /quiet\r\necho install: %%errorlevel%%\r\n%s\r\ncall wic\\uninstall.cmd /quiet\r\necho uninstall: %%errorlevel%%\r\n%s\r\n' \
    "$query" "$query" >"$stage/both.cmd"
cd "$stage"
status=0
QTL_ARM64_PREFIX=wicprefix sh "$src/cmake/arm64-wine-run.sh" both.cmd >run.out 2>&1 || status=$?
[ $status != 77 ] || { cat run.out; exit 77; }
out=$(tr -d '\r' <run.out)
says() { printf '%s\n' "$out" | grep -q "$1" || fail "no '$1' in:
$out"; }
says '^qtlwic: arm64\\qtlwic.dll registered\.$'
says '^qtlwic: x86\\qtlwic.dll is missing\.$'
says '^install: 1$'
says '^ *(Default) *REG_SZ *Z:\\mnt\\qtl\\wic-install\\wic\\arm64\\qtlwic.dll$'
says '^qtlwic: arm64\\qtlwic.dll unregistered\.$'
says '^uninstall: 1$'
[ "$(printf '%s\n' "$out" | grep -c 'REG_SZ')" = 1 ] || fail "the key is left after uninstall.cmd:
$out"
echo "check_wic_install: install.cmd and uninstall.cmd register and remove the ARM64 codec under arm64 Wine"
