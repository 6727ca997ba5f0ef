#!/bin/sh
# The archive for Windows users as a user unpacks it: builds it
# (dist/windows/make_archive.sh, from the built win32 and win64 trees), unpacks
# it, checks that it holds exactly what dist/windows/contents.txt lists and
# that readme.txt is UTF-8 with a byte-order mark and CRLF line ends, in
# Japanese and English, and then loads qtlimp.spi and qtlimp.sph from the
# unpacked folder under 32- and 64-bit Wine and decodes an example through each.
#   sh tests/package/check_archive.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
fail() { echo "check_archive: FAIL: $*" >&2; exit 1; }

check=build/release/check
rm -rf "$check"
mkdir -p "$check/unpacked"
sh dist/windows/make_archive.sh "$check" >/dev/null
zip=$(ls "$check"/qtlimp-*-windows.zip)
(cd "$check/unpacked" && cmake -E tar xf "../$(basename "$zip")")

# Exactly the listed files.
sed -e '/^#/d' -e '/^$/d' -e 's/[[:space:]].*//' dist/windows/contents.txt | sort >"$check/listed"
(cd "$check/unpacked" && find . -type f | sed 's|^\./||' | sort) >"$check/unpacked.list"
cmp -s "$check/listed" "$check/unpacked.list" ||
    fail "the archive holds $(tr '\n' ' ' <"$check/unpacked.list")instead of $(tr '\n' ' ' <"$check/listed")"

readme=$check/unpacked/readme.txt
[ "$(od -An -tx1 -N3 "$readme" | tr -d ' ')" = efbbbf ] || fail "readme.txt has no UTF-8 byte-order mark"
# Every line ends in CR LF (a last line without LF counts as a fault too).
[ "$(grep -c "$(printf '\r')\$" "$readme")" = "$(wc -l <"$readme")" ] ||
    fail "readme.txt has line ends other than CRLF"
for text in 'どのファイルをどこへ' 'Which file goes where' 'MIT' "QTL to DIB filter ver" \
    'regsvr32 /u' 'wic\\x64\\qtlwic.dll'; do
    grep -q "$text" "$readme" || fail "readme.txt does not say '$text'"
done
! grep -q '@[A-Z_]*@' "$readme" || fail "readme.txt has a placeholder left"

# Both modules from the unpacked folder, each under its Wine, decode as the
# build tree's own do.
cd "$check"
for pair in win32:qtlimp.spi win64:qtlimp.sph; do
    tree=${pair%%:*} module=${pair#*:}
    for plugin in "unpacked/$module" "../../$tree/$module"; do
        out=$tree-$(basename "$(dirname "$plugin")").bmp
        QTL_WINEPREFIX=$root/build/$tree/wineprefix "$root/cmake/wine-run.sh" \
            "$root/build/$tree/qtlconv.exe" -v --plugin "$plugin" -o "$out" ../../../examples/sprites.qtl \
            >"$out.log" 2>&1 || { cat "$out.log"; fail "$plugin does not load or decode"; }
    done
    grep -q "about     QTL to DIB filter ver" "$tree-unpacked.bmp.log" ||
        fail "$module from the archive gives no identity: $(cat "$tree-unpacked.bmp.log")"
    cmp -s "$tree-unpacked.bmp" "$tree-$tree.bmp" || fail "$module from the archive decodes differently"
done
# The WIC codecs are the build trees' own.
cmp -s unpacked/wic/x86/qtlwic.dll ../../win32/qtlwic.dll || fail "wic/x86/qtlwic.dll is not the win32 build's"
cmp -s unpacked/wic/x64/qtlwic.dll ../../win64/qtlwic.dll || fail "wic/x64/qtlwic.dll is not the win64 build's"
echo "check_archive: $(basename "$zip") unpacks and both modules load from it"
