#!/bin/sh
# The entry point of the README's commands: installs what building and testing
# need (scripts/setup.sh, make included) and then runs make with the arguments.
#   sh make.sh demo    sh make.sh test    sh make.sh release    sh make.sh deb
# It needs nothing but sh, so it works on a machine that has no make yet.
set -eu
cd "$(dirname "$0")"
sh scripts/setup.sh "$@"
# A build tree that another user made (root, through su) cannot be written
# over by this one: say so, rather than fail deep inside CMake.
if [ "$(id -u)" != 0 ] && [ -d build ]; then
    other=$(find build -maxdepth 2 ! -user "$(id -u)" -print -quit 2>/dev/null)
    if [ -n "$other" ]; then
        owner=$(stat -c %U "$other")
        echo "make.sh: $(pwd)/build belongs to $owner ($other), so this user cannot build in it;" \
            "remove it as root (su -c 'rm -rf $(pwd)/build') or build as $owner" >&2
        exit 2
    fi
fi
exec make "$@"
