#!/bin/sh
# The mirror that the root-making scripts take from apt's sources
# (scripts/apt_mirror.sh): a table of sources folders, each with the mirror it
# must give for bookworm, or none, with the message that says what to add.
#   sh tests/package/check_apt_mirror.sh WORK
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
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

# The sources name local folders of the work folder, each standing for a
# mirror of its own kind; the tree names no mirror.
archive=file://$work/archive security=file://$work/security off=file://$work/switched-off
sources_only=file://$work/sources-only cache=file://$work/cache named=file://$work/named
stanza="Types: deb\nURIs: $archive/\nSuites: bookworm bookworm-updates\nComponents: main\n"
security_stanza="Types: deb\n# the security archive\nURIs: $security\nSuites: bookworm-security\nComponents: main\n"
check deb822 sources.list.d/debian.sources "$security_stanza\n$stanza" "$archive"
check deb822-disabled sources.list.d/debian.sources \
    "Types: deb\nURIs: $off\nSuites: bookworm\nEnabled: no\n\n$stanza" "$archive"
check deb822-sources-only sources.list.d/debian.sources \
    "Types: deb-src\nURIs: $sources_only\nSuites: bookworm\n" ''
check one-line sources.list \
    "# a comment\ndeb-src $sources_only bookworm main\ndeb [arch=amd64 signed-by=/k.gpg] $cache/ bookworm main contrib\n" \
    "$cache"
check one-line-in-folder sources.list.d/local.list "deb $archive bookworm main\n" "$archive"
check security-only sources.list "deb $security bookworm-security main\n" ''
check cdrom-only sources.list 'deb cdrom:[Debian 12]/ bookworm main\n' ''
check another-suite sources.list "deb $archive trixie main\n" ''
check nothing '' '' ''
# The mirror named in QTL_DEBIAN_MIRROR comes before apt's.
[ "$(QTL_DEBIAN_MIRROR=$named/ QTL_APT_SOURCES_DIR=$work/nothing apt_mirror bookworm)" = "$named" ] ||
    fail "QTL_DEBIAN_MIRROR is not taken"
echo "check_apt_mirror: every sources folder gives its mirror, or the message that names what to add"
