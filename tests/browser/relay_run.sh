#!/usr/bin/env bash
# The relay's administration pages and its SMS-link viewer as a browser sees them: starts the
# built orlix once on free loopback ports with a fresh data folder, creates 1,100 relay users
# with curl through /PROVISION?, lays down message-count files and one message reached by an
# SMS link, and runs relay_pages.mjs (headless Chromium driven by puppeteer-core).
# Screenshots go to <build>/browser-shots/. Usage: relay_run.sh <build-dir>
set -euo pipefail
source "$(dirname "$0")/browser_lib.sh" "${1:-}" relay_run.sh
require_programs orlix tollans
if [ ! -f "$build/bin/ORLIXADMIN/USERS.HTM" ] || [ ! -f "$build/bin/MMSSMS/LOGIN.HTM" ]; then
  echo "FAILED: the relay's page files are not in $build/bin (build the target relay_page_files)" >&2
  exit 1
fi

take_port port
take_port viewer_port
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

start_server orlix "$port"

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

run_scenarios relay_pages.mjs RELAY_URL="http://127.0.0.1:$port" VIEWER_URL="http://127.0.0.1:$viewer_port"
