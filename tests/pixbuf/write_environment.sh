#!/bin/sh
# Writes the environment of the loader tests into DIR:
#   DIR/loaders.cache   gdk-pixbuf's loaders cache, listing only MODULE
#   DIR/share/mime/     a MIME database made from MIME_XML alone
#   DIR/data-home/      an empty XDG_DATA_HOME
# usage: write_environment.sh DIR QUERY_LOADERS MODULE MIME_XML UPDATE_MIME_DATABASE [PRELOAD]
# PRELOAD, when given, is the sanitizer run-time that the module needs loaded first.
set -eu

dir=$1 query_loaders=$2 module=$3 mime_xml=$4 update_mime_database=$5 preload=${6:-}

rm -rf "$dir"
mkdir -p "$dir/share/mime/packages" "$dir/data-home"

if [ -n "$preload" ]; then
    LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 \
        "$query_loaders" "$module" >"$dir/loaders.cache.new"
else
    "$query_loaders" "$module" >"$dir/loaders.cache.new"
fi
# gdk-pixbuf-query-loaders writes a cache even for a module it could not
# load; one that lists no format is of no use.
if ! grep -q '"qtl"' "$dir/loaders.cache.new"; then
    echo "write_environment: $module lists no qtl format:" >&2
    cat "$dir/loaders.cache.new" >&2
    exit 1
fi
mv "$dir/loaders.cache.new" "$dir/loaders.cache"

cp "$mime_xml" "$dir/share/mime/packages/"
# (with the database's folder in the search path, which it checks for)
XDG_DATA_DIRS=$dir/share XDG_DATA_HOME=$dir/data-home "$update_mime_database" "$dir/share/mime"
echo "write_environment: loaders cache and MIME database written to $dir"
