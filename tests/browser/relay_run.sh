#!/usr/bin/env bash
# The relay's administration pages and its SMS-link viewer as a browser sees them: starts the
# built orlix once on free loopback ports with a fresh data folder, creates 1,100 relay users
# with curl through /PROVISION?, lays down message-count files and one message reached by an
# SMS link, and runs relay_pages.mjs (headless Chromium driven by puppeteer-core).
# Screenshots go to <build>/browser-shots/. Usage: relay_run.sh <build-dir>
set -euo pipefail
build=$(cd "${1:?usage: relay_run.sh <build-dir>}" && pwd)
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
for program in orlix tollans; do
  if [ ! -x "$build/bin/$program" ]; then
    echo "FAILED: $build/bin/$program is not built" >&2
    exit 1
  fi
done
if [ ! -f "$build/bin/ORLIXADMIN/USERS.HTM" ] || [ ! -f "$build/bin/MMSSMS/LOGIN.HTM" ]; then
  echo "FAILED: the relay's page files are not in $build/bin (build the target relay_page_files)" >&2
  exit 1
fi

data=$(mktemp -d)
relay_pid=
finish() {
  local status=$?
  if [ -n "$relay_pid" ] && kill -0 "$relay_pid" 2>/dev/null; then
    kill -TERM "$relay_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$relay_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$relay_pid" 2>/dev/null && kill -KILL "$relay_pid" 2>/dev/null
    wait "$relay_pid" 2>/dev/null || true
  fi
  if grep -q -e 'ERROR: AddressSanitizer' -e 'runtime error:' "$data/orlix.out" 2>/dev/null; then
    echo "FAILED: the sanitizer reported an error in orlix" >&2
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "--- orlix output"; tail -n 40 "$data/orlix.out" 2>/dev/null || true
  fi
  rm -rf "$data"
  exit "$status"
}
trap finish EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
viewer_port=$(free_port)
password=$(printf 'secret\n' | "$build/bin/tollans" --scramble-password)

mkdir -p "$data/PRIVATE" "$data/LOGS" "$data/MMSSMS" "$data/VASPOUT/smslink"
printf '[TOLLAN]\r\n' >"$data/TOLLAN.INI"
printf '[ORLIX]\r\nDebug=Yes\r\nWebPort=%s\r\nSMTPPort=0\r\nAdminUser=admin\r\nAdminPassword=%s\r\nAdminPasswordDelete=remove\r\nDefaultMsgLimitPerDay=20\r\nDefaultMsgLimitPerMonth=400\r\nMmsSmsDataDir=%s/MMSSMS/\r\n' \
  "$port" "$password" "$data" >"$data/ORLIX.INI"
# A route that sends messages as SMS links: its worker opens the viewer's port.
printf '[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerPort=%s\r\n' "$viewer_port" >"$data/VASPOUT/smslink/VASP.INI"

# The message of code 123456 for +447700900123, as the delivery stage lays it out: the page
# and its picture in the folder of the same name.
page="$data/MMSSMS/12/34/56/900123"
mkdir -p "$page"
printf '[Message]\r\nSender=+447700900001\r\nRecipient=+447700900123\r\nStatus=Pending\r\n' >"$page.INI"
printf '<!DOCTYPE html>\r\n<html><head><title>Picture from +447700900001</title></head><body>\r\n<h1>Picture from +447700900001</h1>\r\n<img id="picture" alt="picture" src="/?PhoneNumber=%%2B447700900123&amp;Code=123456&amp;Ref=sky.svg">\r\n<p id="text">Tea at five?</p>\r\n</body></html>\r\n' >"$page.HTM"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"><rect width="160" height="90" fill="#39c"/><circle cx="120" cy="30" r="18" fill="#fd3"/></svg>\n' >"$page/sky.svg"

export SARVO_DATA_DIR="$data"
"$build/bin/orlix" >"$data/orlix.out" 2>&1 </dev/null &
relay_pid=$!

for _ in $(seq 1 200); do
  if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/ADMIN"; then break; fi
  kill -0 "$relay_pid" 2>/dev/null || { echo "FAILED: orlix ended at start" >&2; exit 1; }
  sleep 0.1
done

# 1,100 users by provisioning requests, one curl for all of them.
for i in $(seq 0 1099); do
  printf 'url = "http://127.0.0.1:%s/PROVISION?AdminAction=Add&PhoneNumber=%%2B4477009%05d"\n' "$port" "$i"
done >"$data/provision.curl"
curl -s -u admin:secret -K "$data/provision.curl" >"$data/provision.out"
added=$(grep -c '^OK' "$data/provision.out" || true)
if [ "$added" -ne 1100 ]; then
  echo "FAILED: $added of 1100 provisioning requests answered OK" >&2
  grep -v '^OK' "$data/provision.out" | sort | uniq -c | head >&2
  exit 1
fi
repeat=$(curl -s -u admin:secret "http://127.0.0.1:$port/PROVISION?AdminAction=Add&PhoneNumber=%2B447700900123&Name=shop")
if [ "$repeat" != $'ERROR\r\nPhoneNumber +447700900123 already defined\r' ]; then
  echo "FAILED: a repeated Add answered: $repeat" >&2
  exit 1
fi

# Message counts of +447700900123: 2024 is a leap year (day 60 is February 29).
users="$data/ORLIXUSERS/+44770/090/+447700900123"
mkdir -p "$users"
python3 - "$users" <<'PY'
import struct, sys
counts = [0] * 366
counts[58], counts[59], counts[60] = 2, 3, 1  # February 28 and 29, March 1
with open(sys.argv[1] + "/+447700900123-2024.QTA", "wb") as f:
    f.write(struct.pack("<366I", *counts))
PY

mkdir -p "$build/browser-shots"
RELAY_URL="http://127.0.0.1:$port" VIEWER_URL="http://127.0.0.1:$viewer_port" SHOTS="$build/browser-shots" \
  PEERS="$top/tests/peers" CHROMIUM="$chromium" node "$top/tests/browser/relay_pages.mjs"
