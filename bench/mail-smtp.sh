#!/usr/bin/env bash
# The relay's mail: (1) intake, postfix's smtp-source (20 sessions) sends 2,000 messages of
# 10 KB to the SMTP port for a local relay user; the time until smtp-source completes gives
# messages/s. (2) drain, 500 ready files written into ORLIXOUT for outside addresses leave
# through RelayHost to postfix's smtp-sink (one connection per recipient); the time until
# ORLIXOUT is empty gives messages/s. orlix starts once on a temporary data folder with the
# SMTP port on a free loopback port; nothing leaves the machine. Prints the median of three
# runs of each beside its goal with the machine's load. No peer does this job: the figures
# are not judged; the script fails only when a run could not complete (smtp-source reported
# an error, ORLIXIN or ORLIXOUT did not empty, the sink did not get every message).
#
# Environment: SARVO_BIN_DIR (folder of orlix; default build-release/bin), MAIL_BENCH_RUNS
# (runs per figure, default 3), MAIL_BENCH_MESSAGES (intake messages, default 2000),
# MAIL_BENCH_DRAIN (ORLIXOUT files, default 500), MAIL_BENCH_KEEP=1 keeps the work folder.
#
# Subtle: the relay's inbound mail threads take the accepted messages out of ORLIXIN while
# smtp-source runs (the relay has no setting that holds them), so the intake figure is
# smtp-source's own completion time with every message answered 250. The drain runs while the
# intake's processing may still go on; the files still in ORLIXIN after the last drain are
# shown on the drain's row. A load above one per core on the machine adds "MACHINE SATURATED".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 0 ]; then
  echo "usage: $0   (see the comment at its top for the environment it reads)" >&2
  exit 2
fi
export MAIL_BENCH_TOP="$top"
exec python3 - <<'PY'
import os, shutil, statistics, subprocess, sys, time

top = os.environ["MAIL_BENCH_TOP"]
sys.path.insert(0, os.path.join(top, "bench"))
from benchlib import (BenchError, add_relay_phone, cpu_seconds, free_port, load_per_core, need, run_in_work_folder,
                      smtp_sink, start_orlix, start_smtp_sink, stop_on_signals, stop_process, wait_port)

bin_dir = os.environ.get("SARVO_BIN_DIR") or os.path.join(top, "build-release", "bin")
runs = int(os.environ.get("MAIL_BENCH_RUNS", "3"))
messages = int(os.environ.get("MAIL_BENCH_MESSAGES", "2000"))
drain_files = int(os.environ.get("MAIL_BENCH_DRAIN", "500"))
keep = os.environ.get("MAIL_BENCH_KEEP") == "1"
orlix = os.path.abspath(os.path.join(bin_dir, "orlix"))
source = shutil.which("smtp-source") or "/usr/sbin/smtp-source"
sessions, size = 20, 10240
domain = "relay.example"
phone = "+447700900123"
intake_goal, drain_goal = 100.0, 20.0  # messages/s, proposed on 2 cores

stop_on_signals()


def start_relay(folder, sink_port):
    data = os.path.join(folder, "data")
    program = os.path.join(folder, "program")
    os.makedirs(os.path.join(data, "LOGS"))
    os.makedirs(program)
    # The mail intake runs the MMS encoder that lives beside the program.
    os.symlink(os.path.join(os.path.dirname(orlix), "kestro"), os.path.join(program, "kestro"))
    add_relay_phone(data, phone, "secret")
    smtp_port = free_port()
    process = start_orlix(orlix, folder, data,
                          f"Debug=No\r\nHostName={domain}\r\nDomainName={domain}\r\nIPAddress=127.0.0.1\r\n"
                          f"WebPort={free_port()}\r\nWebPortSSL=0\r\nSMTPPort={smtp_port}\r\nPOP3Port=0\r\n"
                          f"ConvertImages=No\r\nRelayHost=127.0.0.1:{sink_port}\r\n",
                          {"SARVO_PROGRAM_DIR": program})
    wait_port(smtp_port, process, "orlix's SMTP port")
    return process, data, smtp_port


def queue_files(folder):
    path = folder if os.path.isdir(folder) else None
    return 0 if path is None else sum(1 for name in os.listdir(path) if name.upper().endswith(".RFC"))


def wait_empty(folder, process, what, limit_s):
    started = time.monotonic()
    while queue_files(folder):
        if process.poll() is not None:
            raise BenchError(f"orlix ended with status {process.returncode}")
        if time.monotonic() - started > limit_s:
            raise BenchError(f"{queue_files(folder)} files still in {what} after {limit_s:.0f} s")
        time.sleep(0.05)
    return time.monotonic() - started


def intake(folder, run, process, port):
    log = os.path.join(folder, f"smtp-source{run}.out")
    with open(log, "w") as output:
        started = time.monotonic()
        status = subprocess.run([source, "-s", str(sessions), "-m", str(messages), "-l", str(size),
                                 "-f", "a@example.test", "-t", f"{phone}@{domain}", f"127.0.0.1:{port}"],
                                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                timeout=max(600, messages)).returncode
        wall = time.monotonic() - started
    with open(log, errors="replace") as f:
        said = f.read().strip()
    if status != 0 or said:
        raise BenchError(f"smtp-source ended with status {status}: {said[-500:]}")
    if process.poll() is not None:
        raise BenchError(f"orlix ended with status {process.returncode}")
    return {"seconds": wall, "load": load_per_core()}


def write_outgoing(out, run):
    os.makedirs(out, exist_ok=True)
    body = ("Benchmark line of outgoing mail text.\r\n" * 25)
    for number in range(drain_files):
        name = os.path.join(out, f"BENCH{run:02d}{number:06d}")
        with open(name + ".tmp", "w", newline="") as f:
            f.write(f"X-ORLIXSMTP-RCPT-TO: user{number:06d}@far.test\r\nFrom: bench@{domain}\r\n"
                    f"To: user{number:06d}@far.test\r\nSubject: bench {number}\r\n\r\n" + body)
        os.rename(name + ".tmp", name + ".RFC")


def drain(data, run, process, dumps):
    before = len(os.listdir(dumps))
    out = os.path.join(data, "ORLIXOUT")
    cpu = cpu_seconds(process.pid) or 0.0
    started = time.monotonic()
    write_outgoing(out, run)
    wait_empty(out, process, "ORLIXOUT", max(300.0, drain_files / drain_goal * 6))
    wall = time.monotonic() - started
    deadline = time.monotonic() + 30
    while len(os.listdir(dumps)) - before < drain_files and time.monotonic() < deadline:
        time.sleep(0.1)  # the sink writes its dump after answering the message
    got = len(os.listdir(dumps)) - before
    if got != drain_files:
        raise BenchError(f"smtp-sink got {got} messages for {drain_files} files")
    return {"seconds": wall, "load": load_per_core(), "relay_cores": ((cpu_seconds(process.pid) or 0.0) - cpu) / wall}


def main(folder):
    sink_process, sink_port, dumps = start_smtp_sink(folder)
    try:
        process, data, smtp_port = start_relay(folder, sink_port)
        try:
            intakes, drains = [], []
            for run in range(runs):
                intakes.append(intake(folder, run + 1, process, smtp_port))
                drains.append(drain(data, run + 1, process, dumps))
                drains[-1]["inbound_left"] = queue_files(os.path.join(data, "ORLIXIN"))
            return intakes, drains
        finally:
            stop_process(process)
    finally:
        stop_process(sink_process)


try:
    need(orlix, "orlix (build it, or set SARVO_BIN_DIR)")
    need(source, "postfix's smtp-source (scripts/setup installs postfix)")
    need(smtp_sink, "postfix's smtp-sink (scripts/setup installs postfix)")
except BenchError as error:
    print(f"mail-smtp: {error}", file=sys.stderr)
    sys.exit(2)

intakes, drains = run_in_work_folder("mail-smtp", main, keep)


def note(results, extra=""):
    load = max(r["load"] for r in results)
    text = f"{extra}machine load {load:.2f} per core"
    return text + (", MACHINE SATURATED" if load > 1 else "")


def times(results):
    return " ".join(f"{r['seconds']:.1f}" for r in results)


median = statistics.median(r["seconds"] for r in intakes)
rate = messages / median
print(f"mail-smtp intake {messages:,} messages of {size // 1024} KB, {sessions} sessions: {rate:,.0f} messages/s "
      f"(median of {len(intakes)}: {times(intakes)} s; {note(intakes)}); "
      f"goal proposed on 2 cores {intake_goal:.0f} messages/s: {'met' if rate >= intake_goal else 'missed'}",
      flush=True)
median = statistics.median(r["seconds"] for r in drains)
rate = drain_files / median
cores = f"orlix {max(r['relay_cores'] for r in drains):.1f} cores, {drains[-1]['inbound_left']} left in ORLIXIN, "
print(f"mail-smtp drain {drain_files:,} ORLIXOUT files through RelayHost, one connection each: {rate:,.0f} messages/s "
      f"(median of {len(drains)}: {times(drains)} s; "
      f"{note(drains, cores)}); goal {drain_goal:.0f} messages/s: {'met' if rate >= drain_goal else 'missed'}",
      flush=True)
sys.exit(0)
PY
