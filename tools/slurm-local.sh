#!/usr/bin/env bash
# A one-node Slurm cluster on 127.0.0.1 for the tests and the benchmark:
#
#   bash tools/slurm-local.sh start    installs Slurm and munge when missing,
#                                      starts munged, slurmctld and slurmd as
#                                      root with their state, logs and munge
#                                      key in a new temporary folder, and
#                                      waits until the node is idle
#   bash tools/slurm-local.sh env      prints the shell lines that point
#                                      Slurm's commands at it (SLURM_CONF)
#                                      and tell the tests it is there
#                                      (VELLORIN_SLURM=1): eval "$(... env)"
#   bash tools/slurm-local.sh status   says whether it runs, and its node
#   bash tools/slurm-local.sh stop     cancels its jobs and stops the three
#                                      daemons it started, by their pids
#
# The folder of the running cluster is recorded in .slurm-local (ignored by
# git) at the top of the repository. Settings: SLURM_LOCAL_CPUS (the CPUs the
# node offers; default all), SLURM_LOCAL_PORT (first port tried for
# slurmctld; default 6817, the next free pair is used). Faults end quickly:
# partition limits are enforced at submission, jobs are never requeued, a
# node that comes back returns to service, and slurmctld starts with no
# state of an earlier run. Jobs start within a fraction of a second of their
# submission (the main scheduler runs at most every 0.1 s instead of 2 s).
set -euo pipefail
cd "$(dirname "$0")/.."
RECORD="$(pwd)/.slurm-local"

log() { echo "slurm-local: $*" >&2; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

install_missing() {
  local missing=() p
  for p in slurm-wlm munge; do installed "$p" || missing+=("$p"); done
  for p in slurmctld slurmd munged; do command -v "$p" >/dev/null || command -v "/usr/sbin/$p" >/dev/null || missing+=(slurm-wlm); done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends slurm-wlm munge ||
    { apt-get update && apt-get install -y --no-install-recommends slurm-wlm munge; }
}

# Prints the folder of the recorded cluster, if any.
recorded() { [ -f "$RECORD" ] && cat "$RECORD" || true; }

pid_alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

daemon_pid() { [ -f "$1/$2.pid" ] && cat "$1/$2.pid" || true; }

running() {
  local dir=$1 d
  [ -n "$dir" ] && [ -d "$dir" ] || return 1
  for d in munged slurmctld slurmd; do pid_alive "$(daemon_pid "$dir" "$d")" || return 1; done
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port_pair() {
  local p=${SLURM_LOCAL_PORT:-6817} end
  end=$((p + 200))
  while [ "$p" -lt "$end" ]; do
    if port_free "$p" && port_free $((p + 1)); then echo "$p"; return 0; fi
    p=$((p + 2))
  done
  log "no free pair of ports from ${SLURM_LOCAL_PORT:-6817}"; return 1
}

print_logs() {
  local dir=$1 f
  for f in munged.log slurmctld.log slurmd.log; do
    [ -f "$dir/$f" ] && { echo "---- $dir/$f" >&2; tail -n 40 "$dir/$f" >&2; }
  done
}

write_conf() {
  local dir=$1 port=$2 cpus mem detected
  detected=$(slurmd -C 2>/dev/null | head -n 1)
  cpus=$(sed -n 's/.*CPUs=\([0-9]*\).*/\1/p' <<<"$detected")
  mem=$(sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' <<<"$detected")
  [ -n "$cpus" ] || cpus=$(nproc)
  [ -n "$mem" ] || mem=$(awk '/MemTotal/ { print int($2 / 1024) }' /proc/meminfo)
  if [ -n "${SLURM_LOCAL_CPUS:-}" ]; then
    [ "$SLURM_LOCAL_CPUS" -le "$cpus" ] || { log "SLURM_LOCAL_CPUS=$SLURM_LOCAL_CPUS but the machine has $cpus"; return 1; }
    cpus=$SLURM_LOCAL_CPUS
  fi
  cat >"$dir/slurm.conf" <<CONF
ClusterName=vellorin
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/ctld
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/backfill
SchedulerParameters=sched_min_interval=100000,batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/linux
JobCompType=jobcomp/none
EnforcePartLimits=ALL
JobRequeue=0
ReturnToService=2
KillWait=5
MinJobAge=900
InactiveLimit=0
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=vellorin-node NodeHostname=$(hostname) NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=local Nodes=vellorin-node Default=YES MaxTime=INFINITE State=UP
CONF
}

start() {
  local dir port i state
  dir=$(recorded)
  if running "$dir"; then log "already running in $dir"; return 0; fi
  [ -n "$dir" ] && { log "the cluster recorded in $dir is not running; starting a new one"; stop_daemons "$dir"; }
  install_missing
  dir=$(mktemp -d /tmp/vellorin-slurm.XXXXXX)
  chmod 700 "$dir"
  mkdir -p "$dir/ctld" "$dir/spool"
  echo "$dir" >"$RECORD"
  port=$(free_port_pair)
  write_conf "$dir" "$port"
  # A key of this cluster only; munged refuses keys others can read.
  dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 status=none
  chmod 600 "$dir/munge.key"
  munged --force --socket="$dir/munge.socket" --key-file="$dir/munge.key" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" ||
    { log "munged did not start"; print_logs "$dir"; return 1; }
  export SLURM_CONF="$dir/slurm.conf"
  slurmctld -c -f "$SLURM_CONF" || { log "slurmctld did not start"; print_logs "$dir"; return 1; }
  slurmd -f "$SLURM_CONF" -N vellorin-node || { log "slurmd did not start"; print_logs "$dir"; return 1; }
  for i in $(seq 1 60); do
    state=$(sinfo -h -N -o %T 2>/dev/null || true)
    if [ "$state" = idle ]; then
      log "node idle after ${i} s; cluster in $dir (slurmctld on 127.0.0.1:$port)"
      return 0
    fi
    sleep 1
  done
  log "the node is not idle after 60 s (state: ${state:-none})"
  print_logs "$dir"
  return 1
}

# Stops the daemons of the cluster in `dir` by their pids, slurmd first.
stop_daemons() {
  local dir=$1 d pid i
  for d in slurmd slurmctld munged; do
    pid=$(daemon_pid "$dir" "$d")
    pid_alive "$pid" || continue
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 50); do pid_alive "$pid" || break; sleep 0.2; done
    pid_alive "$pid" && kill -9 "$pid" 2>/dev/null || true
  done
}

stop() {
  local dir i
  dir=$(recorded)
  if [ -z "$dir" ]; then log "not running"; return 0; fi
  if running "$dir"; then
    export SLURM_CONF="$dir/slurm.conf"
    # Jobs first, so that no job step outlives the daemons.
    scancel --full --quiet --partition=local 2>/dev/null || true
    for i in $(seq 1 30); do
      [ -z "$(squeue -h -t PD,R,CG -o %i 2>/dev/null)" ] && break
      sleep 0.5
    done
  fi
  stop_daemons "$dir"
  rm -f "$RECORD"
  case "$dir" in /tmp/vellorin-slurm.*) rm -rf "$dir" ;; esac
  log "stopped"
}

status() {
  local dir
  dir=$(recorded)
  if running "$dir"; then
    echo "running in $dir"
    SLURM_CONF="$dir/slurm.conf" sinfo -N -o "%N %T %c %m"
  else
    echo "not running"; return 1
  fi
}

env_lines() {
  local dir
  dir=$(recorded)
  running "$dir" || { log "not running"; return 1; }
  echo "export SLURM_CONF='$dir/slurm.conf'"
  echo "export VELLORIN_SLURM=1"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  env) env_lines ;;
  *) echo "usage: $0 start|stop|status|env" >&2; exit 2 ;;
esac
