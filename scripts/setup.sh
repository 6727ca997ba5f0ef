#!/bin/sh
# Installs, as root, the Debian packages that a make target needs, and makes
# the cached roots its tests use. make.sh runs it with the targets it was
# given, and each make target with its own name; without a target it sets up
# for everything (as for "test"). Idempotent: when every package is there it
# changes nothing. It needs only sh and apt, so it runs on a bare Debian.
#   sh scripts/setup.sh [TARGET...]     (demo test release deb web bench native
#                                         win32 win64 arm64 fuzz clean)
# Run by an ordinary user with packages missing, it stops at once (exit 2)
# with the one line to run as root.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# The packages, in groups by what needs them.
# Building anything: make (for make.sh), CMake with Ninja, a C++ compiler.
group_base="make cmake ninja-build pkg-config g++ util-linux python3"
# The Linux faces and their tests, sanitizers and fuzzing (clang 14), the
# lint, and the programs the faces' tests run: gdk-pixbuf, the MIME tools,
# both Qts, GIMP, KDE's viewer and thumbnailers on a virtual screen.
group_linux="clang libclang-rt-14-dev cppcheck googletest libgtest-dev libbenchmark-dev
  libpng-dev libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info
  libglib2.0-bin xdg-utils libfile-mimeinfo-perl desktop-file-utils
  qt6-base-dev qtbase5-dev libgimp2.0-dev gimp
  gwenview kio-extras libkf5kio-dev xvfb xauth x11-apps groff-base"
# The Debian packages alone: the modules' development files and dpkg's tools.
group_deb="libpng-dev libgdk-pixbuf-2.0-dev qt6-base-dev qtbase5-dev libgimp2.0-dev dpkg-dev"
# The packages' install checks: a clean Debian root made with debootstrap.
group_deb_tests="debootstrap dpkg-dev"
# The Windows products and their tests under 32- and 64-bit Wine (the i386
# architecture for wine32), with GoogleTest's sources for the test programs.
group_windows="g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 googletest"
# The ARM64 module: clang and lld 19 (14 writes export ordinals from 0); its
# tests run arm64 Wine from a root of its own (scripts/arm64_root.sh).
group_arm64="clang-19 lld-19 llvm-19"
# The web module: clang 19 for wasm32 over the WASI C library and libc++'s
# headers; its tests run in Node (Debian 12's is 18) and chromium.
group_web="clang-19 lld-19 wasi-libc libc++-19-dev-wasm32 libclang-rt-19-dev-wasm32 nodejs npm chromium"

# What each make target takes, and whether it needs the arm64 root.
packages="" want_arm64_root=no
add() { packages="$packages $*"; }
[ $# -gt 0 ] || set -- test
for target in "$@"; do
    case $target in
        clean | setup) ;;
        demo | win32 | win64) add "$group_base $group_windows" ;;
        native | fuzz) add "$group_base $group_linux" ;;
        arm64) add "$group_base $group_arm64 debootstrap"; want_arm64_root=yes ;;
        web) add "$group_base $group_web" ;;
        deb) add "$group_base $group_deb" ;;
        release) add "$group_base $group_windows $group_arm64 $group_web"; want_arm64_root=yes ;;
        bench) add "$group_base $group_linux $group_windows" ;;
        test)
            add "$group_base $group_linux $group_windows $group_arm64 $group_web $group_deb $group_deb_tests"
            want_arm64_root=yes
            ;;
        *) echo "setup: no such target: $target (see the Makefile)" >&2; exit 2 ;;
    esac
done

# The packages not installed, as dpkg knows them (not by the PATH, where an
# ordinary user does not see /usr/sbin): by their names, or by what an
# installed package provides (another nodejs than Debian's brings npm).
# shellcheck disable=SC2016 # dpkg-query's fields, not the shell's
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}, ${Provides}\n' 2>/dev/null |
    awk '$1 == "ii" { $1 = ""; print }' | tr ',' '\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//; s/:amd64$//' |
    grep . | sort -u)
# shellcheck disable=SC2086 # one package a word
need=$(printf '%s\n' $packages | sort -u | grep -vxF "$installed" | tr '\n' ' ' | sed 's/ *$//')

# The arm64 Wine root, cached outside the clone; made as root, once per
# definition of it, and only where the ARM64 tests can run (not in a chroot
# or a container, where no user namespace can be made).
arm64_root() {
    [ "$want_arm64_root" = yes ] || return 0
    python3 "$here/../cmake/arm64_namespace.py" --probe >/dev/null 2>&1 || return 0
    if [ "$(id -u)" != 0 ]; then
        "$here/arm64_root.sh" --check >/dev/null 2>&1 && return 0
        echo "setup: the arm64 Wine root is missing; as root run: su -c 'sh $here/setup.sh $*'," \
            "then this command again as yourself" >&2
        exit 2
    fi
    sh "$here/arm64_root.sh" >/dev/null
}

if [ -z "$need" ]; then
    arm64_root "$@"
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    echo "setup: packages missing ($need); as root run: su -c 'sh $here/setup.sh $*'," \
        "then this command again as yourself" >&2
    exit 2
fi
case " $need " in
    *:i386*)
        dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
        ;;
esac
export DEBIAN_FRONTEND=noninteractive
echo "setup: updating apt's package lists" >&2
apt-get update -q >/dev/null
# What is about to come, and roughly how much of it is downloaded.
# shellcheck disable=SC2086 # one package a word
plan=$(apt-get install -y --no-install-recommends --print-uris -qq $need 2>/dev/null | grep "^'" || true)
count=$(printf '%s\n' "$plan" | grep -c . || true)
megabytes=$(printf '%s\n' "$plan" | awk '{ size += $3 } END { printf "%d", size / 1000000 + 0.5 }')
echo "setup: installing $need: $count packages, about $megabytes MB to download" >&2
# shellcheck disable=SC2086 # one package a word
apt-get install -y --no-install-recommends -o Dpkg::Use-Pty=0 $need
arm64_root "$@"
