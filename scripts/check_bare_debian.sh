#!/bin/sh
# The README's two commands as a new user meets them: on a bare Debian 12
# (debootstrap's minbase: no make, no compiler), as root, with no display and
# none of the calling environment (TMPDIR included), in a chroot with /proc and
# /dev mounted. The committed tree (git archive HEAD) is what is copied in.
# Then checks that the demo made no Wine prefix of its own, that a second demo
# makes nothing new, and that nothing was written into the home folder.
# Then, in a second bare root, the same as an ordinary user: the first command
# must stop at once with the one line to run as root; root runs that line and
# nothing else, and the user's demo and tests are then green, with nothing
# written outside the project folder but the packages and the cache of roots.
#
#   sh scripts/check_bare_debian.sh WORKDIR     (as root; takes the better part of an hour,
#                                               and each root downloads about 750 MB)
#
# The chroots are WORKDIR/root and WORKDIR/user-root, each command's output
# WORKDIR/COMMAND.log; the times are printed at the end, and the exit status
# is 1 when anything failed. WORKDIR is left for inspection.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 WORKDIR" >&2; exit 2; }
source=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
chroot=$work/root

user_chroot=$work/user-root

# Unmounts what a run that was killed may have left mounted in the chroots, so
# that removing them cannot reach into the machine's own /dev or /proc.
unmount() {
    for mounted in "$chroot/dev" "$chroot/proc" "$user_chroot/dev" "$user_chroot/proc"; do
        if mountpoint -q "$mounted" 2>/dev/null; then umount "$mounted" || umount -l "$mounted"; fi
    done
}

base=$(sh "$source/scripts/debian_root.sh" bare)
unmount
rm -rf --one-file-system "$chroot" "$user_chroot"
cp -a "$base" "$chroot"
mkdir -p "$chroot/root/qtlimp"
git -C "$source" archive HEAD | tar -x -C "$chroot/root/qtlimp"

# A network that reaches the npm registry only through a certificate of its
# own (set in NODE_EXTRA_CA_CERTS) is this machine's, not the project's: the
# roots get that file too.
extra_ca=""
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
    extra_ca=/etc/ssl/machine-extra-ca.crt
    mkdir -p "$chroot/etc/ssl"
    cp "$NODE_EXTRA_CA_CERTS" "$chroot$extra_ca"
fi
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
        ${extra_ca:+NODE_EXTRA_CA_CERTS=$extra_ca} \
        chroot "$chroot" sh -c "cd /root/qtlimp && $2" >"$log" 2>&1 || status=$?
    echo "$1: '$2' exit $status after $(($(date +%s) - start)) s (log: $log)"
    [ "$status" = 0 ] || failed=1
}
failed=0
prefixes() { (cd "$chroot/root/qtlimp" && find build -name system.reg | sort); }

home_before=$(cd "$chroot/root" && find . -mindepth 1 -path ./qtlimp -prune -o -print | sort)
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
# (An empty folder is a package's installation script's, made as the set-up
# installed it: /root/.ssh.)
home_written=$(cd "$chroot/root" && find . -mindepth 1 -path ./qtlimp -prune -o ! -empty -print | sort |
    grep -vxF "$home_before" || true)
if [ -n "$home_written" ]; then
    echo "FAIL: written into the home folder:"
    echo "$home_written" | sed 's/^/  /'
    failed=1
fi
du -sh "$chroot/root/qtlimp/build"
umount "$chroot/dev" "$chroot/proc"
# The disk back for the second root (the logs stay).
rm -rf --one-file-system "$chroot/root/qtlimp/build"

# The same as an ordinary user, in a root of its own.
cp -a "$base" "$user_chroot"
if [ -n "$extra_ca" ]; then
    mkdir -p "$user_chroot/etc/ssl"
    cp "$NODE_EXTRA_CA_CERTS" "$user_chroot$extra_ca"
fi
chroot "$user_chroot" useradd --create-home --shell /bin/sh qtl
mkdir -p "$user_chroot/home/qtl/qtlimp"
git -C "$source" archive HEAD | tar -x -C "$user_chroot/home/qtl/qtlimp"
chroot "$user_chroot" chown -R qtl:qtl /home/qtl/qtlimp
mount -t proc proc "$user_chroot/proc"
mount --bind /dev "$user_chroot/dev"
as_user() {
    log=$work/$1.log
    start=$(date +%s)
    status=0
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$user_chroot" su -s /bin/sh qtl -c \
        "cd /home/qtl/qtlimp && ${extra_ca:+NODE_EXTRA_CA_CERTS=$extra_ca }$2" >"$log" 2>&1 || status=$?
    echo "$1: '$2' as qtl exit $status after $(($(date +%s) - start)) s (log: $log)"
}
# Each command as the user: the first try must stop at once (exit 2) with the
# line to run as root; root runs that line and nothing else; the second try
# must pass.
touch "$work/user-marker"
home_before=$(cd "$user_chroot/home/qtl" && find . -mindepth 1 -path ./qtlimp -prune -o -print | sort)
for command in demo test; do
    as_user "user-$command-first" "sh make.sh $command"
    line=$(sed -n "s/.*as root run: su -c '\(.*\)', then this command again as yourself$/\1/p" \
        "$work/user-$command-first.log")
    if [ "$status" = 2 ] && [ -n "$line" ]; then
        echo "the set-up line printed for root: $line"
        start=$(date +%s)
        env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            chroot "$user_chroot" sh -c "$line" >"$work/user-$command-setup-as-root.log" 2>&1 || failed=1
        echo "user-$command-setup-as-root: after $(($(date +%s) - start)) s (log: $work/user-$command-setup-as-root.log)"
        as_user "user-$command" "sh make.sh $command"
    fi
    [ "$status" = 0 ] || { echo "FAIL: 'sh make.sh $command' as an ordinary user"; failed=1; }
done
# Nothing written into the home folder, nor outside the project folder but
# the cache of roots, the packages root installed meanwhile (/usr, /etc,
# /var/lib, /var/cache, usrmerge's /lib32), what the system itself keeps
# changing, and its temporary folder.
home_written=$(cd "$user_chroot/home/qtl" && find . -mindepth 1 -path ./qtlimp -prune -o -print | sort |
    grep -vxF "$home_before" || true)
if [ -n "$home_written" ]; then
    echo "FAIL: the user's runs wrote into the home folder:"
    echo "$home_written" | sed 's/^/  /'
    failed=1
fi
outside=$(cd "$user_chroot" && find . -xdev -newer "$work/user-marker" ! -type d \
    ! -path ./home/qtl/qtlimp/\* ! -path ./var/cache/qtlimp/\* ! -path ./proc/\* ! -path ./dev/\* \
    ! -path ./var/log/\* ! -path ./run/\* ! -path ./tmp/\* ! -path ./var/lib/\* ! -path ./var/cache/\* \
    ! -path ./usr/\* ! -path ./etc/\* ! -path './lib*' -print)
if [ -n "$outside" ]; then
    echo "FAIL: the user's runs wrote outside the project folder:"
    echo "$outside" | sed 's/^/  /'
    failed=1
fi
exit "$failed"
