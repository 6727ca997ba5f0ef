#!/bin/sh
# The archive for Windows users as a user unpacks it: builds it
# (dist/windows/make_archive.sh, from the built win32 and win64 trees), unpacks
# it, checks that it holds exactly what dist/windows/contents.txt lists and
# that readme.txt is UTF-8 with a byte-order mark and CRLF line ends, in
# Japanese and English, and then loads qtlimp.spi and qtlimp.sph from the
# unpacked folder under 32- and 64-bit Wine and decodes an example through each.
# The unpacked tools\qtlconv.exe, in both Wines, finds the qtlimp.spi one
# folder up by itself, and tools\qtlpack.exe packs what it wrote back into the
# same picture. wic\install.cmd and wic\uninstall.cmd are tried under Wine's
# cmd (tests/package/check_wic_install.sh).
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
    'regsvr32 /u' 'wic\\x64\\qtlwic.dll' 'wic\\arm64\\qtlwic.dll' 'arm64\\qtlimp.sph' \
    'ARM64 viewer on Windows on ARM' 'ARM64 のビューア' 'wic\\install.cmd' 'uninstall.cmd' \
    'Architecture column' 'アーキテクチャ' 'To remove it' '取り除くには' 'tools フォルダ' 'the tools folder' \
    'qtlconv.exe picture.qtl' 'picture.png next to picture.qtl' 'qtlconv.exe にドロップ' \
    'dropped onto qtlconv.exe' 'qtlpack.exe -o out.qtl in.png'; do
    grep -q "$text" "$readme" || fail "readme.txt does not say '$text'"
done
! grep -q '@[A-Z_]*@' "$readme" || fail "readme.txt has a placeholder left"
# The home page, where the build names one; else no line for it.
homepage=$(sed -n 's/^#define QTL_HOMEPAGE_URL "\(.*\)"$/\1/p' build/win32/generated/plugin/version.h)
if [ -n "$homepage" ]; then
    [ "$(grep -cF "$homepage" "$readme")" = 2 ] || fail "readme.txt does not name $homepage in both languages"
else
    ! grep -q '問題の報告\|To report a problem' "$readme" || fail "readme.txt has a line for a home page it has not"
fi
# The command scripts end their lines in CR LF, as cmd needs for its labels.
for script in "$check"/unpacked/wic/*.cmd; do
    [ "$(grep -c "$(printf '\r')\$" "$script")" = "$(wc -l <"$script")" ] ||
        fail "$(basename "$script") has line ends other than CRLF"
done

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
# The tools from the unpacked folder, with no --plugin, in either Wine: the
# 32-bit qtlconv.exe takes the archive's qtlimp.spi, and qtlpack.exe packs the
# picture it wrote back into the same picture.
wine() { QTL_WINEPREFIX=$root/build/$tree/wineprefix "$root/cmake/wine-run.sh" "$@"; }
for tree in win32 win64; do
    wine unpacked/tools/qtlconv.exe -v --no-progress -o "tools-$tree.bmp" ../../../examples/sprites.qtl \
        >"tools-$tree.log" 2>&1 || { cat "tools-$tree.log"; fail "tools\\qtlconv.exe fails under the $tree Wine"; }
    tr -d '\r' <"tools-$tree.log" | grep -q '^plug-in .*\\unpacked\\qtlimp\.spi$' ||
        fail "tools\\qtlconv.exe does not load the archive's qtlimp.spi: $(cat "tools-$tree.log")"
    cmp -s "tools-$tree.bmp" win32-unpacked.bmp || fail "tools\\qtlconv.exe decodes differently under the $tree Wine"
    wine unpacked/tools/qtlpack.exe -o "tools-$tree.qtl" "tools-$tree.bmp" >"tools-$tree.log" 2>&1 ||
        { cat "tools-$tree.log"; fail "tools\\qtlpack.exe fails under the $tree Wine"; }
    wine unpacked/tools/qtlconv.exe --no-progress -o "tools-$tree-again.bmp" "tools-$tree.qtl" >/dev/null 2>&1 ||
        fail "tools\\qtlconv.exe does not decode what tools\\qtlpack.exe wrote"
    cmp -s "tools-$tree-again.bmp" "tools-$tree.bmp" || fail "tools\\qtlpack.exe does not give the picture back"
    # With no options, a PNG next to the input, which qtlpack.exe takes back.
    cp ../../../examples/sprites.qtl "dropped-$tree.qtl"
    wine unpacked/tools/qtlconv.exe --no-progress "dropped-$tree.qtl" >/dev/null 2>&1 ||
        fail "tools\\qtlconv.exe writes no PNG under the $tree Wine"
    [ "$(head -c 4 "dropped-$tree.png" | od -An -tx1 | tr -d ' ')" = 89504e47 ] ||
        fail "tools\\qtlconv.exe wrote no PNG next to its input under the $tree Wine"
    wine unpacked/tools/qtlpack.exe -o "dropped-$tree-again.qtl" "dropped-$tree.png" >/dev/null 2>&1 ||
        fail "tools\\qtlpack.exe does not read the PNG that tools\\qtlconv.exe wrote"
done
cmp -s unpacked/tools/qtlconv.exe ../../win32/qtlconv.exe || fail "tools/qtlconv.exe is not the win32 build's"
cmp -s unpacked/tools/qtlpack.exe ../../win32/qtlpack.exe || fail "tools/qtlpack.exe is not the win32 build's"
# The WIC codecs are the build trees' own.
cmp -s unpacked/wic/x86/qtlwic.dll ../../win32/qtlwic.dll || fail "wic/x86/qtlwic.dll is not the win32 build's"
cmp -s unpacked/wic/x64/qtlwic.dll ../../win64/qtlwic.dll || fail "wic/x64/qtlwic.dll is not the win64 build's"
# So is the ARM64 module (its tests run it under arm64 Wine from the build tree).
cmp -s unpacked/arm64/qtlimp.sph ../../arm64/qtlimp.sph || fail "arm64/qtlimp.sph is not the arm64 build's"
cmp -s unpacked/wic/arm64/qtlwic.dll ../../arm64/qtlwic.dll || fail "wic/arm64/qtlwic.dll is not the arm64 build's"
# The codecs' install and uninstall scripts, in a prefix of their own.
sh "$root/tests/package/check_wic_install.sh" unpacked "$root/$check/wicprefix"
echo "check_archive: $(basename "$zip") unpacks, both modules load from it and its tools find theirs; arm64/, wic/ and tools/ hold the builds' own"
