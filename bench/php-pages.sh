#!/usr/bin/env bash
# The PHP pages benchmark: wrk (2 threads, 10 keep-alive connections, 20 s) fetches
# /PHP/hello.php from the gateway, once with the pooled FastCGI interpreters and once with
# "PHPFastCGIEnable=No" (one php-cgi process per request). Each side runs three times on a
# fresh data folder; the median of requests/s counts. Prints both rows and the ratio
# FastCGI / CGI; the floor is 5.
#
# Exits non-zero when the ratio is below 5, or when a side could not complete its runs.
#
# Environment: SARVO_BIN_DIR (folder of tollans; default build-release/bin), PHP_BENCH_RUNS
# (runs per side, default 3), PHP_BENCH_SECONDS (wrk duration, default 20), PHP_BENCH_KEEP=1
# keeps the work folders.
#
# Subtle: wrk, when its own threads are busy for most of a run, is the limit: the row then
# says "LOAD GENERATOR SATURATED". Everything started here is stopped by its own process id.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 0 ]; then
  echo "usage: $0   (see the comment at its top for the environment it reads)" >&2
  exit 2
fi
export PHP_BENCH_TOP="$top"
exec python3 - <<'PY'
import os, re, shutil, statistics, subprocess, sys, tempfile, time, urllib.request

top = os.environ["PHP_BENCH_TOP"]
sys.path.insert(0, os.path.join(top, "bench"))
from benchlib import BenchError, cpu_seconds, free_port, need, stop_on_signals, stop_process

bin_dir = os.environ.get("SARVO_BIN_DIR") or os.path.join(top, "build-release", "bin")
runs = int(os.environ.get("PHP_BENCH_RUNS", "3"))
seconds = int(os.environ.get("PHP_BENCH_SECONDS", "20"))
keep = os.environ.get("PHP_BENCH_KEEP") == "1"
tollans = os.path.join(bin_dir, "tollans")
php_cgi = "/usr/bin/php-cgi"
wrk_threads, connections = 2, 10
floor = 5.0
saturated_share = 0.9

stop_on_signals()


def wait_for_page(url, process, timeout_s=30):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise BenchError(f"tollans ended early with status {process.returncode}")
        try:
            body = urllib.request.urlopen(url, timeout=10).read()
            if body == b"hello":
                return
            raise BenchError(f"unexpected page: {body[:100]!r}")
        except urllib.error.HTTPError as error:
            raise BenchError(f"page answered {error.code}")
        except OSError:
            time.sleep(0.2)
    raise BenchError(f"tollans did not answer on {url} within {timeout_s} s")


def one_run(folder, fastcgi):
    data = os.path.join(folder, "data")
    os.makedirs(os.path.join(data, "LOGS"))
    os.makedirs(os.path.join(data, "PHP"))
    with open(os.path.join(data, "PHP", "hello.php"), "w") as f:
        f.write("<?php echo 'hello';")
    port = free_port()
    with open(os.path.join(data, "TOLLAN.INI"), "w", newline="") as f:
        f.write(f"[TOLLAN]\r\nWebPort={port}\r\nDebug=No\r\nDebug2=No\r\nPHPEnable=Yes\r\n"
                f"PHP-CGI.EXE={php_cgi}\r\nPHPFastCGIEnable={'Yes' if fastcgi else 'No'}\r\n")
    process = None
    try:
        output = open(os.path.join(folder, "tollans.out"), "w")
        process = subprocess.Popen([tollans], stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                   env=dict(os.environ, SARVO_DATA_DIR=data), cwd=folder)
        output.close()
        url = f"http://127.0.0.1:{port}/PHP/hello.php"
        wait_for_page(url, process)
        started = time.monotonic()
        wrk = subprocess.Popen(["wrk", f"-t{wrk_threads}", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s", url],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wrk_cpu = 0.0
        while wrk.poll() is None:
            wrk_cpu = max(wrk_cpu, cpu_seconds(wrk.pid) or 0.0)
            time.sleep(0.5)
        text = wrk.stdout.read()
        wall = time.monotonic() - started
        with open(os.path.join(folder, "wrk.out"), "w") as f:
            f.write(text)
        rate = re.search(r"Requests/sec:\s+([\d.]+)", text)
        if wrk.returncode != 0 or rate is None:
            raise BenchError(f"wrk failed (status {wrk.returncode}): {text[-500:]}")
        errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
        return {"rate": float(rate.group(1)), "wrk_share": wrk_cpu / wall / wrk_threads,
                "errors": int(errors.group(1)) if errors else 0}
    finally:
        stop_process(process)


def side(name, fastcgi):
    results = []
    for _ in range(runs):
        folder = tempfile.mkdtemp(prefix=f"php-bench-{name}-")
        try:
            results.append(one_run(folder, fastcgi))
        except BenchError as error:
            print(f"php-pages {name}: FAILED: {error} (work folder kept: {folder})", flush=True)
            return None
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
    median = statistics.median(r["rate"] for r in results)
    note = f"wrk threads busy up to {max(r['wrk_share'] for r in results):.0%}"
    saturated = sum(1 for r in results if r["wrk_share"] >= saturated_share)
    if saturated:
        note += f", LOAD GENERATOR SATURATED in {saturated} of {runs} runs"
    errors = sum(r["errors"] for r in results)
    if errors:
        note += f", {errors} error answers"
    runs_text = " ".join(f"{r['rate']:,.0f}" for r in results)
    print(f"php-pages {name:<7}: {median:,.0f} req/s (median of {runs}: {runs_text}; {note})", flush=True)
    return median


try:
    need(tollans, "tollans (build it, or set SARVO_BIN_DIR)")
    need(php_cgi, "php-cgi (run scripts/setup)")
    if shutil.which("wrk") is None:
        raise BenchError("wrk missing (run scripts/setup)")
except BenchError as error:
    print(f"php-pages: {error}", file=sys.stderr)
    sys.exit(2)

fast = side("FastCGI", True)
slow = side("CGI", False)
if fast is None or slow is None or slow <= 0:
    sys.exit(1)
ratio = fast / slow
print(f"php-pages FastCGI vs CGI: ratio {ratio:.1f}, floor {floor:.0f}, {'ok' if ratio >= floor else 'BELOW FLOOR'}",
      flush=True)
sys.exit(0 if ratio >= floor else 1)
PY
