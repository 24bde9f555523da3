#!/usr/bin/env bash
# The relay's phone web port: wrk (16 keep-alive connections, 4 threads) posts a 30 KB
# m-send-req (one 30 KB text part, one recipient) to "/" with a phone account's Basic
# credentials, then GETs one stored 50 KB message with its recipient's "?id=". orlix runs on a
# fresh temporary data folder and a free loopback port; nothing leaves the machine (the
# recipient's notification waits in the gateway's queue folder; no gateway runs).
# Prints the median of three runs of submissions/s with p99 latency and of fetches/s beside
# their goals, with the machine's load. No peer does this job: the figures are not judged;
# the script fails only when a run could not complete or every answer was refused.
#
# Environment: SARVO_BIN_DIR (folder of orlix; default build-release/bin), MM1_BENCH_RUNS
# (runs per figure, default 3), MM1_BENCH_SECONDS (wrk duration, default 20), MM1_BENCH_KEEP=1
# keeps the work folder.
#
# Subtle: the phone account is written straight into the relay's user store
# (benchlib.add_relay_phone). When wrk's threads are busy for most of a run it is the limit:
# the row then says "LOAD GENERATOR SATURATED"; a load above one per core on the machine adds
# "MACHINE SATURATED". orlix is stopped by its own process id.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 0 ]; then
  echo "usage: $0   (see the comment at its top for the environment it reads)" >&2
  exit 2
fi
export MM1_BENCH_TOP="$top"
exec python3 - <<'PY'
import base64, json, os, shutil, statistics, subprocess, sys, time, urllib.request

top = os.environ["MM1_BENCH_TOP"]
sys.path.insert(0, os.path.join(top, "bench"))
from benchlib import (BenchError, add_relay_phone, cpu_seconds, free_port, load_per_core, need, run_in_work_folder,
                      start_orlix, stop_on_signals, stop_process)

bin_dir = os.environ.get("SARVO_BIN_DIR") or os.path.join(top, "build-release", "bin")
runs = int(os.environ.get("MM1_BENCH_RUNS", "3"))
seconds = int(os.environ.get("MM1_BENCH_SECONDS", "20"))
keep = os.environ.get("MM1_BENCH_KEEP") == "1"
orlix = os.path.abspath(os.path.join(bin_dir, "orlix"))
fixture = os.path.join(top, "tests", "fixtures", "mm1", "send-req-text.bin")
connections, wrk_threads = 16, 4
phone, password, recipient = "+447700900123", "BenchPass1", "+447700900456"
saturated_share = 0.9  # wrk's threads busy for this share of the run: its own limit

stop_on_signals()


def uintvar(n):
    groups = [n & 0x7F]
    n >>= 7
    while n:
        groups.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(groups))


def send_req(text_size):
    """The fixture's headers (one recipient, multipart content type) with one text/plain part
    of text_size bytes."""
    with open(fixture, "rb") as f:
        raw = f.read()
    head = raw[:raw.index(b"\x84\xa3") + 2]
    text = (b"Benchmark text part 0123456789. " * (text_size // 32 + 1))[:text_size]
    return head + b"\x01" + b"\x01" + uintvar(len(text)) + b"\x83" + text


def message_id(conf):
    """The Message-ID (0x8B, a zero-ended text) of an m-send-conf."""
    at = conf.find(b"\x8b")
    end = conf.find(b"\x00", at + 1)
    if at < 0 or end < 0:
        raise BenchError(f"no Message-ID in the m-send-conf: {conf[:200]!r}")
    return conf[at + 1:end].decode("ascii", "replace")


def wrk_script(folder, body_file, authorization):
    path = os.path.join(folder, "bench.lua")
    method = ""
    if body_file:
        method = f'''
local f = assert(io.open("{body_file}", "rb"))
wrk.body = f:read("*a")
f:close()
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/vnd.wap.mms-message"
wrk.headers["Authorization"] = "{authorization}"
'''
    with open(path, "w") as f:
        f.write(method + r'''
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests": %d, "duration_us": %d, "status_errors": %d, "socket_errors": %d, "p99_us": %d}\n',
    summary.requests, summary.duration, e.status, e.connect + e.read + e.write + e.timeout,
    latency:percentile(99)))
end
''')
    return path


def run_wrk(folder, url, body_file, authorization, server):
    script = wrk_script(folder, body_file, authorization)
    server_before = cpu_seconds(server.pid) or 0.0
    started = time.monotonic()
    wrk = subprocess.Popen(["wrk", "-t", str(wrk_threads), "-c", str(connections), "-d", f"{seconds}s",
                            "--timeout", "10s", "-s", script, url],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wrk_cpu = 0.0
    while wrk.poll() is None:
        wrk_cpu = max(wrk_cpu, cpu_seconds(wrk.pid) or 0.0)
        time.sleep(0.5)
    output = wrk.stdout.read()
    wall = time.monotonic() - started
    figures = None
    for line in output.splitlines():
        if line.startswith("{"):
            figures = json.loads(line)
    if wrk.returncode != 0 or figures is None:
        raise BenchError(f"wrk failed (status {wrk.returncode}): {output[-500:]}")
    accepted = figures["requests"] - figures["status_errors"]
    return {"per_s": accepted / (figures["duration_us"] / 1e6), "accepted": accepted,
            "refused": figures["status_errors"], "socket_errors": figures["socket_errors"],
            "p99_ms": figures["p99_us"] / 1000.0, "wrk_share": wrk_cpu / wall / wrk_threads,
            "server_cores": ((cpu_seconds(server.pid) or 0.0) - server_before) / wall,
            "load": load_per_core()}


def start_relay(folder):
    data = os.path.join(folder, "data")
    os.makedirs(os.path.join(data, "LOGS"))
    add_relay_phone(data, phone, password)
    port = free_port()
    process = start_orlix(orlix, folder, data,
                          f"Debug=No\r\nHostName=relay.example\r\nIPAddress=127.0.0.1\r\nWebPort={port}\r\n"
                          "WebPortSSL=0\r\nSMTPPort=0\r\nConvertImages=No\r\n")
    return process, f"http://127.0.0.1:{port}"


def main(folder):
    submit_file = os.path.join(folder, "send-req-30k.bin")
    with open(submit_file, "wb") as f:
        f.write(send_req(30 * 1024))
    authorization = "Basic " + base64.b64encode(f"{phone}:{password}".encode()).decode()
    process, url = start_relay(folder)
    try:
        # The one stored 50 KB message every fetch reads.
        request = urllib.request.Request(url + "/", data=send_req(50 * 1024), method="POST", headers={
            "Content-Type": "application/vnd.wap.mms-message", "Authorization": authorization})
        conf = urllib.request.urlopen(request, timeout=30).read()
        stored = message_id(conf).split("@")[0].replace("-", "/")
        fetch_url = f"{url}/{stored}.mms?id=%2B{recipient[1:]}"
        answer = urllib.request.urlopen(fetch_url, timeout=30).read()
        if len(answer) < 50 * 1024:
            raise BenchError(f"the stored message came back with {len(answer)} bytes")
        submits = [run_wrk(folder, url + "/", submit_file, authorization, process) for _ in range(runs)]
        fetches = [run_wrk(folder, fetch_url, None, None, process) for _ in range(runs)]
    finally:
        stop_process(process)
    return submits, fetches


def row(what, results, figure, goal_text, met):
    runs_text = " ".join(f"{r['per_s']:,.0f}" for r in results)
    note = (f"orlix {max(r['server_cores'] for r in results):.1f} cores, wrk threads busy up to "
            f"{max(r['wrk_share'] for r in results):.0%}, machine load {max(r['load'] for r in results):.2f} per core")
    if max(r["load"] for r in results) > 1:
        note += ", MACHINE SATURATED"
    saturated = sum(1 for r in results if r["wrk_share"] >= saturated_share)
    if saturated:
        note += f", LOAD GENERATOR SATURATED in {saturated} of {len(results)} runs"
    refused = sum(r["refused"] for r in results)
    broken = sum(r["socket_errors"] for r in results)
    if refused or broken:
        note += f", {refused} refused answers, {broken} socket errors"
    print(f"mm1-web {what}: {figure} (median of {len(results)}: {runs_text}/s; {note}); {goal_text}: "
          f"{'met' if met else 'missed'}", flush=True)


try:
    need(orlix, "orlix (build it, or set SARVO_BIN_DIR)")
    if shutil.which("wrk") is None:
        raise BenchError("wrk missing (run scripts/setup)")
except BenchError as error:
    print(f"mm1-web: {error}", file=sys.stderr)
    sys.exit(2)

submits, fetches = run_in_work_folder("mm1-web", main, keep)

submit_rate = statistics.median(r["per_s"] for r in submits)
submit_p99 = statistics.median(r["p99_ms"] for r in submits)
fetch_rate = statistics.median(r["per_s"] for r in fetches)
row("submissions 30 KB", submits, f"{submit_rate:,.0f} submissions/s, p99 {submit_p99:.1f} ms",
    "goal proposed on 2 cores at least 200 submissions/s with p99 below 100 ms",
    submit_rate >= 200 and submit_p99 < 100)
row("fetches 50 KB", fetches, f"{fetch_rate:,.0f} fetches/s", "goal proposed on 2 cores at least 1,000 fetches/s",
    fetch_rate >= 1000)
sys.exit(0 if all(r["accepted"] > 0 for r in submits + fetches) else 1)
PY
