#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Fails naming every tracked source file without the SPDX licence line; skips outside a
# git checkout (a source tarball has no list of tracked files).
set -euo pipefail
src=$1
if ! command -v git >/dev/null || ! git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "SKIPPED: not a git checkout, no list of tracked files to check"
  exit 77
fi
"$src/scripts/spdx"
