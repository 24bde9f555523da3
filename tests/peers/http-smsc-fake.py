#!/usr/bin/python3
"""An HTTP SMS centre for the tests, standard library only, on 127.0.0.1.

It prints "LISTENING <port>" once it listens and appends every request it reads (request
line, headers, raw body) as one JSON line to --record. Answers come from the JSON --scenario
file, read afresh for every request:
  "answers": a list taken in order for requests that are not polls, the last one repeated;
             each may give "status", "body", "content_type", "headers" (a list of lines),
             "version" ("HTTP/1.0" or "HTTP/1.1"), "keep_alive" (true: the connection stays
             open for the next request), "delay" (seconds before answering), "no_answer"
             (read the request, say nothing, keep the connection) and "close" (close at once
             without an answer);
  "poll_prefix": requests whose target starts with it are polls, answered from "pages": a
             map of target to {"body", "content_type"} (a missing target gives 404).
With --tls CERT KEY it speaks TLS. With --device it is a companion phone: "GET /init"
answers with the "pdu_mode" of the scenario as X-SarvoSMS-PDUMode, and the body of a
submission is unscrambled with the key stream of the device protocol (HMAC-MD5 of the
Host and User-Agent values) before it is recorded as "form" (the decoded fields).
"""

import argparse
import hashlib
import hmac
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
STATE = {"answered": 0}


def key_stream(first, second, length):
    a = hmac.new(second, first, hashlib.md5).digest()
    b = hmac.new(first, second, hashlib.md5).digest()
    c = hmac.new(first, first, hashlib.md5).digest()
    out = bytearray(length)
    for i in range(length):
        r = i % 50
        column = r % 16
        kind = r // 3
        low = i % 256
        if kind == 0:
            out[i] = a[column]
        elif kind == 1:
            out[i] = (~low & 0xFF) ^ b[column]
        elif kind == 2:
            out[i] = c[column] ^ a[column]
        else:
            out[i] = low
    return out


def unscramble(body, first, second):
    stream = key_stream(first, second, len(body))
    data = bytearray(x ^ y for x, y in zip(body, stream))
    data.reverse()
    return bytes(data)


def read_request(conn, buffered):
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers.setdefault(name.strip().lower(), value.strip())
    length = int(headers.get("content-length", "0") or "0")
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    body, rest = rest[:length], rest[length:]
    return {"request_line": lines[0], "header_lines": lines[1:], "headers": headers, "body": body}, rest


def answer_bytes(reply):
    status = int(reply.get("status", 200))
    body = reply.get("body", "").encode("utf-8")
    version = reply.get("version", "HTTP/1.1")
    lines = ["%s %d %s" % (version, status, "OK" if status < 300 else "Error")]
    lines.append("Content-Type: %s" % reply.get("content_type", "text/plain"))
    lines.append("Content-Length: %d" % len(body))
    lines.extend(reply.get("headers", []))
    if reply.get("keep_alive"):
        if version == "HTTP/1.0":
            lines.append("Connection: Keep-Alive")
    else:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def choose(args, request):
    with open(args.scenario) as f:
        scenario = json.load(f)
    target = request["request_line"].split(" ")[1] if " " in request["request_line"] else ""
    if args.device and target == "/init":
        headers = ["X-SarvoSMS-PDUMode: %s" % scenario["pdu_mode"]] if "pdu_mode" in scenario else []
        return {"status": 200, "version": "HTTP/1.0", "headers": headers}
    prefix = scenario.get("poll_prefix")
    if prefix and target.startswith(prefix):
        page = scenario.get("pages", {}).get(target)
        if page is None:
            return {"status": 404, "body": "no such page"}
        return {"status": 200, "body": page["body"], "content_type": page.get("content_type", "text/xml")}
    answers = scenario.get("answers", [{"status": 200, "body": "OK"}])
    with LOCK:
        index = min(STATE["answered"], len(answers) - 1)
        STATE["answered"] += 1
    return answers[index]


def record(args, request):
    entry = {"request_line": request["request_line"], "headers": request["header_lines"],
             "body": request["body"].decode("latin-1")}
    if args.device and request["body"]:
        plain = unscramble(request["body"], request["headers"].get("host", "").encode("latin-1"),
                           request["headers"].get("user-agent", "").encode("latin-1"))
        entry["form"] = dict(urllib.parse.parse_qsl(plain.decode("latin-1"), keep_blank_values=True))
    with LOCK:
        with open(args.record, "a") as f:
            f.write(json.dumps(entry) + "\n")


def serve(args, conn):
    buffered = b""
    try:
        while True:
            request, buffered = read_request(conn, buffered)
            if request is None:
                return
            record(args, request)
            reply = choose(args, request)
            if reply.get("close"):
                return
            if reply.get("no_answer"):
                continue
            if reply.get("delay"):
                time.sleep(float(reply["delay"]))
            conn.sendall(answer_bytes(reply))
            if not reply.get("keep_alive"):
                return
    except (OSError, ssl.SSLError):
        return
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--device", action="store_true")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
    print("LISTENING %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        if context is not None:
            try:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
                conn.settimeout(None)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=serve, args=(args, conn), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
