#!/usr/bin/env bash
# Idle cost of a GSM modem connection: the simulated modem (build/bin/modem_sim) answers on a
# pseudo-terminal, tollans runs with that one modem connection and nothing queued, and the
# share of one core the gateway used over MODEM_IDLE_SECONDS (default 60) is read from
# /proc/<pid>/stat. Three runs; the median is printed and must be below 2 %.
#
# Environment: SARVO_BIN_DIR (folder of tollans and modem_sim; default build-release/bin),
# MODEM_IDLE_SECONDS, MODEM_IDLE_RUNS (default 3).
#
# Subtle: the reader's rhythm between polls is a poll() with a time-out, not a busy loop; a
# figure near a whole core means a wait turned into a spin. Everything started here is
# stopped by its own process id.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${SARVO_BIN_DIR:-$top/build-release/bin}
seconds=${MODEM_IDLE_SECONDS:-60}
runs=${MODEM_IDLE_RUNS:-3}
ticks=$(getconf CLK_TCK)

cpu_ticks() {  # utime + stime of a process
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

one_run() {
  local work sim gateway device before after input
  work=$(mktemp -d)
  # The simulator runs until its standard input closes: a FIFO this script holds open.
  mkfifo "$work/input"
  exec {input}<>"$work/input"
  "$bin/modem_sim" < "$work/input" > "$work/sim.out" 2>&1 &
  sim=$!
  for _ in $(seq 100); do
    device=$(grep -o '/dev/pts/[0-9]*' "$work/sim.out" | head -1 || true)
    [ -n "$device" ] && break
    sleep 0.1
  done
  if [ -z "$device" ]; then
    echo "modem_sim did not report its device" >&2
    kill "$sim"; wait "$sim" 2>/dev/null || true
    return 1
  fi
  printf '[TOLLAN]\r\nModem1=%s\r\nWebPort=0\r\n\r\n[Modem - %s]\r\nReceiveSMS=Yes\r\n' "$device" "$device" \
    > "$work/TOLLAN.INI"
  SARVO_DATA_DIR=$work "$bin/tollans" > "$work/tollans.out" 2>&1 &
  gateway=$!
  sleep 15  # start-up and the modem's initialisation are not idle time
  before=$(cpu_ticks "$gateway")
  sleep "$seconds"
  after=$(cpu_ticks "$gateway")
  kill -TERM "$gateway"; wait "$gateway" 2>/dev/null || true
  exec {input}>&-
  kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true
  rm -rf "$work"
  awk -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.2f\n", 100 * t / hz / s }'
}

shares=()
for _ in $(seq "$runs"); do shares+=("$(one_run)"); done
median=$(printf '%s\n' "${shares[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "modem-idle: ${median}% of one core (runs: ${shares[*]}; floor below 2%; no peer does this path)"
awk -v m="$median" 'BEGIN { exit !(m < 2) }'
