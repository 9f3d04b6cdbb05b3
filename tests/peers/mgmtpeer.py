#!/usr/bin/python3
"""Stand-in for the management web service that `ksagent -management` registers with.

- `MgmtPeer(pki=None, valid_orgids=("ORG1",), mode="ok")`: a threaded HTTP server on 127.0.0.1
  (port 0) and, with a PKI dict of httppeer.make_pki, an HTTPS one beside it. It answers POST
  /KboxRegistration/RegKagent.asmx with a SOAP 1.2 body:
    IsValidOrgid       <IsValidOrgidResult>true|false</IsValidOrgidResult> ("true" for the
                       ORG IDs of valid_orgids; `result` replaces the text when set)
    RegisterKboxAgent  <RegisterKboxAgentResult>registered</RegisterKboxAgentResult>
- `mode`: "ok"; "fault" (500 with a SOAP fault whose reason is FAULT_REASON); "slow" (the
  answer after `delay` seconds); "noresult" (200 without the result element).
- `requests`: every request as a dict (operation, the child elements' texts as sent, with
  their XML escapes undone, the raw body and the Content-Type).

It shares no code with the programs under test.
"""

import argparse
import http.server
import ssl
import sys
import threading
import time
import xml.etree.ElementTree as ET

PATH = "/KboxRegistration/RegKagent.asmx"
FAULT_REASON = "Server was unable to process request. ORG ID is locked."
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"


def envelope(inner):
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s"><soap:Body>%s'
            '</soap:Body></soap:Envelope>' % (SOAP12, inner)).encode()


class _Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        peer = self.server.owner
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = {"path": self.path, "content_type": self.headers.get("Content-Type"), "raw": raw}
        try:
            body = ET.fromstring(raw).find("{%s}Body" % SOAP12)
            op = list(body)[0]
            record["operation"] = op.tag.split("}")[-1]
            record["fields"] = {c.tag.split("}")[-1]: (c.text or "") for c in op}
        except (ET.ParseError, IndexError, AttributeError):
            record["operation"], record["fields"] = None, {}
        with peer.lock:
            peer.requests.append(record)
        if self.path != PATH or record["operation"] is None:
            return self._send(400, b"bad request")
        if peer.mode == "slow":
            time.sleep(peer.delay)
        if peer.mode == "fault":
            return self._send(500, envelope(
                '<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>'
                '<soap:Reason><soap:Text xml:lang="en">%s</soap:Text></soap:Reason></soap:Fault>' % FAULT_REASON))
        op = record["operation"]
        if peer.mode == "noresult":
            return self._send(200, envelope("<%sResponse/>" % op))
        if op == "IsValidOrgid":
            text = peer.result or ("true" if record["fields"].get("orgid") in peer.valid_orgids else "false")
        elif op == "RegisterKboxAgent":
            text = peer.result or "registered"
        else:
            return self._send(500, b"unknown operation")
        self._send(200, envelope('<%sResponse xmlns="urn:kestrune:kbox-registration"><%sResult>%s</%sResult>'
                                 '</%sResponse>' % (op, op, text, op, op)))

    def _send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class MgmtPeer:
    def __init__(self, pki=None, valid_orgids=("ORG1",), mode="ok", delay=3.0, result=None):
        self.valid_orgids, self.mode, self.delay, self.result = set(valid_orgids), mode, delay, result
        self.lock = threading.Lock()
        self.requests = []
        self._servers = {"http": _Server(("127.0.0.1", 0), _Handler)}
        if pki:
            https = _Server(("127.0.0.1", 0), _Handler)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(*pki["good"])
            https.socket = ctx.wrap_socket(https.socket, server_side=True)
            self._servers["https"] = https
        for s in self._servers.values():
            s.owner = self
        self._threads = []

    def base(self, label="http", host="127.0.0.1"):
        return "%s://%s:%d" % (label, host, self._servers[label].server_address[1])

    def start(self):
        for s in self._servers.values():
            t = threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        for s in self._servers.values():
            s.shutdown()
            s.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    p = argparse.ArgumentParser(description="Management web-service stand-in.")
    p.add_argument("--mode", choices=("ok", "fault", "slow", "noresult"), default="ok")
    p.add_argument("--valid", action="append", default=[], help="a valid ORG ID (repeatable)")
    a = p.parse_args(argv)
    peer = MgmtPeer(valid_orgids=a.valid or ("ORG1",), mode=a.mode).start()
    print(peer.base(), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        peer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
