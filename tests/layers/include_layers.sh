#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# scripts/include-layers passes on the tree as it is, and finds a cycle made on purpose
# in a copy of two modules' headers.
set -euo pipefail
root=$1
"$root/scripts/include-layers" "$root" > /dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/scripts" "$tmp/src/core" "$tmp/src/input"
cp "$root/scripts/include-layers" "$tmp/scripts/"
printf '#include "input/input.hpp"\n' > "$tmp/src/core/core.hpp"
printf '#include "core/core.hpp"\n' > "$tmp/src/input/input.hpp"
if out=$("$tmp/scripts/include-layers" "$tmp" 2>&1); then
  echo "a cycle between core and input was not found: $out"
  exit 1
fi
case "$out" in
  *"include cycle: "*core*input*) ;;
  *) echo "unexpected report of the cycle: $out"; exit 1 ;;
esac
