#!/usr/bin/python3
"""An independent SMTP server for the SMTP client tests: Debian's aiosmtpd on loopback.

Usage: smtp-mail-sink.py OUT_DIR PLAIN_PORT TLS_PORT CERT KEY USER PASSWORD

PLAIN_PORT speaks plain SMTP with STARTTLS offered; TLS_PORT speaks TLS from the first byte.
Both take AUTH LOGIN with USER and PASSWORD (also without TLS) and accept mail without it.
Each accepted message is written to OUT_DIR as N.eml (the content after aiosmtpd removed the
dot-stuffing) and N.env (the MAIL FROM, each RCPT TO, and "auth USER" when authenticated).
"""
import itertools
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

out_dir, plain_port, tls_port, cert, key, user, password = sys.argv[1:8]
counter = itertools.count(1)
lock = threading.Lock()


def authenticator(server, session, envelope, mechanism, auth_data):
    if not isinstance(auth_data, LoginPassword):
        return AuthResult(success=False, handled=False)
    ok = auth_data.login.decode() == user and auth_data.password.decode() == password
    return AuthResult(success=ok, handled=False, auth_data=auth_data.login.decode() if ok else None)


class Sink:
    async def handle_DATA(self, server, session, envelope):
        with lock:
            n = next(counter)
        with open(os.path.join(out_dir, "%d.eml.tmp" % n), "wb") as f:
            f.write(envelope.content if isinstance(envelope.content, bytes) else envelope.content.encode())
        lines = ["from " + envelope.mail_from] + ["to " + r for r in envelope.rcpt_tos]
        if session.authenticated:
            lines.append("auth " + str(session.auth_data))
        with open(os.path.join(out_dir, "%d.env" % n), "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(os.path.join(out_dir, "%d.eml.tmp" % n), os.path.join(out_dir, "%d.eml" % n))
        return "250 Message accepted"


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
common = dict(authenticator=authenticator, auth_require_tls=False, hostname="127.0.0.1")
plain = Controller(Sink(), hostname="127.0.0.1", port=int(plain_port), tls_context=context, **{k: v for k, v in common.items() if k != "hostname"}, server_hostname="sink.test")
implicit = Controller(Sink(), hostname="127.0.0.1", port=int(tls_port), ssl_context=context, **{k: v for k, v in common.items() if k != "hostname"}, server_hostname="sink.test")
plain.start()
implicit.start()
print("ready", flush=True)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: stop.set())
signal.signal(signal.SIGINT, lambda *a: stop.set())
stop.wait()
plain.stop()
implicit.stop()
