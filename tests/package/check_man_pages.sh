#!/bin/sh
# The manual pages against the programs: each page formats without a warning
# from groff, and its OPTIONS list the same options as the program's --help,
# no more and no fewer.
#   sh check_man_pages.sh GROFF PROGRAM PAGE [PROGRAM PAGE]...
set -eu
[ $# -ge 3 ] || { echo "usage: $0 GROFF PROGRAM PAGE [PROGRAM PAGE]..." >&2; exit 2; }
groff=$1
shift
fail() { echo "check_man_pages: FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The option names of tag lines ("-v, --verbose", "--format png|bmp"), one a line.
names() { tr ',' ' ' | tr ' ' '\n' | grep '^-' | sort -u; }

while [ $# -ge 2 ]; do
    program=$1 page=$2
    shift 2
    name=$(basename "$page" .1)
    "$groff" -man -ww -z "$page" 2>"$work/warnings"
    [ ! -s "$work/warnings" ] || fail "$page: $(cat "$work/warnings")"

    # --help: each option's line starts with two spaces and a dash; its names
    # end where two spaces start its description.
    "$program" --help | sed -n 's/^  \(-[^ ].*\)$/\1/p' | sed 's/  .*//' | names >"$work/help"
    # The page: the line after each .TP of the OPTIONS section, its roff undone.
    sed -n '/^\.SH OPTIONS/,/^\.SH/p' "$page" | sed -n '/^\.TP/{n;p}' |
        sed -e 's/^\.[A-Z]* *//' -e 's/\\-/-/g' -e 's/"//g' | names >"$work/page"
    [ -s "$work/help" ] || fail "$program --help lists no options"
    cmp -s "$work/help" "$work/page" ||
        fail "$name: --help and $page differ in their options (< --help, > page):
$(diff "$work/help" "$work/page" | grep '^[<>]')"
    echo "check_man_pages: $name: $(wc -l <"$work/page") options, as --help lists them"
done
