#!/usr/bin/python3
"""The support FTP server for the tests: pyftpdlib on loopback with one account that the test
makes, explicit TLS required on the control and the data connection, with the server
certificate of httppeer.py's test CA (localhost, web.test, 127.0.0.1).

Program mode: ftppeer.py --root DIR --pki DIR --user U --password P [--port-file F] [--plain]
(--plain: TLS not offered, for the test that our side refuses it). The account's home is
DIR, writable. The port chosen is written to the port file as {"ftp": port}.
It shares no code with the programs under test.
"""

import argparse
import json
import logging
import os
import signal
import sys
import threading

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


def main(argv=None):
    p = argparse.ArgumentParser(description="FTP over TLS stand-in for the support server.")
    p.add_argument("--root", required=True)
    p.add_argument("--pki", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--port-file")
    p.add_argument("--plain", action="store_true")
    a = p.parse_args(argv)
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    pki = httppeer.make_pki(a.pki)
    auth = DummyAuthorizer()
    auth.add_user(a.user, a.password, a.root, perm="elradfmwMT")
    if a.plain:
        handler = FTPHandler
    else:
        handler = TLS_FTPHandler
        handler.dtp_handler = _DataHandler
        handler.certfile, handler.keyfile = pki["good"]
        handler.tls_control_required = True
        handler.tls_data_required = True
    handler.authorizer = auth
    handler.passive_ports = None
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    t = threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True)
    t.start()
    if a.port_file:
        tmp = a.port_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(json.dumps({"ftp": port}) + "\n")
        os.replace(tmp, a.port_file)
    while not done.wait(0.5):
        pass
    server.close_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
