#!/usr/bin/env bash
# The main road, end to end: COUNT single-recipient messages submitted over HTTP by keep-alive
# clients (wrk, a Lua script giving every request its own recipient and stopping each thread
# after its share was accepted) to the gateway, which queues one file per message and sends
# it over its SMPP connection to the fast SMS centre simulator (tests/peers/smsc-sim.js
# --fast); the same through Debian's kannel (bearerbox with its spool store and smsbox with a
# sendsms user, "max-pending-submits" equal to the window) against its own simulator.
#
# Rows: for each "WindowSize" (0, 10, 100) and client count (16, 64), first with nothing else
# queued, then with BACKLOG messages waiting for a second SMPP connection that is down (the
# gateway and kannel alike: sent to that connection over HTTP before the clock starts). The
# sides take turns run by run (gateway, kannel, gateway, ...). Each row gives the median of
# the runs of the accept rate, the end-to-end rate (first request to the last submit_sm
# seen), p50/p99 accept latency, lost (accepted, never submitted) and duplicated (a recipient
# submitted twice), processor time per message (user and system time of the side's
# processes over the run), the busiest thread's share, and SATURATED when the simulator or
# the load generator was busy for most of the run; then the ratio gateway / kannel of the
# end-to-end rates, judged against the floor and printed against the goal.
#
# The gateway's rows are labelled by where its stores are (MAIN_ROAD_STORES): "sqlite", the
# SQLite files in its data folder, and "postgres", a PostgreSQL server started here on
# loopback for the whole benchmark (a fresh database per run, in "[SQL] Connection="); its
# processor time per message is printed beside the gateway's.
#
#   bench/main-road.sh [--pinned] COUNT
#
# --pinned: both sides (tollans; kannel's bearerbox and smsbox) on the same cores
# (MAIN_ROAD_SIDE_CORES, default "0,1"), the simulator, wrk, this script and the PostgreSQL
# server on others (MAIN_ROAD_TOOL_CORES, default "2-7"); what one small machine gives each.
# Floors: unpinned 1.0 at every window; pinned 1.5 at WindowSize 10 and 100 and 1.0 at 0.
# Goals printed: 3.0 (pinned at WindowSize 0: 1.5). The "postgres" rows' ratios are printed,
# not judged; their losses and duplicates are.
#
# Environment: SARVO_BIN_DIR (folder of tollans; default build-release/bin), MAIN_ROAD_RUNS
# (runs per row, default 3), MAIN_ROAD_WINDOWS (default "0 10 100"), MAIN_ROAD_CLIENTS
# (default "16 64"), MAIN_ROAD_BACKLOG (default 200000; 0 leaves the backlog rows out),
# MAIN_ROAD_SIDES (default "gateway kannel"), MAIN_ROAD_STORES (default "sqlite"; "sqlite
# postgres" gives both gateway rows), MAIN_ROAD_RECEIPTS=1 asks a receipt for every message
# (the gateway records each SMS centre id in its message-id store; kannel keeps a dlr-url),
# MAIN_ROAD_PG_SYNC (the server's synchronous_commit, default "off", as durable as the SQLite
# files' synchronous=NORMAL; "on" waits for the disk at every commit),
# MAIN_ROAD_TOLLAN_LINES (more [TOLLAN] settings for the gateway, ";" between them, e.g.
# "SmppSubmitAsyncHelperThread=No"),
# MAIN_ROAD_KEEP=1 keeps the work folders, MAIN_ROAD_PERF=FILE records the gateway's first
# run with "perf record -g" into FILE, MAIN_ROAD_FLOOR overrides every floor (the smoke run
# sets 0: 500 messages say nothing of rates).
#
# Exits 1 when a side lost or duplicated a message, a run failed, or a ratio is below the
# floor; 2 on a usage or set-up error. Everything started here is stopped by its own process
# id, never by name, and the packaged kannel and PostgreSQL services are never touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
pinned=0
if [ "${1:-}" = "--pinned" ]; then
  pinned=1
  shift
fi
if [ $# -ne 1 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [--pinned] COUNT   (see the comment at its top for the environment it reads)" >&2
  exit 2
fi
export MAIN_ROAD_TOP="$top" MAIN_ROAD_PINNED="$pinned"
exec python3 - "$1" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, threading, time, urllib.parse, urllib.request

count = int(sys.argv[1])
top = os.environ["MAIN_ROAD_TOP"]
sys.path.insert(0, os.path.join(top, "bench"))
from benchlib import (BenchError, NodePeer, PostgresServer, add_sms_account,
                      add_sms_account_on_server, cpu_seconds, free_port, kannel_core_group,
                      kannel_smsbox_groups, need, parse_cores, stop_on_signals, stop_process,
                      thread_cpu)

bin_dir = os.environ.get("SARVO_BIN_DIR") or os.path.join(top, "build-release", "bin")
runs = int(os.environ.get("MAIN_ROAD_RUNS", "3"))
windows = [int(w) for w in os.environ.get("MAIN_ROAD_WINDOWS", "0 10 100").split()]
client_counts = [int(c) for c in os.environ.get("MAIN_ROAD_CLIENTS", "16 64").split()]
backlog = int(os.environ.get("MAIN_ROAD_BACKLOG", "200000"))
sides = os.environ.get("MAIN_ROAD_SIDES", "gateway kannel").split()
stores = os.environ.get("MAIN_ROAD_STORES", "sqlite").split()
receipts = os.environ.get("MAIN_ROAD_RECEIPTS") == "1"
store_sync = os.environ.get("MAIN_ROAD_PG_SYNC", "off")
pinned = os.environ.get("MAIN_ROAD_PINNED") == "1"
side_cores_text = os.environ.get("MAIN_ROAD_SIDE_CORES", "0,1")
tool_cores_text = os.environ.get("MAIN_ROAD_TOOL_CORES", "2-7")
keep = os.environ.get("MAIN_ROAD_KEEP") == "1"
perf_file = os.environ.get("MAIN_ROAD_PERF")
simulator_script = os.path.join(top, "tests", "peers", "smsc-sim.js")
tollans = os.path.join(bin_dir, "tollans")
account, password = "bench", "BenchPass1"
text = "MainRoad0123456789ab"  # 20 characters, nothing to encode in a URL
saturated_share = 0.9
floor_override = os.environ.get("MAIN_ROAD_FLOOR")
# Time for one run's drain after the last acceptance: at a pessimistic 500 messages a second.
drain_limit_s = 60 + count / 500.0

stop_on_signals()


def floor_and_goal(window):
    """The ratio a row must reach and the one it aims at."""
    floor, goal = (1.5, 3.0) if pinned and window > 0 else (1.0, 1.5) if pinned else (1.0, 3.0)
    return (float(floor_override) if floor_override is not None else floor), goal


def on_side_cores(command):
    """The command of a side's process, run on the side's cores when pinned (taskset execs
    it, so the process id stays the program's; the rest of the benchmark keeps the tools'
    cores)."""
    return ["taskset", "-c", side_cores_text] + command if pinned else command

WRK_SCRIPT = r'''
-- Every request its own recipient (thread number and sequence); each thread stops once its
-- share was accepted and says so on stderr; done() prints the figures as one JSON line.
local counter = 0
function setup(thread)
  thread:set("id", counter)
  counter = counter + 1
end

function init(args)
  side, user, pass, text, extra = args[1], args[2], args[3], args[4], args[5]
  local total, threads = tonumber(args[6]), tonumber(args[7])
  quota = math.floor(total / threads)
  if id < total % threads then quota = quota + 1 end
  prefix = tonumber(args[8])
  sequence, accepted, refused = 0, 0, 0
end

function request()
  local number = string.format("4%02d%02d%07d", prefix, id, sequence)
  sequence = sequence + 1
  local path
  if side == "gateway" then
    path = "/?User=" .. user .. "&Password=" .. pass .. "&PhoneNumber=" .. number ..
           "&Text=" .. text .. extra
  else
    path = "/cgi-bin/sendsms?username=" .. user .. "&password=" .. pass .. "&to=" .. number ..
           "&text=" .. text .. extra
  end
  return wrk.format("GET", path)
end

function response(status, headers, body)
  if status >= 200 and status < 300 then accepted = accepted + 1 else refused = refused + 1 end
  if accepted == quota then
    io.stderr:write(string.format('{"thread": %d, "accepted": %d, "refused": %d}\n', id, accepted, refused))
    io.stderr:flush()
    wrk.thread:stop()
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests": %d, "status_errors": %d, "socket_errors": %d, "p50_us": %d, "p99_us": %d}\n',
    summary.requests, e.status, e.connect + e.read + e.write + e.timeout,
    latency:percentile(50), latency:percentile(99)))
end
'''


class Simulator(NodePeer):
    def __init__(self, folder):
        super().__init__(simulator_script,
                         ["--host", "127.0.0.1", "--port", "0", "--system-id", "gw",
                          "--password", "secret", "--fast"], folder, "listening")
        self.port = self.ready["port"]


def wait_for_http(url, processes, what, timeout_s=30):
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


def load(folder, side, url, clients, messages, prefix, extra=""):
    """wrk until `messages` were accepted; (figures, monotonic start, monotonic end, wrk's
    busy share)."""
    script = os.path.join(folder, "road.lua")
    with open(script, "w") as f:
        f.write(WRK_SCRIPT)
    threads = min(clients, 8)
    started = time.monotonic()
    wrk = subprocess.Popen(
        ["wrk", "-t", str(threads), "-c", str(clients), "-d", "3600s", "--timeout", "30s",
         "-s", script, url, "--", side, account, password, text, extra, str(messages),
         str(threads), str(prefix)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    finished = []
    reader = threading.Thread(target=lambda: [finished.append((time.monotonic(), line))
                                              for line in wrk.stderr], daemon=True)
    reader.start()
    wrk_cpu = 0.0
    limit = time.monotonic() + 60 + messages / 200.0
    while len(finished) < threads and wrk.poll() is None and time.monotonic() < limit:
        wrk_cpu = max(wrk_cpu, cpu_seconds(wrk.pid) or 0.0)
        time.sleep(0.05)
    ended = max((t for t, _ in finished), default=time.monotonic())
    if wrk.poll() is None:
        wrk.send_signal(signal.SIGINT)  # wrk sleeps out its duration unless interrupted
    output, _ = wrk.communicate(timeout=30)
    reader.join(5)
    if len(finished) < threads:
        raise BenchError(f"wrk: only {len(finished)} of {threads} threads got their share "
                         f"accepted: {output[-300:]}")
    figures = None
    for line in output.splitlines():
        if line.startswith("{"):
            import json
            figures = json.loads(line)
    if figures is None:
        raise BenchError(f"wrk printed no figures: {output[-300:]}")
    figures["accepted"] = messages
    wall = ended - started
    return figures, started, ended, (wrk_cpu / wall / threads) if wall > 0 else 0.0


def drain(simulator, accepted, processes, what):
    """Waits until the simulator saw every accepted recipient (or the drain limit); stats."""
    deadline = time.monotonic() + drain_limit_s
    stats = None
    last_change, last_seen = time.monotonic(), -1
    while time.monotonic() < deadline:
        for process in processes:
            if process.poll() is not None:
                raise BenchError(f"{what} ended early with status {process.returncode}")
        stats = simulator.stats()
        if stats is None:
            raise BenchError("the simulator stopped answering")
        if stats["recipients"] >= accepted:
            break
        if stats["recipients"] != last_seen:
            last_seen, last_change = stats["recipients"], time.monotonic()
        elif time.monotonic() - last_change > 30:
            break  # nothing moves any more: the rest is lost
        time.sleep(0.1)
    return stats


def measure(folder, side, url, clients, processes, simulator, prefix, extra="", store=None):
    """One measured load on a started side: the row's figures (store: the PostgreSQL server
    whose processor time is counted beside the side's)."""
    store_before = store.cpu_seconds() if store else 0.0
    cpu_before = sum(cpu_seconds(p.pid) or 0.0 for p in processes)
    threads_before = thread_cpu(processes)
    sim_before = cpu_seconds(simulator.process.pid) or 0.0
    wall_start = time.time()
    figures, started, ended, wrk_share = load(folder, side, url, clients, count, prefix, extra)
    stats = drain(simulator, count, processes, side)
    cpu = sum(cpu_seconds(p.pid) or 0.0 for p in processes) - cpu_before
    store_cpu = (store.cpu_seconds() - store_before) if store else None
    threads_after = thread_cpu(processes)
    sim_cpu = (cpu_seconds(simulator.process.pid) or 0.0) - sim_before
    first_ms = wall_start * 1000.0
    e2e_s = (stats["last_submit_ms"] - first_ms) / 1000.0 if stats["last_submit_ms"] else 0.0
    busiest = max((threads_after[k] - threads_before.get(k, 0.0) for k in threads_after),
                  default=0.0)
    submitted = stats["recipients"]
    return {
        "accept_rate": count / (ended - started),
        "e2e_rate": min(submitted, count) / e2e_s if e2e_s > 0 else 0.0,
        "p50_ms": figures["p50_us"] / 1000.0,
        "p99_ms": figures["p99_us"] / 1000.0,
        "lost": max(0, count - submitted),
        "duplicated": stats["duplicates"],
        "cpu_us": cpu / count * 1e6,
        "store_cpu_us": store_cpu / count * 1e6 if store_cpu is not None else None,
        "busiest": busiest / e2e_s if e2e_s > 0 else 0.0,
        "sim_share": sim_cpu / e2e_s if e2e_s > 0 else 0.0,
        "wrk_share": wrk_share,
        "refused": figures["status_errors"],
    }


# ---- the gateway -------------------------------------------------------------------------

store_server = None  # the PostgreSQL server of the "postgres" rows, started once


def gateway_run(folder, window, clients, with_backlog, store_kind):
    data = os.path.join(folder, "data")
    os.makedirs(os.path.join(data, "LOGS"))
    os.makedirs(os.path.join(data, "Q"))
    connection = ""
    if store_kind == "postgres":
        connection = store_server.new_database()
        add_sms_account_on_server(store_server, connection, account, password)
    else:
        add_sms_account(data, account, password)
    simulator = Simulator(folder)
    process = perf = None
    try:
        web_port = free_port()
        link = f"SMPP - 127.0.0.1:{simulator.port}"
        down = f"SMPP - 127.0.0.1:{free_port()}"
        extra = [line.strip() for line in os.environ.get("MAIN_ROAD_TOLLAN_LINES", "").split(";")]
        settings = (f"[TOLLAN]\r\nWebPort={web_port}\r\nDebug=No\r\nDebug2=No\r\nModem1={link}\r\n"
                    + "".join(f"{line}\r\n" for line in extra if line))
        if with_backlog:
            settings += f"Modem2={down}\r\n"
        settings += (f"[{link}]\r\nUserName=gw\r\nPassword=secret\r\nWindowSize={window}\r\n"
                     f"TransmitterCount=1\r\nReceiverCount=0\r\n")
        if with_backlog:
            settings += (f"[{down}]\r\nUserName=gw\r\nPassword=secret\r\n"
                         f"TransmitterCount=1\r\nReceiverCount=0\r\n")
        if connection:
            settings += f"[SQL]\r\nConnection={connection}\r\n"
        with open(os.path.join(data, "TOLLAN.INI"), "w", newline="") as f:
            f.write(settings)
        output = open(os.path.join(folder, "tollans.out"), "w")
        process = subprocess.Popen(on_side_cores([tollans]), stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, env=dict(os.environ, SARVO_DATA_DIR=data),
                                   cwd=folder)
        output.close()
        url = f"http://127.0.0.1:{web_port}"
        wait_for_http(url + "/", [process], "tollans")
        if simulator.wait_for("bind", 20) is None:
            raise BenchError("the gateway did not bind to the simulator")
        if with_backlog:
            # The same starting state as kannel's: the backlog accepted over HTTP for the
            # connection that is down before the clock starts.
            load(folder, "gateway", url, 16, backlog, 9,
                 "&SMSCRoute=" + urllib.parse.quote(down, safe=""))
        global perf_file
        if perf_file:
            perf = subprocess.Popen(["perf", "record", "-g", "-o", perf_file, "-p", str(process.pid)],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            perf_file = None  # the first run only
            time.sleep(0.5)
        row = measure(folder, "gateway", url, clients, [process], simulator, 1,
                      "&ReceiptRequested=Yes" if receipts else "",
                      store_server if connection else None)
        if perf is not None:
            perf.send_signal(signal.SIGINT)
            perf.wait(timeout=60)
        return row
    finally:
        stop_process(perf)
        stop_process(process)
        simulator.stop()


# ---- kannel ------------------------------------------------------------------------------

def kannel_run(folder, window, clients, with_backlog, store_kind=None):
    spool = os.path.join(folder, "spool")
    os.makedirs(spool)
    simulator = Simulator(folder)
    processes = []
    try:
        smsbox_port, sendsms_port = free_port(), free_port()
        conf = os.path.join(folder, "kannel.conf")
        down = ""
        if with_backlog:
            down = f"""
group = smsc
smsc = smpp
smsc-id = down
allowed-smsc-id = down
host = 127.0.0.1
port = {free_port()}
receive-port = 0
smsc-username = gw
smsc-password = secret
system-type = ""
"""
        with open(conf, "w") as f:
            f.write(kannel_core_group(folder, smsbox_port, spool) + f"""
group = smsc
smsc = smpp
smsc-id = sim
denied-smsc-id = down
host = 127.0.0.1
port = {simulator.port}
receive-port = 0
smsc-username = gw
smsc-password = secret
system-type = ""
max-pending-submits = {max(window, 1)}
enquire-link-interval = 58
{down}
group = sendsms-user
username = {account}
password = {password}
default-sender = 12345
max-messages = 1

""" + kannel_smsbox_groups(folder, smsbox_port,
                           f"sendsms-port = {sendsms_port}\nsendsms-interface = 127.0.0.1\n"))
        log = open(os.path.join(folder, "kannel.out"), "w")
        processes.append(subprocess.Popen(on_side_cores(["/usr/sbin/bearerbox", "-v", "4", conf]),
                                          stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, cwd=folder))
        if simulator.wait_for("bind", 20) is None:
            raise BenchError("bearerbox did not bind to the simulator")
        processes.append(subprocess.Popen(on_side_cores(["/usr/sbin/smsbox", "-v", "4", conf]),
                                          stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, cwd=folder))
        log.close()
        url = f"http://127.0.0.1:{sendsms_port}"
        wait_for_http(url + "/cgi-bin/sendsms", processes, "kannel")
        if with_backlog:
            # The same starting state as the gateway's: the backlog stored before the clock.
            load(folder, "kannel", url, 16, backlog, 9, "&smsc=down")
        # A receipt asked of the SMS centre, kept by bearerbox against its URL (never
        # called: the fast simulator sends no receipts), as the gateway records its ids.
        extra = ("&dlr-mask=3&dlr-url=" + urllib.parse.quote("http://127.0.0.1:9/%d", safe="")
                 if receipts else "")
        return measure(folder, "kannel", url, clients, processes, simulator, 1, extra)
    finally:
        for process in reversed(processes):
            stop_process(process)
        simulator.stop()


# ---- the rows ----------------------------------------------------------------------------

def side_names():
    """The rows of each table in the order their runs take turns: a gateway row per store
    kind (labelled by it when there is more than the default), then kannel."""
    names = []
    for name in sides:
        if name == "gateway":
            for kind in stores:
                names.append((f"gateway {kind}" if stores != ["sqlite"] else "gateway", kind))
        else:
            names.append((name, None))
    return names


def one_run(name, kind, window, clients, with_backlog, label):
    """One run of one side in its own work folder: its figures, or None when it failed."""
    run = kannel_run if name == "kannel" else gateway_run
    folder = tempfile.mkdtemp(prefix=f"main-road-{name.replace(' ', '-')}-")
    try:
        result = run(folder, window, clients, with_backlog, kind)
    except BenchError as error:
        print(f"{label}: {name:<7} FAILED: {error} (work folder kept: {folder})", flush=True)
        return None
    except BaseException:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
        raise
    if not keep:
        shutil.rmtree(folder, ignore_errors=True)
    return result


def side_summary(name, results, label):
    """Prints a side's row (medians of its runs); the figures the ratio needs."""
    def median(key):
        return statistics.median(r[key] for r in results)

    notes = []
    if max(r["sim_share"] for r in results) >= saturated_share:
        notes.append("SATURATED (simulator)")
    if max(r["wrk_share"] for r in results) >= saturated_share:
        notes.append("SATURATED (load generator)")
    lost = sum(r["lost"] for r in results)
    duplicated = sum(r["duplicated"] for r in results)
    refused = sum(r["refused"] for r in results)
    runs_text = " ".join(f"{r['e2e_rate']:,.0f}" for r in results)
    store_text = ""
    if results[0]["store_cpu_us"] is not None:
        store_text = f", store server {median('store_cpu_us'):.0f} us CPU/msg"
    print(f"{label}: {name:<7} accept {median('accept_rate'):,.0f}/s, "
          f"end to end {median('e2e_rate'):,.0f} msg/s (runs {runs_text}), "
          f"p50 {median('p50_ms'):.2f} ms, p99 {median('p99_ms'):.2f} ms, "
          f"lost {lost}, duplicated {duplicated}, refused {refused}, "
          f"{median('cpu_us'):.0f} us CPU/msg{store_text}, busiest thread {median('busiest'):.0%}, "
          f"simulator {max(r['sim_share'] for r in results):.0%}, "
          f"wrk {max(r['wrk_share'] for r in results):.0%}"
          + ("".join(", " + n for n in notes)), flush=True)
    return {"rate": median("e2e_rate"), "cpu_us": median("cpu_us"), "lost": lost,
            "duplicated": duplicated, "saturated": bool(notes)}


def table(window, clients, with_backlog, label):
    """The runs of every side taking turns, each side's row, and each gateway row's ratio to
    kannel; True when the table fails."""
    names = side_names()
    results = {name: [] for name, _ in names}
    broken = set()
    for _ in range(runs):
        for name, kind in names:
            if name in broken:
                continue
            result = one_run(name, kind, window, clients, with_backlog, label)
            if result is None:
                broken.add(name)
            else:
                results[name].append(result)
    rows = {name: (None if name in broken else side_summary(name, results[name], label))
            for name, _ in names}
    failed = False
    kannel = rows.get("kannel")
    floor, goal = floor_and_goal(window)
    for name, kind in names:
        if name == "kannel":
            continue
        gateway = rows[name]
        if gateway is None or gateway["lost"] or gateway["duplicated"]:
            failed = True
        if gateway and kannel and kannel["rate"] > 0:
            ratio = gateway["rate"] / kannel["rate"]
            cpu_ratio = gateway["cpu_us"] / kannel["cpu_us"] if kannel["cpu_us"] > 0 else 0.0
            # The store server's rows are shown beside SQLite's, not judged: no floor
            # was set for them.
            judged = kind != "postgres"
            verdict = ("ok" if ratio >= floor else "BELOW FLOOR") if judged else "not judged"
            print(f"{label}: ratio {ratio:.2f} ({name} / kannel, end to end), floor "
                  f"{floor:.1f}, {verdict}; goal {goal:.1f} "
                  f"{'met' if ratio >= goal else 'missed'}; CPU per message "
                  f"{cpu_ratio:.2f} of kannel's", flush=True)
            failed |= judged and ratio < floor
        elif "kannel" in sides:
            failed = True
    return failed


try:
    need(tollans, "tollans (build it, or set SARVO_BIN_DIR)")
    need(simulator_script, "the simulator")
    if "kannel" in sides:
        for program in ("/usr/sbin/bearerbox", "/usr/sbin/smsbox"):
            need(program, "kannel (run scripts/setup)")
    for program in ("wrk", "node") + (("psql",) if "postgres" in stores else ()):
        if shutil.which(program) is None:
            raise BenchError(f"{program} missing (run scripts/setup)")
    if store_sync not in ("on", "off"):
        raise BenchError(f"MAIN_ROAD_PG_SYNC: \"on\" or \"off\", not {store_sync!r}")
    if any(kind not in ("sqlite", "postgres") for kind in stores) or not stores:
        raise BenchError(f"MAIN_ROAD_STORES: \"sqlite\", \"postgres\" or both, not {stores}")
    if pinned:
        side_cores, tool_cores = parse_cores(side_cores_text), parse_cores(tool_cores_text)
        if side_cores & tool_cores:
            raise BenchError(f"the sides' cores ({side_cores_text}) and the tools' cores "
                             f"({tool_cores_text}) overlap")
        # This script, wrk, the simulators and the store server inherit the tools' cores.
        os.sched_setaffinity(0, tool_cores)
except BenchError as error:
    print(f"main-road {count}: {error}", file=sys.stderr)
    sys.exit(2)

failed = False
try:
    if "gateway" in sides and "postgres" in stores:
        try:
            store_server = PostgresServer(store_sync)
        except BenchError as error:
            print(f"main-road {count}: {error}", file=sys.stderr)
            sys.exit(2)
    if pinned:
        tools = "the simulator, wrk" + (" and the store server" if store_server else "")
        print(f"main-road {count}: pinned, both sides on cores {side_cores_text}, {tools} on "
              f"{tool_cores_text}", flush=True)
    for with_backlog in [True]:
        for window in windows:
            for clients in client_counts:
                label = (f"main-road {count} window {window} clients {clients}"
                         + (f" backlog {backlog}" if with_backlog else ""))
                failed |= table(window, clients, with_backlog, label)
except KeyboardInterrupt as stop:
    print(f"main-road {count}: interrupted ({stop})", file=sys.stderr)
    sys.exit(130)
finally:
    if store_server is not None:
        store_server.stop()
sys.exit(1 if failed else 0)
PY
