#!/usr/bin/python3
"""A CIMD2 SMS centre for the tests, standard library only, on 127.0.0.1.

It prints "LISTENING <port>" once it listens, checks the login's user and password (error
100 otherwise), answers submit (03) with the destination and its time stamp (yymmddhhmmss,
the last two digits counting submissions), answers alive (40) and logout (02), and writes
every packet it receives and every response it gets as one JSON line to --record.
Commands, one JSON object per line appended to --commands, make it send deliver message
(20) or deliver status report (23) over the latest session ("via": "session") or over a
connection of its own to the gateway's receive port ("via": "port", "port", and "from" for
the source address); a packet answered with an error code is sent again after "redeliver"
seconds when given.
"""

import argparse
import json
import socket
import sys
import threading
import time

STX = b"\x02"
ETX = b"\x03"

lock = threading.Lock()
record_file = None
session = {"conn": None, "number": 0, "submits": 0}
pending = {}  # (connection id, number, op) -> command


def record(entry):
    with lock:
        record_file.write(json.dumps(entry) + "\n")
        record_file.flush()


def encode(op, number, parameters):
    text = "\x02%02d:%03d\t" % (op, number) + "".join("%03d:%s\t" % (code, value) for code, value in parameters)
    return text[1:] + "%02X" % (sum(text.encode("latin-1")) % 256)


def wire(text):
    return STX + text.encode("latin-1") + ETX


def decode(text):
    """The packet's operation, number and parameters (codes as three-digit texts)."""
    parts = text.split("\t")
    head = parts[0].split(":")
    if len(head) != 2 or not head[0].isdigit() or not head[1].isdigit():
        return None, "syntax"
    checksum = parts[-1]
    if checksum:
        body = "\x02" + text[:len(text) - len(checksum)]
        if "%02X" % (sum(body.encode("latin-1")) % 256) != checksum.upper():
            return None, "checksum"
    parameters = {}
    for item in parts[1:-1]:
        code, _, value = item.partition(":")
        parameters[code] = value
    return {"op": int(head[0]), "number": int(head[1]), "parameters": parameters}, None


def packets(conn):
    buffer = b""
    while True:
        try:
            chunk = conn.recv(4096)
        except OSError:
            return
        if not chunk:
            return
        buffer += chunk
        while STX in buffer and ETX in buffer[buffer.index(STX):]:
            start = buffer.index(STX)
            end = buffer.index(ETX, start)
            yield buffer[start + 1:end].decode("latin-1")
            buffer = buffer[end + 1:]


def make_push(command):
    if command["op"] == "20":
        return 20, [(21, command.get("recipient", "7000")), (23, command.get("sender", "447700900001")),
                    (33, command.get("text", "")), (60, time.strftime("%y%m%d%H%M%S"))]
    return 23, [(21, command["destination"]), (60, command["stamp"]), (61, command.get("status", "4")),
                (62, command.get("error", "0")), (63, time.strftime("%y%m%d%H%M%S"))]


def next_number():
    with lock:
        session["number"] = (session["number"] + 2) % 1000
        return session["number"]


def push(command):
    op, parameters = make_push(command)
    number = next_number()
    text = encode(op, number, parameters)
    if command.get("via") == "port":
        threading.Thread(target=push_over_port, args=(command, number, op, text), daemon=True).start()
        return
    conn = session["conn"]
    if conn is None:
        record({"event": "push_failed", "reason": "no session"})
        return
    with lock:
        pending[(id(conn), number, op + 50)] = command
    conn.sendall(wire(text))
    record({"event": "pushed", "op": op, "number": number, "via": "session"})


def push_over_port(command, number, op, text):
    conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        conn.bind((command.get("from", "127.0.0.1"), 0))
        conn.connect(("127.0.0.1", int(command["port"])))
        conn.settimeout(command.get("timeout", 10))
        conn.sendall(wire(text))
        record({"event": "pushed", "op": op, "number": number, "via": "port"})
        for answer in packets(conn):
            handle_response(conn, answer, command)
            break
        else:
            record({"event": "port_closed", "op": op, "from": command.get("from", "127.0.0.1")})
    except OSError as error:
        record({"event": "port_closed", "op": op, "error": str(error)})
    finally:
        conn.close()


def handle_response(conn, text, command=None):
    packet, error = decode(text)
    if packet is None:
        record({"event": "bad_packet", "error": error, "text": text})
        return
    code = packet["parameters"].get("900", "")
    record({"event": "response", "op": packet["op"], "number": packet["number"], "error": code, "text": text})
    with lock:
        command = command or pending.pop((id(conn), packet["number"], packet["op"]), None)
    if command is not None and code and command.get("redeliver") is not None:
        again = dict(command)
        again.pop("redeliver")
        threading.Timer(float(command["redeliver"]), push, args=(again,)).start()


def serve(conn, options):
    session["conn"] = conn
    record({"event": "connected"})
    for text in packets(conn):
        packet, error = decode(text)
        if packet is None:
            record({"event": "bad_packet", "error": error, "text": text})
            continue
        op, number, parameters = packet["op"], packet["number"], packet["parameters"]
        if op >= 50:
            handle_response(conn, text)
            continue
        record({"event": "operation", "op": op, "number": number, "parameters": parameters, "text": text})
        if op == 1:
            good = parameters.get("010") == options.user and parameters.get("011") == options.password
            answer = encode(51, number, [] if good else [(900, "100")])
        elif op in (2, 40):
            answer = encode(op + 50, number, [])
        elif op == 3:
            session["submits"] += 1
            stamp = time.strftime("%y%m%d%H%M") + "%02d" % (session["submits"] % 60)
            destination = parameters.get("021", "")
            answer = encode(53, number, [(21, destination), (60, stamp)])
            record({"event": "accepted", "id": destination + ":" + stamp})
        else:
            answer = encode(98, number, [(900, "1")])
        conn.sendall(wire(answer))
        if op == 2:
            break
    record({"event": "disconnected"})
    if session["conn"] is conn:
        session["conn"] = None
    conn.close()


def watch_commands(path):
    offset = 0
    while True:
        try:
            with open(path, "r") as commands:
                commands.seek(offset)
                for line in commands:
                    if not line.endswith("\n"):
                        break
                    offset += len(line.encode())
                    if line.strip():
                        push(json.loads(line))
        except FileNotFoundError:
            pass
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--commands", required=True)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    options = parser.parse_args()
    global record_file
    record_file = open(options.record, "a")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("LISTENING %d" % listener.getsockname()[1], flush=True)
    threading.Thread(target=watch_commands, args=(options.commands,), daemon=True).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, options), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
