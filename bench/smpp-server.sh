#!/usr/bin/env bash
# The SMPP server benchmark: MODE (intake or delivery) and COUNT messages through the gateway's
# SMPP server for client applications, with an npm "smpp" client (tests/peers/smpp-client.js)
# as the application, beside Debian's kannel on the same machine, all on free loopback ports
# with debug logging off. Prints one row per figure with the median of three runs.
#
#   intake    the gateway: one client bound as transmitter with 100 submissions outstanding
#             sends COUNT messages to "SMPPPort"; rate from its first submit_sm to its last
#             submit_sm_resp, with p50 and p99 submit_sm_resp latency; every accepted message
#             must be a published queue file (counted). kannel: bearerbox (spool store, an smpp
#             smsc group towards tests/peers/smsc-sim.js, max-pending-submits 100) fed COUNT
#             messages by mtbatch; rate at the simulator, first to last submit_sm. Then the
#             ratio gateway / kannel, and a further row: the same COUNT messages sent by kannel
#             (mtbatch into bearerbox, max-pending-submits 100) into the gateway's SMPP server.
#   delivery  COUNT mailbox files delivered to a client bound as receiver, with
#             "SMPPServerAsyncWindowSize" 0 and 100: messages per second each.
#
# Goals (printed, not judged): 1,500 submit_sm/s sustained with p99 under 50 ms; delivery
# 800/s with window 0 and 1,500/s with window 100. Exits non-zero when the intake ratio is
# below 1.0, when a queue file is missing, or when a side could not complete its runs.
#
# Environment: SARVO_BIN_DIR (folder of tollans and libpondrel.so; default
# build-release/bin), SMPP_BENCH_RUNS (runs per side, default 3), SMPP_BENCH_KEEP=1 keeps the
# work folders.
#
# Subtle: the client and the simulator are single Node.js processes; when one was busy for
# most of a measured run (90% of one processor) the figure is its limit, not the side's: the
# row then says "CLIENT SATURATED" (or "SIMULATOR SATURATED"). Everything started here is
# stopped by its own process id, never by name, and the packaged kannel service is never
# touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ] || { [ "$1" != intake ] && [ "$1" != delivery ]; } ||
   ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 intake|delivery COUNT" >&2
  exit 2
fi
export SMPP_BENCH_TOP="$top"
exec python3 - "$1" "$2" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

mode, count = sys.argv[1], int(sys.argv[2])
top = os.environ["SMPP_BENCH_TOP"]
sys.path.insert(0, os.path.join(top, "bench"))
from benchlib import (BenchError, NodePeer, add_sms_account, cpu_seconds, free_port,
                      kannel_core_group, kannel_smsbox_groups, need, stop_on_signals,
                      stop_process)

bin_dir = os.path.abspath(os.environ.get("SARVO_BIN_DIR") or
                          os.path.join(top, "build-release", "bin"))
runs = int(os.environ.get("SMPP_BENCH_RUNS", "3"))
keep = os.environ.get("SMPP_BENCH_KEEP") == "1"
peers = os.path.join(top, "tests", "peers")
client_script = os.path.join(peers, "smpp-client.js")
simulator_script = os.path.join(peers, "smsc-sim.js")
tollans = os.path.join(bin_dir, "tollans")
account, password = "bench", "benchpw"
window = 100
# Time for one run: start-up plus COUNT messages at a pessimistic 100 per second.
run_limit_s = 60 + count / 100.0
saturated_share = 0.9

stop_on_signals()


def count_files(folder, suffix=".REQ"):
    total = 0
    for _, _, names in os.walk(folder):
        total += sum(1 for n in names if n.upper().endswith(suffix))
    return total


def wait_until(condition, what, process=None, timeout_s=None):
    deadline = time.monotonic() + (timeout_s or run_limit_s)
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise BenchError(f"{what}: the process ended early with status {process.returncode}")
        if condition():
            return
        time.sleep(0.1)
    raise BenchError(f"{what} did not happen in {timeout_s or run_limit_s:.0f} s")


def port_accepts(port):
    import socket
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def write_calls(pid):
    """Write calls made by the process so far (/proc/PID/io syscw), or None."""
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith("syscw:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


class BusyMeter:
    """The processor share of one process between two looks."""

    def __init__(self, pid):
        self.pid = pid
        self.start = (time.monotonic(), cpu_seconds(pid))

    def share(self):
        now, cpu = time.monotonic(), cpu_seconds(self.pid)
        if cpu is None or self.start[1] is None or now <= self.start[0]:
            return 0.0
        return (cpu - self.start[1]) / (now - self.start[0])


# ---- the gateway -------------------------------------------------------------------------

class Gateway:
    """tollans on a fresh data folder with the bench account and its SMPP port."""

    def __init__(self, folder, extra_settings=""):
        self.data = os.path.join(folder, "data")
        os.makedirs(os.path.join(self.data, "LOGS"))
        add_sms_account(self.data, account, password, smpp_login=True)
        self.port = free_port()
        with open(os.path.join(self.data, "TOLLAN.INI"), "w", newline="") as f:
            f.write(f"[TOLLAN]\r\nWebPort={free_port()}\r\nDebug=No\r\nDebug2=No\r\n"
                    f"SMPPPort={self.port}\r\nSMPPServerEnquireLink=0\r\n{extra_settings}")
        self.folder = folder
        self.process = None

    def mailbox(self):
        return os.path.join(self.data, "USERS", account, "Q")

    def start(self):
        output = open(os.path.join(self.folder, "tollans.out"), "w")
        self.process = subprocess.Popen([tollans], stdin=subprocess.DEVNULL, stdout=output,
                                        stderr=subprocess.STDOUT,
                                        env=dict(os.environ, SARVO_DATA_DIR=self.data),
                                        cwd=self.folder)
        output.close()
        wait_until(lambda: port_accepts(self.port), "the SMPP server listening", self.process, 30)

    def stop(self):
        stop_process(self.process)


def bound_client(folder, port, bind_type):
    client = NodePeer(client_script, ["--host", "127.0.0.1", "--port", str(port), "--quiet"],
                      folder, "ready")
    start = client.event_count()
    client.send({"cmd": "bind", "session": 1, "type": bind_type, "system_id": account,
                 "password": password})
    bind = client.wait_for("bind_resp", 15, start)
    if bind is None or bind["status"] != 0:
        client.stop()
        raise BenchError(f"the client could not bind: {bind}")
    return client


def gateway_intake(folder):
    gateway = Gateway(folder)
    client = None
    try:
        gateway.start()
        client = bound_client(folder, gateway.port, "transmitter")
        writes_before = write_calls(gateway.process.pid)
        meter = BusyMeter(client.process.pid)
        start = client.event_count()
        client.send({"cmd": "submit", "session": 1, "count": count, "window": window,
                     "source_addr": "4790000001", "destination_addr": "4790000002",
                     "text": "Benchmark message", "numbered": False})
        done = client.wait_for("submit_done", run_limit_s, start)
        busy = meter.share()
        if done is None:
            raise BenchError("the client's submissions did not finish: " + client.error_text())
        if done["ok"] != count:
            raise BenchError(f"{count - done['ok']} of {count} submissions refused")
        writes = write_calls(gateway.process.pid)
        files = count_files(gateway.data)
        if files != count:
            raise BenchError(f"{files} queue files for {count} accepted messages")
        seconds = (done["last_resp_ms"] - done["first_submit_ms"]) / 1000.0
        ops = None if writes is None or writes_before is None else (writes - writes_before) / count
        return {"rate": count / seconds, "p50": done["p50_ms"], "p99": done["p99_ms"],
                "busy": busy, "writes": ops}
    finally:
        if client is not None:
            client.stop()
        gateway.stop()


def gateway_delivery(folder, window_size):
    gateway = Gateway(folder, f"SMPPServerAsyncWindowSize={window_size}\r\n")
    client = None
    try:
        os.makedirs(gateway.mailbox())
        for n in range(count):
            with open(os.path.join(gateway.mailbox(), f"D{n:07d}.REQ"), "w", newline="") as f:
                f.write(f"[SMS]\r\nPhoneNumber=4790000002\r\nSender=12345\r\n"
                        f"Data=Benchmark message {n}\r\n")
        gateway.start()
        client = bound_client(folder, gateway.port, "receiver")
        meter = BusyMeter(client.process.pid)
        stats = {}

        def all_answered():
            nonlocal stats
            stats = client.stats() or {}
            return stats.get("delivers_answered", 0) >= count

        wait_until(all_answered, f"{count} deliveries", gateway.process)
        busy = meter.share()
        seconds = (stats["last_deliver_ms"] - stats["first_deliver_ms"]) / 1000.0
        wait_until(lambda: count_files(gateway.mailbox()) == 0, "the mailbox emptied",
                   gateway.process, 30)
        return {"rate": count / seconds if seconds > 0 else float("inf"), "busy": busy}
    finally:
        if client is not None:
            client.stop()
        gateway.stop()


# ---- kannel ------------------------------------------------------------------------------

def kannel_config(folder, smsbox_port, spool, smsc_port, username, secret):
    conf = os.path.join(folder, "kannel.conf")
    with open(conf, "w") as f:
        f.write(kannel_core_group(folder, smsbox_port, spool) + f"""
group = smsc
smsc = smpp
smsc-id = bench
host = 127.0.0.1
port = {smsc_port}
receive-port = 0
smsc-username = {username}
smsc-password = {secret}
system-type = ""
max-pending-submits = {window}
enquire-link-interval = 58

""" + kannel_smsbox_groups(folder, smsbox_port))
    return conf


def run_mtbatch(folder, smsbox_port, log):
    content = os.path.join(folder, "content.txt")
    receivers = os.path.join(folder, "receivers.txt")
    with open(content, "w") as f:
        f.write("Benchmark message\n")
    with open(receivers, "w") as f:
        f.writelines(f"1555{n:07d}\n" for n in range(count))
    return subprocess.Popen(
        ["/usr/bin/mtbatch", "-v", "2", "-b", "127.0.0.1", "-p", str(smsbox_port), "-f", "12345",
         "-r", "bench", content, receivers],
        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, cwd=folder)


def start_bearerbox(folder, conf, log):
    return subprocess.Popen(["/usr/sbin/bearerbox", "-v", "4", conf], stdin=subprocess.DEVNULL,
                            stdout=log, stderr=subprocess.STDOUT, cwd=folder)


def kannel_mt(folder):
    """kannel's own MT rate towards the simulator, measured there."""
    spool = os.path.join(folder, "spool")
    os.makedirs(spool)
    simulator = NodePeer(simulator_script,
                         ["--host", "127.0.0.1", "--port", "0", "--system-id", "gw",
                          "--password", "secret", "--quiet"], folder, "listening")
    processes = []
    try:
        smsbox_port = free_port()
        conf = kannel_config(folder, smsbox_port, spool, simulator.ready["port"], "gw", "secret")
        log = open(os.path.join(folder, "kannel.out"), "w")
        bearerbox = start_bearerbox(folder, conf, log)
        processes.append(bearerbox)
        if simulator.wait_for("bind", 20) is None:
            raise BenchError("bearerbox did not bind: see " + folder)
        writes_before = write_calls(bearerbox.pid)
        meter = BusyMeter(simulator.process.pid)
        processes.append(run_mtbatch(folder, smsbox_port, log))
        log.close()
        stats = {}

        def all_submitted():
            nonlocal stats
            stats = simulator.stats() or {}
            return stats.get("submits_ok", 0) >= count

        wait_until(all_submitted, f"kannel's {count} submissions", bearerbox)
        busy = meter.share()
        writes = write_calls(bearerbox.pid)
        seconds = (stats["last_submit_ms"] - stats["first_submit_ms"]) / 1000.0
        ops = None if writes is None or writes_before is None else (writes - writes_before) / count
        return {"rate": stats["submits"] / seconds if seconds > 0 else float("inf"),
                "busy": busy, "writes": ops}
    finally:
        for process in reversed(processes):
            stop_process(process)
        simulator.stop()


def kannel_into_gateway(folder):
    """The same COUNT messages sent by kannel into the gateway's SMPP server; rate from the
    first to the last queue file written."""
    spool = os.path.join(folder, "spool")
    os.makedirs(spool)
    gateway = Gateway(folder)
    processes = []
    try:
        gateway.start()
        smsbox_port = free_port()
        conf = kannel_config(folder, smsbox_port, spool, gateway.port, account, password)
        log = open(os.path.join(folder, "kannel.out"), "w")
        processes.append(start_bearerbox(folder, conf, log))
        wait_until(lambda: port_accepts(smsbox_port), "bearerbox listening", processes[0], 30)
        processes.append(run_mtbatch(folder, smsbox_port, log))
        log.close()
        wait_until(lambda: count_files(gateway.data) >= count, f"{count} queue files",
                   processes[0])
        times = []
        for root, _, names in os.walk(gateway.data):
            times += [os.stat(os.path.join(root, n)).st_mtime for n in names
                      if n.upper().endswith(".REQ")]
        seconds = max(times) - min(times)
        return {"rate": (count - 1) / seconds if seconds > 0 else float("inf")}
    finally:
        for process in reversed(processes):
            stop_process(process)
        gateway.stop()


# ---- the runs ----------------------------------------------------------------------------

def measured(name, run):
    """Runs of one side; their results, or None after printing why a run failed."""
    results = []
    for _ in range(runs):
        folder = tempfile.mkdtemp(prefix=f"smpp-server-bench-{mode}-")
        try:
            results.append(run(folder))
        except BenchError as error:
            print(f"smpp-server {mode} {count}: {name} FAILED: {error} (work folder kept: {folder})",
                  flush=True)
            return None
        except BaseException:
            if not keep:
                shutil.rmtree(folder, ignore_errors=True)
            raise
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
    return results


def median(results, key):
    values = [r[key] for r in results if r.get(key) is not None]
    return statistics.median(values) if values else None


def rate_text(results):
    rates = " ".join(f"{r['rate']:,.0f}" for r in results)
    return f"{median(results, 'rate'):,.0f} msg/s (median of {len(results)}: {rates})"


def saturation(results, who):
    busy = [r.get("busy", 0.0) for r in results]
    note = f", {who.lower()} busy up to {max(busy):.0%}"
    saturated = sum(1 for share in busy if share >= saturated_share)
    if saturated:
        note += f", {who} SATURATED in {saturated} of {len(results)} runs: the figure is its limit"
    return note


def writes_text(results):
    writes = median(results, "writes")
    return "n/a" if writes is None else f"{writes:.1f} write calls"


try:
    need(client_script, "the SMPP client peer")
    need(os.path.join(peers, "node_modules", "smpp"), "node_modules (run scripts/setup)")
    need(tollans, "tollans (build it, or set SARVO_BIN_DIR)")
    for program in ("/usr/sbin/bearerbox", "/usr/bin/mtbatch"):
        need(program, "kannel (run scripts/setup)")
    if shutil.which("node") is None:
        raise BenchError("node missing (run scripts/setup)")
except BenchError as error:
    print(f"smpp-server {mode} {count}: {error}", file=sys.stderr)
    sys.exit(2)

failed = False
try:
    label = f"smpp-server {mode} {count}:"
    if mode == "intake":
        gateway = measured("gateway", gateway_intake)
        if gateway is not None:
            print(f"{label} gateway {rate_text(gateway)}, submit_sm_resp p50 "
                  f"{median(gateway, 'p50'):.1f} ms p99 {median(gateway, 'p99'):.1f} ms"
                  f"{saturation(gateway, 'CLIENT')}; per message: one queue file created and "
                  f"written, {writes_text(gateway)}; durability: a published queue file per "
                  f"message before its submit_sm_resp (goal 1,500 msg/s, p99 under 50 ms)",
                  flush=True)
        kannel = measured("kannel", kannel_mt)
        if kannel is not None:
            print(f"{label} kannel  {rate_text(kannel)}{saturation(kannel, 'SIMULATOR')}; per "
                  f"message: {writes_text(kannel)}; durability: spool store, one file per "
                  f"message until done", flush=True)
        if gateway is None or kannel is None:
            failed = True
        else:
            ratio = median(gateway, "rate") / median(kannel, "rate")
            print(f"{label} ratio {ratio:.2f} (gateway / kannel), floor 1.0", flush=True)
            failed = ratio < 1.0
        into = measured("kannel into gateway", kannel_into_gateway)
        if into is None:
            failed = True
        else:
            print(f"{label} kannel into gateway {rate_text(into)} (mtbatch into bearerbox, "
                  f"max-pending-submits {window}, to the gateway's SMPP server)", flush=True)
    else:
        for size, goal in ((0, "800"), (100, "1,500")):
            rows = measured(f"window {size}", lambda folder: gateway_delivery(folder, size))
            if rows is None:
                failed = True
                continue
            print(f"{label} window {size:<3} {rate_text(rows)}{saturation(rows, 'CLIENT')} "
                  f"(goal {goal} msg/s)", flush=True)
except KeyboardInterrupt as stop:
    print(f"smpp-server {mode} {count}: interrupted ({stop})", file=sys.stderr)
    sys.exit(130)
sys.exit(1 if failed else 0)
PY
