#!/usr/bin/env bash
# The SMPP link benchmark: MODE (sync, window or mo) and COUNT messages through the gateway and
# through Debian's kannel, each against its own run of the SMS centre simulator
# (tests/peers/smsc-sim.js), on free loopback ports. Prints one row per side with the median
# messages per second of three runs (measured at the simulator), the durability of each
# side, and their ratio. Exits non-zero when a side could not complete its runs.
#
#   sync  COUNT queue files for one SMPP connection with "WindowSize" 0, written before the
#         gateway starts; kannel: bearerbox (spool store, max-pending-submits 1) fed COUNT
#         messages by mtbatch before the simulator listens, so both sides start from the same
#         state: every message stored, none sent. Rate: simulator's first to last submit_sm.
#   window  as sync, once for each "WindowSize" 10, 100 and 1000 (debug logging off), against
#         kannel with max-pending-submits equal to the window; one pair of rows and one ratio
#         line per window size ("smpp-link window W COUNT: ...").
#   mo    the simulator sends COUNT deliver_sm, at most 10 outstanding, to a bound receiver;
#         rate: answered deliver_sm per second (the gateway answers once the inbound file is
#         stored; kannel with its spool store and an smsbox whose catch-all sends no reply).
#
# Environment: SARVO_BIN_DIR (the folder of tollans and libpondrel.so; default
# build-release/bin), SMPP_BENCH_RUNS (runs per side, default 3), SMPP_BENCH_KEEP=1 keeps
# the work folder for a look afterwards.
#
# Subtle: the simulator is a single Node.js process; when it was busy for most of a measured
# interval (90% of one processor) the figure is its limit, not the side's: each row gives the
# simulator's busy share and says "SIMULATOR SATURATED" then. Everything started here is stopped by its own process id, never by name, and
# the packaged kannel service is never touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ] || { [ "$1" != sync ] && [ "$1" != window ] && [ "$1" != mo ]; } ||
   ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 sync|window|mo COUNT" >&2
  exit 2
fi
export SMPP_BENCH_TOP="$top"
exec python3 - "$1" "$2" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

mode, count = sys.argv[1], int(sys.argv[2])
top = os.environ["SMPP_BENCH_TOP"]
sys.path.insert(0, os.path.join(top, "bench"))
from benchlib import (BenchError, NodePeer, cpu_seconds, free_port, kannel_core_group,
                      kannel_smsbox_groups, need, stop_on_signals, stop_process,
                      wait_listening)

bin_dir = os.environ.get("SARVO_BIN_DIR") or os.path.join(top, "build-release", "bin")
runs = int(os.environ.get("SMPP_BENCH_RUNS", "3"))
keep = os.environ.get("SMPP_BENCH_KEEP") == "1"
simulator_script = os.path.join(top, "tests", "peers", "smsc-sim.js")
tollans = os.path.join(bin_dir, "tollans")
# Time for one run: start-up plus COUNT messages at a pessimistic 100 per second.
run_limit_s = 60 + count / 100.0
saturated_share = 0.9  # simulator busy for this share of the interval: its own limit
window_sizes = (10, 100, 1000)
window = 0  # the "WindowSize" and max-pending-submits of the current runs (0: sync, mo)
label_mode = mode  # "window W" in window mode


stop_on_signals()


class Simulator(NodePeer):
    """The SMS centre simulator with its event lines read by a thread."""

    def __init__(self, folder, extra, port=0):
        super().__init__(simulator_script,
                         ["--host", "127.0.0.1", "--port", str(port), "--system-id", "gw",
                          "--password", "secret", "--quiet"] + extra,
                         folder, "listening")
        self.port = self.ready["port"]


class BusyMeter:
    """Samples the simulator's processor time while the messages flow."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []  # (wall seconds, cpu seconds, messages so far)

    def sample(self, messages):
        cpu = cpu_seconds(self.pid)
        if cpu is not None:
            self.samples.append((time.monotonic(), cpu, messages))

    def busy_share(self):
        """The simulator's processor share from the last sample before the first message to
        the first sample with all of them."""
        moving = [i for i, s in enumerate(self.samples) if s[2] > 0]
        if not moving:
            return 0.0
        first = max(moving[0] - 1, 0)
        last = next((i for i, s in enumerate(self.samples) if s[2] >= count), len(self.samples) - 1)
        wall = self.samples[last][0] - self.samples[first][0]
        if wall <= 0:
            return 0.0
        return (self.samples[last][1] - self.samples[first][1]) / wall


def count_files(folder, suffixes=None):
    total = 0
    for _, _, names in os.walk(folder):
        total += sum(1 for n in names if suffixes is None or n.upper().endswith(suffixes))
    return total


def wait_until_done(simulator, meter, process, what):
    """Polls the simulator until COUNT messages went through; (rate, simulator busy share)."""
    deadline = time.monotonic() + run_limit_s
    done_event = None
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise BenchError(f"{what} ended early with status {process.returncode}")
        if mode == "mo":
            done_event = simulator.wait_for("mo_done", 0.2)
            stats = simulator.stats()
            if stats is None:
                raise BenchError("the simulator stopped answering")
            meter.sample(stats["delivers_answered"])
            if done_event is not None:
                break
        else:
            stats = simulator.stats()
            if stats is None:
                raise BenchError("the simulator stopped answering")
            meter.sample(stats["submits_ok"])
            if stats["submits_ok"] >= count:
                break
            time.sleep(0.2)
    else:
        stats = simulator.stats() or {}
        raise BenchError(f"{what} did not finish in {run_limit_s:.0f} s "
                         f"(submits_ok {stats.get('submits_ok')}, "
                         f"delivers_answered {stats.get('delivers_answered')})")
    if mode == "mo":
        if done_event["ok"] < count:
            raise BenchError(f"{what} refused {count - done_event['ok']} of {count} deliver_sm")
        seconds = (done_event["last_deliver_resp_ms"] - done_event["first_deliver_ms"]) / 1000.0
        messages = done_event["answered"]
    else:
        seconds = (stats["last_submit_ms"] - stats["first_submit_ms"]) / 1000.0
        messages = stats["submits"]
    rate = messages / seconds if seconds > 0 else float("inf")
    return rate, meter.busy_share()


# ---- the gateway -------------------------------------------------------------------------

def gateway_run(folder):
    data = os.path.join(folder, "data")
    os.makedirs(os.path.join(data, "Q"))
    os.makedirs(os.path.join(data, "LOGS"))
    simulator = Simulator(folder, ["--mo-burst", str(count), "--mo-window", "10"] if mode == "mo" else [])
    process = None
    try:
        link = f"SMPP - 127.0.0.1:{simulator.port}"
        # sync and window: a transmitter only; mo: a receiver only.
        roles = "TransmitterCount=1\r\nReceiverCount=0\r\n" if mode != "mo" else \
                "TransmitterCount=0\r\nReceiverCount=1\r\n"
        with open(os.path.join(data, "TOLLAN.INI"), "w", newline="") as f:
            f.write(f"[TOLLAN]\r\nWebPort={free_port()}\r\nDebug=No\r\nDebug2=No\r\n"
                    f"Modem1={link}\r\n"
                    f"[{link}]\r\nUserName=gw\r\nPassword=secret\r\nWindowSize={window}\r\n{roles}")
        if mode != "mo":
            queue = os.path.join(data, "Q")
            for n in range(count):
                with open(os.path.join(queue, f"B{n:07d}.REQ"), "w", newline="") as f:
                    f.write(f"[SMS]\r\nPhoneNumber=1555{n:07d}\r\nSender=12345\r\n"
                            f"Data=Benchmark message {n}\r\n")
        meter = BusyMeter(simulator.process.pid)
        meter.sample(0)
        output = open(os.path.join(folder, "tollans.out"), "w")
        env = dict(os.environ, SARVO_DATA_DIR=data)
        process = subprocess.Popen([tollans], stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, env=env, cwd=folder)
        output.close()
        rate, busy = wait_until_done(simulator, meter, process, "tollans")
        stop_process(process)
        if mode != "mo":
            left = count_files(os.path.join(data, "Q"), (".REQ",))
            durability = f"queue files, one per message until answered ({left} left)"
        else:
            stored = count_files(os.path.join(data, "SMS-IN"))
            durability = f"inbound files, stored before deliver_sm_resp ({stored} on disk)"
        return rate, busy, durability
    finally:
        stop_process(process)
        simulator.stop()


# ---- kannel ------------------------------------------------------------------------------

def wait_for_spool(spool, feeder, what):
    """Waits until the feeder ended and the spool holds COUNT messages."""
    deadline = time.monotonic() + run_limit_s
    while time.monotonic() < deadline:
        if feeder.poll() is not None and count_files(spool) >= count:
            return
        if feeder.poll() not in (None, 0):
            raise BenchError(f"{what} ended with status {feeder.returncode}")
        time.sleep(0.2)
    raise BenchError(f"{what}: {count_files(spool)} of {count} messages stored in {run_limit_s:.0f} s")


def kannel_run(folder):
    spool = os.path.join(folder, "spool")
    os.makedirs(spool)
    mo = mode == "mo"
    # sync and window: the messages are stored before the simulator listens on its port, like
    # the gateway's queue files written before it starts.
    simulator = Simulator(folder, ["--mo-burst", str(count), "--mo-window", "10"]) if mo else None
    simulator_port = simulator.port if mo else free_port()
    processes = []
    try:
        smsbox_port = free_port()
        # sync and window: a transmitter only; mo: a receiver only (port 0: no transmitter).
        ports = f"port = {simulator_port}\nreceive-port = 0\n" if not mo else \
                f"port = 0\nreceive-port = {simulator_port}\n"
        conf = os.path.join(folder, "kannel.conf")
        with open(conf, "w") as f:
            f.write(kannel_core_group(folder, smsbox_port, spool) + f"""
group = smsc
smsc = smpp
smsc-id = sim
host = 127.0.0.1
{ports}smsc-username = gw
smsc-password = secret
system-type = ""
max-pending-submits = {max(window, 1)}
enquire-link-interval = 58
reconnect-delay = 1

""" + kannel_smsbox_groups(folder, smsbox_port))
        log = open(os.path.join(folder, "kannel.out"), "w")
        bearerbox = subprocess.Popen(["/usr/sbin/bearerbox", "-v", "4", conf], stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=subprocess.STDOUT, cwd=folder)
        processes.append(bearerbox)
        if not mo:
            content = os.path.join(folder, "content.txt")
            receivers = os.path.join(folder, "receivers.txt")
            with open(content, "w") as f:
                f.write("Benchmark message\n")
            with open(receivers, "w") as f:
                f.writelines(f"1555{n:07d}\n" for n in range(count))
            wait_listening(smsbox_port, bearerbox, "bearerbox's smsbox port")
            feeder = subprocess.Popen(
                ["/usr/bin/mtbatch", "-v", "2", "-b", "127.0.0.1", "-p", str(smsbox_port), "-f", "12345",
                 "-r", "sim", content, receivers],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, cwd=folder)
            processes.append(feeder)
            wait_for_spool(spool, feeder, "mtbatch")
            simulator = Simulator(folder, [], simulator_port)
        meter = BusyMeter(simulator.process.pid)
        meter.sample(0)
        if simulator.wait_for("bind", 30) is None:
            raise BenchError("bearerbox did not bind: see " + folder)
        if mo:
            processes.append(subprocess.Popen(["/usr/sbin/smsbox", "-v", "4", conf], stdin=subprocess.DEVNULL,
                                              stdout=log, stderr=subprocess.STDOUT, cwd=folder))
        log.close()
        rate, busy = wait_until_done(simulator, meter, bearerbox, "bearerbox")
        for process in reversed(processes):
            stop_process(process)
        left = count_files(spool)
        durability = f"spool store, one file per message until done ({left} left)"
        return rate, busy, durability
    finally:
        for process in reversed(processes):
            stop_process(process)
        if simulator is not None:
            simulator.stop()


# ---- the runs ----------------------------------------------------------------------------

def side(name, run):
    rates, busy_shares, durability, failure = [], [], "", None
    for _ in range(runs):
        folder = tempfile.mkdtemp(prefix=f"smpp-bench-{name}-{mode}-")
        try:
            rate, busy, durability = run(folder)
        except BenchError as error:
            failure = f"{error} (work folder kept: {folder})"
            break
        except BaseException:
            if not keep:
                shutil.rmtree(folder, ignore_errors=True)
            raise
        rates.append(rate)
        busy_shares.append(busy)
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
    label = f"smpp-link {label_mode} {count}: {name:<7}"
    if failure is not None:
        print(f"{label} FAILED: {failure}", flush=True)
        return None
    median = statistics.median(rates)
    runs_text = " ".join(f"{r:,.0f}" for r in rates)
    saturated = sum(1 for share in busy_shares if share >= saturated_share)
    note = f", simulator busy up to {max(busy_shares):.0%}"
    if saturated:
        note += f", SIMULATOR SATURATED in {saturated} of {runs} runs: the figure is its limit"
    print(f"{label} {median:,.0f} msg/s (median of {runs}: {runs_text}{note}); durability: {durability}",
          flush=True)
    return median


try:
    need(simulator_script, "the simulator")
    need(os.path.join(top, "tests", "peers", "node_modules", "smpp"), "node_modules (run scripts/setup)")
    need(tollans, "tollans (build it, or set SARVO_BIN_DIR)")
    for program in ("/usr/sbin/bearerbox", "/usr/sbin/smsbox", "/usr/bin/mtbatch"):
        need(program, "kannel (run scripts/setup)")
    if shutil.which("node") is None:
        raise BenchError("node missing (run scripts/setup)")
except BenchError as error:
    print(f"smpp-link {mode} {count}: {error}", file=sys.stderr)
    sys.exit(2)

failed = False
try:
    for window in (window_sizes if mode == "window" else (0,)):
        label_mode = f"window {window}" if mode == "window" else mode
        gateway = side("gateway", gateway_run)
        kannel = side("kannel", kannel_run)
        if gateway is None or kannel is None:
            failed = True
            continue
        print(f"smpp-link {label_mode} {count}: ratio {gateway / kannel:.2f} (gateway / kannel)", flush=True)
except KeyboardInterrupt as stop:
    print(f"smpp-link {mode} {count}: interrupted ({stop})", file=sys.stderr)
    sys.exit(130)
sys.exit(1 if failed else 0)
PY
