#!/usr/bin/env bash
# The HTTP submission benchmark: wrk (16 keep-alive connections, 4 threads) sends message
# requests to the gateway's URL interface and to Debian's kannel (its own bearerbox and smsbox,
# /cgi-bin/sendsms), each started here on free loopback ports with the same durability: every
# accepted message is in a file before the answer (the gateway's queue file, kannel's spool
# store; neither syncs per message) and the SMS centre connection is down (an SMPP connection
# to a closed port), so nothing leaves. Two scenarios: single-recipient requests with a
# 20-character text, then 100 recipients per request. Prints, per side, the median of three
# runs of requests/s, messages/s and p50/p99 latency, then the ratio gateway / kannel, and
# checks that the gateway wrote one queue file per accepted message.
#
# Exits non-zero when the ratio of a scenario is below 1.0, when a queue file is missing, or
# when a side could not complete its runs.
#
# Environment: SARVO_BIN_DIR (folder of tollans; default build-release/bin), HTTP_BENCH_RUNS
# (runs per side, default 3), HTTP_BENCH_SECONDS (wrk duration, default 30), HTTP_BENCH_KEEP=1
# keeps the work folders.
#
# Subtle: the account is written straight into the gateway's SMS user store
# (benchlib.add_sms_account); the gateway has no other way to create one without its
# administration pages. wrk, when
# its own threads are busy for most of a run, is the limit: the rows then say "LOAD
# GENERATOR SATURATED"; a server thread busy for most of the run is that side's own limit
# ("ONE SERVER THREAD SATURATED"). kannel gives every recipient of one request the same id,
# so its spool holds one file per request there: its row says how many files it wrote. Everything started here is stopped by its own process id, never by
# name, and the packaged kannel service is never touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 0 ]; then
  echo "usage: $0   (see the comment at its top for the environment it reads)" >&2
  exit 2
fi
export HTTP_BENCH_TOP="$top"
exec python3 - <<'PY'
import json, os, shutil, statistics, subprocess, sys, tempfile, time, urllib.request

top = os.environ["HTTP_BENCH_TOP"]
sys.path.insert(0, os.path.join(top, "bench"))
from benchlib import (BenchError, add_sms_account, cpu_seconds, free_port, kannel_core_group,
                      kannel_smsbox_groups, need, stop_on_signals, stop_process, thread_cpu)

bin_dir = os.environ.get("SARVO_BIN_DIR") or os.path.join(top, "build-release", "bin")
runs = int(os.environ.get("HTTP_BENCH_RUNS", "3"))
seconds = int(os.environ.get("HTTP_BENCH_SECONDS", "30"))
keep = os.environ.get("HTTP_BENCH_KEEP") == "1"
tollans = os.path.join(bin_dir, "tollans")
connections, wrk_threads = 16, 4
scenarios = (("single", 1), ("100 recipients", 100))
account, password = "bench", "BenchPass1"
text = "BenchmarkText0123456"  # 20 characters, nothing to encode in a URL
saturated_share = 0.9  # wrk's threads busy for this share of the run: its own limit


stop_on_signals()


def closed_port():
    # A port that was free a moment ago and that nothing listens on.
    return free_port()


def wait_for_http(url, processes, what, timeout_s=30):
    """Any HTTP answer counts: the server is up."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        for process in processes:
            if process.poll() is not None:
                raise BenchError(f"{what} ended early with status {process.returncode}")
        try:
            urllib.request.urlopen(url, timeout=2).read()
            return
        except urllib.error.HTTPError:
            return
        except OSError:
            time.sleep(0.2)
    raise BenchError(f"{what} did not answer on {url} within {timeout_s} s")


WRK_SCRIPT = r'''
-- Varies the recipients of every request; prints one JSON line with the run's figures.
local threads = {}
local counter = 0

function setup(thread)
  thread:set("id", counter)
  counter = counter + 1
  table.insert(threads, thread)
end

function init(args)
  side, per, user, pass, text = args[1], tonumber(args[2]), args[3], args[4], args[5]
  next_number = 0
end

function request()
  local numbers = {}
  for i = 1, per do
    numbers[i] = string.format("447%02d%07d", id, next_number % 10000000)
    next_number = next_number + 1
  end
  local path
  if side == "gateway" then
    path = "/?User=" .. user .. "&Password=" .. pass .. "&PhoneNumber=" ..
           table.concat(numbers, "%2C") .. "&Text=" .. text
  else
    path = "/cgi-bin/sendsms?username=" .. user .. "&password=" .. pass .. "&to=" ..
           table.concat(numbers, "+") .. "&text=" .. text
  end
  return wrk.format("GET", path)
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests": %d, "duration_us": %d, "status_errors": %d, "connect_errors": %d, ' ..
    '"read_errors": %d, "write_errors": %d, "timeouts": %d, "p50_us": %d, "p99_us": %d}\n',
    summary.requests, summary.duration, e.status, e.connect, e.read, e.write, e.timeout,
    latency:percentile(50), latency:percentile(99)))
end
'''


def run_wrk(folder, side, url, per, user, secret, servers):
    """One wrk run; the figures plus the processor shares of wrk and of the servers."""
    script = os.path.join(folder, "vary.lua")
    with open(script, "w") as f:
        f.write(WRK_SCRIPT)
    servers_before = sum(cpu_seconds(p.pid) or 0.0 for p in servers)
    threads_before = thread_cpu(servers)
    started = time.monotonic()
    wrk = subprocess.Popen(
        ["wrk", "-t", str(wrk_threads), "-c", str(connections), "-d", f"{seconds}s", "--timeout", "10s",
         "-s", script, url, "--", side, str(per), user, secret, text],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # wrk's own processor time, read just before it ends.
    wrk_cpu = 0.0
    while wrk.poll() is None:
        wrk_cpu = max(wrk_cpu, cpu_seconds(wrk.pid) or 0.0)
        time.sleep(0.5)
    output = wrk.stdout.read()
    wall = time.monotonic() - started
    servers_cpu = sum(cpu_seconds(p.pid) or 0.0 for p in servers) - servers_before
    threads_after = thread_cpu(servers)
    busiest_thread = max((threads_after[k] - threads_before.get(k, 0.0) for k in threads_after), default=0.0)
    with open(os.path.join(folder, "wrk.out"), "w") as f:
        f.write(output)
    figures = None
    for line in output.splitlines():
        if line.startswith("{"):
            figures = json.loads(line)
    if wrk.returncode != 0 or figures is None:
        raise BenchError(f"wrk failed (status {wrk.returncode}): {output[-500:]}")
    accepted = figures["requests"] - figures["status_errors"]
    run_seconds = figures["duration_us"] / 1e6
    return {
        "requests_per_s": accepted / run_seconds,
        "messages_per_s": accepted * per / run_seconds,
        "accepted": accepted,
        "refused": figures["status_errors"],
        "socket_errors": figures["connect_errors"] + figures["read_errors"] + figures["write_errors"] +
                         figures["timeouts"],
        "p50_ms": figures["p50_us"] / 1000.0,
        "p99_ms": figures["p99_us"] / 1000.0,
        "wrk_share": wrk_cpu / wall / wrk_threads,
        "server_cores": servers_cpu / wall,
        "busiest_thread": busiest_thread / wall,
    }


def count_files(folder, suffix):
    total = 0
    for _, _, names in os.walk(folder):
        total += sum(1 for n in names if n.lower().endswith(suffix))
    return total


# ---- the gateway -------------------------------------------------------------------------

def gateway_run(folder, per):
    data = os.path.join(folder, "data")
    os.makedirs(os.path.join(data, "LOGS"))
    add_sms_account(data, account, password)
    web_port = free_port()
    link = f"SMPP - 127.0.0.1:{closed_port()}"
    with open(os.path.join(data, "TOLLAN.INI"), "w", newline="") as f:
        f.write(f"[TOLLAN]\r\nWebPort={web_port}\r\nDebug=No\r\nDebug2=No\r\nModem1={link}\r\n"
                f"[{link}]\r\nUserName=gw\r\nPassword=secret\r\n")
    process = None
    try:
        output = open(os.path.join(folder, "tollans.out"), "w")
        process = subprocess.Popen([tollans], stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, env=dict(os.environ, SARVO_DATA_DIR=data),
                                   cwd=folder)
        output.close()
        url = f"http://127.0.0.1:{web_port}"
        wait_for_http(url + "/", [process], "tollans")
        # Files written before the run (none expected) do not count.
        before = count_files(os.path.join(data, "Q"), ".req")
        figures = run_wrk(folder, "gateway", url, per, account, password, [process])
        stop_process(process)
        if process.returncode != 0:
            raise BenchError(f"tollans ended with status {process.returncode} after the run")
        files = count_files(os.path.join(data, "Q"), ".req") - before
        expected = figures["accepted"] * per
        # Requests in flight when wrk stopped may have been written without their answer read.
        figures["files"] = files
        figures["files_ok"] = expected <= files <= expected + connections * per
        figures["durability"] = f"queue files: {files} for {expected} accepted messages"
        return figures
    finally:
        stop_process(process)


# ---- kannel ------------------------------------------------------------------------------

def kannel_run(folder, per):
    spool = os.path.join(folder, "spool")
    os.makedirs(spool)
    smsbox_port, sendsms_port = free_port(), free_port()
    conf = os.path.join(folder, "kannel.conf")
    with open(conf, "w") as f:
        f.write(kannel_core_group(folder, smsbox_port, spool) + f"""
group = smsc
smsc = smpp
smsc-id = down
host = 127.0.0.1
port = {closed_port()}
receive-port = 0
smsc-username = gw
smsc-password = secret
system-type = ""

group = sendsms-user
username = {account}
password = {password}
default-sender = 12345

""" + kannel_smsbox_groups(folder, smsbox_port,
                           f"sendsms-port = {sendsms_port}\nsendsms-interface = 127.0.0.1\n"))
    processes = []
    try:
        log = open(os.path.join(folder, "kannel.out"), "w")
        processes.append(subprocess.Popen(["/usr/sbin/bearerbox", "-v", "4", conf], stdin=subprocess.DEVNULL,
                                          stdout=log, stderr=subprocess.STDOUT, cwd=folder))
        time.sleep(1)  # smsbox connects to bearerbox once, at its start
        processes.append(subprocess.Popen(["/usr/sbin/smsbox", "-v", "4", conf], stdin=subprocess.DEVNULL,
                                          stdout=log, stderr=subprocess.STDOUT, cwd=folder))
        log.close()
        url = f"http://127.0.0.1:{sendsms_port}"
        wait_for_http(url + "/cgi-bin/sendsms", processes, "kannel")
        figures = run_wrk(folder, "kannel", url, per, account, password, processes)
        files = count_files(spool, "")
        figures["files"] = files
        figures["files_ok"] = True
        figures["durability"] = f"spool store: {files} files for {figures['accepted'] * per} accepted messages"
        return figures
    finally:
        for process in reversed(processes):
            stop_process(process)


# ---- the runs ----------------------------------------------------------------------------

def side(name, run, label, per):
    results, failure = [], None
    for _ in range(runs):
        folder = tempfile.mkdtemp(prefix=f"http-bench-{name}-")
        try:
            results.append(run(folder, per))
        except BenchError as error:
            failure = f"{error} (work folder kept: {folder})"
            break
        except BaseException:
            if not keep:
                shutil.rmtree(folder, ignore_errors=True)
            raise
        if not keep and results[-1]["files_ok"]:
            shutil.rmtree(folder, ignore_errors=True)
        elif not results[-1]["files_ok"]:
            results[-1]["durability"] += f" (work folder kept: {folder})"
    row = f"http-submit {label}: {name:<7}"
    if failure is not None:
        print(f"{row} FAILED: {failure}", flush=True)
        return None

    def median(key):
        return statistics.median(r[key] for r in results)

    runs_text = " ".join(f"{r['requests_per_s']:,.0f}" for r in results)
    busiest = max(r["busiest_thread"] for r in results)
    note = (f"server processes {max(r['server_cores'] for r in results):.1f} cores, "
            f"busiest server thread {busiest:.0%}, "
            f"wrk threads busy up to {max(r['wrk_share'] for r in results):.0%}")
    if busiest >= saturated_share:
        note += ", ONE SERVER THREAD SATURATED: the side is bound by it"
    saturated = sum(1 for r in results if r["wrk_share"] >= saturated_share)
    if saturated:
        note += f", LOAD GENERATOR SATURATED in {saturated} of {runs} runs"
    refused = sum(r["refused"] for r in results)
    broken = sum(r["socket_errors"] for r in results)
    if refused or broken:
        note += f", {refused} refused answers, {broken} socket errors"
    print(f"{row} {median('requests_per_s'):,.0f} req/s, {median('messages_per_s'):,.0f} msg/s, "
          f"p50 {median('p50_ms'):.2f} ms, p99 {median('p99_ms'):.2f} ms "
          f"(median of {runs}: {runs_text} req/s; {note}); {results[-1]['durability']}", flush=True)
    missing = [r for r in results if not r["files_ok"]]
    for r in missing:
        print(f"{row} QUEUE FILES WRONG: {r['durability']}", flush=True)
    return {"messages_per_s": median("messages_per_s"), "files_ok": not missing,
            "accepted": sum(r["accepted"] for r in results)}


try:
    need(tollans, "tollans (build it, or set SARVO_BIN_DIR)")
    for program in ("/usr/sbin/bearerbox", "/usr/sbin/smsbox"):
        need(program, "kannel (run scripts/setup)")
    if shutil.which("wrk") is None:
        raise BenchError("wrk missing (run scripts/setup)")
except BenchError as error:
    print(f"http-submit: {error}", file=sys.stderr)
    sys.exit(2)

failed = False
try:
    for label, per in scenarios:
        gateway = side("gateway", gateway_run, label, per)
        kannel = side("kannel", kannel_run, label, per)
        if gateway is None or kannel is None:
            failed = True
            continue
        if not gateway["files_ok"] or gateway["accepted"] == 0:
            failed = True
        if kannel["messages_per_s"] <= 0:
            print(f"http-submit {label}: kannel accepted nothing, no ratio", flush=True)
            failed = True
            continue
        ratio = gateway["messages_per_s"] / kannel["messages_per_s"]
        verdict = "ok" if ratio >= 1.0 else "BELOW FLOOR"
        print(f"http-submit {label}: ratio {ratio:.2f} (gateway / kannel, messages/s), floor 1.0, {verdict}",
              flush=True)
        failed |= ratio < 1.0
except KeyboardInterrupt as stop:
    print(f"http-submit: interrupted ({stop})", file=sys.stderr)
    sys.exit(130)
sys.exit(1 if failed else 0)
PY
