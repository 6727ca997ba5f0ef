# The Debian mirror this machine's apt uses for a suite, for the scripts that
# make roots with debootstrap: read from /etc/apt/sources.list.d/*.sources
# (deb822 stanzas) and *.list, then /etc/apt/sources.list, the first "deb"
# entry for exactly that suite (not its -updates or -security) whose address
# debootstrap can use. Sourced, not run:
#   . scripts/apt_mirror.sh; mirror=$(apt_mirror bookworm) || exit 1
# A machine behind a mirror of its own (a company's, a local cache) so gets a
# root from that mirror; the project's tree names none.
apt_mirror() {
    suite=$1
    sources=${QTL_APT_SOURCES_DIR:-/etc/apt}
    found=$(
        {
            for file in "$sources"/sources.list.d/*.sources; do
                [ -f "$file" ] || continue
                # A stanza ends at a blank line; Enabled: no turns it off.
                awk -v suite="$suite" '
                    function finish() {
                        if (deb && on && uri != "" && (" " suites " ") ~ (" " suite " ")) print uri
                        deb = 0; on = 1; uri = ""; suites = ""
                    }
                    BEGIN { on = 1 }
                    /^[ \t]*#/ { next }
                    /^[ \t]*$/ { finish(); next }
                    tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
                    tolower($1) == "uris:" { uri = $2 }
                    tolower($1) == "suites:" { $1 = ""; suites = $0 }
                    tolower($1) == "enabled:" { on = tolower($2) != "no" }
                    END { finish() }' "$file"
            done
            for file in "$sources"/sources.list.d/*.list "$sources"/sources.list; do
                [ -f "$file" ] || continue
                # deb [options] URI SUITE COMPONENT...
                awk -v suite="$suite" '
                    $1 != "deb" { next }
                    {
                        i = 2
                        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                        if ($(i + 1) == suite) print $i
                    }' "$file"
            done
        } | grep -E '^(https?|file)://' | head -n 1
    )
    if [ -z "$found" ]; then
        echo "no Debian mirror for $suite is configured in $sources/sources.list or $sources/sources.list.d/:" \
            "add your mirror's line, 'deb URL $suite main', to $sources/sources.list and run again" >&2
        return 1
    fi
    echo "${found%/}"
}
