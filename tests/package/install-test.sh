#!/usr/bin/env bash
# Installs the Debian package the way a user does, checks what the desktop and a software centre see, starts the
# installed programs against the local test workspace (tests/package/installed_apps.py), purges the package with
# the app running and checks nothing of it is left. Run as root on a machine without the package:
#
#   tests/package/install-test.sh pelmir_VERSION_ARCH.deb
#
# The package must be built with the test workspace's hosts (see .ci/run). Whatever happens, the machine is left
# as it was found: the package and any package it pulled in are purged, and the test certificate is no longer
# trusted.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
deb="$(realpath "$1")"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-test: run as root (it installs and purges a package)" >&2
  exit 2
fi
# Installed, or removed with its configuration kept: anything purge would touch.
present() {
  local status
  status="$(dpkg-query -W -f='${db:Status-Status}' pelmir 2>/dev/null || true)"
  [ -n "$status" ] && [ "$status" != not-installed ]
}
if present; then
  echo "install-test: pelmir is installed already; this test would purge it" >&2
  exit 2
fi

scratch="$(mktemp -d)"
installed_before="$scratch/packages-before"
ours() { find /usr /etc -iname '*pelmir*' 2>/dev/null | sort; }
ours >"$scratch/ours-before"
dpkg-query -W -f='${Package}:${Architecture}\n' | sort >"$installed_before"
certificate=/usr/local/share/ca-certificates/pelmir-install-test.crt
export PELMIR_TEST_TRUSTED_CERTIFICATE="$certificate"

# Purges what the install added, then forgets the certificate: each only if it is there, so it can run at any
# point of the test.
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if present; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq pelmir >/dev/null || status=1
  fi
  local added
  added="$(dpkg-query -W -f='${Package}:${Architecture}\n' | sort | comm -13 "$installed_before" -)"
  if [ -n "$added" ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >/dev/null || status=1
  fi
  if [ -e "$certificate" ]; then
    rm -f "$certificate"
    update-ca-certificates --fresh >/dev/null || status=1
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The desktop as a new user's session sees it: the system's entries only, no one's own choices.
desktop() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME="$scratch/home" XDG_DATA_DIRS=/usr/local/share:/usr/share "$@"
}
default() { desktop gio mime "$1" 2>/dev/null | sed -n 1p; }
handlers() { desktop gio mime "$1" 2>/dev/null | sed -n '/^Registered applications:/,/^Recommended/s/^\t//p'; }
types=(application/pdf image/png application/zip text/plain)
declare -A before
for type in "${types[@]}" application/octet-stream; do
  before[$type]="$(default "$type")"
done

# A package of files only: the file triggers of the desktop's caches do the work of maintainer scripts.
for script in preinst postinst prerm postrm; do
  ! dpkg-deb --info "$deb" "$script" >/dev/null 2>&1 || fail "the package has a $script script"
done
if dpkg-deb --contents "$deb" | grep -E 'mimeinfo\.cache|icon-theme\.cache|build-|/tmp/'; then
  fail "the package holds the files above, which belong to the machine or the build"
fi
echo "package: $(du -k "$deb" | cut -f1) KiB; $(dpkg-deb --field "$deb" Depends)"

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
for entry in org.pelmir.Pelmir zz-pelmir-share pelmir-widgets; do
  report="$(desktop-file-validate "/usr/share/applications/$entry.desktop" 2>&1)" && [ -z "$report" ] \
    || fail "$entry.desktop: $report"
done
# The icon under the application id's name, at every size the theme's lookup may ask for.
for icon in scalable/apps/org.pelmir.Pelmir.svg {16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/org.pelmir.Pelmir.png; do
  [ -s "/usr/share/icons/hicolor/$icon" ] || fail "the icon $icon is not installed"
done
report="$(appstreamcli validate --no-net /usr/share/metainfo/org.pelmir.Pelmir.metainfo.xml 2>&1)" \
  && ! grep -qE '^[EW]:' <<<"$report" || fail "the metainfo does not validate cleanly: $report"
# The GNOME Shell extension where the Shell looks for system-wide ones, with metadata the Shell accepts.
report="$(python3 "$here/shell_extension_check.py" /usr/share/gnome-shell/extensions/desktop-widgets@pelmir.org 2>&1)" \
  || fail "the GNOME Shell extension: $report"
for scheme in pelmir pelmir-widget; do
  [ "$(desktop xdg-mime query default "x-scheme-handler/$scheme")" = org.pelmir.Pelmir.desktop ] \
    || fail "$scheme: links go to '$(desktop xdg-mime query default "x-scheme-handler/$scheme")'"
done
[[ "$(default application/octet-stream)" != *pelmir* ]] \
  || fail "unknown files now open with $(default application/octet-stream) (before: ${before[application/octet-stream]})"
for type in "${types[@]}"; do
  echo "$type: $(default "$type"); handlers: $(handlers "$type" | tr '\n' ' ')"
  if [[ "${before[$type]}" == Default* ]]; then
    [ "$(default "$type")" = "${before[$type]}" ] || fail "$type: '${before[$type]}' became '$(default "$type")'"
  fi
  handlers "$type" | grep -x zz-pelmir-share.desktop >/dev/null || fail "$type does not offer the share sheet"
done

# The programs from their installed paths, on a display, reaching the test workspace as any release build
# reaches a host; the package is purged there while the app runs.
"$here/../e2e/session-run" -- python3 "$here/installed_apps.py" || fail "the installed programs (see above)"

if present; then
  fail "the package is still installed"
fi
left="$(ours | comm -13 "$scratch/ours-before" -)"
[ -z "$left" ] || fail "left behind: $left"
! grep -rs pelmir /usr/share/applications/mimeinfo.cache || fail "the desktop's entry cache still names our entries"

if ((failures)); then
  exit 1
fi
echo "the package installs, runs and purges cleanly"
