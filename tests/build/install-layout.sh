#!/usr/bin/env bash
# Installs a build into a scratch prefix: every program's files land where the install says, and the desktop,
# reading only that prefix, hands the link schemes to the app and no common file type to the share sheet.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for file in bin/pelmir bin/pelmir-share bin/pelmir-widgets lib/pelmir/web-extensions/libpelmir-web-extension.so \
    share/pelmir/WorkspaceHosts.txt share/locale/fa/LC_MESSAGES/pelmir.mo share/applications/pelmir.desktop \
    share/applications/pelmir-share.desktop share/applications/pelmir-widgets.desktop \
    share/icons/hicolor/scalable/apps/pelmir.svg; do
  [ -s "$prefix/$file" ] || fail "$file is not installed"
done
for image in today meetings inbox quick add calendar; do
  [ -s "$prefix/share/pelmir/widgets/widget-$image.svg" ] || fail "widget-$image.svg is not installed"
done
for entry in "$prefix"/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "$(basename "$entry") is not a valid desktop entry"
  icon="$(sed -n 's/^Icon=//p' "$entry")"
  [ -s "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$(basename "$entry") names the icon $icon, which is not installed"
done

# The desktop as a fresh session sees it: this prefix's entries and programs, no other entries.
export PATH="$prefix/bin:$PATH" XDG_DATA_HOME="$prefix/home-data" XDG_DATA_DIRS="$prefix/share" \
  XDG_CONFIG_HOME="$prefix/home-config" XDG_CONFIG_DIRS="$prefix/config"
default() { gio mime "$1" 2>/dev/null | head -n 1; }
for scheme in pelmir pelmir-widget; do
  [[ "$(default "x-scheme-handler/$scheme")" == *": pelmir.desktop" ]] \
    || fail "\"$scheme:\" links do not reach the app: $(default "x-scheme-handler/$scheme")"
done
for type in text/plain text/csv application/pdf image/png; do
  [[ "$(default "$type")" != *pelmir* ]] || fail "$type opens with $(default "$type")"
done

if ((failures)); then
  exit 1
fi
echo "installed layout and link handlers as expected"
