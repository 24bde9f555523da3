#!/usr/bin/env bash
# The administration pages as an operator's browser sees them: starts the built tollans on a
# free loopback port with a fresh data folder, seeds queue files, logs and events, and runs
# admin_pages.mjs (headless Chromium driven by puppeteer-core). Screenshots go to
# <build>/browser-shots/. Usage: run.sh <build-dir>
set -euo pipefail
build=$(cd "${1:?usage: run.sh <build-dir>}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
chromium=/usr/bin/chromium

if [ ! -x "$chromium" ]; then
  echo "FAILED: $chromium is missing; run scripts/setup (Debian package chromium)" >&2
  exit 1
fi
if [ ! -d "$top/tests/peers/node_modules/puppeteer-core" ]; then
  echo "FAILED: the npm package puppeteer-core is missing; run scripts/setup" >&2
  exit 1
fi
if [ ! -x "$build/bin/tollans" ]; then
  echo "FAILED: $build/bin/tollans is not built" >&2
  exit 1
fi

data=$(mktemp -d)
gateway_pid=
finish() {
  local status=$?
  if [ -n "$gateway_pid" ] && kill -0 "$gateway_pid" 2>/dev/null; then
    kill -TERM "$gateway_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$gateway_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$gateway_pid" 2>/dev/null && kill -KILL "$gateway_pid" 2>/dev/null
    wait "$gateway_pid" 2>/dev/null || true
  fi
  # In a sanitizer tree a memory error or undefined behaviour in the gateway fails the suite.
  if grep -q -e 'ERROR: AddressSanitizer' -e 'runtime error:' "$data/tollans.out" 2>/dev/null; then
    echo "FAILED: the sanitizer reported an error in tollans" >&2
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "--- tollans output"; tail -n 40 "$data/tollans.out" 2>/dev/null || true
  fi
  rm -rf "$data"
  exit "$status"
}
trap finish EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(printf 'secret\n' | "$build/bin/tollans" --scramble-password)

mkdir -p "$data/PRIVATE" "$data/LOGS" "$data/Q/sub" "$data/VASPQ"
# The connection only stands by (a backup of a route that is never down), so it sends nothing
# and the error file a scenario writes stays.
printf '[TOLLAN]\r\nWebPort=%s\r\nDebug=Yes\r\nWebAuth=Yes\r\nModem1=SDKLink - Test\r\nAdminUser=admin\r\nAdminPassword=%s\r\nAdminPasswordDelete=remove\r\n[Modem - SDKLink - Test]\r\nBackupForRoute=Standby\r\n' \
  "$port" "$password" >"$data/TOLLAN.INI"

# 250 queued messages: 240 outbound SMS (some in a sub-folder) and 10 VASP entries, each a
# second older than the next, so the oldest-first order (and which page a VASP entry lands on)
# does not depend on how fast the files were written.
oldest=$(( $(date +%s) - 100000 ))
for i in $(seq 1 250); do
  name=$(printf 'M%04d' "$i")
  if [ $((i % 25)) -eq 0 ]; then
    printf 'pdu' >"$data/VASPQ/$name.MMS"
    printf '[Routing]\r\nMessageID=m%d\r\nSenderAddress=+1555%04d\r\n\r\n[Recipients]\r\nRecip1=+4479%04d/TYPE=VASP:Partner\r\n' \
      "$i" "$i" "$i" >"$data/VASPQ/$name.INI"
    touch -m -d "@$((oldest + i))" "$data/VASPQ/$name.MMS" "$data/VASPQ/$name.INI"
  else
    folder="$data/Q"
    [ $((i % 10)) -eq 0 ] && folder="$data/Q/sub"
    printf '[SMS]\r\nPhoneNumber=+4470%04d\r\nSender=4711\r\nSubmitUser=seed\r\nData=queued message %d\r\n' \
      "$i" "$i" >"$folder/$name.REQ"
    touch -m -d "@$((oldest + i))" "$folder/$name.REQ"
  fi
done

# 1,090 SMS accounts (names only) in the account store; the suite adds the last few through
# its forms and /PROVISION to reach the 1,100 of the group boundary.
if ! command -v sqlite3 >/dev/null; then
  echo "FAILED: sqlite3 is missing; run scripts/setup" >&2
  exit 1
fi
sqlite3 "$data/SMSUSERS.DB" <<'SQL'
CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY COLLATE NOCASE, record BLOB NOT NULL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1090)
INSERT INTO users SELECT printf('u%04d', i), CAST(printf('u%04d', i) AS BLOB) || zeroblob(507) FROM n;
SQL
chmod 600 "$data/SMSUSERS.DB"

export SARVO_DATA_DIR="$data"
"$build/bin/tollans" >"$data/tollans.out" 2>&1 </dev/null &
gateway_pid=$!

for _ in $(seq 1 200); do
  if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/ADMIN"; then break; fi
  kill -0 "$gateway_pid" 2>/dev/null || { echo "FAILED: tollans ended at start" >&2; exit 1; }
  sleep 0.1
done

mkdir -p "$build/browser-shots"
ADMIN_URL="http://127.0.0.1:$port" ADMIN_DATA="$data" SHOTS="$build/browser-shots" \
  PEERS="$top/tests/peers" CHROMIUM="$chromium" node "$top/tests/browser/admin_pages.mjs"
