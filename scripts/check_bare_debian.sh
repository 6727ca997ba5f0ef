#!/bin/sh
# The README's two commands as a new user meets them: on a bare Debian 12
# (debootstrap's minbase: no make, no compiler), as root, with no display and
# none of the calling environment (TMPDIR included), in a chroot with /proc and
# /dev mounted. The committed tree (git archive HEAD) is what is copied in.
# Then checks that the demo made no Wine prefix of its own, that a second demo
# makes nothing new, and that Wine wrote nothing into the home folder.
#
#   sh scripts/check_bare_debian.sh WORKDIR     (as root; takes the better part of an hour)
#
# The chroot is WORKDIR/root, each command's output WORKDIR/COMMAND.log; the
# times are printed at the end, and the exit status is 1 when anything failed.
# WORKDIR is left for inspection.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 WORKDIR" >&2; exit 2; }
source=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
chroot=$work/root

# Unmounts what a run that was killed may have left mounted in the chroot, so
# that removing it cannot reach into the machine's own /dev or /proc.
unmount() {
    for mounted in "$chroot/dev" "$chroot/proc"; do
        if mountpoint -q "$mounted" 2>/dev/null; then umount "$mounted" || umount -l "$mounted"; fi
    done
}

base=$(sh "$source/scripts/debian_root.sh" bare)
unmount
rm -rf --one-file-system "$chroot"
cp -a "$base" "$chroot"
mkdir -p "$chroot/root/qtlimp"
git -C "$source" archive HEAD | tar -x -C "$chroot/root/qtlimp"

mount -t proc proc "$chroot/proc"
mount --bind /dev "$chroot/dev"
trap unmount EXIT
trap 'exit 130' INT TERM HUP

# Runs one command in the chroot; prints its time and status.
run() {
    log=$work/$1.log
    start=$(date +%s)
    status=0
    env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        chroot "$chroot" sh -c "cd /root/qtlimp && $2" >"$log" 2>&1 || status=$?
    echo "$1: '$2' exit $status after $(($(date +%s) - start)) s (log: $log)"
    [ "$status" = 0 ] || failed=1
}
failed=0
prefixes() { (cd "$chroot/root/qtlimp" && find build -name system.reg | sort); }

run demo "sh make.sh demo"
prefixes >"$work/prefixes-after-demo"
run demo-again "sh make.sh demo"
prefixes >"$work/prefixes-after-second-demo"
run test "sh make.sh test"

echo "Wine prefixes after the demo:"
sed 's/^/  /' "$work/prefixes-after-demo"
if grep -q '^build/demo' "$work/prefixes-after-demo"; then
    echo "FAIL: the demo made a prefix of its own"
    failed=1
fi
if ! cmp -s "$work/prefixes-after-demo" "$work/prefixes-after-second-demo"; then
    echo "FAIL: the second demo made a new prefix"
    failed=1
fi
home_wine=$(cd "$chroot/root" && find . -path ./qtlimp -prune -o -print | grep -i -e wine -e '\.desktop$' || true)
if [ -n "$home_wine" ]; then
    echo "FAIL: Wine wrote into the home folder:"
    echo "$home_wine" | sed 's/^/  /'
    failed=1
fi
du -sh "$chroot/root/qtlimp/build"
exit "$failed"
