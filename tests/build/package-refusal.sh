#!/usr/bin/env bash
# tools/package never packages a testing build: neither a build folder made as one nor one asked for on its command
# line, and it says why before building anything.
#   tests/build/package-refusal.sh SOURCE_DIR
set -euo pipefail
source="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
expect_refusal() {
  local what="$1"
  shift
  local status=0
  "$source/tools/package" "$@" >"$scratch/out" 2>&1 || status=$?
  if [ "$status" -ne 2 ] || ! grep -q "a package is a release build" "$scratch/out"; then
    echo "FAIL: $what was not refused (status $status): $(cat "$scratch/out")" >&2
    failures=$((failures + 1))
  fi
  if compgen -G "$scratch/*/*.deb" >/dev/null; then
    echo "FAIL: $what was packaged anyway" >&2
    failures=$((failures + 1))
  fi
}

cmake -S "$source" -B "$scratch/testing" -G Ninja -DPELMIR_TESTING=ON >/dev/null
expect_refusal "a testing build folder" --build-dir "$scratch/testing"
for value in ON on 1 TRUE yes; do
  expect_refusal "-DPELMIR_TESTING=$value" --build-dir "$scratch/release" "-DPELMIR_TESTING=$value"
  [ ! -e "$scratch/release" ] || { echo "FAIL: -DPELMIR_TESTING=$value configured a build folder" >&2; failures=$((failures + 1)); }
done
((failures == 0))
