# What the browser suites' start scripts share (sourced by run.sh and relay_run.sh, which set
# "set -euo pipefail" first): the checks that Chromium, puppeteer-core and the programs are
# there, a fresh data folder, one program started in the background and stopped (with its
# sanitizer report checked) when the script ends, ports for the programs it starts, and the
# node run.
# Sets: build, top, chromium, data. Usage: source browser_lib.sh <build-dir> <script name>
build=$(cd "${1:?usage: $2 <build-dir>}" && pwd)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
chromium=/usr/bin/chromium

if [ ! -x "$chromium" ]; then
  echo "FAILED: $chromium is missing; run scripts/setup (Debian package chromium)" >&2
  exit 1
fi
if [ ! -d "$top/tests/peers/node_modules/puppeteer-core" ]; then
  echo "FAILED: the npm package puppeteer-core is missing; run scripts/setup" >&2
  exit 1
fi

# Fails unless every named program is built.
require_programs() {
  local program
  for program in "$@"; do
    if [ ! -x "$build/bin/$program" ]; then
      echo "FAILED: $build/bin/$program is not built" >&2
      exit 1
    fi
  done
}

data=$(mktemp -d)
server_name=
server_pid=
finish() {
  local status=$?
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$server_pid" 2>/dev/null && kill -KILL "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$server_name" ]; then
    # In a sanitizer tree a memory error or undefined behaviour in the program fails the suite.
    if grep -q -e 'ERROR: AddressSanitizer' -e 'runtime error:' "$data/$server_name.out" 2>/dev/null; then
      echo "FAILED: the sanitizer reported an error in $server_name" >&2
      status=1
    fi
    if [ "$status" -ne 0 ]; then
      echo "--- $server_name output"; tail -n 40 "$data/$server_name.out" 2>/dev/null || true
    fi
  fi
  rm -rf "$data"
  exit "$status"
}
trap finish EXIT

# Ports as tests/support/test_ports.h hands them out, with the same lock files: below the
# ephemeral range (no outgoing connection takes one before the program binds it), from a block
# of 100 ports whose lock this shell holds until it ends (no other test on this machine is given
# one). "take_port NAME" sets the variable NAME to the next free one.
port_block_next=0
port_block_end=0
port_block_tried=0
take_port_block() {
  local low=32768 high=60999 start fd
  read -r low high </proc/sys/net/ipv4/ip_local_port_range || true
  local starts=()
  for ((start = 20000; start + 99 <= 65535; start += 100)); do
    if ((start + 99 < low || start > high)); then starts+=("$start"); fi
  done
  local count=${#starts[@]}
  while ((port_block_tried < count)); do
    start=${starts[$((($$ + port_block_tried) % count))]}
    port_block_tried=$((port_block_tried + 1))
    exec {fd}<>"/tmp/sarvo-test-ports-$start.lock" || continue
    if flock -n "$fd"; then
      chmod 0666 "/tmp/sarvo-test-ports-$start.lock" 2>/dev/null || true
      port_block_next=$start
      port_block_end=$((start + 100))
      return 0
    fi
    exec {fd}>&-
  done
  return 1
}
take_port() {
  local -n chosen=$1
  while :; do
    while ((port_block_next < port_block_end)); do
      local candidate=$port_block_next
      port_block_next=$((port_block_next + 1))
      if python3 -c '
import socket, sys
port = int(sys.argv[1])
for family, kind, host in ((socket.AF_INET, socket.SOCK_STREAM, "0.0.0.0"), (socket.AF_INET6, socket.SOCK_STREAM, "::"),
                           (socket.AF_INET, socket.SOCK_DGRAM, "0.0.0.0")):
    try:
        with socket.socket(family, kind) as s:
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            s.bind((host, port))
    except OSError as error:
        if family != socket.AF_INET6 or error.errno not in (97, 99):
            sys.exit(1)
' "$candidate"; then
        chosen=$candidate
        return 0
      fi
    done
    take_port_block || { echo "FAILED: no block of test ports outside the ephemeral range is free" >&2; return 1; }
  done
}

# Starts the built program with the data folder, output to $data/<program>.out, and waits
# until its web port answers /ADMIN.
start_server() {
  local program=$1 port=$2
  export SARVO_DATA_DIR="$data"
  server_name=$program
  "$build/bin/$program" >"$data/$program.out" 2>&1 </dev/null &
  server_pid=$!
  for _ in $(seq 1 200); do
    if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/ADMIN"; then break; fi
    kill -0 "$server_pid" 2>/dev/null || { echo "FAILED: $program ended at start" >&2; exit 1; }
    sleep 0.1
  done
}

# Runs a scenario script of this folder with the given VAR=value settings, screenshots to
# <build>/browser-shots/.
run_scenarios() {
  local script=$1
  shift
  mkdir -p "$build/browser-shots"
  env "$@" SHOTS="$build/browser-shots" PEERS="$top/tests/peers" CHROMIUM="$chromium" \
    node "$top/tests/browser/$script"
}
