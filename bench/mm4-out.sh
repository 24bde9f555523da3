#!/usr/bin/env bash
# The relay's outbound MM4: one route with one worker and a kept-alive SMTP connection sends
# 1,000 queued single-recipient entries (a small m-send-req each) as MM4_forward.REQ mail to
# postfix's smtp-sink on loopback. orlix runs on a fresh temporary data folder and program
# folder for every run; nothing leaves the machine. The time from the first entry written
# until the queue folder is empty is measured; prints the median of three runs beside the goal
# (at least 50 forwards per second on one worker) with the machine's load. No peer does this
# job: the figure is printed as a goal and not judged; the script fails only when a run could
# not complete (the queue did not drain, or smtp-sink did not get one mail per entry).
#
# Environment: SARVO_BIN_DIR (folder of orlix; default build-release/bin), MM4_BENCH_RUNS
# (default 3), MM4_BENCH_ENTRIES (default 1000), MM4_BENCH_KEEP=1 keeps the work folder.
#
# Subtle: the entries are written while the relay runs (the routing block of each pair last,
# as the relay's own writers publish), so start-up is not measured. smtp-sink writes a mail's
# dump after answering it, so the dumps are counted a little after the queue is empty.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 0 ]; then
  echo "usage: $0   (see the comment at its top for the environment it reads)" >&2
  exit 2
fi
export MM4_BENCH_TOP="$top"
exec python3 - <<'PY'
import os, statistics, subprocess, sys, time

top = os.environ["MM4_BENCH_TOP"]
sys.path.insert(0, os.path.join(top, "bench"))
from benchlib import (BenchError, cpu_seconds, free_port, load_per_core, need, run_in_work_folder, start_orlix,
                      smtp_sink, start_smtp_sink, stop_on_signals, stop_process, wait_port)

bin_dir = os.environ.get("SARVO_BIN_DIR") or os.path.join(top, "build-release", "bin")
runs = int(os.environ.get("MM4_BENCH_RUNS", "3"))
entries = int(os.environ.get("MM4_BENCH_ENTRIES", "1000"))
keep = os.environ.get("MM4_BENCH_KEEP") == "1"
orlix = os.path.abspath(os.path.join(bin_dir, "orlix"))
goal_per_second = 50.0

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


def start_relay(folder, sink_port):
    data = os.path.join(folder, "data")
    program = os.path.join(folder, "program")
    os.makedirs(os.path.join(data, "LOGS"))
    os.makedirs(os.path.join(data, "VASPQ"))
    os.makedirs(os.path.join(data, "VASPOUT", "benchmm4"))
    os.makedirs(program)
    with open(os.path.join(data, "VASPOUT", "benchmm4", "VASP.INI"), "w", newline="") as f:
        f.write(f"[VASP]\r\nProtocol=MM4\r\nServer=127.0.0.1:{sink_port}\r\nThreadCount=1\r\n"
                "UseKeepAlive=Yes\r\nDomain=mm4.example\r\n")
    process = start_orlix(orlix, folder, data,
                          f"Debug=No\r\nHostName=relay.example\r\nDomainName=relay.example\r\n"
                          f"IPAddress=127.0.0.1\r\nWebPort={free_port()}\r\n"
                          "WebPortSSL=0\r\nSMTPPort=0\r\nPOP3Port=0\r\nConvertImages=No\r\n",
                          {"SARVO_PROGRAM_DIR": program})
    return process, os.path.join(data, "VASPQ")


def queue_entries(queue, run):
    for number in range(entries):
        name = os.path.join(queue, "%08X" % (0xB4000000 + run * 0x100000 + number))
        with open(name + ".tmp", "wb") as f:
            f.write(send_req(number))
        os.rename(name + ".tmp", name + ".MMS")
        with open(name + ".tnp", "w", newline="") as f:
            f.write(f"[Routing]\r\nMessageID=BENCH{run:02d}{number:06d}@relay.example\r\n"
                    "SenderAddress=+447700900001/TYPE=PLMN\r\n\r\n[Recipients]\r\n"
                    f"1=+4477009{number:05d}/TYPE=VASP:benchmm4\r\n")
        os.rename(name + ".tnp", name + ".INI")


def left(queue):
    return sum(1 for name in os.listdir(queue) if name.upper().endswith((".MMS", ".INI")))


def one_run(folder, run, dumps, sink_port):
    process, queue = start_relay(folder, sink_port)
    try:
        before = len(os.listdir(dumps))
        relay_cpu = cpu_seconds(process.pid) or 0.0
        started = time.monotonic()
        queue_entries(queue, run)
        deadline = started + max(120.0, entries / goal_per_second * 6)
        while left(queue):
            if process.poll() is not None:
                raise BenchError(f"orlix ended with status {process.returncode}")
            if time.monotonic() > deadline:
                raise BenchError(f"{left(queue)} queue files still waiting after {deadline - started:.0f} s")
            time.sleep(0.05)
        wall = time.monotonic() - started
        relay_cores = ((cpu_seconds(process.pid) or 0.0) - relay_cpu) / wall
        settle = time.monotonic() + 30
        while len(os.listdir(dumps)) - before < entries and time.monotonic() < settle:
            time.sleep(0.1)
        got = len(os.listdir(dumps)) - before
        if got != entries:
            raise BenchError(f"smtp-sink got {got} mails for {entries} entries")
        return {"seconds": wall, "load": load_per_core(), "relay_cores": relay_cores}
    finally:
        stop_process(process)


def main(folder):
    sink_process, sink_port, dumps = start_smtp_sink(folder)
    try:
        results = []
        for run in range(runs):
            run_folder = os.path.join(folder, f"run{run + 1}")
            os.makedirs(run_folder)
            results.append(one_run(run_folder, run, dumps, sink_port))
        return results
    finally:
        stop_process(sink_process)


try:
    need(orlix, "orlix (build it, or set SARVO_BIN_DIR)")
    need(smtp_sink, "postfix's smtp-sink (scripts/setup installs postfix)")
except BenchError as error:
    print(f"mm4-out: {error}", file=sys.stderr)
    sys.exit(2)

results = run_in_work_folder("mm4-out", main, keep)

median = statistics.median(r["seconds"] for r in results)
rate = entries / median
runs_text = " ".join(f"{r['seconds']:.1f}" for r in results)
note = (f"orlix {max(r['relay_cores'] for r in results):.1f} cores, "
        f"machine load {max(r['load'] for r in results):.2f} per core")
if max(r["load"] for r in results) > 1:
    note += ", MACHINE SATURATED"
print(f"mm4-out {entries:,} single-recipient forwards, 1 worker, keep-alive: drained in {median:.1f} s "
      f"({rate:,.0f} forwards/s; median of {len(results)}: {runs_text} s; {note}); "
      f"goal proposed at least {goal_per_second:.0f} per second on one worker: "
      f"{'met' if rate >= goal_per_second else 'missed'}", flush=True)
sys.exit(0)
PY
