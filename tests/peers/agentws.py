#!/usr/bin/python3
"""Stand-in for the desktop agent's web service (the sister line's agent web service).

Serves, on the servers of httppeer (HTTP, and HTTPS with the test CA given --pki), form POSTs
to /remotews3/tdwl_agent_ws.asmx/<command>:
- m8 (registration: p1 computer ... p9 OS major): "<RobotId>" and "<RobotSecret>" elements;
- m9 (group list: p1 login, p2 password): a "<string>" element;
- m2, m4, m5, m6 (products, for the communication thread): a "<string>" element, success,
  an "<ArrayOfNV>" element, success.
Every request is recorded: method, path, command, headers, raw body and the decoded fields in
their order. Replies come from a script per command, consumed one per request (the last one
stays): "keys:ID:SECRET", "error:TEXT" (an Error element), "noid", "nosecret", "string:TEXT",
"page:TEXT" (200 with TEXT), "500:PAGE", "fault:TEXT" (a SOAP 1.2 fault, status 500),
"stall:SECONDS", "hold:PATH" (an empty success once the file PATH exists, 60 s at most), "reset"
(the connection closed unanswered). Without a script m8 hands out
fresh keys and the others answer an empty success.

Program mode takes httppeer's options and --reply COMMAND=REPLY. It shares no code with the
programs under test.
"""

import argparse
import os
import secrets
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cmdws  # noqa: E402
import httppeer  # noqa: E402
import webfiles  # noqa: E402

WS_PATH = "/remotews3/tdwl_agent_ws.asmx"
XML_HEAD = '<?xml version="1.0" encoding="utf-8"?>\n'


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def fault(text):
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
            'xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body><soap:Fault>'
            '<soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>'
            '<soap:Text xml:lang="en">%s</soap:Text></soap:Reason></soap:Fault></soap:Body>'
            '</soap:Envelope>' % xml_escape(text))


class AgentWsPeer(httppeer.HttpPeer):
    # The command web service's handler: every GET and POST, with its body, goes to answer().
    handler = cmdws._Handler

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.scripts = {}
        self.issued = []

    def script(self, command, replies):
        with self._cond:
            self.scripts[command] = list(replies)

    def posts(self, command=None):
        return [r for r in self.requests() if r.get("command") and (command is None or r["command"] == command)]

    def _next(self, command):
        with self._cond:
            script = self.scripts.get(command)
            if not script:
                return None
            return script.pop(0) if len(script) > 1 else script[0]

    def answer(self, h, body):
        url = urllib.parse.urlsplit(h.path)
        raw = body.decode("latin-1")
        command = url.path[len(WS_PATH) + 1:] if url.path.startswith(WS_PATH + "/") else ""
        fields = urllib.parse.parse_qsl(body.decode("utf-8", "surrogateescape"), keep_blank_values=True,
                                        encoding="utf-8", errors="surrogateescape")
        self._record(h.server.label, "request", method=h.command, path=url.path, query=url.query, command=command,
                     headers=dict(h.headers.items()), user_agent=h.headers.get("User-Agent", ""), body=raw,
                     fields=fields)
        if h.command != "POST" or not command:
            return h._send(404, b"not found\n")
        reply = self._next(command)
        if reply is None:
            reply = "keys:%s:%s" % (secrets.token_hex(8), secrets.token_hex(16)) if command == "m8" else "page:"
        kind, _, arg = reply.partition(":")
        if kind == "keys":
            rid, _, secret = arg.partition(":")
            with self._cond:
                self.issued.append((rid, secret))
            return h._send(200, (XML_HEAD + "<Register><RobotId>%s</RobotId><RobotSecret>%s</RobotSecret>"
                                 "</Register>" % (rid, secret)).encode())
        if kind == "error":
            return h._send(200, (XML_HEAD + "<Register><Error>%s</Error></Register>" % xml_escape(arg)).encode())
        if kind == "noid":
            return h._send(200, (XML_HEAD + "<Register><RobotSecret>s3cr3t-noid</RobotSecret></Register>").encode())
        if kind == "nosecret":
            return h._send(200, (XML_HEAD + "<Register><RobotId>id-nosecret</RobotId></Register>").encode())
        if kind == "string":
            return h._send(200, (XML_HEAD + '<string xmlns="http://tempuri.org/">%s</string>'
                                 % xml_escape(arg)).encode("utf-8"))
        if kind == "page":
            return h._send(200, arg.encode("utf-8"))
        if kind == "500":
            return h._send(500, arg.encode("utf-8"))
        if kind == "fault":
            return h._send(500, fault(arg).encode("utf-8"))
        if kind == "hold":
            webfiles.hold_until(arg)
            return h._send(200, b"")
        if kind == "stall":
            time.sleep(float(arg or 30))
            return h._send(200, b"")
        if kind == "reset":
            h.close_connection = True
            h.connection.close()
            return None
        return h._send(500, b"unknown reply in the script\n")


def main(argv=None):
    p = argparse.ArgumentParser(description="Stand-in for the desktop agent's web service.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--pki")
    p.add_argument("--port-file")
    p.add_argument("--record")
    p.add_argument("--reply", action="append", default=[], metavar="COMMAND=REPLY")
    a = p.parse_args(argv)
    peer = AgentWsPeer(a.host, a.port, pki=a.pki, record_path=a.record)
    for item in a.reply:
        command, _, reply = item.partition("=")
        peer.script(command, peer.scripts.get(command, []) + [reply])
    return httppeer.serve_until_signalled(peer, "agentws", a.port_file)


if __name__ == "__main__":
    sys.exit(main())
