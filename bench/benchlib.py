"""What the side-by-side benchmarks share: process handling by process id, free loopback
ports, processor times, and the parts of a kannel configuration both of them use (a
bearerbox with its spool store and an smsbox whose catch-all service sends no reply)."""
import os
import signal
import socket
import subprocess

clock_ticks = os.sysconf("SC_CLK_TCK")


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


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """User and system seconds of the process; None when it cannot be read."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / clock_ticks
    except (OSError, IndexError, ValueError):
        return None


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
