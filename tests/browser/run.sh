#!/usr/bin/env bash
# The administration pages as an operator's browser sees them: starts the built tollans on a
# free loopback port with a fresh data folder, seeds queue files, logs and events, and runs
# admin_pages.mjs (headless Chromium driven by puppeteer-core). Screenshots go to
# <build>/browser-shots/. Usage: run.sh <build-dir>
set -euo pipefail
source "$(dirname "$0")/browser_lib.sh" "${1:-}" run.sh
require_programs tollans

take_port port
password=$(printf 'secret\n' | "$build/bin/tollans" --scramble-password)

mkdir -p "$data/PRIVATE" "$data/LOGS" "$data/Q/sub" "$data/VASPQ"
# The connection only stands by (a backup of a route that is never down), so it sends nothing
# and the error file a scenario writes stays.
printf '[TOLLAN]\r\nWebPort=%s\r\nDebug=Yes\r\nWebAuth=Yes\r\nModem1=SDKLink - Test\r\nAdminUser=admin\r\nAdminPassword=%s\r\nAdminPasswordDelete=remove\r\n[Modem - SDKLink - Test]\r\nBackupForRoute=Standby\r\n' \
  "$port" "$password" >"$data/TOLLAN.INI"

# 250 queued messages: 240 outbound SMS (some in a sub-folder) and 10 VASP entries, each a
# second older than the next, so the oldest-first order (and which page a VASP entry lands on)
# does not depend on how fast the files were written. The queue orders by creation time, which
# the programs keep in the user.sarvo.created attribute (Windows file time): it is set below to
# each file's age, since files written here all within a second would otherwise tie and list
# folder by folder.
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
python3 - "$data/Q" "$data/VASPQ" <<'PY'
import os, sys
for queue in sys.argv[1:]:
    for folder, _, names in os.walk(queue):
        for name in names:
            path = os.path.join(folder, name)
            created = (int(os.stat(path).st_mtime) + 11644473600) * 10**7
            os.setxattr(path, 'user.sarvo.created', str(created).encode())
PY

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

start_server tollans "$port"
run_scenarios admin_pages.mjs ADMIN_URL="http://127.0.0.1:$port" ADMIN_DATA="$data"
