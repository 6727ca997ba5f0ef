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
# What the MIME test asks for a file's type and for the programs that open it.
have_cmd gio || need="$need libglib2.0-bin"
have_cmd xdg-mime || need="$need xdg-utils"
have_cmd mimetype || need="$need libfile-mimeinfo-perl"
have_cmd update-desktop-database || need="$need desktop-file-utils"
# The Qt image plug-ins, one for each Qt (their moc comes with them, in
# qt6-base-dev-tools and qtbase5-dev-tools).
have_pkg qt6-base-dev || need="$need qt6-base-dev"
have_pkg qtbase5-dev || need="$need qtbase5-dev"
# The GIMP plug-in, and GIMP itself for its tests (gimp-console-2.10 comes
# with the gimp package).
have_pkg libgimp2.0-dev || need="$need libgimp2.0-dev"
have_cmd gimp-console-2.10 || need="$need gimp"
# KDE's programs that the tests run with the Qt 5 plug-in: its image viewer on
# a virtual screen (grabbed with xwd), and its thumbnailers through KIO.
have_cmd gwenview || need="$need gwenview"
have_pkg kio-extras || need="$need kio-extras"
have_pkg libkf5kio-dev || need="$need libkf5kio-dev"
have_cmd xvfb-run || need="$need xvfb xauth"
have_cmd xwd || need="$need x11-apps"
have_cmd i686-w64-mingw32-g++-posix || need="$need g++-mingw-w64-i686"
have_cmd x86_64-w64-mingw32-g++-posix || need="$need g++-mingw-w64-x86-64"
have_cmd wine || need="$need wine"
have_pkg wine32:i386 || need="$need wine32:i386"
have_pkg wine64 || need="$need wine64"
# The release archive and the Debian package, and the package's install test.
have_cmd dpkg-shlibdeps || need="$need dpkg-dev"
# By its package: an ordinary user's PATH has no /usr/sbin, where it lies.
have_pkg debootstrap || need="$need debootstrap"
# The manual pages' test formats them.
have_cmd groff || need="$need groff-base"
# The ARM64 module: clang and lld 19 (14 writes export ordinals from 0), and
# arm64 Wine unpacked into a root of its own, run through qemu (unpacked
# there too by scripts/arm64_root.sh: the package's installation would register
# it in the machine's own binfmt table).
have_cmd clang-19 || need="$need clang-19"
have_cmd ld.lld-19 || need="$need lld-19"
have_cmd llvm-dlltool-19 || need="$need llvm-19"
have_cmd python3 || need="$need python3"
# The web module (the wasm preset): clang 19 for wasm32 over the WASI C
# library and libc++'s headers; its tests run in Node (Debian 12's is 18) and
# in chromium, driven by playwright-core from npm.
have_pkg wasi-libc || need="$need wasi-libc"
have_pkg libc++-19-dev-wasm32 || need="$need libc++-19-dev-wasm32"
have_pkg libclang-rt-19-dev-wasm32 || need="$need libclang-rt-19-dev-wasm32"
have_cmd node || have_cmd nodejs || need="$need nodejs"
have_cmd npm || need="$need npm"
have_cmd chromium || need="$need chromium"

# The arm64 Wine root, cached outside the clone (scripts/arm64_root.sh); made
# as root, once per definition of it, and only where the ARM64 tests can run
# (not in a chroot, where no user namespace can be made).
arm64_root() {
  [ "$(id -u)" = 0 ] || return 0
  python3 "$(dirname "$0")/../cmake/arm64_namespace.py" --probe >/dev/null 2>&1 || return 0
  sh "$(dirname "$0")/arm64_root.sh" >/dev/null
}

if [ -z "$need" ]; then
  arm64_root
  exit 0
fi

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
arm64_root
