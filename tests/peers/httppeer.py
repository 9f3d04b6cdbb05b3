#!/usr/bin/python3
"""HTTP(S) stand-in for the web servers that the agent's URL checks fetch.

Offers, for the end-to-end tests (import it), the unit tests and the benchmark (run it):
- `make_pki(folder)`: a test CA and, made with openssl, a server certificate for localhost,
  web.test and 127.0.0.1 signed by it; the same names signed by another CA; and one signed by
  the test CA for another host name only. Paths in the returned dict; the CA is "ca.pem".
- `HttpPeer`: a threaded HTTP server on 127.0.0.1 (port 0 by default) and, given a PKI
  folder, three HTTPS servers: "https" (good), "https_foreign" (another CA) and
  "https_wronghost" (another host name). `ports` tells the ports chosen.
- Routes (every server the same):
    /page            200 with PAGE_BODY
    /status/<n>      status n with a short body
    /slow/<ms>       PAGE_BODY after ms milliseconds
    /redirect?to=U   302 to U (any scheme: the client must refuse what it does not fetch)
    /loop            302 to itself, for ever
    /empty           200 without a body
    /dated           200 with a fixed Last-Modified
    /nul             200 with NUL_BODY: a NUL byte before the word "pattern"
    /endless         200 without a length and a body that never ends
    /cut             200 announcing CUT_LENGTH bytes, closed after the first hundred
  and routes set by the test (`set_route`, or --route in program mode), which win.
- A record of every request (`requests`, `count`) and, in program mode, a JSON-lines record
  file.

It shares no code with the programs under test.
"""

import argparse
import http.server
import json
import logging
import os
import random
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

PAGE_BODY = b"<html><head><title>Test page</title></head><body>The quick brown fox. Status: OK</body></html>\n"
NUL_BODY = b"<html>binary\x00part, then the pattern</html>\n"
CUT_LENGTH = 1000
CHUNK = 65536
NAMES = "DNS:localhost,DNS:web.test,IP:127.0.0.1"

log = logging.getLogger("httppeer")


# ---------------------------------------------------------------- certificates

def make_pki(folder):
    """Creates (once per folder) the test CAs and the three server certificates."""
    os.makedirs(folder, exist_ok=True)
    paths = {
        "ca": os.path.join(folder, "ca.pem"),
        "other_ca": os.path.join(folder, "other-ca.pem"),
        "good": (os.path.join(folder, "good.pem"), os.path.join(folder, "good.key")),
        "foreign": (os.path.join(folder, "foreign.pem"), os.path.join(folder, "foreign.key")),
        "wronghost": (os.path.join(folder, "wronghost.pem"), os.path.join(folder, "wronghost.key")),
    }
    if all(os.path.exists(p) for p in (paths["ca"], paths["other_ca"], paths["wronghost"][0])):
        return paths

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def ca(pem, cn):
        key = pem[:-4] + ".key"
        openssl("req", "-x509", *ec, "-keyout", key, "-out", pem, "-days", "3", "-subj", "/CN=" + cn,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        return pem, key

    def leaf(pair, issuer, names):
        pem, key = pair
        csr, ext = pem[:-4] + ".csr", pem[:-4] + ".ext"
        openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + names.split(",")[0].split(":")[1])
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n" % names)
        openssl("x509", "-req", "-in", csr, "-CA", issuer[0], "-CAkey", issuer[1], "-set_serial",
                str(random.randrange(1, 1 << 62)), "-days", "2", "-extfile", ext, "-out", pem)

    test_ca = ca(paths["ca"], "Test CA")
    other_ca = ca(paths["other_ca"], "Other Test CA")
    leaf(paths["good"], test_ca, NAMES)
    leaf(paths["foreign"], other_ca, NAMES)
    leaf(paths["wronghost"], test_ca, "DNS:other.invalid")
    return paths


# ---------------------------------------------------------------- server

class _Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: one request per connection, the end of /endless is the close.
    protocol_version = "HTTP/1.0"
    server_version = "httppeer"
    sys_version = ""

    def setup(self):
        super().setup()
        self.connection.settimeout(15)
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError) as e:
                self.server.owner._record(self.server.label, "tls_error", error=str(e))
                self.close_connection = True
                self.handshake_failed = True
                return
        self.handshake_failed = False

    def handle(self):
        if not self.handshake_failed:
            try:
                super().handle()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
                pass

    def log_message(self, fmt, *args):
        log.info("%s: " + fmt, self.server.label, *args)

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self.do_GET()

    def do_GET(self):
        peer = self.server.owner
        url = urllib.parse.urlsplit(self.path)
        peer._record(self.server.label, "request", method=self.command, path=url.path, query=url.query,
                     user_agent=self.headers.get("User-Agent", ""), host=self.headers.get("Host", ""))
        route = peer._route(url.path)
        if route is not None:
            return self._send(route[0], route[1])
        parts = url.path.strip("/").split("/")
        if url.path == "/page":
            return self._send(200, PAGE_BODY)
        if parts[0] == "status" and len(parts) == 2 and parts[1].isdigit():
            return self._send(int(parts[1]), b"status %s\n" % parts[1].encode())
        if parts[0] == "slow" and len(parts) == 2 and parts[1].isdigit():
            time.sleep(int(parts[1]) / 1000.0)
            return self._send(200, PAGE_BODY)
        if url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query).get("to", ["/page"])[0]
            return self._send(302, b"moved\n", [("Location", target)])
        if url.path == "/loop":
            return self._send(302, b"again\n", [("Location", "/loop")])
        if url.path == "/empty":
            return self._send(200, b"")
        if url.path == "/dated":
            return self._send(200, PAGE_BODY, [("Last-Modified", "Sun, 13 Sep 2020 12:26:40 GMT")])
        if url.path == "/nul":
            return self._send(200, NUL_BODY)
        if url.path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            block = b"x" * (CHUNK - 1) + b"\n"
            while self.command != "HEAD":
                self.wfile.write(block)
            return None
        if url.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", str(CUT_LENGTH))
            self.end_headers()
            self.wfile.write(b"y" * 100)
            self.wfile.flush()
            self.close_connection = True
            return None
        return self._send(404, b"not found\n")

    def _send(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        return None


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # A pool of agent workers connects at once; a short backlog would drop
    # connections, which the client retries only a second later.
    request_queue_size = 128

    def __init__(self, owner, label, host, port, context=None):
        super().__init__((host, port), owner.handler)
        self.owner, self.label, self.context = owner, label, context

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context:
            # The handshake runs in the handler's thread, so a stalled client blocks nobody.
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        log.info("%s: connection from %s ended with an error", self.label, client_address)


class HttpPeer:
    """The stand-in web server. pki: a folder for make_pki (None: HTTP only). A peer of
    another protocol over the same servers subclasses it with its own `handler`."""

    handler = _Handler

    def __init__(self, host="127.0.0.1", port=0, pki=None, record_path=None):
        self._cond = threading.Condition()
        self._requests, self._routes = [], {}
        self._record_file = open(record_path, "a", encoding="utf-8") if record_path else None
        self.pki = make_pki(pki) if pki else None
        self._servers = {"http": _Server(self, "http", host, port)}
        if self.pki:
            for label, name in (("https", "good"), ("https_foreign", "foreign"),
                                ("https_wronghost", "wronghost")):
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(*self.pki[name])
                self._servers[label] = _Server(self, label, host, 0, ctx)
        self._threads = []

    @property
    def ports(self):
        return {label: s.server_address[1] for label, s in self._servers.items()}

    @property
    def port(self):
        return self.ports["http"]

    def url(self, path, label="http", host="127.0.0.1"):
        scheme = "https" if label.startswith("https") else "http"
        return "%s://%s:%d%s" % (scheme, host, self.ports[label], path)

    def start(self):
        for label, server in self._servers.items():
            t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                 name="httppeer-" + label, daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        for server in self._servers.values():
            server.shutdown()
            server.server_close()
        for t in self._threads:
            t.join()
        self._threads = []
        if self._record_file:
            self._record_file.close()
            self._record_file = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- routes and record

    def set_route(self, path, status, body=b""):
        """Answers path with status and body from now on (before the built-in routes)."""
        with self._cond:
            self._routes[path] = (int(status), body if isinstance(body, bytes) else body.encode())

    def clear_route(self, path):
        with self._cond:
            self._routes.pop(path, None)

    def requests(self, path=None):
        with self._cond:
            return [r for r in self._requests if path is None or r["path"] == path]

    def count(self, path=None):
        return len(self.requests(path))

    def wait_for(self, predicate, timeout=10.0, what=None):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("httppeer: timed out waiting for %s" % (what or "condition"))
                self._cond.wait(min(left, 0.1))

    def _route(self, path):
        with self._cond:
            return self._routes.get(path)

    def _record(self, label, event, **fields):
        entry = dict(event=event, server=label, time=time.time(), **fields)
        with self._cond:
            if event == "request":
                self._requests.append(entry)
            if self._record_file:
                self._record_file.write(json.dumps(entry) + "\n")
                self._record_file.flush()
            self._cond.notify_all()


def _write_atomic(path, text):
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv=None):
    p = argparse.ArgumentParser(description="HTTP(S) stand-in for tests and the benchmark.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--pki", help="folder of the test certificates (made when missing); adds the HTTPS servers")
    p.add_argument("--port-file", help="write the ports chosen into this file (JSON)")
    p.add_argument("--record", help="append every event as a JSON line to this file")
    p.add_argument("--route", action="append", default=[], metavar="PATH=STATUS:BODY",
                   help="answer PATH with STATUS and BODY")
    p.add_argument("--verbose", "-v", action="store_true")
    a = p.parse_args(argv)
    logging.basicConfig(level=logging.INFO if a.verbose else logging.WARNING, format="httppeer: %(message)s",
                        stream=sys.stderr)
    try:
        routes = []
        for item in a.route:
            path, sep, rest = item.partition("=")
            status, sep2, body = rest.partition(":")
            if not sep or not sep2 or not status.isdigit():
                raise ValueError("--route wants PATH=STATUS:BODY, got %r" % item)
            routes.append((path, int(status), body.encode()))
        peer = HttpPeer(a.host, a.port, pki=a.pki, record_path=a.record)
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        print("httppeer: %s" % e, file=sys.stderr)
        return 2
    for path, status, body in routes:
        peer.set_route(path, status, body)
    return serve_until_signalled(peer, "httppeer", a.port_file)


def serve_until_signalled(peer, name, port_file):
    """Program mode of a peer on these servers: started, its ports written into port_file
    (JSON), served until SIGTERM or SIGINT, stopped; 0."""
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    peer.start()
    if port_file:
        _write_atomic(port_file, json.dumps(peer.ports) + "\n")
    print("%s: listening on %s" % (name, json.dumps(peer.ports)), file=sys.stderr, flush=True)
    while not done.wait(0.5):
        pass
    peer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
