#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The workflow's index page from two summaries, one with a generation time: the TMRCA in
# years has its column, with that data set's estimate, and "–" for the other.
# workflow_index_test.sh SOURCE_DIR STEPCO_SUMMARY
set -eu
. "$1/tests/workflow/common.sh"
summary=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for k in 1 2; do
  mkdir -p "$dir/results/set$k"
  cp "$1/tests/summary/fixtures/four_$k" "$dir/run$k"
done
"$summary" --format json --generation-time 25-35 "$dir/run1" > "$dir/results/set1/summary.json" || fail "summary 1"
"$summary" --format json "$dir/run2" > "$dir/results/set2/summary.json" || fail "summary 2"
python3 "$1/workflow/scripts/index_page.py" "$dir/index.html" "$dir/results" set1 set2 || fail "index_page.py"
grep -q "<th>TMRCA (generations)</th><th>TMRCA (years)</th>" "$dir/index.html" || fail "no years column"
years=$(python3 -c "
import json, sys
q = [q for q in json.load(open(sys.argv[1]))['quantities'] if q['quantity'] == 'tmrca_years'][0]
print(f\"{q['mean']:.4g} ({q['hpd95'][0]:.4g} – {q['hpd95'][1]:.4g})\")" "$dir/results/set1/summary.json")
grep -q "<td>$years</td>" "$dir/index.html" || fail "the years of set1 ($years) are not in the index"
[ "$(grep -c '<td>–</td>' "$dir/index.html")" -ge 1 ] || fail "set2 has no empty years cell"
echo "index page with years: ok"
