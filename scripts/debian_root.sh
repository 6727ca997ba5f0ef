#!/bin/sh
# Prints the path of a Debian 12 root made with debootstrap (minbase), making it
# first when it is not there yet. Roots are kept outside the clone, in
#   ${QTL_CACHE_DIR:-/var/cache/qtlimp}/roots/NAME-HASH
# where HASH is a short hash of everything that defines the root (suite,
# variant, mirror, the packages fetched into it, this script's recipe), so a
# changed definition makes a new root and an old one is never reused by mistake.
# A root is built in a temporary folder and renamed into place when complete:
# an interrupted build leaves nothing that looks like a root.
#
#   sh scripts/debian_root.sh NAME [PACKAGE...]
#
# PACKAGEs are downloaded into the root's apt cache (not installed), with the
# package lists, so that apt inside the root installs them without the network.
# Needs root, debootstrap and the network the first time.
set -eu

[ $# -ge 1 ] || { echo "usage: $0 NAME [PACKAGE...]" >&2; exit 2; }
name=$1
shift
suite=bookworm
# The mirror this machine's apt uses: the tree names none.
. "$(dirname "$0")/apt_mirror.sh"
mirror=$(apt_mirror "$suite")
apt_proxy
roots=${QTL_CACHE_DIR:-/var/cache/qtlimp}/roots

# The recipe version goes into the hash with the rest: bump it when the steps
# below change what a root holds.
definition="recipe 1; $suite; minbase; amd64; $mirror; download: $*"
hash=$(printf '%s\n' "$definition" | sha256sum | cut -c1-12)
root=$roots/$name-$hash

if [ -f "$root/etc/debian_version" ]; then
    echo "$root"
    exit 0
fi

mkdir -p "$roots"
# One build at a time for a given root; the second waits and takes the first's.
exec 9>"$roots/.$name-$hash.lock"
flock 9
if [ ! -f "$root/etc/debian_version" ]; then
    # What an interrupted build of this root left: debootstrap mounts /proc,
    # /sys and sometimes parts of /dev into it, so those go first, and the
    # removal stays on the root's own file system whatever is left.
    for stale in "$roots/.build-$name-$hash".*; do
        [ -e "$stale" ] || continue
        awk -v under="$stale/" 'index($2, under) == 1 { print $2 }' /proc/mounts | sort -r |
            while read -r mounted; do umount "$mounted" || umount -l "$mounted"; done
        rm -rf --one-file-system "$stale"
    done
    build=$roots/.build-$name-$hash.$$
    log=$roots/.$name-$hash.log
    echo "debian_root: making $root ($definition)" >&2
    if ! {
        debootstrap --variant=minbase "$suite" "$build" "$mirror" &&
            if [ $# -gt 0 ]; then
                chroot "$build" apt-get update -q &&
                    env DEBIAN_FRONTEND=noninteractive chroot "$build" \
                        apt-get install -y -q --download-only "$@"
            fi
    } >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "debian_root: making $root failed (log: $log)" >&2
        exit 1
    fi
    printf '%s\n' "$definition" >"$build/.qtl-root-definition"
    mv "$build" "$root"
fi
flock -u 9
echo "$root"
