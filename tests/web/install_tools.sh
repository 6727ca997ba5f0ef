#!/bin/sh
# Installs a test's npm tools (package-lock.json) into a folder of
# the build tree, with npm's cache there too; nothing when they are in.
#   install_tools.sh SOURCE_FOLDER TOOLS_FOLDER NPM
set -eu
src=$1 tools=$2 npm=$3
mkdir -p "$tools"
if cmp -s "$src/package-lock.json" "$tools/package-lock.json" && [ -d "$tools/node_modules" ]; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$tools/"
cd "$tools"
npm_config_cache="$tools/npm-cache" "$npm" ci --no-audit --no-fund --ignore-scripts --loglevel=error
