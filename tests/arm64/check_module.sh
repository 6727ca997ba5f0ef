#!/bin/sh
# Checks an ARM64 module (the plug-in, the WIC codec) with the build machine's
# tools, as a loader would see it, and that none of its objects has a static
# initialiser (this target has no run-time that would run one).
#
#   check_module.sh LLVM_SUFFIX MODULE DEF_FILE "IMPORTED DLLS" OBJECTS...
#
# IMPORTED DLLS: the names the import table must hold, sorted, space-separated.
set -eu
objdump=llvm-objdump$1 readobj=llvm-readobj$1 nm=llvm-nm$1 module=$2 def=$3 imports=$4
shift 4
status=0
fail() { echo "check_module: $*" >&2; status=1; }

p=$("$objdump" -p "$module")
echo "$p" | grep -q 'file format coff-arm64' || fail "not an ARM64 module"
echo "$p" | grep -q '^Magic *020b' || fail "not PE32+"
echo "$p" | grep -q 'Characteristics .*' && echo "$p" | grep -q '^	DLL' || fail "not a DLL"
echo "$p" | grep -q 'Ordinal base: 1$' || fail "ordinal base is not 1"

# The exports: exactly the .def file's names, with its ordinals where it
# gives them.
exports=$(echo "$p" | sed -n '/^Export Table:/,/^$/s/^ *\([0-9][0-9]*\) *0x[0-9a-f]* *\([A-Za-z]*\)$/\1 \2/p')
if grep -q '@[0-9]' "$def"; then
  expected=$(sed -n 's/^  *\([A-Za-z]*\) *@\([0-9]*\).*/\2 \1/p' "$def" | sort -n)
  actual=$(echo "$exports" | sort -n)
else
  expected=$(sed -n 's/^  *\([A-Za-z]*\).*/\1/p' "$def" | sort)
  actual=$(echo "$exports" | sed 's/^[0-9]* //' | sort)
fi
[ "$expected" = "$actual" ] || fail "exports differ from $def:
$actual"
export_count=$(echo "$expected" | wc -l)

# Only the DLLs every Windows has.
dlls=$(echo "$p" | sed -n 's/^ *DLL Name: //p' | sort | tr '\n' ' ')
[ "$dlls" = "$imports " ] || fail "imports from $dlls"

# A version resource.
echo "$p" | grep -Eq 'Entry 2 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Resource Directory' || fail "no resources"
"$readobj" --coff-resources "$module" | grep -q 'Type: VERSIONINFO (ID 16)' || fail "no version resource"

# Unwind records, and no thread-local storage (nothing that runs besides the entry point).
echo "$p" | grep -Eq 'Entry 3 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Exception Directory' || fail "no .pdata"
echo "$p" | grep -Eq 'Entry 9 0+ 0+ Thread Storage' || fail "a TLS directory"

# No object with a static initialiser.
# ctest hands each target's objects over as one ;-separated argument.
for object in $(printf '%s\n' "$@" | tr ';' '\n' | grep '\.obj$'); do
  if "$objdump" -h "$object" | grep -Eq ' (\.ctors|\.dtors|\.init_array|\.CRT\$X[CIPT][A-Z]*)'; then
    fail "$(basename "$object") has a static initialiser"
  fi
done

# Every function of ours starts an unwind record: the system walks the stack
# through them to dispatch a host's exceptions. Ours: everything in namespace
# qtl, the exports, the entry points and the run-time pieces of io/ (not the
# linker's import thunks). By address, which aliases (C1/C2, D1/D2) share.
starts=$("$readobj" --unwind "$module" | sed -n 's/^ *Function: .*(0x0*\([0-9A-F]*\))$/\1/p' | tr 'A-F' 'a-f')
checked=0
for entry in $("$nm" "$module" | awk '$2 ~ /^[Tt]$/ && $3 ~ /^(_ZN3qtl|_ZNK3qtl|GetP(lugin|icture|review)|IsSupported|Qtl|Dll|__chkstk$|__cxa_pure_virtual$)/ {print $1 ":" $3}'); do
  checked=$((checked + 1))
  address=$(echo "${entry%%:*}" | sed 's/^0*//')
  echo "$starts" | grep -qx "$address" || fail "${entry#*:} has no unwind record"
done
[ "$checked" -ge 40 ] || fail "only $checked functions of ours found in $(basename "$module")"
[ $status = 0 ] && echo "check_module: $(basename "$module") is an ARM64 DLL with its $export_count exports, imports from $imports only, and unwind records for all $checked functions"
exit $status
