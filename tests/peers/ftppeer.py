#!/usr/bin/python3
"""The support FTP server for the tests: pyftpdlib on loopback with one account that the test
makes, explicit TLS required on the control and the data connection, with the server
certificate of httppeer.py's test CA (localhost, web.test, 127.0.0.1); or, plain, TLS not
offered at all (a server of plain FTP, which also stands for one our side must not send the
account to).

Every command a client sends is recorded ("USER name", "MKD VAR7", "DELE VAR7/x"; PASS without
its argument), in order, so that a test sees what reached the server.

With a read rate, the server takes an upload's bytes at that many bytes a second (a slow line,
or, low enough, a server that trickles).

In a test: FtpPeer(root, pki, user, password, plain=False, read_rate=0).start(); .host is
"127.0.0.1:port", .commands() the commands so far; .stop().
Program mode: ftppeer.py --root DIR --pki DIR --user U --password P [--port-file F] [--plain]
[--record F] (the commands, one a line, into F) [--read-rate BYTES]. The account's home is DIR, writable. The port
chosen is written to the port file as {"ftp": port}.
It shares no code with the programs under test.
"""

import argparse
import logging
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import httppeer  # noqa: E402

from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler  # noqa: E402
from pyftpdlib.servers import ThreadedFTPServer  # noqa: E402


class _DataHandler(TLS_DTPHandler):
    """A client may start the data connection's TLS handshake before it sends STOR; the
    library's handler would take those bytes for a hang-up and close the connection."""

    def readable(self):
        if self._ssl_requested and not self._ssl_established:
            return True
        return super().readable()


def _paced(base, rate):
    """A data handler of its own that reads an upload at `rate` bytes a second."""

    class Paced(base):
        def recv(self, buffer_size):
            chunk = super().recv(min(buffer_size, max(1, rate // 20)))
            time.sleep(len(chunk) / rate)
            return chunk

    return Paced


def _recording(base, peer):
    """A handler class of its own per peer: the library keeps its settings on the class."""

    class Handler(base):
        def pre_process_command(self, line, cmd, arg):
            peer._record(cmd if cmd == "PASS" or not arg else "%s %s" % (cmd, arg))
            return super().pre_process_command(line, cmd, arg)

    return Handler


class FtpPeer:
    def __init__(self, root, pki, user, password, plain=False, record_path=None, read_rate=0):
        self._lock = threading.Lock()
        self._commands = []
        self._record_file = open(record_path, "a", encoding="utf-8") if record_path else None
        auth = DummyAuthorizer()
        auth.add_user(user, password, root, perm="elradfmwMT")
        handler = _recording(FTPHandler if plain else TLS_FTPHandler, self)
        if not plain:
            handler.dtp_handler = _DataHandler
            handler.certfile, handler.keyfile = httppeer.make_pki(pki)["good"]
            handler.tls_control_required = True
            handler.tls_data_required = True
        if read_rate:
            handler.dtp_handler = _paced(handler.dtp_handler, read_rate)
        handler.authorizer = auth
        handler.passive_ports = None
        self._server = ThreadedFTPServer(("127.0.0.1", 0), handler)
        self._done = threading.Event()
        self._thread = None

    @property
    def ports(self):
        return {"ftp": self._server.socket.getsockname()[1]}

    @property
    def host(self):
        return "127.0.0.1:%d" % self.ports["ftp"]

    def commands(self):
        with self._lock:
            return list(self._commands)

    def start(self):
        self._thread = threading.Thread(target=self._serve, name="ftppeer", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._done.set()
        if self._thread:
            self._thread.join()
            self._thread = None
        if self._record_file:
            self._record_file.close()
            self._record_file = None

    def _serve(self):
        while not self._done.is_set():
            self._server.serve_forever(timeout=0.1, blocking=False, handle_exit=False)
        self._server.close_all()

    def _record(self, command):
        with self._lock:
            self._commands.append(command)
            if self._record_file:
                self._record_file.write(command + "\n")
                self._record_file.flush()


def main(argv=None):
    p = argparse.ArgumentParser(description="FTP over TLS stand-in for the support server.")
    p.add_argument("--root", required=True)
    p.add_argument("--pki", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--port-file")
    p.add_argument("--plain", action="store_true")
    p.add_argument("--record")
    p.add_argument("--read-rate", type=int, default=0, help="bytes a second the server reads an upload at")
    a = p.parse_args(argv)
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    peer = FtpPeer(a.root, a.pki, a.user, a.password, a.plain, a.record, a.read_rate)
    return httppeer.serve_until_signalled(peer, "ftppeer", a.port_file)


if __name__ == "__main__":
    sys.exit(main())
