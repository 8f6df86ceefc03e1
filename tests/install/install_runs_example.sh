#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# usage: install_runs_example.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

"$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log"

fail() { echo "install test: $*" >&2; exit 1; }
for tool in stepco stepco-summary; do
  [ -x "$prefix/bin/$tool" ] || fail "bin/$tool was not installed"
done
doc=$prefix/share/doc/stepco
for f in README.md LICENSE CHANGELOG.md CITATION.cff; do
  [ -s "$doc/$f" ] || fail "$f was not installed in share/doc/stepco"
done
[ -s "$doc/examples/danes.param" ] || fail "the example was not installed"

"$prefix/bin/stepco" --version > "$scratch/version" 2>&1 || true
"$prefix/bin/stepco-summary" --version | grep -q "stepco-summary [0-9]" || fail "stepco-summary --version"
"$prefix/bin/stepco-simulate" --version | grep -q "stepco-simulate [0-9]" || fail "stepco-simulate --version"

# The installed example, with a short schedule in front (the first occurrence of a key wins).
run=$scratch/run
mkdir "$run"
cp -R "$doc/examples/"* "$run/"
cd "$run"
{ printf 'samples: 30\nwarmup: 10\npicgap: 10\ntreegap: 10\n'; cat danes.param; } > quick.param
"$prefix/bin/stepco" quick.param danes > stdout.txt || fail "installed stepco failed on the example"
[ "$(wc -l < danes)" -eq 30 ] || fail "expected 30 sample lines, found $(wc -l < danes)"
for f in danes.par danes.iit danes.end danes.1 danes.3; do
  [ -s "$f" ] || fail "the run did not write $f"
done
"$prefix/bin/stepco-summary" --format json danes > summary.json || fail "installed stepco-summary failed"
grep -q '"version"' summary.json || fail "the JSON report does not record the version"
echo "installed into $prefix and ran the example: 30 samples"
