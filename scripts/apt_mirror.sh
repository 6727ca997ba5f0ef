# shellcheck shell=sh
# The Debian mirror for a suite that the scripts making roots with debootstrap
# take: QTL_DEBIAN_MIRROR when it is set, else the address this machine's apt
# uses for the suite's main component (as apt itself reads its sources,
# deb822 and one-line alike: apt-get indextargets), the first that
# debootstrap can use. Sourced, not run:
#   . scripts/apt_mirror.sh; mirror=$(apt_mirror bookworm) || exit 1
#   apt_proxy    exports apt's proxy (Acquire::http::Proxy) as http_proxy
# A machine behind a mirror of its own (a company's, a local cache) so gets a
# root from that mirror; the project's tree names none. QTL_APT_SOURCES_DIR
# (default /etc/apt) is where the sources are read, for the tests.
apt_mirror() {
    suite=$1
    if [ -n "${QTL_DEBIAN_MIRROR:-}" ]; then
        echo "${QTL_DEBIAN_MIRROR%/}"
        return 0
    fi
    sources=${QTL_APT_SOURCES_DIR:-/etc/apt}
    # shellcheck disable=SC2016 # apt's fields, not the shell's
    found=$(apt-get -o Dir::Etc="$sources" -o Dir::Etc::sourcelist=sources.list \
        -o Dir::Etc::sourceparts=sources.list.d indextargets --no-release-info \
        --format '$(TARGET_OF) $(RELEASE) $(COMPONENT) $(REPO_URI)' 2>/dev/null |
        awk -v suite="$suite" '$1 == "deb" && $2 == suite && $3 == "main" { print $4 }' |
        sed 's|^file:/\([^/]\)|file:///\1|' | grep -E '^(https?|file)://' | head -n 1)
    if [ -z "$found" ]; then
        echo "no Debian mirror for $suite is configured in $sources/sources.list or $sources/sources.list.d/:" \
            "add your mirror's line, 'deb URL $suite main', to $sources/sources.list," \
            "or name one in QTL_DEBIAN_MIRROR, and run again" >&2
        return 1
    fi
    echo "${found%/}"
}

apt_proxy() {
    proxy=""
    eval "$(apt-config shell proxy Acquire::http::Proxy)"
    if [ -n "$proxy" ] && [ -z "${http_proxy:-}" ]; then
        export http_proxy="$proxy"
    fi
}
