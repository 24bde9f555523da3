#!/usr/bin/python3
"""An MM7 peer on loopback that records every request and answers from a script.

Every POST is kept in --record as NNNNNN.req: the request line, the header lines (CR LF
ends, in the order received), an empty line and the body as received; each file is published
whole by a rename, so a reader that sees it sees the whole request. Answers are taken from the script in order; when
the script is used up, or there is none, every request gets a SubmitRsp with StatusCode 1000
and a fresh MessageID (the benchmark's answer).

A script is a JSON list of answers, each an object with any of:
  "status": the MM7 StatusCode (default "1000"); "text": a StatusText;
  "messageid": a MessageID (default a fresh one; "" for none);
  "http": the HTTP status (default 200); "http10": true answers HTTP/1.0 without keep-alive
  and closes; "close": true adds "Connection: close" and closes;
  "element": the answer element (default "SubmitRsp").
PUT /control/script with such a list replaces the script; GET /control/count gives the
number of requests recorded. The port is written to --port-file when the server listens.
With --tls-cert and --tls-key the same sink also serves TLS on a second port, written to
--tls-port-file. Standard library only.
"""
import argparse
import http.server
import itertools
import json
import os
import socketserver
import ssl
import threading

ENVELOPE = (
    '<?xml version="1.0" encoding="UTF-8"?>\r\n'
    '<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/">\r\n'
    "<env:Header>\r\n"
    '<mm7:TransactionID xmlns:mm7="{ns}" env:mustUnderstand="1">{tid}</mm7:TransactionID>\r\n'
    "</env:Header>\r\n"
    "<env:Body>\r\n"
    '<{element} xmlns="{ns}">\r\n'
    "<MM7Version>5.5.0</MM7Version>\r\n"
    "<Status><StatusCode>{status}</StatusCode>{text}</Status>\r\n"
    "{messageid}"
    "</{element}>\r\n"
    "</env:Body>\r\n"
    "</env:Envelope>\r\n"
)
NAMESPACE = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2"


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Sink:
    def __init__(self, record):
        self.record = record
        self.lock = threading.Lock()
        self.count = 0
        self.script = []
        self.ids = itertools.count(1)

    def keep(self, head, body):
        with self.lock:
            self.count += 1
            number = self.count
        base = os.path.join(self.record, "%06u" % number)
        with open(base + ".tmp", "wb") as handle:
            handle.write(head + b"\r\n" + body)
        os.rename(base + ".tmp", base + ".req")

    def next_answer(self):
        with self.lock:
            if self.script:
                return self.script.pop(0)
        return {}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--script")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--tls-port-file")
    args = parser.parse_args()
    os.makedirs(args.record, exist_ok=True)
    sink = Sink(args.record)
    if args.script:
        with open(args.script) as handle:
            sink.script = json.load(handle)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def reply(self, first, headers, body, close):
            lines = [first] + headers + ["Content-Length: %u" % len(body), "", ""]
            self.wfile.write("\r\n".join(lines).encode() + body)
            self.wfile.flush()
            self.close_connection = close

        def do_GET(self):
            if self.path == "/control/count":
                with sink.lock:
                    body = str(sink.count).encode()
                self.reply("HTTP/1.1 200 OK", ["Content-Type: text/plain"], body, False)
            else:
                self.reply("HTTP/1.1 404 Not Found", [], b"", False)

        def do_PUT(self):
            body = self.read_body()
            if self.path == "/control/script":
                with sink.lock:
                    sink.script = json.loads(body.decode() or "[]")
                self.reply("HTTP/1.1 200 OK", [], b"", False)
            else:
                self.reply("HTTP/1.1 404 Not Found", [], b"", False)

        def do_POST(self):
            body = self.read_body()
            lines = [self.requestline] + ["%s: %s" % (name, value) for name, value in self.headers.items()]
            head = "".join(line + "\r\n" for line in lines).encode("latin-1", "replace")
            sink.keep(head, body)
            answer = sink.next_answer()
            http_status = int(answer.get("http", 200))
            http10 = bool(answer.get("http10", False))
            close = http10 or bool(answer.get("close", False))
            if http_status != 200:
                first = "HTTP/1.1 %u Scripted" % http_status
                self.reply(first, ["Content-Type: text/plain"], b"scripted failure", close)
                return
            messageid = answer.get("messageid")
            if messageid is None:
                messageid = "sink-%06u" % next(sink.ids)
            text = answer.get("text", "")
            xml = ENVELOPE.format(
                ns=NAMESPACE,
                tid="sink",
                element=answer.get("element", "SubmitRsp"),
                status=xml_escape(str(answer.get("status", "1000"))),
                text="<StatusText>%s</StatusText>" % xml_escape(text) if text else "",
                messageid="<MessageID>%s</MessageID>\r\n" % xml_escape(messageid) if messageid else "",
            ).encode()
            headers = ['Content-Type: text/xml; charset="utf-8"']
            if http10:
                first = "HTTP/1.0 200 OK"
            else:
                first = "HTTP/1.1 200 OK"
                if close:
                    headers.append("Connection: close")
            self.reply(first, headers, xml, close)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    def publish(path, port):
        with open(path + ".tmp", "w") as handle:
            handle.write(str(port))
        os.rename(path + ".tmp", path)

    if args.tls_cert and args.tls_key and args.tls_port_file:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        secure = Server(("127.0.0.1", 0), Handler)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        threading.Thread(target=secure.serve_forever, daemon=True).start()
        publish(args.tls_port_file, secure.server_address[1])
    server = Server(("127.0.0.1", args.port), Handler)
    publish(args.port_file, server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
