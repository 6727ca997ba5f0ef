#!/bin/sh
# Checks the ARM64 module with the build machine's tools, as a host's loader
# would see it, and that none of its objects has a static initialiser (this
# target has no run-time that would run one).
#
#   check_module.sh LLVM_SUFFIX MODULE DEF_FILE OBJECTS...
set -eu
objdump=llvm-objdump$1 readobj=llvm-readobj$1 nm=llvm-nm$1 module=$2 def=$3
shift 3
status=0
fail() { echo "check_module: $*" >&2; status=1; }

p=$("$objdump" -p "$module")
echo "$p" | grep -q 'file format coff-arm64' || fail "not an ARM64 module"
echo "$p" | grep -q '^Magic *020b' || fail "not PE32+"
echo "$p" | grep -q 'Characteristics .*' && echo "$p" | grep -q '^	DLL' || fail "not a DLL"
echo "$p" | grep -q 'Ordinal base: 1$' || fail "ordinal base is not 1"

# The exports: exactly the .def file's names, with its ordinals.
expected=$(sed -n 's/^  *\([A-Za-z]*\) *@\([0-9]*\).*/\2 \1/p' "$def" | sort -n)
actual=$(echo "$p" | sed -n '/^Export Table:/,/^$/s/^ *\([0-9][0-9]*\) *0x[0-9a-f]* *\([A-Za-z]*\)$/\1 \2/p' | sort -n)
[ "$expected" = "$actual" ] || fail "exports differ from $def:
$actual"

# Only the DLLs every Windows has.
dlls=$(echo "$p" | sed -n 's/^ *DLL Name: //p' | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "imports from $dlls"

# The version resource is read by the host itself (GetFileVersionInfo).
echo "$p" | grep -Eq 'Entry 2 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Resource Directory' || fail "no resources"

# Unwind records, and no thread-local storage (nothing that runs besides the entry point).
echo "$p" | grep -Eq 'Entry 3 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Exception Directory' || fail "no .pdata"
echo "$p" | grep -Eq 'Entry 9 0+ 0+ Thread Storage' || fail "a TLS directory"

# Every function of ours has an unwind record: the module keeps no symbols,
# so its objects are looked at. The complete and base forms of a constructor
# or destructor (C1/C2, D1/D2) are one function at one address, named once.
same_function() { sed 's/\([CD]\)1E/\12E/'; }
checked=0
# ctest hands each target's objects over as one ;-separated argument.
for object in $(printf '%s\n' "$@" | tr ';' '\n' | grep '\.obj$'); do
  name=$(basename "$object")
  if "$objdump" -h "$object" | grep -Eq ' (\.ctors|\.dtors|\.init_array|\.CRT\$X[CIPT][A-Z]*)'; then
    fail "$name has a static initialiser"
  fi
  unwound=$("$readobj" --unwind "$object" | sed -n 's/^ *Function: \([^ ]*\).*/\1/p' | same_function)
  for function in $("$nm" --defined-only "$object" | awk '$2 ~ /^[Tt]$/ {print $3}' | same_function | sort -u); do
    checked=$((checked + 1))
    echo "$unwound" | grep -qx "$function" || fail "$name: $function has no unwind record"
  done
done
[ "$checked" -ge 40 ] || fail "only $checked functions found in the objects"
[ $status = 0 ] && echo "check_module: $(basename "$module") is an ARM64 DLL with the ten exports, two imports, and unwind records for all $checked functions"
exit $status
