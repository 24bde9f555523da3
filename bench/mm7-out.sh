#!/usr/bin/env bash
# The relay's outbound MM7: one route with ThreadCount 4 and kept-alive connections sends
# 1,000 queued single-recipient entries (a small m-send-req each) to the MM7 sink
# (tests/peers/mm7-sink.py, answering SubmitRsp 1000 with a MessageID). orlix runs on a fresh
# temporary data folder and program folder for every run; nothing leaves the machine. The
# time from the first entry written until the queue folder is empty is measured; prints the
# median of three runs beside the goal with the machine's load. No peer does this job: the
# figure is printed as a goal and not judged; the script fails only when a run could not
# complete (the queue did not drain, or the sink did not get one SubmitReq per entry).
#
# Environment: SARVO_BIN_DIR (folder of orlix; default build-release/bin), MM7_BENCH_RUNS
# (default 3), MM7_BENCH_ENTRIES (default 1000), MM7_BENCH_KEEP=1 keeps the work folder.
#
# Subtle: the entries are written while the relay runs (the routing block of each pair last,
# as the relay's own writers publish), so start-up is not measured. The sink is one python3
# process: when it is busy for most of a run it is the limit, and the row says
# "SINK SATURATED"; a load above one per core on the machine adds "MACHINE SATURATED".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 0 ]; then
  echo "usage: $0   (see the comment at its top for the environment it reads)" >&2
  exit 2
fi
export MM7_BENCH_TOP="$top"
exec python3 - <<'PY'
import os, statistics, subprocess, sys, time, urllib.request

top = os.environ["MM7_BENCH_TOP"]
sys.path.insert(0, os.path.join(top, "bench"))
from benchlib import (BenchError, cpu_seconds, free_port, load_per_core, need, run_in_work_folder, start_orlix,
                      stop_on_signals, stop_process)

bin_dir = os.environ.get("SARVO_BIN_DIR") or os.path.join(top, "build-release", "bin")
runs = int(os.environ.get("MM7_BENCH_RUNS", "3"))
entries = int(os.environ.get("MM7_BENCH_ENTRIES", "1000"))
keep = os.environ.get("MM7_BENCH_KEEP") == "1"
orlix = os.path.abspath(os.path.join(bin_dir, "orlix"))
sink_script = os.path.join(top, "tests", "peers", "mm7-sink.py")
threads = 4
goal_seconds = 20.0
saturated_share = 0.9  # the sink's one process busy for this share of the run: its own limit

stop_on_signals()


def send_req(number):
    """An m-send-req to one phone, one text part."""
    def text(value):
        return value.encode() + b"\x00"
    body = b"Benchmark message %06u" % number
    sender = text("+447700900001/TYPE=PLMN")
    return (b"\x8c\x80\x98" + text("B%u" % number) + b"\x8d\x90\x89" + bytes([len(sender) + 1]) + b"\x80" +
            sender + b"\x97" + text("+4477009%05u/TYPE=PLMN" % number) + b"\x96" + text("Bench") +
            b"\x84\xa3\x01\x01" + bytes([len(body)]) + b"\x83" + body)


def sink_count(port):
    return int(urllib.request.urlopen(f"http://127.0.0.1:{port}/control/count", timeout=10).read() or b"0")


def start_sink(folder):
    port_file = os.path.join(folder, "sink.port")
    output = open(os.path.join(folder, "sink.out"), "w")
    process = subprocess.Popen(["python3", sink_script, "--port-file", port_file, "--record",
                                os.path.join(folder, "sink-requests")],
                               stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
    output.close()
    deadline = time.monotonic() + 30
    while not os.path.exists(port_file):
        if process.poll() is not None or time.monotonic() > deadline:
            stop_process(process)
            raise BenchError("the MM7 sink did not start")
        time.sleep(0.1)
    with open(port_file) as f:
        return process, int(f.read())


def start_relay(folder, sink_port):
    data = os.path.join(folder, "data")
    program = os.path.join(folder, "program")
    os.makedirs(os.path.join(data, "LOGS"))
    os.makedirs(os.path.join(data, "VASPQ"))
    os.makedirs(os.path.join(data, "VASPOUT", "benchsink"))
    os.makedirs(program)
    with open(os.path.join(data, "VASPOUT", "benchsink", "VASP.INI"), "w", newline="") as f:
        f.write(f"[VASP]\r\nProtocol=MM7\r\nServer=http://127.0.0.1:{sink_port}/mm7\r\nThreadCount={threads}\r\n"
                "UseKeepAlive=Yes\r\n")
    process = start_orlix(orlix, folder, data,
                          f"Debug=No\r\nHostName=relay.example\r\nIPAddress=127.0.0.1\r\nWebPort={free_port()}\r\n"
                          "WebPortSSL=0\r\nSMTPPort=0\r\nPOP3Port=0\r\nConvertImages=No\r\n",
                          {"SARVO_PROGRAM_DIR": program})
    return process, os.path.join(data, "VASPQ")


def queue_entries(queue):
    for number in range(entries):
        name = os.path.join(queue, "%08X" % (0xBE000000 + number))
        with open(name + ".tmp", "wb") as f:
            f.write(send_req(number))
        os.rename(name + ".tmp", name + ".MMS")
        with open(name + ".tnp", "w", newline="") as f:
            f.write(f"[Routing]\r\nMessageID=BENCH{number:06d}@relay.example\r\n"
                    "SenderAddress=+447700900001/TYPE=PLMN\r\n\r\n[Recipients]\r\n"
                    f"1=+4477009{number:05d}/TYPE=VASP:benchsink\r\n")
        os.rename(name + ".tnp", name + ".INI")


def left(queue):
    return sum(1 for name in os.listdir(queue) if name.upper().endswith((".MMS", ".INI")))


def one_run(folder, sink, sink_port):
    process, queue = start_relay(folder, sink_port)
    try:
        before = sink_count(sink_port)
        relay_cpu = cpu_seconds(process.pid) or 0.0
        sink_cpu = cpu_seconds(sink.pid) or 0.0
        started = time.monotonic()
        queue_entries(queue)
        deadline = started + max(120.0, goal_seconds * 6)
        while left(queue):
            if process.poll() is not None:
                raise BenchError(f"orlix ended with status {process.returncode}")
            if time.monotonic() > deadline:
                raise BenchError(f"{left(queue)} queue files still waiting after {deadline - started:.0f} s")
            time.sleep(0.05)
        wall = time.monotonic() - started
        sent = sink_count(sink_port) - before
        if sent != entries:
            raise BenchError(f"the sink got {sent} requests for {entries} entries")
        return {"seconds": wall, "load": load_per_core(),
                "relay_cores": ((cpu_seconds(process.pid) or 0.0) - relay_cpu) / wall,
                "sink_share": ((cpu_seconds(sink.pid) or 0.0) - sink_cpu) / wall}
    finally:
        stop_process(process)


def main(folder):
    sink, sink_port = start_sink(folder)
    try:
        results = []
        for run in range(runs):
            run_folder = os.path.join(folder, f"run{run + 1}")
            os.makedirs(run_folder)
            results.append(one_run(run_folder, sink, sink_port))
        return results
    finally:
        stop_process(sink)


try:
    need(orlix, "orlix (build it, or set SARVO_BIN_DIR)")
    need(sink_script, "the MM7 sink")
except BenchError as error:
    print(f"mm7-out: {error}", file=sys.stderr)
    sys.exit(2)

results = run_in_work_folder("mm7-out", main, keep)

median = statistics.median(r["seconds"] for r in results)
runs_text = " ".join(f"{r['seconds']:.1f}" for r in results)
note = (f"orlix {max(r['relay_cores'] for r in results):.1f} cores, sink busy up to "
        f"{max(r['sink_share'] for r in results):.0%}, machine load {max(r['load'] for r in results):.2f} per core")
if max(r["load"] for r in results) > 1:
    note += ", MACHINE SATURATED"
saturated = sum(1 for r in results if r["sink_share"] >= saturated_share)
if saturated:
    note += f", SINK SATURATED in {saturated} of {len(results)} runs"
print(f"mm7-out {entries:,} single-recipient entries, {threads} workers, keep-alive: drained in {median:.1f} s "
      f"({entries / median:,.0f} entries/s; median of {len(results)}: {runs_text} s; {note}); "
      f"goal proposed on 2 cores 1,000 in at most {goal_seconds:.0f} s: "
      f"{'met' if median * 1000 / entries <= goal_seconds else 'missed'}", flush=True)
sys.exit(0)
PY
