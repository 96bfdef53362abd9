#!/usr/bin/env bash
# End to end through a real single-node Slurm cluster: starts munged,
# slurmctld and slurmd from a generated configuration in a temporary folder
# (no systemd; ports on 127.0.0.1), submits a small sweep with
# `vumo-sweep slurm --tasks 3`, waits for the array job, merges the shards and
# compares the merged records with a local run of the same sweep (identical
# apart from the times). Every daemon it started is stopped on exit.
# The node runs the programs where the build put them: the same paths serve
# the controller, the node and this script, as a shared folder does on a
# real cluster.
#
# usage: slurm_test.sh VUMO_SWEEP BEHAVIOUR_PLUGIN QUAD_QUICK_PLUGIN [sanitized]
# With VUMO_SLURM_SWEEP_FILE set, that sweep file runs instead of the small
# one (for trying a large sweep through the same cluster by hand), each of the
# 3 tasks running VUMO_SLURM_JOBS runs at once (default 2).
# Exit status 77 (skipped) when the Slurm or munge programs are missing, or
# under sanitizers: the shards run the same vumo-sweep run and merge code that
# vumo_sweep_test already runs sanitized, and slurmstepd would only run it again.
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/script_support.sh"

sweep_bin=$1
behaviour_plugin=$2
quad_quick_plugin=$3
skip_if_sanitized "${4:-}" "the shards run the vumo-sweep code vumo_sweep_test covers"
require_programs "scripts/install-deps.sh installs slurm-wlm and munge" \
  munged slurmctld slurmd sbatch sinfo squeue scancel python3
if [ "$(id -u)" -ne 0 ]; then skip "starting slurmd needs root"; fi
export PATH="$PATH:/usr/sbin"

work=$(mktemp -d /tmp/vumo_slurm_XXXXXX)
chmod 755 "$work"
started_pids=()
cleanup() {
  local status=$?
  if [ -f "$work/slurm.conf" ]; then
    SLURM_CONF="$work/slurm.conf" timeout 5 scancel --full --quiet --signal=KILL --jobname=vumo-sweep 2>/dev/null || true
  fi
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -f "$work/munged.pid" ]; then kill "$(cat "$work/munged.pid")" 2>/dev/null || true; fi
  for pid in "${started_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  if [ $status -ne 0 ]; then
    for log in slurmctld.log slurmd.log munged.log; do
      [ -f "$work/$log" ] && { echo "---- $log (last lines)"; tail -n 20 "$work/$log"; }
    done
    for out in "$work"/out/slurm-*.out; do
      [ -f "$out" ] && { echo "---- $out"; cat "$out"; }
    done
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# munge: a fresh key and a socket of our own.
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge.key"
munged --force --key-file="$work/munge.key" --socket="$work/munge.socket" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed"
for _ in $(seq 50); do [ -S "$work/munge.socket" ] && break; sleep 0.1; done

# Two free ports on 127.0.0.1.
read -r controller_port node_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in sockets])')

cpus=$(nproc)
mkdir -p "$work/state" "$work/spool"
: > "$work/plugstack.conf"
cat > "$work/slurm.conf" <<CONF
ClusterName=vumotest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmctldParameters=enable_configless
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
PlugStackConfig=$work/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
MailProg=/bin/true
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=vumo Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"

slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
started_pids+=($!)
slurmd -D -N localhost -f "$SLURM_CONF" >"$work/slurmd.out" 2>&1 &
started_pids+=($!)

state=""
for _ in $(seq 150); do
  state=$(sinfo -h -N -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.2
done
if [ "$state" != idle ]; then
  echo "the node did not become idle (state '$state')"
  exit 1
fi

sweep_file="$work/sweep.json"
cat > "$sweep_file" <<SWEEP
{"plugins": ["$behaviour_plugin", "$quad_quick_plugin"],
 "tracks": ["num_items=20,density=25", "num_items=40,density=50"],
 "seeds": {"base": "00000000000000000000000000000000000000000000000000000000000000aa", "count": 2},
 "fuel": [300000, 3000000],
 "hyperparameters": [null, {"behaviour": "spin"}],
 "timeout": 30}
SWEEP
[ -n "${VUMO_SLURM_SWEEP_FILE:-}" ] && sweep_file=$VUMO_SLURM_SWEEP_FILE
planned=$("$sweep_bin" plan "$sweep_file" | python3 -c 'import json, sys; print(json.load(sys.stdin)["distinct_keys"])')

submitted_at=$(date +%s.%N)
timeout 30 "$sweep_bin" slurm "$sweep_file" --out "$work/out" --tasks 3 --jobs "${VUMO_SLURM_JOBS:-2}" \
  > "$work/submitted.json"
cat "$work/submitted.json"
job=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["job_id"])' "$work/submitted.json")
[ -n "$job" ]
# The array job has ended when the controller lists none of its tasks.
for _ in $(seq 3000); do
  [ -z "$(squeue -h -j "$job" -o %i 2>/dev/null)" ] && break
  sleep 0.2
done
if [ -n "$(squeue -h -j "$job" -o %i)" ]; then
  echo "job $job did not end within 600 s"
  exit 1
fi
echo "slurm job $job: $(python3 -c "print('%.1f s' % ($(date +%s.%N) - $submitted_at))") from submission to its end"
"$sweep_bin" merge "$work/out" > "$work/merged.json"
cat "$work/merged.json"
local_start=$(date +%s.%N)
"$sweep_bin" run "$sweep_file" --out "$work/local" > /dev/null 2>&1
echo "local run: $(python3 -c "import sys; print('%.1f s' % ($(date +%s.%N) - $local_start))")"

python3 - "$work/out/results.jsonl" "$work/local/results.jsonl" "$planned" <<'PY'
import json, sys
def records(path):
    by_key = {}
    for line in open(path):
        record = json.loads(line)
        for timed in ("wall_seconds", "cpu_seconds"):
            record.pop(timed)
        assert record["key"] not in by_key, "key twice: " + record["key"]
        by_key[record["key"]] = record
    return by_key
merged, local = records(sys.argv[1]), records(sys.argv[2])
assert len(local) == int(sys.argv[3]), (len(local), sys.argv[3])
assert merged == local, "merged records differ from the local run"
outcomes = sorted(set(r["outcome"] for r in merged.values()))
print("slurm: %d merged records equal the local run; outcomes %s" % (len(merged), outcomes))
PY
