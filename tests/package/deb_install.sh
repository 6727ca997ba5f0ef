# shellcheck shell=sh disable=SC2154 # $check is the sourcing check's
# What the checks of the Debian packages share, sourced by them
# (check_deb_install.sh for the gdk-pixbuf loader's, check_qt_deb_install.sh
# for the Qt plug-ins', check_tools_deb_install.sh for the tools',
# check_gimp_deb_install.sh for the GIMP plug-in's): building
# the packages, a clean Debian 12 root that has their dependencies in its apt
# cache, installing them there with apt-get as a user does, and purging them
# with nothing of them left. The root is a copy of one kept
# outside the clone (scripts/debian_root.sh), so that only the first run needs
# the network. A check sets $check (its name, for messages) and works in the
# repository's top folder.

fail() { echo "$check: FAIL: $*" >&2; exit 1; }

# Unmounts what is mounted under a folder (a check that was killed leaves its
# root's /proc mounted), innermost first.
deb_unmount() {
    awk -v under="$1/" 'index($2, under) == 1 { print $2 }' /proc/mounts | sort -r |
        while read -r mounted; do umount "$mounted" || umount -l "$mounted"; done
}

# deb_build "PACKAGE..." OUT: builds qtlimp-PACKAGE of each
# (dist/debian/build_deb.sh) into OUT, emptied first; sets $debs to the
# package files and $packages to their names, and $deb and $package to the
# first's.
deb_build() {
    out=$2 debs="" packages=""
    deb_unmount "$out"
    rm -rf --one-file-system "$out"
    mkdir -p "$out"
    # shellcheck disable=SC2086 # one package a word
    sh dist/debian/build_deb.sh "$out" $1 >"$out/build.log" 2>&1 ||
        { cat "$out/build.log"; fail "the packages did not build"; }
    for name in $1; do
        debs="$debs $(ls "$out/qtlimp-${name}"_*.deb)" packages="$packages qtlimp-$name"
    done
    # shellcheck disable=SC2086 # one word each
    set -- $debs
    deb=$1
    # shellcheck disable=SC2086 # one word each
    set -- $packages
    # shellcheck disable=SC2034 # for the sourcing check
    package=$1
}

# The names of the Debian packages that the package files given depend on and
# recommend, our own left out (they come as files, not from the archive).
deb_wanted() {
    for file in "$@"; do
        for field in Depends Recommends; do dpkg-deb -f "$file" "$field"; done
    done | tr ',' '\n' | sed 's/([^)]*)//g; s/|.*//; s/[[:space:]]//g' | grep . | grep -v '^qtlimp-' | sort -u
}

# The install needs root (debootstrap, chroot); without it the check ends
# here, with a message.
deb_need_root() {
    [ "$(id -u)" = 0 ] && return 0
    echo "$check: $(basename "$deb") built; installing it SKIPPED (needs root for debootstrap and chroot)"
    exit 0
}

# deb_root NAME [PACKAGE...]: $chroot, a copy of the clean root NAME with what
# the packages in $debs (and the files in $more_debs) depend on and recommend
# in its apt cache, and the PACKAGEs the check itself uses, and those files in
# its /tmp; with /proc mounted, as on every running system (the dynamic loader
# finds $ORIGIN there); unmounted and removed when the check exits.
deb_root() {
    name=$1
    shift
    # shellcheck disable=SC2086 # one file a word
    wanted=$({ deb_wanted $debs ${more_debs:-}; printf '%s\n' "$@"; } | sort -u)
    # shellcheck disable=SC2086 # one package name a word
    base=$(sh scripts/debian_root.sh "$name" $wanted)
    chroot=$out/root
    cp -a "$base" "$chroot"
    trap 'deb_unmount "$chroot"; rm -rf --one-file-system "$chroot"' EXIT
    trap 'exit 130' INT TERM HUP
    mount -t proc proc "$chroot/proc"
    # shellcheck disable=SC2086 # one file a word
    cp $debs ${more_debs:-} "$chroot/tmp/"
}

# A command in the root, with none of the caller's environment.
in_root() {
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
        chroot "$chroot" "$@"
}

# deb_install [FILE...]: apt-get install in the root of the package files
# (those of $debs by default), as one command, as a user installs them;
# $out/files lists what all the installed packages of ours hold,
# $out/folders-before the folders of theirs that were there before.
deb_install() {
    # shellcheck disable=SC2086 # one file a word
    [ $# -gt 0 ] || set -- $debs
    for file in "$@"; do
        dpkg-deb --fsys-tarfile "$file" | tar -t | sed 's|^\./|/|; s|/$||' | grep . |
            while read -r path; do
                if [ -d "$chroot$path" ] && ! grep -qxF "$path" "$out/files" 2>/dev/null; then echo "$path"; fi
            done
    done | sort -u >"$out/folders-before"
    files=""
    for file in "$@"; do files="$files /tmp/$(basename "$file")"; done
    # shellcheck disable=SC2086 # one file a word
    in_root apt-get install -y -q $files >"$out/install.log" 2>&1 ||
        { cat "$out/install.log"; fail "apt-get install failed"; }
    # shellcheck disable=SC2016 # a dpkg-query field, not the shell's
    ours=$(in_root dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' 'qtlimp-*' | awk '$2 ~ /^i/ { print $1 }')
    # shellcheck disable=SC2086 # one package name a word
    in_root dpkg-query -L $ours | grep . >"$out/files"
}

# deb_purge [PACKAGE...]: apt-get remove --purge of the packages (those of
# $packages by default): none of their files is left, nor any folder that
# only they had, and dpkg no longer lists them.
deb_purge() {
    # shellcheck disable=SC2086 # one package a word
    [ $# -gt 0 ] || set -- $packages
    in_root apt-get remove --purge -y -q "$@" >"$out/remove.log" 2>&1 ||
        { cat "$out/remove.log"; fail "apt-get remove --purge failed"; }
    while read -r path; do
        [ -e "$chroot$path" ] || continue
        if [ -d "$chroot$path" ]; then
            # The root, folders that were there before, and those that other
            # packages have too (its dependencies' among them) stay.
            [ "$path" = /. ] && continue
            grep -qxF "$path" "$out/folders-before" && continue
            in_root dpkg-query -S "$path" >/dev/null 2>&1 && continue
        fi
        fail "left after purge: $path"
    done <"$out/files"
    for name in "$@"; do
        # shellcheck disable=SC2016 # a dpkg-query field, not the shell's
        if in_root dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null | grep -q '^i'; then
            fail "dpkg still lists $name"
        fi
    done
    rm -f "$out/files"
}
