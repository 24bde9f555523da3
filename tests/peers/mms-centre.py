#!/usr/bin/python3
"""A stand-in MMS centre on loopback: serves fixture files by path and records what is posted.

--serve /path=FILE (repeatable) serves FILE at /path with --type (default the MMS type) and
--status; every POST body (an acknowledgement) is appended to --record; every request line
goes to --log. Standard library only.
"""
import argparse
import http.server
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--serve", action="append", default=[])
    parser.add_argument("--type", default="application/vnd.wap.mms-message")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--record")
    parser.add_argument("--log")
    parser.add_argument("--delay", type=float, default=0.0)
    args = parser.parse_args()
    served = {}
    for entry in args.serve:
        path, _, name = entry.partition("=")
        with open(name, "rb") as handle:
            served[path] = handle.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def note(self):
            if args.log:
                with open(args.log, "a") as log:
                    log.write(self.requestline + "\n")
            if args.delay:
                time.sleep(args.delay)

        def answer(self, status, body, kind):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.note()
            body = served.get(self.path)
            if body is None:
                self.answer(404, b"not found", "text/plain")
            else:
                self.answer(args.status, body, args.type)

        def do_POST(self):
            self.note()
            length = int(self.headers.get("Content-Length") or self.headers.get("Content-length") or 0)
            body = self.rfile.read(length)
            if args.record:
                with open(args.record, "ab") as record:
                    record.write(body)
            self.answer(200, b"", "text/plain")

        def log_message(self, *unused):
            pass

    http.server.HTTPServer(("127.0.0.1", args.port), Handler).serve_forever()


if __name__ == "__main__":
    main()
