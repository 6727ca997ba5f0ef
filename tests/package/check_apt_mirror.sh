#!/bin/sh
# The mirror that the root-making scripts take from apt's sources
# (scripts/apt_mirror.sh): a table of sources folders, each with the mirror it
# must give for bookworm, or none, with the message that says what to add.
#   sh tests/package/check_apt_mirror.sh WORK
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
fail() { echo "check_apt_mirror: FAIL: $*" >&2; exit 1; }
. "$root/scripts/apt_mirror.sh"

# CASE FILE CONTENT WANTED: writes CONTENT to FILE of a fresh sources folder
# and checks what apt_mirror says (WANTED empty: it must refuse).
check() {
    case=$1 file=$2 content=$3 wanted=$4
    dir=$work/$case
    rm -rf "$dir"
    mkdir -p "$dir/sources.list.d"
    [ -z "$file" ] || printf '%b' "$content" >"$dir/$file"
    if got=$(QTL_APT_SOURCES_DIR=$dir apt_mirror bookworm 2>"$dir/err"); then
        [ -n "$wanted" ] || fail "$case: gave $got, wanted a refusal"
        [ "$got" = "$wanted" ] || fail "$case: gave $got, wanted $wanted"
    else
        [ -z "$wanted" ] || fail "$case: refused, wanted $wanted: $(cat "$dir/err")"
        grep -q "no Debian mirror for bookworm is configured in $dir/sources.list" "$dir/err" ||
            fail "$case: the refusal does not say what is missing: $(cat "$dir/err")"
    fi
}

stanza='Types: deb\nURIs: http://mirror.example/debian/\nSuites: bookworm bookworm-updates\nComponents: main\n'
security='Types: deb\n# the security archive\nURIs: http://security.example/debian-security\nSuites: bookworm-security\nComponents: main\n'
check deb822 sources.list.d/debian.sources "$security\n$stanza" http://mirror.example/debian
check deb822-disabled sources.list.d/debian.sources \
    "Types: deb\nURIs: http://off.example/debian\nSuites: bookworm\nEnabled: no\n\n$stanza" \
    http://mirror.example/debian
check deb822-sources-only sources.list.d/debian.sources \
    'Types: deb-src\nURIs: http://src.example/debian\nSuites: bookworm\n' ''
check one-line sources.list \
    '# a comment\ndeb-src http://src.example/debian bookworm main\ndeb [arch=amd64 signed-by=/k.gpg] http://cache.example:3142/debian bookworm main contrib\n' \
    http://cache.example:3142/debian
check one-line-in-folder sources.list.d/local.list 'deb file:///srv/mirror bookworm main\n' file:///srv/mirror
check security-only sources.list 'deb http://security.example/debian-security bookworm-security main\n' ''
check cdrom-only sources.list 'deb cdrom:[Debian 12]/ bookworm main\n' ''
check another-suite sources.list 'deb http://mirror.example/debian trixie main\n' ''
check nothing '' '' ''
# The mirror named in QTL_DEBIAN_MIRROR comes before apt's.
[ "$(QTL_DEBIAN_MIRROR=http://named.example/debian/ QTL_APT_SOURCES_DIR=$work/nothing apt_mirror bookworm)" = \
    http://named.example/debian ] || fail "QTL_DEBIAN_MIRROR is not taken"
echo "check_apt_mirror: every sources folder gives its mirror, or the message that names what to add"
