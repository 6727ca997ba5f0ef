#!/bin/sh
# Where qtlconv, copied into a layout of its own, finds its plug-in when no
# --plugin is given: the module beside the program wins; else the one in
# INSTALLED (the installed module's folder, relative to the program's); with
# neither, it fails and names the second place. The folders have non-ASCII
# names, which the Windows build must take through the system's UTF-16 calls.
#   sh check_plugin_lookup.sh WORK EXAMPLE INSTALLED RUNNER QTLCONV MODULE [COMPANION...]
# RUNNER runs the program (the Wine of a Windows build; empty for Linux ones);
# each COMPANION goes wherever MODULE goes (the local heap beside libqtlimp.so).
set -eu
[ $# -ge 6 ] || { echo "usage: $0 WORK EXAMPLE INSTALLED RUNNER QTLCONV MODULE [COMPANION...]" >&2; exit 2; }
work=$1 example=$2 installed=$3 runner=$4 qtlconv=$5 module=$6
shift 6
fail() { echo "check_plugin_lookup: FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
run() { if [ -n "$runner" ]; then "$runner" "$@"; else "$@"; fi; }
# A path as this system writes it: Wine names / as Z: and separates with \.
unix_path() { sed -e 's|^[A-Za-z]:\\|/|' -e 's|\\|/|g'; }

# CASE: where the module goes (beside, installed, both or none) -> the module
# qtlconv must load, or, for none, the one it must say it could not.
for row in beside:beside installed:installed both:beside none:installed; do
    case=${row%%:*} expect=${row#*:}
    program=$work/$case-画像/プログラム
    mkdir -p "$program" "$program/$installed"
    cp "$qtlconv" "$program/"
    beside=$program
    installed_folder=$(cd "$program/$installed" && pwd -P)
    for place in beside installed; do
        case $case in "$place" | both) ;; *) continue ;; esac
        folder=$beside
        [ "$place" = installed ] && folder=$installed_folder
        cp "$module" "$@" "$folder/"
    done
    wanted=$beside/$(basename "$module")
    [ "$expect" = installed ] && wanted=$installed_folder/$(basename "$module")

    status=0
    run "$program/$(basename "$qtlconv")" --info "$example" >"$work/$case.out" 2>"$work/$case.err" ||
        status=$?
    # qtlconv says why whenever it fails: a failure with nothing said, or
    # with only Wine's words for a server it cannot reach, is a Wine client's
    # that met the prefix's server as it ended (the other tests' programs, in
    # parallel), before the program ran. Made again, once.
    if [ "$status" != 0 ] && [ ! -s "$work/$case.out" ] && { [ ! -s "$work/$case.err" ] ||
        grep -q "wine client error\|wine server seems to be running" "$work/$case.err"; }; then
        status=0
        run "$program/$(basename "$qtlconv")" --info "$example" >"$work/$case.out" 2>"$work/$case.err" ||
            status=$?
    fi
    if [ "$case" = none ]; then
        [ "$status" = 1 ] || fail "$case: exit status $status, not 1: $(cat "$work/$case.err")"
        unix_path <"$work/$case.err" | grep -qF "$wanted" ||
            fail "$case: the failure does not name $wanted: $(cat "$work/$case.err")"
    else
        [ "$status" = 0 ] || fail "$case: exit status $status: $(cat "$work/$case.out" "$work/$case.err")"
        loaded=$(sed -n 's/^plug-in  *//p' "$work/$case.out" | tr -d '\r' | unix_path)
        [ "$loaded" = "$wanted" ] || fail "$case: loaded '$loaded', not $wanted"
    fi
    echo "check_plugin_lookup: $case: $wanted"
done
rm -rf "$work"
