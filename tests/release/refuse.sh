#!/bin/sh
# Passes when a check refuses a copy of the workflow broken on purpose: the
# copy is the workflow with the sed edit EDIT, given to CHECK as its last
# argument, and the check must fail saying MESSAGE.
#   refuse.sh WORKFLOW EDIT COPY MESSAGE CHECK [ARG...]
set -eu
workflow=$1 edit=$2 copy=$3 message=$4
shift 4
sed "$edit" "$workflow" >"$copy"
! cmp -s "$workflow" "$copy" || { echo "refuse: FAIL: the edit '$edit' changes nothing in the workflow" >&2; exit 1; }
if "$@" "$copy" >"$copy.out" 2>&1; then
    cat "$copy.out"
    echo "refuse: FAIL: the check accepts the workflow with the edit '$edit'" >&2
    exit 1
fi
grep -qF -- "$message" "$copy.out" ||
    { cat "$copy.out"; echo "refuse: FAIL: the check refuses the edit '$edit' without saying '$message'" >&2; exit 1; }
echo "refuse: the workflow with the edit '$edit' is refused ($message)"
