#!/bin/sh
# Installs what building and testing qtlimp needs on a Debian machine, as root.
# Idempotent: when every tool is already present it changes nothing. It needs
# only sh and apt, so it runs on a bare Debian (make.sh calls it before make).
set -eu

need=""
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd make || need="$need make"
have_cmd cmake || need="$need cmake"
have_cmd pkg-config || need="$need pkg-config"
have_cmd ninja || need="$need ninja-build"
have_cmd g++ || need="$need g++"
have_cmd clang++ || need="$need clang"
have_pkg libclang-rt-14-dev || need="$need libclang-rt-14-dev"
have_cmd cppcheck || need="$need cppcheck"
have_cmd flock || need="$need util-linux"
have_pkg googletest || need="$need googletest"
have_pkg libgtest-dev || need="$need libgtest-dev"
have_pkg libbenchmark-dev || need="$need libbenchmark-dev"
have_pkg libpng-dev || need="$need libpng-dev"
have_pkg libgdk-pixbuf-2.0-dev || need="$need libgdk-pixbuf-2.0-dev"
have_cmd gdk-pixbuf-thumbnailer || need="$need libgdk-pixbuf2.0-bin"
have_cmd update-mime-database || need="$need shared-mime-info"
have_cmd i686-w64-mingw32-g++-posix || need="$need g++-mingw-w64-i686"
have_cmd x86_64-w64-mingw32-g++-posix || need="$need g++-mingw-w64-x86-64"
have_cmd wine || need="$need wine"
have_pkg wine32:i386 || need="$need wine32:i386"
have_pkg wine64 || need="$need wine64"
# The release archive and the Debian package, and the package's install test.
have_cmd dpkg-shlibdeps || need="$need dpkg-dev"
have_cmd debootstrap || need="$need debootstrap"

[ -z "$need" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages:$need (run as root to install them)" >&2
    exit 1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $need >/dev/null
