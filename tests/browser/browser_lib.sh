# What the browser suites' start scripts share (sourced by run.sh and relay_run.sh, which set
# "set -euo pipefail" first): the checks that Chromium, puppeteer-core and the programs are
# there, a fresh data folder, one program started in the background and stopped (with its
# sanitizer report checked) when the script ends, free loopback ports, and the node run.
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

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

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
