#!/bin/sh
# Makes (once) the root that the ARM64 tests run in: Debian's arm64 Wine,
# unpacked without running anything of it, so no emulation is needed here,
# and beside it (in .host-qemu/) this machine's qemu-aarch64-static, unpacked
# from its package without its installation scripts, which would register it
# in the machine's own binfmt table. Prints the root's path.
#
# Roots are cached outside the clone, one folder per definition:
#   ${QTL_CACHE_DIR:-/var/cache/qtlimp}/roots/<name>-<short hash of its definition>
# A root is built in a temporary folder beside its final place and renamed
# into place only when complete, so a half-made root is never seen, and two
# builds of the same root at once cost time, never correctness.
#   sh scripts/arm64_root.sh [--check]    (--check: only whether it is made)
set -eu

suite=bookworm
arch=arm64
packages=wine64,wine,libwine
# Changing anything here (or the steps below) must change the hash.
definition="debootstrap --foreign --variant=minbase --arch=$arch --include=$packages $suite; unpack every .deb; qemu-user-static in .host-qemu; v2"
hash=$(printf '%s' "$definition" | sha256sum | cut -c1-12)
roots="${QTL_CACHE_DIR:-/var/cache/qtlimp}/roots"
root="$roots/wine-$arch-$hash"

if [ -x "$root/usr/lib/wine/wine64" ] && [ -x "$root/.host-qemu/usr/bin/qemu-aarch64-static" ]; then
  echo "$root"
  exit 0
fi
[ "${1:-}" != --check ] || exit 1

# The mirror apt already uses, so that a machine behind a mirror of its own
# needs nothing else; the tree names none.
. "$(dirname "$0")/apt_mirror.sh"
mirror=$(apt_mirror "$suite")
apt_proxy

mkdir -p "$roots"
work=$(mktemp -d "$roots/.wine-$arch-$hash.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# A mirror of this machine's own architectures only (a partial mirror, a
# cache of amd64) has no arm64 Wine: say which mirror to name instead.
/usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/Release" "$work/Release" >/dev/null 2>&1 ||
  { echo "arm64-root: $mirror/dists/$suite/Release cannot be fetched" >&2; exit 1; }
if ! grep -q '^Architectures:.* arm64' "$work/Release"; then
  echo "arm64-root: the mirror $mirror has no arm64 packages for $suite; name one that has" \
    "(a full Debian mirror) in QTL_DEBIAN_MIRROR and run again" >&2
  exit 1
fi
rm -f "$work/Release"
echo "arm64-root: unpacking arm64 Wine from $mirror into $root (once; about a minute)" >&2
debootstrap --foreign --variant=minbase --arch="$arch" --include="$packages" \
  "$suite" "$work" "$mirror" >"$work.log" 2>&1 || {
  cat "$work.log" >&2
  rm -f "$work.log"
  exit 1
}
rm -f "$work.log"
for deb in "$work"/var/cache/apt/archives/*.deb; do
  dpkg-deb -x "$deb" "$work"
done
rm -f "$work"/var/cache/apt/archives/*.deb
(cd "$work" && apt-get download -qq -o APT::Sandbox::User=root qemu-user-static >/dev/null) || {
  echo "arm64-root: cannot download qemu-user-static" >&2
  exit 1
}
dpkg-deb -x "$work"/qemu-user-static_*.deb "$work/.host-qemu"
rm -f "$work"/qemu-user-static_*.deb
# Mount points for what the runner binds in.
mkdir -p "$work/proc" "$work/sys" "$work/dev" "$work/tmp" "$work/mnt/qtl"
[ -x "$work/usr/lib/wine/wine64" ] || {
  echo "arm64-root: the unpacked root has no usr/lib/wine/wine64" >&2
  exit 1
}
if mv -T "$work" "$root" 2>/dev/null; then
  trap - EXIT
else
  rm -rf "$work"  # another build finished first; its root is the same
  trap - EXIT
fi
echo "$root"
