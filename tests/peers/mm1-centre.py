#!/usr/bin/python3
"""A stand-in MMS centre's MM1 submission address on loopback, standard library only.

Every POST is answered with an m-send-conf (X-Mms-Response-Status --status, a hexadecimal
byte; a Message-ID --message-id when given) as application/vnd.wap.mms-message, extra header
lines from --header (repeatable, "Name: value"). The request line, the header lines and the
body of each POST are appended to --record as one block: the head as received, then the body
as hexadecimal on one line, then an empty line.
"""
import argparse
import http.server


def send_conf(status, message_id):
    body = bytes([0x8C, 0x81, 0x98]) + b"T1\x00" + bytes([0x8D, 0x90, 0x92, status])
    if message_id:
        body += bytes([0x8B]) + message_id.encode() + b"\x00"
    return body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--status", default="80")
    parser.add_argument("--message-id", default="")
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--record", required=True)
    args = parser.parse_args()
    answer = send_conf(int(args.status, 16), args.message_id)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            with open(args.record, "a") as record:
                head = "".join("%s: %s\r\n" % (name, value) for name, value in self.headers.items())
                record.write(self.requestline + "\r\n" + head + "\r\n" + body.hex() + "\n\n")
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.wap.mms-message")
            for line in args.header:
                name, _, value = line.partition(":")
                self.send_header(name.strip(), value.strip())
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *unused):
            pass

    http.server.HTTPServer(("127.0.0.1", args.port), Handler).serve_forever()


if __name__ == "__main__":
    main()
