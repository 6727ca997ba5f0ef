#!/bin/sh
# The MIME type as the desktop's tools see it, with the shared database of
# this machine and our definition beside it in a private XDG data folder:
# what each tool calls a QTL picture (by its name, under another name) and a
# QuickTime media link (XML text that also ends in .qtl), and which programs
# open image/x-qtl once the faces' files are installed (their entries for
# the image viewers, which count only where the viewer is there).
#   sh check_mime.sh WORK DEFINITION SYSTEM_DEFINITION PICTURE CMAKE BUILD_DIR QT_PROBE...
# The faces' files come from cmake --install of the build in BUILD_DIR.
set -eu
work=$1 definition=$2 system_definition=$3 picture=$4 cmake=$5 build=$6
shift 6
failures=0
fail() { echo "check_mime: FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/share/mime/packages" "$work/home" "$work/config" "$work/bin" "$work/files"
cp "$system_definition" "$definition" "$work/share/mime/packages/"
for component in pixbuf qt5; do
    "$cmake" --install "$build" --component "$component" --prefix "$work/stage" >/dev/null
done
cp -r "$work/stage/share/applications" "$work/share/"
# The viewers that are "installed": a TryExec finds them on PATH.
for viewer in eog gwenview; do
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/$viewer"
    chmod +x "$work/bin/$viewer"
done
export XDG_DATA_DIRS="$work/share" XDG_DATA_HOME="$work/home" XDG_CONFIG_HOME="$work/config"
export XDG_CONFIG_DIRS="$work/config" PATH="$work/bin:$PATH"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
update-mime-database "$work/share/mime"
update-desktop-database "$work/share/applications"

files=$work/files
cp "$picture" "$files/picture.qtl"
cp "$picture" "$files/PICTURE.QTL"
cp "$picture" "$files/picture.bin"
printf '<?xml version="1.0"?>\n<?quicktime type="application/x-quicktime-media-link"?>\n<embed src="film.mov" autoplay="true"/>\n' \
    >"$files/link.qtl"

# tool file expected: by its name alone (xdg-mime outside a desktop,
# mimetype) a *.qtl file is a picture; what reads the first bytes too (gio,
# Qt, mimetype -M) tells the two apart, and finds a picture by its head.
picture=image/x-qtl link=application/x-quicktime-media-link
while read -r tool file expected; do
    case $tool in
        gio) said=$(gio info -a standard::content-type "$files/$file" | sed -n 's/^ *standard::content-type: //p') ;;
        xdg-mime) said=$(xdg-mime query filetype "$files/$file") ;;
        mimetype) said=$(mimetype -b "$files/$file") ;;
        mimetype-M) said=$(mimetype -b -M "$files/$file") ;;
        *) said="" ;;
    esac
    case $expected in picture) expected=$picture ;; link) expected=$link ;; esac
    [ "$said" = "$expected" ] || fail "$tool says $said for $file, not $expected"
done <<TABLE
gio picture.qtl picture
gio PICTURE.QTL picture
gio picture.bin picture
gio link.qtl link
xdg-mime picture.qtl picture
xdg-mime PICTURE.QTL picture
xdg-mime link.qtl picture
mimetype picture.qtl picture
mimetype PICTURE.QTL picture
mimetype picture.bin picture
mimetype link.qtl picture
mimetype-M picture.qtl picture
mimetype-M picture.bin picture
mimetype-M link.qtl link
TABLE

# Qt, each version: the type by name and content, then by the name alone.
for probe in "$@"; do
    "$probe" "$files/picture.qtl" "$files/PICTURE.QTL" "$files/picture.bin" "$files/link.qtl" >"$work/qt.txt"
    while read -r file expected by_name; do
        line=$(grep -F "$files/$file " "$work/qt.txt")
        [ "$line" = "$files/$file $expected $by_name" ] ||
            fail "$(basename "$probe"): '$line', not '$files/$file $expected $by_name'"
    done <<TABLE
picture.qtl $picture $picture
PICTURE.QTL $picture $picture
picture.bin $picture application/octet-stream
link.qtl $link $picture
TABLE
done

# The programs: the viewers that are there, and no entry for those that are
# not (ristretto, eom, lximage-qt).
gio mime image/x-qtl >"$work/gio-mime.txt"
for entry in qtlimp-eog.desktop qtlimp-gwenview.desktop; do
    grep -q "^[[:space:]]*$entry\$" "$work/gio-mime.txt" || fail "gio mime lists no $entry: $(cat "$work/gio-mime.txt")"
done
for entry in qtlimp-ristretto.desktop qtlimp-eom.desktop qtlimp-lximage-qt.desktop; do
    ! grep -q "$entry" "$work/gio-mime.txt" || fail "gio mime lists $entry, whose viewer is not there"
done
grep -q '^Default application for .image/x-qtl.: qtlimp-\(eog\|gwenview\)\.desktop$' "$work/gio-mime.txt" ||
    fail "gio has no default application: $(cat "$work/gio-mime.txt")"
default=$(xdg-mime query default image/x-qtl)
case $default in
    qtlimp-eog.desktop | qtlimp-gwenview.desktop) ;;
    *) fail "xdg-mime query default image/x-qtl says '$default'" ;;
esac
[ "$failures" = 0 ] || exit 1
echo "check_mime: every tool calls QTL pictures image/x-qtl, media links keep their type where the head is read, and $default opens them"
