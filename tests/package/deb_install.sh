# shellcheck shell=sh disable=SC2154 # $check is the sourcing check's
# What the checks of the Debian packages share, sourced by them
# (check_deb_install.sh for the gdk-pixbuf loader's, check_tools_deb_install.sh
# for the tools'): building the package, a clean Debian 12 root that has its
# dependencies in its apt cache, installing it there with apt-get as a user
# does, and purging it with nothing of it left. The root is a copy of one kept
# outside the clone (tools/debian_root.sh), so that only the first run needs
# the network. A check sets $check (its name, for messages) and works in the
# repository's top folder.

fail() { echo "$check: FAIL: $*" >&2; exit 1; }

# Unmounts what is mounted under a folder (a check that was killed leaves its
# root's /proc mounted), innermost first.
deb_unmount() {
    awk -v under="$1/" 'index($2, under) == 1 { print $2 }' /proc/mounts | sort -r |
        while read -r mounted; do umount "$mounted" || umount -l "$mounted"; done
}

# deb_build PACKAGE OUT: builds qtlimp-PACKAGE (dist/debian/build_deb.sh) into
# OUT, emptied first; sets $deb to the package file, $package to its name.
deb_build() {
    package=qtlimp-$1 out=$2
    deb_unmount "$out"
    rm -rf --one-file-system "$out"
    mkdir -p "$out"
    sh dist/debian/build_deb.sh "$out" "$1" >"$out/build.log" 2>&1 ||
        { cat "$out/build.log"; fail "the package did not build"; }
    deb=$(ls "$out/${package}"_*_amd64.deb)
}

# The install needs root (debootstrap, chroot); without it the check ends
# here, with a message.
deb_need_root() {
    [ "$(id -u)" = 0 ] && return 0
    echo "$check: $(basename "$deb") built; installing it SKIPPED (needs root for debootstrap and chroot)"
    exit 0
}

# deb_root NAME: $chroot, a copy of the clean root NAME with what the package
# depends on and recommends in its apt cache, and the package in its /tmp;
# with /proc mounted, as on every running system (the dynamic loader finds
# $ORIGIN there); unmounted and removed when the check exits.
deb_root() {
    wanted=$(for field in Depends Recommends; do dpkg-deb -f "$deb" "$field"; done |
        tr ',' '\n' | sed 's/([^)]*)//g; s/|.*//; s/[[:space:]]//g' | grep . | sort -u)
    # shellcheck disable=SC2086 # one package name a word
    base=$(sh tools/debian_root.sh "$1" $wanted)
    chroot=$out/root
    cp -a "$base" "$chroot"
    trap 'deb_unmount "$chroot"; rm -rf --one-file-system "$chroot"' EXIT
    trap 'exit 130' INT TERM HUP
    mount -t proc proc "$chroot/proc"
    cp "$deb" "$chroot/tmp/"
}

# A command in the root, with none of the caller's environment.
in_root() {
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
        chroot "$chroot" "$@"
}

# apt-get install of the package in the root; $out/files lists what it
# installed, $out/folders-before its folders that were there before.
deb_install() {
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep . |
        while read -r path; do
            if [ -d "$chroot$path" ]; then echo "$path"; fi
        done >"$out/folders-before"
    in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$out/install.log" 2>&1 ||
        { cat "$out/install.log"; fail "apt-get install failed"; }
    in_root dpkg-query -L "$package" >"$out/files"
}

# apt-get remove --purge of the package: none of its files is left, nor any
# folder that only it had, and dpkg no longer lists it.
deb_purge() {
    in_root apt-get remove --purge -y -q "$package" >"$out/remove.log" 2>&1 ||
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
    # shellcheck disable=SC2016 # a dpkg-query field, not the shell's
    if in_root dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^i'; then
        fail "dpkg still lists the package"
    fi
}
