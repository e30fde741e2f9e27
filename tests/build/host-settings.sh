#!/usr/bin/env bash
# A build folder switched between a release and a testing build takes the hosts of the kind of build it is
# now, and keeps a host given by hand.
#   tests/build/host-settings.sh SOURCE_DIR
set -euo pipefail
source="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

configure() { cmake -S "$source" -B "$scratch" -G Ninja "$@" >/dev/null; }
setting() { sed -n "s/^$1:STRING=//p" "$scratch/CMakeCache.txt"; }
expect() {
  if [ "$(setting "$1")" != "$2" ]; then
    echo "$3: $1 is '$(setting "$1")', expected '$2'" >&2
    exit 1
  fi
}

configure -DPELMIR_TESTING=OFF
expect PELMIR_WORKSPACE_HOST workspace.example.com "a release build"
configure -DPELMIR_TESTING=ON -DPELMIR_API_HOST=api.example.org
expect PELMIR_WORKSPACE_HOST workspace.pelmir.test "switched to a testing build"
expect PELMIR_APP_GROUP test.pelmir.shared "switched to a testing build"
expect PELMIR_LINK_HOSTS "workspace.pelmir.test www.pelmir.test" "switched to a testing build"
expect PELMIR_API_HOST api.example.org "a host given by hand"
if [ "$(cat "$scratch/resources/WorkspaceHosts.txt")" != $'workspace.pelmir.test\nwww.pelmir.test' ]; then
  echo "switched to a testing build: WorkspaceHosts.txt holds $(cat "$scratch/resources/WorkspaceHosts.txt")" >&2
  exit 1
fi
configure -DPELMIR_TESTING=OFF
expect PELMIR_WORKSPACE_HOST workspace.example.com "switched back to a release build"
expect PELMIR_API_HOST api.example.org "a host given by hand, after switching back"
echo "hosts follow the kind of build"
