#!/usr/bin/env bash
# Installs a build into a scratch prefix: every program's files land where the install says, the entries and the
# software-centre description are valid, and the desktop, reading only that prefix, hands the link schemes to the
# app and offers the share sheet for common files without making it their default opener.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

app=org.pelmir.Pelmir.desktop share=zz-pelmir-share.desktop
# The icon carries the application id's name: the desktop finds a window's icon, and its entry's, by that name.
icon=org.pelmir.Pelmir sizes=(16 24 32 48 64 128 256)
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")"
for file in bin/pelmir bin/pelmir-share bin/pelmir-widgets "$libdir/pelmir/web-extensions/libpelmir-web-extension.so" \
    share/pelmir/WorkspaceHosts.txt share/locale/fa/LC_MESSAGES/pelmir.mo share/applications/$app \
    share/applications/$share share/applications/pelmir-widgets.desktop share/metainfo/org.pelmir.Pelmir.metainfo.xml \
    share/icons/hicolor/scalable/apps/$icon.svg share/kio/servicemenus/pelmir-share.desktop \
    share/nemo/actions/pelmir-share.nemo_action; do
  [ -s "$prefix/$file" ] || fail "$file is not installed"
done
report="$(python3 "$(dirname "$0")/../package/shell_extension_check.py" "$prefix/share/gnome-shell/extensions/desktop-widgets@pelmir.org" 2>&1)" \
  || fail "the GNOME Shell extension: $report"
for image in today meetings inbox quick add calendar; do
  [ -s "$prefix/share/pelmir/widgets/widget-$image.svg" ] || fail "widget-$image.svg is not installed"
done
for size in "${sizes[@]}"; do
  png="$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png"
  [[ "$(file -b "$png")" == "PNG image data, $size x $size,"* ]] || fail "the ${size}px icon is $(file -b "$png")"
done
# GTK looks for an icon only in the folders the theme names; one put anywhere else is never found.
theme_folders="$(sed -n 's/^Directories=//p' /usr/share/icons/hicolor/index.theme | tr ',' '\n')"
for folder in "$prefix"/share/icons/hicolor/*/apps; do
  grep -qx "${folder#"$prefix/share/icons/hicolor/"}" <<<"$theme_folders" || fail "the hicolor theme has no folder ${folder#"$prefix/"}"
done
leftover="$(find "$prefix/share/icons" -type f ! -name "$icon.*")"
[ -z "$leftover" ] || fail "icons under other names: $leftover"
for entry in "$prefix"/share/applications/*.desktop; do
  # Hints count too: a software centre shows what the validator would have to excuse.
  report="$(desktop-file-validate "$entry" 2>&1)" && [ -z "$report" ] \
    || fail "$(basename "$entry") is not a clean desktop entry: $report"
  named="$(sed -n 's/^Icon=//p' "$entry" | sort -u)"
  [ "$named" = "$icon" ] || fail "$(basename "$entry") names the icon '$named', not $icon"
done
for menu in share/kio/servicemenus/pelmir-share.desktop share/nemo/actions/pelmir-share.nemo_action; do
  named="$(sed -n 's/^Icon\(-Name\)\?=//p' "$prefix/$menu" | sort -u)"
  [ "$named" = "$icon" ] || fail "$menu names the icon '$named', not $icon"
done
report="$(appstreamcli validate --no-net "$prefix/share/metainfo/org.pelmir.Pelmir.metainfo.xml" 2>&1)" \
  && ! grep -qE '^[EW]:' <<<"$report" || fail "the metainfo does not validate cleanly: $report"
metainfo="$prefix/share/metainfo/org.pelmir.Pelmir.metainfo.xml"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
grep -q "<release version=\"$version\" date=" "$metainfo" || fail "the metainfo has no release $version"
grep -q "<launchable type=\"desktop-id\">$app</launchable>" "$metainfo" || fail "the metainfo does not launch $app"
grep -q "<icon type=\"stock\">$icon</icon>" "$metainfo" || fail "the metainfo does not name the icon $icon"
# What the file managers run must be the share sheet with local paths.
grep -qx 'Exec=pelmir-share %F' "$prefix/share/kio/servicemenus/pelmir-share.desktop" || fail "the service menu runs something else"
grep -qx 'Exec=pelmir-share %F' "$prefix/share/nemo/actions/pelmir-share.nemo_action" || fail "the Nemo action runs something else"
grep -qx 'Exec=pelmir-share %F' "$prefix/share/applications/$share" || fail "$share hands over something else than paths"

# The desktop as a fresh session sees it: this prefix's entries and programs, no other entries, the system's MIME
# database (which type is a kind of which).
ln -s /usr/share/mime "$prefix/share/mime"
export PATH="$prefix/bin:$PATH" XDG_DATA_HOME="$prefix/home-data" XDG_DATA_DIRS="$prefix/share" \
  XDG_CONFIG_HOME="$prefix/home-config" XDG_CONFIG_DIRS="$prefix/config"
default() { gio mime "$1" 2>/dev/null | sed -n 1p; }
handlers() { gio mime "$1" 2>/dev/null | sed -n '/^Registered applications:/,/^Recommended/s/^\t//p'; }
for scheme in pelmir pelmir-widget; do
  [[ "$(default "x-scheme-handler/$scheme")" == *": $app" ]] \
    || fail "\"$scheme:\" links do not reach the app: $(default "x-scheme-handler/$scheme")"
done
[[ "$(default application/octet-stream)" != *pelmir* ]] || fail "unknown files open with $(default application/octet-stream)"
# A listed type with a parent would take that parent's handler's place for it.
for type in $(sed -n 's/^MimeType=//p' "$prefix/share/applications/$share" | tr ';' ' '); do
  ! grep -q "^$type " /usr/share/mime/subclasses || fail "$share lists $type, a kind of $(grep "^$type " /usr/share/mime/subclasses | cut -d' ' -f2)"
done
types=(application/pdf image/png application/zip text/plain text/csv)
for type in "${types[@]}"; do
  handlers "$type" | grep -x "$share" >/dev/null || fail "$type does not offer the share sheet: $(handlers "$type")"
done
# Viewers installed beside the app whose names sort late keep their types; text/csv has none of its own and
# goes to the viewer of text/plain, its parent.
viewer() { printf '[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %%F\nMimeType=%s;\n' "$2" >"$prefix/share/applications/$1"; }
viewer xreader.desktop application/pdf
viewer xviewer.desktop image/png
viewer xarchiver.desktop application/zip
viewer vim.desktop text/plain
viewers=(xreader.desktop xviewer.desktop xarchiver.desktop vim.desktop vim.desktop)
update-desktop-database -q "$prefix/share/applications"
for index in "${!types[@]}"; do
  [[ "$(default "${types[index]}")" == *": ${viewers[index]}" ]] \
    || fail "${types[index]} no longer opens with the installed viewer: $(default "${types[index]}")"
done

if ((failures)); then
  exit 1
fi
echo "installed layout, entries and file handlers as expected"
