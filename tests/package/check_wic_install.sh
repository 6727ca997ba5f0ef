#!/bin/sh
# wic\install.cmd and wic\uninstall.cmd of the unpacked archive under Wine's
# cmd, as far as it goes: which regsvr32 and which DLLs they choose for each
# kind of machine and command prompt (/show, with the processor variables
# that Windows sets there), and a real registration and removal by 32- and
# 64-bit command prompts in a prefix of its own. Wine's processes always have
# administrator rights, so the request for them is not reached here.
#   sh tests/package/check_wic_install.sh UNPACKED_FOLDER PREFIX
set -eu
unpacked=$(cd "$1" && pwd)
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine's caches (fontconfig's) beside the prefix, as cmake/wine-run.sh keeps them.
export XDG_CACHE_HOME="$WINEPREFIX.cache"
fail() { printf 'check_wic_install: FAIL: %s\n' "$*" >&2; exit 1; }
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
# A command in a 32- or 64-bit command prompt: its output without CRs, and its exit status.
run_cmd() {
    status=0
    "$@" >"$WINEPREFIX.out" 2>&1 || status=$?
    tr -d '\r' <"$WINEPREFIX.out"
    return $status
}
cmd32() { run_cmd wine 'C:\windows\syswow64\cmd.exe' /c "$@"; }
cmd64() { run_cmd /usr/lib/wine/wine64 cmd /c "$@"; }

# A script that sets the processor variables as Windows sets them for one
# kind of process ("-": not set) and calls one of the wic scripts with /show.
cat >"$unpacked/as.cmd" <<'END'
@echo off
set "PROCESSOR_ARCHITECTURE=%~1"
set "PROCESSOR_ARCHITEW6432=%~2"
if "%~2"=="-" set "PROCESSOR_ARCHITEW6432="
if not "%~3"=="-" set "PROCESSOR_IDENTIFIER=%~3"
call "%~dp0wic\%~4.cmd" /show /quiet
echo exit status %errorlevel%
END
sed -i 's/$/\r/' "$unpacked/as.cmd"
arm_id="ARMv8 (64-bit) Family 8 Model D4B Revision   0, Qualcomm Technologies Inc"
wic='Z:'$(echo "$unpacked" | tr / '\\')'\wic'

# What /show prints: the regsvr32 and the DLL of each step, one a line.
steps() { sed -n 's/^"C:\\windows\\\([A-Za-z0-9]*\)\\regsvr32\.exe" \/s \(\/u \)*"\(.*\)"$/\1 \2\3/p' | sed "s|$(printf '%s' "$wic" | sed 's/\\/\\\\/g')\\\\||"; }
check_show() {  # BITS ARCHITECTURE ARCHITEW6432 IDENTIFIER SCRIPT EXPECTED (lines joined by ;)
    out=$("cmd$1" "$unpacked\\as.cmd" "$2" "$3" "$4" "$5" 2>&1 || true)
    got=$(printf "%s\n" "$out" | steps | tr '\n' ';')
    [ "$got" = "$6" ] || fail "$5 in a $1-bit command prompt with $2/$3/$4 runs: ${got:-nothing}
$out
instead of: $6"
    printf "%s\n" "$out" | grep -q '^exit status 0$' || fail "$5 /show ($2/$3) fails: $out"
}
u=/u
# x64 Windows: the x64 and the x86 codec, each by the regsvr32 of its width;
# a 32-bit command prompt reaches the 64-bit one through Sysnative.
check_show 64 AMD64 - - install "System32 x64\\qtlwic.dll;SysWOW64 x86\\qtlwic.dll;"
check_show 32 x86 AMD64 - install "Sysnative x64\\qtlwic.dll;SysWOW64 x86\\qtlwic.dll;"
check_show 64 AMD64 - - uninstall "System32 $u x64\\qtlwic.dll;SysWOW64 $u x86\\qtlwic.dll;"
# Windows on ARM: the arm64 and the x86 codec, from an ARM64, x86 or x64
# command prompt (an x64 one says AMD64, with the machine's identifier).
check_show 64 ARM64 - "$arm_id" install "System32 arm64\\qtlwic.dll;SysWOW64 x86\\qtlwic.dll;"
check_show 32 x86 ARM64 "$arm_id" install "Sysnative arm64\\qtlwic.dll;SysWOW64 x86\\qtlwic.dll;"
check_show 64 AMD64 - "$arm_id" install "System32 arm64\\qtlwic.dll;SysWOW64 x86\\qtlwic.dll;"
# (Wine's own ARM64 command prompt says x86, with the machine's identifier.)
check_show 64 x86 - "$arm_id" install "System32 arm64\\qtlwic.dll;SysWOW64 x86\\qtlwic.dll;"
check_show 64 ARM64 - "$arm_id" uninstall "System32 $u arm64\\qtlwic.dll;SysWOW64 $u x86\\qtlwic.dll;"
# 32-bit Windows: the x86 codec alone.
check_show 32 x86 - "x86 Family 6 Model 15 Stepping 11, GenuineIntel" install "System32 x86\\qtlwic.dll;"
# A processor without a codec: nothing is run, and the script fails.
out=$(cmd64 "$unpacked\\as.cmd" IA64 - - install || true)
printf "%s\n" "$out" | grep -q 'IA64 processor, for which there is no codec' || fail "no message for IA64: $out"
! printf "%s\n" "$out" | grep -q regsvr32 || fail "regsvr32 run for IA64: $out"
printf "%s\n" "$out" | grep -q '^exit status 1$' || fail "install.cmd succeeds for IA64: $out"

# Registration for real, from a 64-bit and from a 32-bit command prompt: each
# codec in its view, naming the archive's DLL; removal leaves neither, nor the
# shell's entries.
server='HKLM\Software\Classes\CLSID\{B74DC064-38AA-4F9F-A5A2-ACD57CBF14F6}\InprocServer32'
registered() {  # VIEW: the DLL the codec's server key names, or nothing
    /usr/lib/wine/wine64 reg query "$server" /ve "/reg:$1" 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *(Default) *REG_SZ *//p'
}
for bits in 64 32; do
    out=$("cmd$bits" "$unpacked\\wic\\install.cmd" /quiet) || fail "install.cmd fails in a $bits-bit command prompt: $out"
    [ "$(registered 64)" = "$wic\\x64\\qtlwic.dll" ] || fail "after install.cmd ($bits-bit): 64-bit view names '$(registered 64)'"
    [ "$(registered 32)" = "$wic\\x86\\qtlwic.dll" ] || fail "after install.cmd ($bits-bit): 32-bit view names '$(registered 32)'"
    printf "%s\n" "$out" | grep -q 'x64\\qtlwic.dll registered' || fail "install.cmd does not say what it did: $out"
    out=$("cmd$bits" "$unpacked\\wic\\uninstall.cmd" /quiet) || fail "uninstall.cmd fails in a $bits-bit command prompt: $out"
    [ -z "$(registered 64)$(registered 32)" ] || fail "after uninstall.cmd ($bits-bit): '$(registered 64)' '$(registered 32)' left"
    ! /usr/lib/wine/wine64 reg query 'HKLM\Software\Classes\.qtl' >/dev/null 2>&1 ||
        fail "after uninstall.cmd ($bits-bit): the shell's .qtl entries are left"
done
# A missing DLL is reported, and the script fails.
mv "$unpacked/wic/x86/qtlwic.dll" "$unpacked/wic/x86/moved.dll"
trap 'mv "$unpacked/wic/x86/moved.dll" "$unpacked/wic/x86/qtlwic.dll"' EXIT
out=$(cmd64 "$unpacked\\wic\\install.cmd" /quiet) && fail "install.cmd succeeds without x86\\qtlwic.dll: $out"
printf "%s\n" "$out" | grep -q 'x86\\qtlwic.dll is missing' || fail "no message for a missing DLL: $out"
cmd64 "$unpacked\\wic\\uninstall.cmd" /quiet >/dev/null || true
rm -f "$unpacked/as.cmd" "$WINEPREFIX.out"
wineserver -w 2>/dev/null || true
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock" "$XDG_CACHE_HOME"  # 1.3 GB, of use to no other test
echo "check_wic_install: install.cmd and uninstall.cmd choose the codecs of x64, ARM64 and 32-bit Windows, and register and remove them under Wine"
