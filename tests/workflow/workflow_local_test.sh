#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The workflow on this machine: the shipped example (four chains) and a simulated data set
# (two chains, their own seeds) on a tiny schedule. The first snakemake is killed with
# SIGKILL, with its chains, once a chain has a checkpoint; the second finishes the work.
# Every chain must end with the files of the same chain run straight through by stepco,
# byte for byte, the seeds must all differ, and the index page must link every summary.
# Also: the default config plans four chains of the shipped example, and configs that
# would run two chains with one seed are refused.
#   workflow_local_test.sh SOURCE_DIR STEPCO STEPCO_CONVERT STEPCO_SUMMARY
set -euo pipefail
src=$1 stepco=$2 convert=$3 summary=$4
export src
. "$(dirname "$0")/common.sh"
require_snakemake

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/config.yaml" <<EOF
stepco: $stepco
stepco_convert: $convert
stepco_summary: $summary
results: results
chains: 4
seed: 11
settings:
  samples: 40
  warmup: 10
  Nbetsamp: 2
  treebetN: 2
  picgap: 15
  muprior: gamma(4, 1600)
  Nprior: gamma(2, 0.0002)
  checkpoint: 2
datasets:
  danes:
    table: $src/examples/ystr_danes_185x10.csv
  sim20:
    data: $src/examples/sim/sim_20x5.txt
    chains: 2
    seeds: [3, 8]
EOF

cd "$work"
run_workflow() { snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --cores 2 --rerun-incomplete "$@"; }

# Slowed checkpoint writes give the kill time to land inside a chain.
STEPCO_CHECKPOINT_TEST_DELAY_MS=40 setsid bash -c "$(declare -f run_workflow); run_workflow -q" > first.log 2>&1 &
leader=$!
for _ in $(seq 600); do
  [ "$(compgen -G "results/*/chain*.ckpt" | wc -l)" -ge 2 ] && break
  sleep 0.05
done
kill -KILL -- "-$leader" 2> /dev/null || true
wait "$leader" 2> /dev/null || true
killed=$(compgen -G "results/*/chain*.ckpt" || true)
[ -n "$killed" ] || fail "no chain had a checkpoint when the first snakemake was killed: $(cat first.log)"
[ ! -e results/index.html ] || fail "the first snakemake finished before it was killed"
echo "killed with checkpoints: $killed"

# A killed snakemake leaves its lock behind.
run_workflow --unlock > unlock.log 2>&1 || fail "snakemake --unlock failed: $(cat unlock.log)"
run_workflow > second.log 2>&1 || fail "the second snakemake failed: $(cat second.log)"
resumed=0
for ckpt in $killed; do
  grep -q "resuming from" "${ckpt%.ckpt}.run.log" && resumed=$((resumed + 1))
done
[ "$resumed" -ge 1 ] || fail "no killed chain was resumed from its checkpoint"

# The same chains run straight through, each in its own folder.
for ds in danes sim20; do
  for param in results/$ds/chain*.param; do
    chain=$(basename "$param" .param)
    same_as_straight_run "results/$ds" "$chain" "ref/$ds/$chain"
    [ ! -e "results/$ds/$chain.ckpt" ] || fail "$ds/$chain.ckpt left behind"
  done
done
[ "$(ls results/danes/chain*.param | wc -l)" -eq 4 ] || fail "the shipped example did not get four chains"

seeds=$(grep -h '^seed:' results/*/chain*.param | sort)
[ "$(echo "$seeds" | wc -l)" -eq 6 ] || fail "expected six chains, got: $seeds"
[ "$(echo "$seeds" | sort -u | wc -l)" -eq 6 ] || fail "two chains share a seed: $seeds"
grep -qx 'seed: 3' results/sim20/chain1.param && grep -qx 'seed: 8' results/sim20/chain2.param ||
  fail "the listed seeds were not used"

for ds in danes sim20; do
  grep -q "href=\"$ds/summary.html\"" results/index.html || fail "the index does not link $ds/summary.html"
  grep -q '<svg' "results/$ds/summary.html" || fail "$ds/summary.html has no plots"
  python3 -c "import json,sys; d=json.load(open(sys.argv[1])); assert len(d['chains']) == int(sys.argv[2])" \
    "results/$ds/summary.json" "$([ $ds = danes ] && echo 4 || echo 2)" || fail "$ds/summary.json has the wrong chains"
done
grep -q "185" results/index.html || fail "the index does not give the example's 185 haplotypes"

# The default config, in a copy of the tree laid out as the source is: four chains of the
# shipped example, planned (a dry run).
# (The workflow's own files only: results of an earlier run there must not count.)
mkdir -p tree/workflow
cp -r "$src/workflow/Snakefile" "$src/workflow/config.yaml" "$src/workflow/scripts" tree/workflow/
ln -s "$src/examples" tree/examples
mkdir -p tree/build/src/convert tree/build/src/summary
ln -s "$stepco" tree/build/stepco
ln -s "$convert" tree/build/src/convert/stepco-convert
ln -s "$summary" tree/build/src/summary/stepco-summary
(cd tree/workflow && snakemake --cores 4 -n) > dry.log 2>&1 || fail "the default config does not plan: $(cat dry.log)"
grep -Eq '^chain +4( |$)' dry.log || fail "the default config does not plan four chains: $(cat dry.log)"

# Configs that must be refused, each with its reason.
check_refused() {
  local what=$1 reason=$2
  printf '%s\n' "$3" > bad.yaml
  if snakemake -s "$src/workflow/Snakefile" --configfile bad.yaml --cores 1 -n > bad.log 2>&1; then
    fail "$what: accepted"
  fi
  grep -q "$reason" bad.log || fail "$what: no '$reason' in $(cat bad.log)"
}
check_refused "repeated seeds" "every chain needs its own" \
  "datasets: {a: {data: x.txt, chains: 2, seeds: [4, 4]}}"
check_refused "a seed in the settings" "is set by the workflow" \
  "settings: {seed: 3}
datasets: {a: {data: x.txt}}"
check_refused "table and data" "exactly one of" "datasets: {a: {data: x.txt, table: y.csv}}"
check_refused "no data sets" "no 'datasets'" "chains: 2"
echo "workflow: all checks passed"
