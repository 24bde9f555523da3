#!/usr/bin/env bash
# Starts the simulated modem, sends "ATE0V1" and CR to its device with socat and prints the
# answer (expected: OK). Run from the top of the checkout after a build.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
sim="$top/build/bin/modem_sim"
[ -x "$sim" ] || { echo "no $sim: build first" >&2; exit 1; }
command -v socat >/dev/null || { echo "socat is missing: run scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/in"
"$sim" --scenario basic < "$work/in" > "$work/out" &
sim_pid=$!
exec 3> "$work/in"   # keeps the simulator's input open until the end
for _ in $(seq 100); do
  grep -q '^device ' "$work/out" 2>/dev/null && break
  sleep 0.05
done
device=$(sed -n 's/^device //p' "$work/out")
[ -n "$device" ] || { echo "the simulator printed no device" >&2; exit 1; }

answer=$(printf 'ATE0V1\r' | socat -t 1 - "$device",raw,echo=0)
printf '%s\n' "$answer" | tr -d '\r' | grep -x 'OK'
