#!/usr/bin/python3
"""A UCP/EMI SMS centre for the tests, standard library only, on 127.0.0.1.

It prints "LISTENING <port>" once it listens, checks operation 60's credentials (NACK 07
otherwise), answers operation 51 with ACK "AdC:DDMMYYhhmmss" (or a NACK for the recipients
of --nack), answers operation 31, and writes every frame it receives and every answer it
gets as one JSON line to --record. Commands, one JSON object per line appended to
--commands, make it push operation 52 or 53 over the latest session ("via": "session") or
over a connection of its own to the gateway's receive port ("via": "port", "port", and
"from" for the source address); a pushed frame answered with a NACK is pushed again after
"redeliver" seconds when given. "bad_checksum" sends a frame with a wrong checksum; options
--delay-submit and --drop-after-submits delay an answer or drop the session.
"""

import argparse
import json
import socket
import sys
import threading
import time

STX = b"\x02"
ETX = b"\x03"
FIVE_X = ["AdC", "OAdC", "AC", "NRq", "NAdC", "NT", "NPID", "LRq", "LRAd", "LPID", "DD", "DDT", "VP", "RPID",
          "SCTS", "Dst", "Rsn", "DSCTS", "MT", "NB", "Msg", "MMS", "PR", "DCs", "MCLs", "RPI", "CPg", "RPLy",
          "OTOA", "HPLMN", "XSer", "RES4", "RES5"]
FIELDS = {
    31: ["AdC", "PID"],
    51: FIVE_X, 52: FIVE_X, 53: FIVE_X,
    60: ["OAdC", "OTON", "ONPI", "STYP", "PWD", "NPWD", "VERS", "LAdC", "LTON", "LNPI", "OPID", "RES1"],
}

lock = threading.Lock()
record_file = None
session = {"conn": None, "trn": 50, "submits": 0}
pending = {}  # (connection id, trn, op) -> (command, sender function)


def record(entry):
    with lock:
        record_file.write(json.dumps(entry) + "\n")
        record_file.flush()


def checksum(text):
    return "%02X" % (sum(text.encode("latin-1")) % 256)


def encode(trn, kind, op, fields):
    body = "/".join(fields) + "/"
    length = 14 + len(body) + 2
    head = "%02d/%05d/%s/%02d/" % (trn % 100, length, kind, op)
    text = head + body
    return text + checksum(text)


def wire(text):
    return STX + text.encode("latin-1") + ETX


def decode(text):
    parts = text.split("/")
    if len(parts) < 6 or int(parts[1]) != len(text):
        return None, "syntax"
    if checksum(text[:-2]) != parts[-1].upper():
        return None, "checksum"
    trn, kind, op, fields = int(parts[0]), parts[2], int(parts[3]), parts[4:-1]
    if kind == "R":
        names = ["ACK", "MVP", "SM"] if op // 10 == 5 and fields[0] == "A" else (
            ["ACK", "SM"] if fields[0] == "A" else ["NACK", "EC", "SM"])
    else:
        names = FIELDS.get(op, [])
    named = {names[i] if i < len(names) else str(i): value for i, value in enumerate(fields)}
    return {"trn": trn, "kind": kind, "op": op, "fields": named}, None


def frames(conn):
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


def gsm_hex(text):
    return text.encode("latin-1").hex().upper()


def make_push(command):
    fields = [""] * len(FIVE_X)
    def put(name, value):
        fields[FIVE_X.index(name)] = value
    if command["op"] == "52":
        put("AdC", command.get("recipient", "7000"))
        put("OAdC", command.get("sender", "447700900001"))
        put("SCTS", time.strftime("%d%m%y%H%M%S"))
        put("MT", "3")
        put("Msg", gsm_hex(command.get("text", "")))
        return 52, fields
    # From the centre to the original sender (AdC) about the message to "recipient" (OAdC).
    put("AdC", command.get("originator", "447700900001"))
    put("OAdC", command["recipient"])
    put("SCTS", command["scts"])
    put("Dst", command.get("dst", "0"))
    put("Rsn", command.get("rsn", "000"))
    put("DSCTS", time.strftime("%d%m%y%H%M%S"))
    put("MT", "3")
    put("Msg", gsm_hex("Message delivered"))
    return 53, fields


def next_trn():
    with lock:
        session["trn"] = (session["trn"] + 1) % 100
        return session["trn"]


def push(command):
    op, fields = make_push(command)
    trn = next_trn()
    text = encode(trn, "O", op, fields)
    if command.get("bad_checksum"):
        text = text[:-2] + ("00" if text[-2:] != "00" else "01")
    if command.get("via") == "port":
        threading.Thread(target=push_over_port, args=(command, trn, op, text), daemon=True).start()
        return
    conn = session["conn"]
    if conn is None:
        record({"event": "push_failed", "reason": "no session"})
        return
    with lock:
        pending[(id(conn), trn, op)] = command
    conn.sendall(wire(text))
    record({"event": "pushed", "op": op, "trn": trn, "via": "session"})


def push_over_port(command, trn, op, text):
    conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        conn.bind((command.get("from", "127.0.0.1"), 0))
        conn.connect(("127.0.0.1", int(command["port"])))
        conn.settimeout(command.get("timeout", 10))
        conn.sendall(wire(text))
        record({"event": "pushed", "op": op, "trn": trn, "via": "port"})
        for answer in frames(conn):
            handle_answer(conn, answer, command)
            break
        else:
            record({"event": "port_closed", "op": op, "from": command.get("from", "127.0.0.1")})
    except OSError as error:
        record({"event": "port_closed", "op": op, "error": str(error)})
    finally:
        conn.close()


def handle_answer(conn, text, command=None):
    frame, error = decode(text)
    if frame is None:
        record({"event": "bad_frame", "error": error, "text": text})
        return
    ack = frame["fields"].get("ACK") == "A"
    record({"event": "answer", "op": frame["op"], "trn": frame["trn"], "ack": ack,
            "ec": frame["fields"].get("EC", ""), "text": text})
    with lock:
        command = command or pending.pop((id(conn), frame["trn"], frame["op"]), None)
    if command is not None and not ack and command.get("redeliver") is not None:
        again = dict(command)
        again.pop("redeliver")
        threading.Timer(float(command["redeliver"]), push, args=(again,)).start()


def serve(conn, options):
    session["conn"] = conn
    record({"event": "connected"})
    for text in frames(conn):
        frame, error = decode(text)
        if frame is None:
            record({"event": "bad_frame", "error": error, "text": text})
            continue
        if frame["kind"] == "R":
            handle_answer(conn, text)
            continue
        record({"event": "operation", "op": frame["op"], "trn": frame["trn"], "fields": frame["fields"],
                "text": text})
        fields = frame["fields"]
        trn, op = frame["trn"], frame["op"]
        if op == 60:
            good = fields.get("OAdC") == options.user and bytes.fromhex(fields.get("PWD", "")).decode(
                "latin-1") == options.password
            answer = encode(trn, "R", 60, ["A", ""] if good else ["N", "07", ""])
        elif op == 31:
            answer = encode(trn, "R", 31, ["A", ""])
        elif op == 51:
            session["submits"] += 1
            code = options.nack.get(fields.get("AdC", ""))
            if options.delay_submit:
                time.sleep(options.delay_submit)
            if options.drop_after_submits and session["submits"] >= options.drop_after_submits:
                record({"event": "dropped"})
                conn.close()
                return
            if code:
                answer = encode(trn, "R", 51, ["N", code, ""])
            else:
                stamp = time.strftime("%d%m%y%H%M") + "%02d" % (session["submits"] % 60)
                answer = encode(trn, "R", 51, ["A", "", fields.get("AdC", "") + ":" + stamp])
                record({"event": "accepted", "id": fields.get("AdC", "") + ":" + stamp})
        else:
            answer = encode(trn, "R", op, ["N", "03", ""])
        conn.sendall(wire(answer))
    record({"event": "disconnected"})
    if session["conn"] is conn:
        session["conn"] = None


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
    parser.add_argument("--nack", action="append", default=[], help="recipient:code")
    parser.add_argument("--delay-submit", type=float, default=0)
    parser.add_argument("--drop-after-submits", type=int, default=0)
    options = parser.parse_args()
    options.nack = dict(item.split(":", 1) for item in options.nack)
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
