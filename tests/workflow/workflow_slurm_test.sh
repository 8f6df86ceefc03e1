#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The workflow on a real single-node SLURM cluster, which the test starts itself (munged,
# slurmctld and slurmd with their own key, config, ports and folders, all in a temporary
# folder): snakemake --profile profiles/slurm runs two chains of the shipped example as
# sbatch jobs. One chain job is stopped with SIGTERM half-way, as a time limit does: the
# chain saves a checkpoint, the job fails, snakemake submits it again and the chain goes
# on from the checkpoint. Both chains must end with the files of a run straight through.
# Needs root (the daemons) and Debian's slurm-wlm, munge and snakemake.
#   workflow_slurm_test.sh SOURCE_DIR STEPCO STEPCO_CONVERT STEPCO_SUMMARY
set -euo pipefail
src=$1 stepco=$2 convert=$3 summary=$4

missing=""
for p in snakemake slurmctld slurmd munged mungekey sbatch scontrol; do
  command -v "$p" > /dev/null || missing="$missing $p"
done
if [ -n "$missing" ]; then
  [ -z "${STEPCO_REQUIRE_WORKFLOW_TOOLS:-}" ] || { echo "FAIL: required but missing:$missing"; exit 1; }
  echo "SKIPPED: missing$missing (scripts/install-deps slurm installs them)"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: starting SLURM's daemons needs root"
  exit 77
fi

work=$(mktemp -d /tmp/stepco-slurm.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  sleep 1
  for pid in "${pids[@]}"; do kill -9 "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/slurmctld.log "$work"/slurmd.log "$work"/munged.out; do [ -f "$log" ] && tail -20 "$log"; done
  exit 1
}

# munge with its own key and socket.
mkdir -m 711 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key" > /dev/null
chmod 600 "$work/munge/munge.key"
munged --force --foreground --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" --seed-file="$work/munge/seed" \
  > "$work/munged.out" 2>&1 &
pids+=($!)

host=$(hostname -s)
cpus=$(nproc)
# The node offers a little less memory than it has (slurmd drains a node that has less).
memory=$(( $(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 1024 - 256 ))
port=$((20000 + RANDOM % 20000))
mkdir -p "$work/state" "$work/spool"
cat > "$work/slurm.conf" <<EOF
ClusterName=stepcotest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
MinJobAge=600
KillWait=10
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$work/slurm.conf"
for _ in $(seq 50); do [ -S "$work/munge/socket" ] && break; sleep 0.1; done
slurmctld -D -f "$SLURM_CONF" > "$work/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" > "$work/slurmd.out" 2>&1 &
pids+=($!)
up=""
for _ in $(seq 100); do
  state=$(sinfo -h -o %T 2> /dev/null || true)
  case "$state" in idle*|mixed*) up=1; break ;; esac
  sleep 0.2
done
[ -n "$up" ] || fail "the SLURM node did not come up (state '${state:-}')"

mkdir "$work/run"
cd "$work/run"
cat > config.yaml <<EOF
stepco: $stepco
stepco_convert: $convert
stepco_summary: $summary
chains: 2
seed: 21
runtime: 10
mem_mb: 200
settings:
  samples: 60
  warmup: 10
  Nbetsamp: 2
  treebetN: 2
  picgap: 0
  muprior: gamma(4, 1600)
  Nprior: gamma(2, 0.0002)
  checkpoint: 2
datasets:
  danes:
    table: $src/examples/ystr_danes_185x10.csv
EOF
# Slowed checkpoint writes keep chain 1 running long enough to be stopped half-way.
export STEPCO_CHECKPOINT_TEST_DELAY_MS=60
snakemake -s "$src/workflow/Snakefile" --configfile config.yaml --profile "$src/workflow/profiles/slurm" \
  --jobs 4 > snakemake.log 2>&1 &
snake=$!

# The time limit, played by hand: SIGTERM to chain 1's job once it has a checkpoint.
stopped=""
for _ in $(seq 600); do
  if [ -e results/danes/chain1.ckpt ]; then
    # Jobs are named stepco-RULE-WILDCARDS: stepco-chain-ds=danes,i=1
    job=$(squeue -h -o '%i %j' 2> /dev/null | awk '$2 ~ /^stepco-chain-.*i=1$/ {print $1; exit}' || true)
    if [ -n "$job" ]; then
      scancel --signal=TERM --full "$job" && stopped=$job
      break
    fi
  fi
  sleep 0.1
done
[ -n "$stopped" ] || fail "no chain job to stop: $(cat snakemake.log)"
echo "stopped job $stopped with SIGTERM"

wait "$snake" || fail "snakemake under SLURM failed: $(tail -40 snakemake.log)"
[ -e results/index.html ] || fail "no index page"
grep -q "resuming from" results/danes/chain1.run.log || fail "chain 1 was not resumed: $(cat results/danes/chain1.run.log)"

for param in results/danes/chain*.param; do
  chain=$(basename "$param" .param)
  ref="ref/$chain"
  mkdir -p "$ref"
  cp "$param" results/danes/data.txt "$ref/"
  (cd "$ref" && STEPCO_CHECKPOINT_TEST_DELAY_MS=0 "$stepco" "$chain.param" "$chain" > /dev/null)
  for f in "$ref/$chain" "$ref/$chain.par" "$ref/$chain.iit" "$ref/$chain.end"; do
    cmp -s "$f" "results/danes/$(basename "$f")" || fail "danes/$(basename "$f") differs from the chain run straight through"
  done
done
grep -q 'href="danes/summary.html"' results/index.html || fail "the index does not link the summary"
echo "workflow under SLURM: all checks passed"
