# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the workflow tests that run snakemake on this machine.

fail() { echo "FAIL: $*"; exit 1; }

# Skips the test (status 77), saying why, when snakemake is missing; CI sets
# STEPCO_REQUIRE_WORKFLOW_TOOLS, and there the test must run.
require_snakemake() {
  command -v snakemake > /dev/null && return 0
  [ -z "${STEPCO_REQUIRE_WORKFLOW_TOOLS:-}" ] || fail "snakemake is required but missing"
  echo "SKIPPED: snakemake is not installed (scripts/install-deps workflow installs it)"
  exit 77
}

# same_as_straight_run FOLDER CHAIN REF: runs FOLDER/CHAIN.param on FOLDER/data.txt with
# $stepco in the fresh folder REF, and fails unless every file the run writes is the
# same, byte for byte, as the workflow's in FOLDER.
same_as_straight_run() {
  local folder=$1 chain=$2 ref=$3 f name
  mkdir -p "$ref"
  cp "$folder/$chain.param" "$folder/data.txt" "$ref/"
  (cd "$ref" && "$stepco" "$chain.param" "$chain" > /dev/null)
  for f in "$ref/$chain"*; do
    name=$(basename "$f")
    case "$name" in *.param) continue ;; esac
    cmp -s "$f" "$folder/$name" || fail "$folder/$name differs from the chain run straight through"
  done
}
