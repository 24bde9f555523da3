"""What the side-by-side benchmarks share: process handling by process id, free loopback
ports and waiting for one to answer, postfix's smtp-sink as a mail peer, processor times and
the machine's load, the relay started on a data folder, a run in a temporary work folder, the
node peers of tests/peers with their JSON event lines, an account in the gateway's SMS user
store, and the parts of a kannel configuration they use (a bearerbox with its spool store and
an smsbox whose catch-all service sends no reply)."""
import fcntl
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

clock_ticks = os.sysconf("SC_CLK_TCK")
smtp_sink = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"


class BenchError(Exception):
    pass


def interrupted(signum, frame):
    # Unwinds through the runs' clean-up, which stops every process they started.
    raise KeyboardInterrupt(f"signal {signum}")


def stop_on_signals():
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)


def need(path, what):
    if not os.path.exists(path):
        raise BenchError(f"{what} missing: {path}")


def ephemeral_ports():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


# Ports are handed out as tests/support/test_ports.h does (the same lock files): from a block
# of 100 ports below the ephemeral range whose lock this process holds until it ends, so no
# test or benchmark of any checkout on this machine is given the same port.
TEST_PORT_BLOCK = 100
_port_blocks = {"starts": None, "tried": 0, "next": 0, "end": 0, "held": []}


def _binds_on_any_address(family, kind, port):
    try:
        with socket.socket(family, kind) as s:
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            s.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
            return True
    except OSError as error:
        # A machine without IPv6 says nothing of the port.
        return family == socket.AF_INET6 and error.errno in (97, 99)


def _take_port_block():
    blocks = _port_blocks
    if blocks["starts"] is None:
        low, high = ephemeral_ports()
        blocks["starts"] = [start for start in range(20000, 65536 - TEST_PORT_BLOCK + 1, TEST_PORT_BLOCK)
                            if start + TEST_PORT_BLOCK - 1 < low or start > high]
    starts = blocks["starts"]
    offset = os.getpid() % max(len(starts), 1)
    while blocks["tried"] < len(starts):
        start = starts[(offset + blocks["tried"]) % len(starts)]
        blocks["tried"] += 1
        path = f"/tmp/sarvo-test-ports-{start}.lock"
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        try:
            os.fchmod(fd, 0o666)  # every user's tests share the blocks
        except OSError:
            pass
        blocks["held"].append(fd)  # held until the process ends
        blocks["next"], blocks["end"] = start, start + TEST_PORT_BLOCK
        return True
    return False


def free_port():
    """A port free on every address, below the system's range for outgoing connections (a
    port from that range may become the local end of another program's connection before the
    peer listens on it), from a block of ports this process holds the machine-wide lock of."""
    blocks = _port_blocks
    while True:
        while blocks["next"] < blocks["end"]:
            port = blocks["next"]
            blocks["next"] += 1
            if (_binds_on_any_address(socket.AF_INET, socket.SOCK_STREAM, port)
                    and _binds_on_any_address(socket.AF_INET6, socket.SOCK_STREAM, port)
                    and _binds_on_any_address(socket.AF_INET, socket.SOCK_DGRAM, port)):
                return port
        if not _take_port_block():
            raise BenchError("no block of test ports outside the ephemeral range is free")


def wait_listening(port, process, what):
    """Waits up to 30 seconds until something listens on the loopback port while process
    runs, without connecting to it (a peer may take any connection for a client of its own)."""
    deadline = time.monotonic() + 30
    wanted = f":{port:04X}"
    while True:
        try:
            with open("/proc/net/tcp") as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[1].endswith(wanted) and fields[3] == "0A":
                        return
        except OSError:
            time.sleep(1)
            return
        if process.poll() is not None or time.monotonic() > deadline:
            raise BenchError(f"{what} does not listen on port {port}")
        time.sleep(0.1)


def cpu_seconds(pid):
    """User and system seconds of the process; None when it cannot be read."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / clock_ticks
    except (OSError, IndexError, ValueError):
        return None


def thread_cpu(processes):
    """Processor seconds of every thread of the processes, by (pid, thread id)."""
    times = {}
    for process in processes:
        try:
            tasks = os.listdir(f"/proc/{process.pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{process.pid}/task/{task}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                times[(process.pid, task)] = (int(fields[11]) + int(fields[12])) / clock_ticks
            except (OSError, IndexError, ValueError):
                pass
    return times


def load_per_core():
    return os.getloadavg()[0] / (os.cpu_count() or 1)


def start_orlix(orlix, folder, data, orlix_settings, env=None):
    """Writes TOLLAN.INI (debug off) and ORLIX.INI ("[ORLIX]" and the orlix_settings lines)
    into data, starts orlix there with folder as its working folder and its output in
    folder/orlix.out, and waits up to 30 s for it to say "service started"."""
    with open(os.path.join(data, "TOLLAN.INI"), "w", newline="") as f:
        f.write("[TOLLAN]\r\nDebug=No\r\nDebug2=No\r\n")
    with open(os.path.join(data, "ORLIX.INI"), "w", newline="") as f:
        f.write("[ORLIX]\r\n" + orlix_settings)
    output = open(os.path.join(folder, "orlix.out"), "w")
    process = subprocess.Popen([orlix], stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                               env=dict(os.environ, SARVO_DATA_DIR=data, **(env or {})), cwd=folder)
    output.close()
    deadline = time.monotonic() + 30
    while True:
        if process.poll() is not None:
            raise BenchError(f"orlix ended early with status {process.returncode}")
        with open(os.path.join(folder, "orlix.out"), errors="replace") as f:
            if "service started" in f.read():
                return process
        if time.monotonic() > deadline:
            stop_process(process)
            raise BenchError("orlix did not start within 30 s")
        time.sleep(0.2)


def run_in_work_folder(name, main, keep):
    """main(folder) in a fresh temporary folder, removed afterwards unless keep; a BenchError
    prints "<name> FAILED" and exits 1 with the folder kept, an interruption exits 130."""
    folder = tempfile.mkdtemp(prefix=f"{name}-bench-")
    try:
        result = main(folder)
    except BenchError as error:
        print(f"{name} FAILED: {error} (work folder kept: {folder})", flush=True)
        sys.exit(1)
    except KeyboardInterrupt as stop:
        print(f"{name}: interrupted ({stop})", file=sys.stderr)
        sys.exit(130)
    if not keep:
        shutil.rmtree(folder, ignore_errors=True)
    return result


def stop_process(process, grace_s=15.0):
    """SIGTERM, then SIGKILL after the grace time; by the process's own id only."""
    if process is None or process.poll() is not None:
        return
    try:
        os.kill(process.pid, signal.SIGTERM)
        process.wait(timeout=grace_s)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        pass


def kannel_core_group(folder, smsbox_port, spool):
    """bearerbox on loopback with its spool store; logs in the work folder."""
    return f"""group = core
admin-port = {free_port()}
admin-interface = 127.0.0.1
admin-password = bench
smsbox-port = {smsbox_port}
smsbox-interface = 127.0.0.1
box-allow-ip = 127.0.0.1
log-file = "{folder}/bearerbox.log"
log-level = 3
store-type = spool
store-location = "{spool}"
dlr-storage = internal
"""


def kannel_smsbox_groups(folder, smsbox_port, extra=""):
    """The smsbox group (extra lines added to it) and a catch-all service that sends nothing."""
    return f"""group = smsbox
bearerbox-host = 127.0.0.1
bearerbox-port = {smsbox_port}
{extra}log-file = "{folder}/smsbox.log"
log-level = 3

group = sms-service
keyword = default
catch-all = true
text = "unused"
max-messages = 0
"""


class NodePeer:
    """A JSON-lines peer of tests/peers (smsc-sim.js, smpp-client.js) under node: commands
    on its stdin, its event lines read by a thread. Started when it printed ready_event."""

    def __init__(self, script, arguments, folder, ready_event):
        self.events = []
        self.lock = threading.Condition()
        name = os.path.splitext(os.path.basename(script))[0]
        self.stderr = open(os.path.join(folder, name + ".err"), "w")
        self.process = subprocess.Popen(
            ["node", script] + arguments,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.ready = self.wait_for(ready_event, 10)
        if self.ready is None:
            self.stop()
            raise BenchError(f"{name} did not start: " + self.error_text())

    def _read(self):
        for line in self.process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.events.append(event)
                self.lock.notify_all()
        with self.lock:
            self.events.append({"ev": "_ended"})
            self.lock.notify_all()

    def event_count(self):
        with self.lock:
            return len(self.events)

    def wait_for(self, name, timeout_s, start=0):
        deadline = time.monotonic() + timeout_s
        with self.lock:
            while True:
                for event in self.events[start:]:
                    if event.get("ev") == name:
                        return event
                    if event.get("ev") == "_ended":
                        return None
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def send(self, command):
        try:
            self.process.stdin.write(json.dumps(command) + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def stats(self):
        start = self.event_count()
        self.send({"cmd": "stats"})
        return self.wait_for("stats", 5, start)

    def error_text(self):
        self.stderr.flush()
        with open(self.stderr.name) as f:
            return f.read()[-500:]

    def stop(self):
        self.send({"cmd": "quit"})
        try:
            self.process.wait(timeout=2)
        except subprocess.TimeoutExpired:
            stop_process(self.process, 2)
        self.stderr.close()


def add_sms_account(data, account, password, smpp_login=False):
    """An account written straight into the gateway's SMS user store (SQLite SMSUSERS.DB,
    table users(name, record) with the 512-byte record: UserName at 0, Password at 51,
    EnableSmppLogin at 204, zero bytes elsewhere = web login allowed, default limits), as the
    store itself lays it out; the gateway has no other way to create one without its
    administration pages."""
    record = bytearray(512)
    record[0:len(account)] = account.encode()
    record[51:51 + len(password)] = password.encode()
    if smpp_login:
        record[204] = 1
    path = os.path.join(data, "SMSUSERS.DB")
    db = sqlite3.connect(path)
    try:
        db.execute("CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY COLLATE NOCASE,"
                   " record BLOB NOT NULL)")
        db.execute("INSERT OR REPLACE INTO users(name, record) VALUES(?, ?)", (account, bytes(record)))
        db.commit()
    finally:
        db.close()
    os.chmod(path, 0o600)


def add_relay_phone(data, phone, password):
    """A phone account written straight into the relay's user store (SQLite ORLIXUsers.DB in
    the data folder, table users(phone, alias, record) with the 512-byte record: phone number
    at 0, alias at 51, password at 102, zero bytes elsewhere = default limits), as the store
    itself lays it out."""
    record = bytearray(512)
    record[0:len(phone)] = phone.encode()
    record[102:102 + len(password)] = password.encode()
    path = os.path.join(data, "ORLIXUsers.DB")
    db = sqlite3.connect(path)
    try:
        db.execute("CREATE TABLE IF NOT EXISTS users(phone TEXT PRIMARY KEY COLLATE NOCASE,"
                   " alias TEXT NOT NULL COLLATE NOCASE, record BLOB NOT NULL) WITHOUT ROWID")
        db.execute("CREATE INDEX IF NOT EXISTS users_alias ON users(alias)")
        db.execute("INSERT OR REPLACE INTO users(phone, alias, record) VALUES(?, ?, ?)",
                   (phone, "", bytes(record)))
        db.commit()
    finally:
        db.close()
    os.chmod(path, 0o600)


def wait_port(port, process, what):
    """Waits up to 30 seconds for a loopback port to take connections while process runs;
    stops the process when the port never answers."""
    deadline = time.monotonic() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            pass
        if process.poll() is not None or time.monotonic() > deadline:
            stop_process(process)
            raise BenchError(f"{what} does not answer on port {port}")
        time.sleep(0.1)


def start_smtp_sink(folder):
    """postfix's smtp-sink on a free loopback port, dumping each mail under folder/sink:
    (process, port, dump folder)."""
    dumps = os.path.join(folder, "sink")
    os.makedirs(dumps)
    os.chmod(dumps, 0o777)  # smtp-sink drops to "nobody" when started as root
    os.chmod(folder, 0o711)  # and nobody must reach the dump folder
    port = free_port()
    arguments = [smtp_sink] + (["-u", "nobody"] if os.geteuid() == 0 else [])
    output = open(os.path.join(folder, "sink.out"), "w")
    process = subprocess.Popen(arguments + ["-d", os.path.join(dumps, "mail"), f"127.0.0.1:{port}", "100"],
                               stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
    output.close()
    wait_port(port, process, "smtp-sink")
    return process, port, dumps


def parse_cores(text):
    """A core list as taskset takes it ("0,1", "2-7", "0,4-5") as a set of core numbers;
    BenchError when it is malformed or names a core this machine does not have."""
    cores = set()
    for part in text.replace(" ", "").split(","):
        low, _, high = part.partition("-")
        if not low.isdigit() or (high and not high.isdigit()):
            raise BenchError(f"bad core list {text!r} (e.g. \"0,1\" or \"2-7\")")
        cores.update(range(int(low), int(high or low) + 1))
    missing = sorted(c for c in cores if c >= (os.cpu_count() or 1))
    if not cores or missing:
        raise BenchError(f"core list {text!r}: this machine has no core {missing}")
    return cores


def process_tree_cpu(pid):
    """User and system seconds of a process, of its reaped children and of its living
    children (a server whose work is done by the processes it forks)."""
    total = 0.0
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += sum(int(x) for x in fields[11:15]) / clock_ticks
    except (OSError, IndexError, ValueError):
        return 0.0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[1] == str(pid):
            total += (int(fields[11]) + int(fields[12])) / clock_ticks
    return total


def ended(pid):
    """True when the process is gone or a zombie (a process that is not our child)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


class PostgresServer:
    """Debian's PostgreSQL in a temporary folder for one benchmark: initdb, a free loopback
    port, its socket in that folder; run as "nobody" when the benchmark runs as root (the
    server refuses root). Each new_database() gives a fresh database, so runs never share
    stores. stop() ends the server through the process id of its postmaster.pid.
    synchronous_commit "off" matches SQLite's synchronous=NORMAL of the gateway's files: a
    commit outlives a crash of the program, not always a power cut."""

    bin_folder = "/usr/lib/postgresql/15/bin"

    def __init__(self, synchronous_commit="on"):
        need(os.path.join(self.bin_folder, "initdb"), "PostgreSQL (run scripts/setup)")
        self.folder = tempfile.mkdtemp(prefix="bench-postgres-")
        self.data = os.path.join(self.folder, "data")
        self.port = free_port()
        self.databases = 0
        self.pid = None
        as_server_user = []
        if os.geteuid() == 0:
            shutil.chown(self.folder, "nobody", "nogroup")
            as_server_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        log = os.path.join(self.folder, "commands.log")
        with open(log, "w") as out:
            os.chmod(log, 0o666)
            ok = subprocess.call(as_server_user + [
                os.path.join(self.bin_folder, "initdb"), "-D", self.data, "-U", "postgres",
                "-A", "trust", "-E", "SQL_ASCII", "--locale=C", "--no-sync"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT) == 0
            ok = ok and subprocess.call(as_server_user + [
                os.path.join(self.bin_folder, "pg_ctl"), "-D", self.data, "-l",
                os.path.join(self.folder, "server.log"), "-w", "-t", "60", "-o",
                f"-p {self.port} -k {self.folder} -c listen_addresses=127.0.0.1 "
                f"-c max_connections=200 -c synchronous_commit={synchronous_commit}", "start"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT) == 0
        try:
            with open(os.path.join(self.data, "postmaster.pid")) as f:
                self.pid = int(f.readline())
        except (OSError, ValueError):
            pass
        if not ok or self.pid is None:
            self.stop()
            raise BenchError(f"PostgreSQL did not start (see {log})")

    def psql(self, database, sql):
        result = subprocess.run(
            ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.folder, "-p", str(self.port),
             "-U", "postgres", "-d", database, "-c", sql],
            stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            raise BenchError(f"psql: {result.stderr.strip()[-300:]}")

    def new_database(self):
        """A fresh database: its libpq connection string."""
        self.databases += 1
        name = f"bench{self.databases}"
        self.psql("postgres", f"CREATE DATABASE {name}")
        return f"host=127.0.0.1 port={self.port} user=postgres dbname={name}"

    def cpu_seconds(self):
        return process_tree_cpu(self.pid) if self.pid else 0.0

    def stop(self):
        """Fast shutdown by the postmaster's own id; waits for it to end, then removes the
        folder."""
        if self.pid is not None:
            try:
                os.kill(self.pid, signal.SIGINT)
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and not ended(self.pid):
                    time.sleep(0.1)
                if not ended(self.pid):
                    os.kill(self.pid, signal.SIGQUIT)
            except ProcessLookupError:
                pass
            self.pid = None
        shutil.rmtree(self.folder, ignore_errors=True)


def add_sms_account_on_server(server, connection, account, password):
    """The same account record as add_sms_account, in the SMS user store on a PostgreSQL
    server (schema "SMSUSERS.DB", table users(name, record)), laid out as the store makes it
    at first use."""
    record = bytearray(512)
    record[0:len(account)] = account.encode()
    record[51:51 + len(password)] = password.encode()
    database = connection.rsplit("dbname=", 1)[1].split()[0]
    server.psql(database,
                'CREATE EXTENSION IF NOT EXISTS citext SCHEMA public;'
                'CREATE SCHEMA IF NOT EXISTS "SMSUSERS.DB";'
                'SET search_path TO "SMSUSERS.DB", public;'
                'CREATE TABLE IF NOT EXISTS users(name CITEXT COLLATE "C" PRIMARY KEY,'
                ' record BYTEA NOT NULL);'
                f"INSERT INTO users(name, record) VALUES('{account}',"
                f" decode('{bytes(record).hex()}', 'hex'))")
