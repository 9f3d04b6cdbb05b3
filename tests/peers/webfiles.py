#!/usr/bin/python3
"""Stand-in for the update, migration and support web servers: serves a folder over the
servers of httppeer.py (HTTP and the HTTPS servers with its test CA).

- `GET /<path>` answers the file <root>/<path> (200), or 404 when there is none. The test lays
  the folder out as the web servers are: update16/<name>.sum and .zip, migrate/migrate.map,
  migrate/<part>.sum/.zip, migrate/<varid>.allow, support/upload/<varid>/<kind>-<osid>.sum/.zip
  and support/upload/<varid>/<client>.<ext>. Files are read at every request, so a test changes
  what is published by writing the folder.
- Faults, per file, in a file beside it named "<file>.fault" (read at every request):
    "404"            not found, although the file is there
    "status:<n>"     status n with a short HTML page
    "truncate"       announces the whole length, sends half and closes
    "nolength"       sends the whole file without a Content-Length, then closes
    "stall:<ms>"     waits ms milliseconds before it answers
    "hold:<path>"    answers once the file <path> exists (the test lets it go; 60 s at most)
    "trickle:<ms>"   announces the whole length and sends it in 20 pieces, ms milliseconds apart
    "redirect:<url>" 302 to url
- Every request is recorded as httppeer.py records it (JSON lines with --record).

Program mode: webfiles.py --root DIR [--pki DIR] [--port-file F] [--record F].
It shares no code with the programs under test.
"""

import argparse
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import httppeer  # noqa: E402


def hold_until(path, limit=60.0):
    """Returns once path exists, or after limit seconds."""
    deadline = time.monotonic() + limit
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.01)


class _FilesHandler(httppeer._Handler):
    server_version = "webfiles"

    def do_GET(self):
        peer = self.server.owner
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        peer._record(self.server.label, "request", method=self.command, path=path, query=url.query,
                     user_agent=self.headers.get("User-Agent", ""), host=self.headers.get("Host", ""),
                     proxy_auth=self.headers.get("Proxy-Authorization", ""))
        local = peer.local(path)
        if local is None:
            return self._send(404, b"not found\n")
        fault = ""
        try:
            with open(local + ".fault", encoding="utf-8") as f:
                fault = f.read().strip()
        except OSError:
            pass
        if fault.startswith("stall:"):
            time.sleep(int(fault[6:]) / 1000.0)
            fault = ""
        if fault.startswith("hold:"):
            hold_until(fault[5:])
            fault = ""
        if fault == "404":
            return self._send(404, b"not found\n")
        if fault.startswith("status:"):
            return self._send(int(fault[7:]), b"<html><body>error</body></html>\n")
        if fault.startswith("redirect:"):
            return self._send(302, b"moved\n", [("Location", fault[9:])])
        try:
            with open(local, "rb") as f:
                body = f.read()
        except OSError:
            return self._send(404, b"not found\n")
        if fault == "truncate":
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return None
        if fault.startswith("trickle:"):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            step = max(1, -(-len(body) // 20))
            for at in range(0, len(body), step):
                self.wfile.write(body[at : at + step])
                self.wfile.flush()
                time.sleep(int(fault[8:]) / 1000.0)
            return None
        if fault == "nolength":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return None
        return self._send(200, body)


class WebFiles(httppeer.HttpPeer):
    handler = _FilesHandler

    def __init__(self, root, **kw):
        self.root = os.path.realpath(root)
        super().__init__(**kw)

    def local(self, path):
        """The file below the root for a request path; None for what is outside or missing."""
        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not full.startswith(self.root + os.sep) or not os.path.isfile(full):
            return None
        return full


def main(argv=None):
    p = argparse.ArgumentParser(description="Web servers of the updaters, served from a folder.")
    p.add_argument("--root", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--pki")
    p.add_argument("--port-file")
    p.add_argument("--record")
    a = p.parse_args(argv)
    peer = WebFiles(a.root, host=a.host, pki=a.pki, record_path=a.record)
    return httppeer.serve_until_signalled(peer, "webfiles", a.port_file)


if __name__ == "__main__":
    sys.exit(main())
