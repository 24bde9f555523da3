#!/usr/bin/python3
"""An EAIF peer on loopback (python3 http.server) that records every POST and answers from a script.

Every POST is kept in --record as NNNNNN.req (the header block exactly as read, an empty line,
then the body's octets) and published whole by a rename. Answers are taken from the script in
order; when it is used up every request gets "204 No Content".

A script is a JSON list of answers, each an object with any of:
  "http": the status (default 200); "reason": its text (default "OK");
  "headers": a list of [name, value] pairs sent as they stand;
  "body_hex": the body as hexadecimal octets (default none);
  "http10": true answers as HTTP/1.0 and closes the connection afterwards.
Content-Length is always sent. PUT /control/script replaces the script; GET /control/count
gives the number of POSTs recorded. The port is written to --port-file. Standard library only.
"""
import argparse
import http.server
import json
import os
import threading


class Sink:
    def __init__(self, record):
        self.record = record
        self.lock = threading.Lock()
        self.count = 0
        self.script = []

    def keep(self, head, body):
        with self.lock:
            self.count += 1
            name = os.path.join(self.record, "%06u.req" % self.count)
            with open(name + ".tmp", "wb") as out:
                out.write(head + b"\r\n" + body)
            os.rename(name + ".tmp", name)
            return self.script.pop(0) if self.script else {"http": 204, "reason": "No Content"}


def make_handler(sink):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, reason, headers, body, http10=False):
            line = "%s %d %s\r\n" % ("HTTP/1.0" if http10 else "HTTP/1.1", status, reason)
            out = line.encode()
            for name, value in headers:
                out += ("%s: %s\r\n" % (name, value)).encode()
            out += b"Content-Length: %d\r\n\r\n" % len(body) + body
            self.wfile.write(out)
            self.wfile.flush()
            if http10:
                self.close_connection = True

        def do_GET(self):
            if self.path == "/control/count":
                self.answer(200, "OK", [("Content-Type", "text/plain")], str(sink.count).encode())
            else:
                self.answer(404, "Not Found", [], b"")

        def do_PUT(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if self.path == "/control/script":
                with sink.lock:
                    sink.script = json.loads(body)
                self.answer(200, "OK", [], b"")
            else:
                self.answer(404, "Not Found", [], b"")

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            head = (self.requestline + "\r\n").encode("latin-1")
            for name, value in self.headers.items():
                head += ("%s: %s\r\n" % (name, value)).encode("latin-1")
            step = sink.keep(head, body)
            self.answer(step.get("http", 200), step.get("reason", "OK"), step.get("headers", []),
                        bytes.fromhex(step.get("body_hex", "")), step.get("http10", False))

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--record", required=True)
    args = parser.parse_args()
    os.makedirs(args.record, exist_ok=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(Sink(args.record)))
    server.daemon_threads = True
    with open(args.port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
