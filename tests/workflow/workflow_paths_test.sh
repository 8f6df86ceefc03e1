#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The workflow with a results folder whose name holds a blank and shell syntax, options
# that must reach the programs as words, stepco-summary's Tracer logs beside the chains'
# own logs, and a killed chain whose data then change: it must start afresh on the new
# data, not stay blocked by its old checkpoint. Folder names that cannot be used are
# refused with their reason.
#   workflow_paths_test.sh SOURCE_DIR STEPCO STEPCO_CONVERT STEPCO_SUMMARY
set -euo pipefail
src=$1 stepco=$2 convert=$3 summary=$4
. "$(dirname "$0")/common.sh"
require_snakemake

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Were the name pasted into a command unquoted, the shell would run the touch.
results='r s$(touch pwned)x'
cp "$src/examples/sim/sim_20x5.txt" sim.txt
cat > config.yaml <<EOF
stepco: $stepco
stepco_convert: $convert
stepco_summary: $summary
results: '$results'
chains: 2
seed: 5
settings:
  samples: 30
  warmup: 10
  Nbetsamp: 2
  treebetN: 2
  picgap: 0
  muprior: gamma(4, 1600)
  Nprior: gamma(2, 0.0002)
  checkpoint: 2
summary_options: "--tracer"
datasets:
  sim:
    data: sim.txt
  walk:
    table: $src/tests/convert/fixtures/walkthrough.csv
    convert_options: "--loci 'DYS19,DYS390,DYS391' --id-column \$(touch pwned)"
    chains: 1
EOF
run_workflow() { snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --cores 2 "$@"; }

# The table's options are words for stepco-convert, never a command: stepco-convert
# refuses the words "$(touch" and "pwned)".
run_workflow > first.log 2>&1 && fail "a convert option ran as a command: $(cat first.log)"
grep -q 'pwned)' first.log || fail "stepco-convert did not get the options as words: $(cat first.log)"
[ -z "$(find . -name 'pwned*')" ] || fail "a command in the convert options ran"
sed -i 's/ --id-column .*"$/"/' config.yaml
run_workflow > second.log 2>&1 || fail "the workflow failed: $(cat second.log)"
[ -z "$(find . -name 'pwned*')" ] || fail "a command in the config ran"
[ -f "$results/index.html" ] || fail "no index page in the folder named '$results'"
head -1 "$results/walk/data.txt" | awk 'NF != 3 { exit 1 }' || fail "--loci did not reach stepco-convert"

# stepco-summary --tracer writes chainI.log: the chains' own logs are elsewhere and whole.
for i in 1 2; do
  head -1 "$results/sim/chain$i.log" | grep -q '^state' || fail "chain$i.log is no Tracer log"
  grep -q '^proportion accepted:' "$results/sim/chain$i.run.log" || fail "chain$i.run.log lost stepco's output"
done

# A chain killed with a checkpoint, then its data changed (a new table, a new data file).
cd "$results/sim"
rm chain1.done
STEPCO_CHECKPOINT_TEST_DELAY_MS=40 "$stepco" chain1.param chain1 > /dev/null 2>&1 &
chain=$!
for _ in $(seq 400); do
  [ -e chain1.ckpt ] && break
  sleep 0.05
done
kill -KILL "$chain" 2> /dev/null || true
wait "$chain" 2> /dev/null || true
[ -e chain1.ckpt ] || fail "the chain run by hand left no checkpoint"
cd "$work"
cp "$src/examples/sim/sim_50x10.txt" sim.txt
run_workflow > third.log 2>&1 || fail "the chain with changed data did not run: $(cat third.log)"
cmp -s sim.txt "$results/sim/data.txt" || fail "the new data file was not taken"
same_as_straight_run "$results/sim" chain1 ref
[ ! -e "$results/sim/chain1.ckpt" ] || fail "the stale checkpoint was left behind"

# Folder names the workflow cannot use, each refused with its reason.
check_refused() {
  printf 'results: %s\ndatasets: {a: {data: x.txt}}\n' "$1" > bad.yaml
  if snakemake -s "$src/workflow/Snakefile" --configfile bad.yaml --cores 1 -n > bad.log 2>&1; then
    fail "results: $1 accepted"
  fi
  grep -q "$2" bad.log || fail "results: $1: no '$2' in $(cat bad.log)"
}
check_refused '""' "a folder name needs a character"
check_refused '"a\nb"' "no line break or other control character"
check_refused '"r{ds}"' "may hold no '{' or '}'"
check_refused '"-r"' "read a name starting with '-' as an option"
check_refused '[a, b]' "'results' must be a folder name"
echo "workflow paths: all checks passed"
