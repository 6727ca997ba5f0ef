#!/bin/sh
# cmake --install of the tools component, as a person installs it under a
# prefix of their own: every file lands under STAGE and nothing else does
# (the programs in BINDIR, the plug-in and its local heap in PLUGINDIR, the
# manual pages gzip'd in MANDIR/man1, each relative to the prefix); the
# installed qtlconv decodes EXAMPLE as the build tree's BUILT_QTLCONV does,
# and the installed qtlpack packs what it wrote back into the same picture;
# and qtlconv copied elsewhere fails, naming the plug-in, until its plug-in
# is copied beside it. Where the system has a MULTIARCH folder name
# (x86_64-linux-gnu), PLUGINDIR must be in lib/MULTIARCH/ whatever the prefix.
# CMAKE is the cmake to install with (cmake by default).
#   sh check_tools_install.sh BUILD_DIR STAGE BINDIR PLUGINDIR MANDIR EXAMPLE BUILT_QTLCONV [MULTIARCH]
set -eu
[ $# -ge 7 ] || { echo "usage: $0 BUILD_DIR STAGE BINDIR PLUGINDIR MANDIR EXAMPLE BUILT_QTLCONV [MULTIARCH]" >&2; exit 2; }
build=$1 stage=$2 bindir=$3 plugindir=$4 mandir=$5 example=$6 built_qtlconv=$7 multiarch=${8:-}
fail() { echo "check_tools_install: FAIL: $*" >&2; exit 1; }
if [ -n "$multiarch" ]; then
    case $plugindir in lib/"$multiarch"/*) ;; *) fail "$plugindir is not in lib/$multiarch/" ;; esac
fi

rm -rf "$stage"
mkdir -p "$stage"
stage=$(cd "$stage" && pwd -P)
log=$stage.log
"${CMAKE:-cmake}" --install "$build" --component tools --prefix "$stage" >"$log" 2>&1 ||
    { cat "$log"; fail "cmake --install failed"; }
# Every path cmake --install reports is under the prefix.
sed -n 's/^-- \(Installing\|Up-to-date\|Set runtime path of\): //p' "$log" | sed 's/" to .*//; s/^"//' |
    while read -r path; do
        case $path in "$stage"/*) ;; *) fail "installed outside the prefix $stage: $path" ;; esac
    done

# Exactly these files.
sort >"$stage.expected" <<LIST
$bindir/qtlconv
$bindir/qtlpack
$mandir/man1/qtlconv.1.gz
$mandir/man1/qtlpack.1.gz
$plugindir/libqtlimp.so
$plugindir/libqtllocalheap.so
LIST
(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$stage.installed"
cmp -s "$stage.expected" "$stage.installed" ||
    fail "the tools component installs $(tr '\n' ' ' <"$stage.installed")instead of $(tr '\n' ' ' <"$stage.expected")"
for page in qtlconv qtlpack; do
    gzip -t "$stage/$mandir/man1/$page.1.gz" || fail "$page.1.gz is not gzip'd"
    gzip -dc "$stage/$mandir/man1/$page.1.gz" | grep -q "^\\.TH $(echo "$page" | tr '[:lower:]' '[:upper:]') 1 " ||
        fail "$page.1.gz is not the manual page of $page"
done
# The installed programs look for their libraries relative to themselves only:
# the build tree is not there once they are installed elsewhere.
for file in "$bindir/qtlconv" "$plugindir/libqtlimp.so"; do
    readelf -d "$stage/$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p' | tr ':' '\n' |
        while read -r entry; do
            # shellcheck disable=SC2016 # $ORIGIN as written, for the dynamic loader to expand
            case $entry in '$ORIGIN' | '$ORIGIN/'*) ;; *) fail "$file looks for libraries in $entry" ;; esac
        done
done

out=$stage-out
rm -rf "$out"
mkdir -p "$out/built"
"$built_qtlconv" --no-progress -d "$out/built" "$example" >/dev/null || fail "the build tree's qtlconv failed"
name=$(basename "$example" .qtl)

"$stage/$bindir/qtlconv" -v --no-progress -d "$out" "$example" >"$out/conv.log" 2>&1 ||
    { cat "$out/conv.log"; fail "the installed qtlconv failed"; }
grep -qxF "plug-in   $stage/$plugindir/libqtlimp.so" "$out/conv.log" ||
    fail "the installed qtlconv did not load the installed plug-in: $(cat "$out/conv.log")"
cmp -s "$out/$name.png" "$out/built/$name.png" || fail "the installed qtlconv decodes differently"

# The decoded picture, as BMP and as PNG, through the installed qtlpack and
# back: the same picture each way.
"$stage/$bindir/qtlconv" --no-progress --format bmp -d "$out" "$example" >/dev/null || fail "qtlconv --format bmp failed"
for from in bmp png; do
    "$stage/$bindir/qtlpack" -o "$out/from-$from.qtl" "$out/$name.$from" || fail "the installed qtlpack failed on .$from"
    "$stage/$bindir/qtlconv" --no-progress -o "$out/from-$from.bmp" "$out/from-$from.qtl" >/dev/null ||
        fail "qtlconv failed on what qtlpack wrote from .$from"
    cmp -s "$out/from-$from.bmp" "$out/$name.bmp" || fail "qtlpack from .$from does not give the picture back"
done

# qtlconv copied elsewhere with the local heap it links but no plug-in: a
# failure that names where it looked; with the plug-in beside it, it works.
elsewhere=$out/elsewhere/$bindir
mkdir -p "$elsewhere"
cp "$stage/$bindir/qtlconv" "$stage/$plugindir/libqtllocalheap.so" "$elsewhere/"
status=0
"$elsewhere/qtlconv" --info "$example" >"$out/copied.log" 2>&1 || status=$?
[ "$status" = 1 ] || fail "the copied qtlconv without a plug-in exits with $status: $(cat "$out/copied.log")"
grep -qF "$out/elsewhere/$plugindir/libqtlimp.so" "$out/copied.log" ||
    fail "the copied qtlconv does not say which plug-in it missed: $(cat "$out/copied.log")"
cp "$stage/$plugindir/libqtlimp.so" "$elsewhere/"
"$elsewhere/qtlconv" --no-progress -d "$out/elsewhere" "$example" >"$out/copied.log" 2>&1 ||
    { cat "$out/copied.log"; fail "the copied qtlconv with its plug-in beside it failed"; }
cmp -s "$out/elsewhere/$name.png" "$out/built/$name.png" || fail "the copied qtlconv decodes differently"

rm -rf "$stage" "$out" "$stage.expected" "$stage.installed" "$log"
echo "check_tools_install: the tools component installs under the prefix alone, and its programs work there and copied"
