#!/bin/sh
# The entry point of the README's commands: installs what building and testing
# need (scripts/setup.sh, make included) and then runs make with the arguments.
#   sh make.sh demo    sh make.sh test    sh make.sh release    sh make.sh deb
# It needs nothing but sh, so it works on a machine that has no make yet.
set -eu
cd "$(dirname "$0")"
sh scripts/setup.sh
exec make "$@"
