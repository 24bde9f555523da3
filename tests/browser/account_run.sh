#!/usr/bin/env bash
# An account's own pages as its browser sees them: starts the built tollans on a free loopback
# port with a fresh data folder and one SMS account made as the README makes it, and runs
# account_pages.mjs (headless Chromium driven by puppeteer-core) over the pages that come with
# the program. Screenshots go to <build>/browser-shots/. Usage: account_run.sh <build-dir>
set -euo pipefail
source "$(dirname "$0")/browser_lib.sh" "${1:-}" account_run.sh
require_programs tollans

take_port port
printf '[TOLLAN]\r\nWebPort=%s\r\nWebAuth=Yes\r\n' "$port" >"$data/TOLLAN.INI"
if ! command -v sqlite3 >/dev/null; then
  echo "FAILED: sqlite3 is missing; run scripts/setup" >&2
  exit 1
fi
sqlite3 "$data/SMSUSERS.DB" <<'SQL'
CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY COLLATE NOCASE, record BLOB NOT NULL);
INSERT OR REPLACE INTO users VALUES('alice',
  CAST('alice' || zeroblob(51 - length('alice')) || 'secret' || zeroblob(51 - length('secret')) || zeroblob(410) AS BLOB));
SQL
chmod 600 "$data/SMSUSERS.DB"

# No SARVO_PROGRAM_DIR: the pages are the ones the build put beside the program.
unset SARVO_PROGRAM_DIR
start_server tollans "$port"
run_scenarios account_pages.mjs ACCOUNT_URL="http://127.0.0.1:$port" ACCOUNT_DATA="$data"
