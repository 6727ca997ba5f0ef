#!/bin/sh
# That every step of the release workflow that runs make.sh asks only for
# make targets that the Makefile has and that the README names to its readers
# (as `sh make.sh TARGET...` or `make TARGET...`), and that some step runs it.
#   check_make_targets.sh README MAKEFILE WORKFLOW
set -eu
readme=$1 makefile=$2 workflow=$3
fail() { echo "check_make_targets: FAIL: $*" >&2; exit 1; }

# The words after make.sh in the workflow's commands, up to the end of the
# command, one a line.
asked=$(grep -v '^[[:space:]]*#' "$workflow" | sed -n 's/.*make\.sh\([^;&|#)`]*\).*/\1/p' |
    tr '\t' ' ' | tr ' ' '\n' | grep . || true)
[ -n "$asked" ] || fail "$workflow runs no make.sh target"
# What the README shows: the commands `sh make.sh A B` and `make A B` of its
# code (spans and blocks), each command of a line on its own.
# shellcheck disable=SC2016 # the backquotes are the README's, not the shell's
named=$(grep -o '`[^`]*`\|^sh make\.sh.*\|^make .*' "$readme" |
    sed 's/`//g; s/ \{1,\}#.*//; s/&&\|;\|||\?/\n/g' | sed 's/^ *//' |
    sed -n 's/^\(sh make\.sh\|make\) \(.*\)/\2/p' |
    tr ' ' '\n' | grep -x '[a-z0-9][a-z0-9_-]*' | sort -u)
for target in $asked; do
    grep -q "^$target:" "$makefile" || fail "$workflow runs make.sh $target, which the Makefile has not"
    echo "$named" | grep -qx "$target" || fail "$workflow runs make.sh $target, which the README does not name"
    echo "check_make_targets: make.sh $target: in the Makefile and the README"
done
