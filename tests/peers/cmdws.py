#!/usr/bin/python3
"""Stand-in for the sister line's command web service and its command timestamp page.

Serves, on the servers of httppeer (HTTP, and HTTPS with the test CA given --pki):
- GET /tdwlws3/getcmdts.php?rid=ID: the robot's timestamp text, or the next scripted reply;
- POST /remotews3/tdwl_ws.asmx: SOAP 1.2 GetCommand, returnResult and setInstalledAddons (its robotId
  and addons recorded, the service script's replies applied);
- POST /remotews3/tdwl_ws.asmx/m1 (GetCommand as a form: p1 robot id, p2 server challenge,
  p3 updated, p4 version, p5); /Register (computer, hostname, login, password, groupName, tag,
  description, version, osMajor) answers a new robot id and secret in RobotId and RobotSecret,
  or empty ones and an Error element for an unknown login; /GetGroups (login, password)
  answers the account's groups in a string element, or "Error: Invalid login." there.
Accounts (login, password, groups) are added with add_account. Per robot id a secret and a queue of commands; a GetCommand hands over the whole queue. Each
command's ServerAuth is SHA-1 hex of "SHA1HEX(id):secret" (spoiled on request), its
ClientChallenge 40 hex digits unless given; parameter values are XML-escaped and, unless the
command says plain, AES-256-CBC encrypted (zero padding with at least one zero byte, Base64)
through Debian's `openssl enc`. returnResult's clientAuth is checked against the challenge.
A flood (`flood`, or a "flood" order) adds to the next GetCommand replies of a robot a number of
valid commands of one operation code, built once and sent again in every such reply; they await
no result and are not listed in `returned`; `floods_served` counts those replies.
Scripted replies, consumed one per request (the last one stays): timestamp "empty", "ts:TEXT",
"nomarker", "500", "refuse", "stall"; service "ok", "error:TEXT", "fault:TEXT", "500", "stall".
Every request is recorded (method, path, query, body, content type and what was parsed).

Program mode takes httppeer's options and --robot ID=SECRET, --command JSON, --flood JSON
(rid, count, replies, opcode), --ts REPLY, --service REPLY; `--encrypt TEXT` prints the encrypted Base64 form of TEXT and ends. A running
peer takes more commands at POST /peer/command (a JSON body). It shares no code with the
programs under test.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import secrets
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import httppeer  # noqa: E402

TS_PATH = "/tdwlws3/getcmdts.php"
WS_PATH = "/remotews3/tdwl_ws.asmx"
# The parameter key and vector the robot's settings hold by default.
KEY = bytes.fromhex("4d1fa2670be935c87216d48a3eb15906f32c9740db6815ae835ac70e61bc24f9")
IV = bytes(((0x3C + 17 * i) ^ 0xA5) & 0xFF for i in range(16))


def sha1hex(text):
    return hashlib.sha1(text.encode("latin-1")).hexdigest().upper()


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("%", "&#37;")


def xml_unescape(text):
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&#37;", "%").replace("&amp;", "&")


def encrypt(text):
    data = text.encode("latin-1")
    data += b"\0" * (16 - len(data) % 16)
    out = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", KEY.hex(), "-iv", IV.hex()],
                         input=data, capture_output=True, check=True).stdout
    return base64.b64encode(out).decode()


COMMAND = ("<Command><ServerAuth>%s</ServerAuth><ClientChallenge>%s</ClientChallenge><Opcode>%s</Opcode>"
           "<Parameters>%s</Parameters><CommandId>%s</CommandId><Async>%s</Async></Command>")


def tag(xml, name):
    start = xml.find("<%s>" % name)
    if start < 0:
        return None
    start += len(name) + 2
    end = xml.find("</%s>" % name, start)
    return xml[start:end] if end >= 0 else None


class _Handler(httppeer._Handler):
    server_version = "cmdws"

    def do_GET(self):
        self.server.owner.answer(self, b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.server.owner.answer(self, self.rfile.read(length))


class CmdWsPeer(httppeer.HttpPeer):
    handler = _Handler

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.robots = {}
        self.queues = {}
        self.timestamps = {}
        self.ts_script = []
        self.service_script = []
        self.results = []
        self.accounts = {}
        self.floods = {}
        self.flood_replies = 0

    # -- set-up -----------------------------------------------------------------------
    def add_robot(self, rid, secret, timestamp="TDWL_TS=1"):
        with self._cond:
            self.robots[rid] = secret
            self.queues.setdefault(rid, [])
            self.timestamps[rid] = timestamp

    def add_command(self, rid, opcode, params=None, plain=False, async_=False, spoil=False, challenge=None,
                    command_id=None):
        """Queues one command; params a list of (name, value); returns its command id."""
        with self._cond:
            secret = self.robots[rid]
            cid = command_id or "cmd%d" % (sum(len(q) for q in self.queues.values()) + len(self.results) + 1)
            block = "".join("<NV><N>%s</N><V>%s</V></NV>" % (n, xml_escape(v) if plain else encrypt(xml_escape(v)))
                            for n, v in (params or []))
            auth = sha1hex(sha1hex(rid) + ":" + secret)
            if spoil:
                auth = auth[:-1] + ("0" if auth[-1] != "0" else "1")
            self.queues[rid].append(dict(id=cid, opcode=opcode, params=block, auth=auth, async_=async_,
                                         challenge=challenge or secrets.token_hex(20).upper()))
            self.timestamps[rid] = "TDWL_TS=%d" % (int(time.time() * 1000))
            return cid

    def flood(self, rid, count, replies=1, opcode="#active#"):
        """The next `replies` GetCommand replies to rid carry `count` more commands of opcode each."""
        with self._cond:
            secret = self.robots[rid]
        auth = sha1hex(sha1hex(rid) + ":" + secret)
        challenge = secrets.token_hex(20).upper()
        items = "".join(COMMAND % (auth, challenge, opcode, "", "flood%d" % i, "false") for i in range(count))
        with self._cond:
            self.floods[rid] = [items, replies]
            self.timestamps[rid] = "TDWL_TS=%d" % (int(time.time() * 1000))

    def floods_served(self):
        with self._cond:
            return self.flood_replies

    def add_account(self, login, password, groups=""):
        with self._cond:
            self.accounts[login] = (password, groups)

    def _account(self, form):
        login = form.get("login", [""])[0]
        with self._cond:
            known = self.accounts.get(login)
        return known if known and known[0] == form.get("password", [""])[0] else None

    def _register(self, h, form):
        if not self._account(form):
            return h._send(200, b"<RegisterResult><RobotId></RobotId><RobotSecret></RobotSecret>"
                                b"<Error>Invalid login.</Error></RegisterResult>")
        rid, secret = "R" + secrets.token_hex(6).upper(), secrets.token_hex(16)
        self.add_robot(rid, secret)
        return h._send(200, ("<RegisterResult><RobotId>%s</RobotId><RobotSecret>%s</RobotSecret></RegisterResult>"
                             % (rid, secret)).encode())

    def _groups(self, h, form):
        account = self._account(form)
        text = xml_escape(account[1]) if account else "Error: Invalid login."
        return h._send(200, ('<?xml version="1.0" encoding="utf-8"?><string xmlns="tidewell">%s</string>'
                             % text).encode())

    def script_timestamps(self, replies):
        with self._cond:
            self.ts_script = list(replies)

    def script_service(self, replies):
        with self._cond:
            self.service_script = list(replies)

    def returned(self):
        with self._cond:
            return list(self.results)

    # -- serving ----------------------------------------------------------------------
    def _next(self, script):
        with self._cond:
            if not script:
                return None
            return script.pop(0) if len(script) > 1 else script[0]

    def answer(self, h, body):
        url = urllib.parse.urlsplit(h.path)
        text = body.decode("latin-1")
        entry = dict(method=h.command, path=url.path, query=url.query, body=text,
                     content_type=h.headers.get("Content-Type", ""), user_agent=h.headers.get("User-Agent", ""),
                     host=h.headers.get("Host", ""))
        if url.path == "/peer/command":
            order = json.loads(text or "{}")
            if "secret" in order:
                self.add_robot(order["rid"], order["secret"])
            if "flood" in order:
                self.flood(order["rid"], order["flood"], order.get("replies", 1), order.get("opcode", "#active#"))
            elif "opcode" in order:
                self.add_command(order["rid"], order["opcode"], [tuple(p) for p in order.get("params", [])],
                                 order.get("plain", False), order.get("async", False), order.get("spoil", False),
                                 order.get("challenge"), order.get("id"))
            return h._send(200, b"queued\n")
        if url.path == TS_PATH:
            return self._timestamp(h, url, entry)
        if url.path.startswith(WS_PATH):
            return self._service(h, url.path[len(WS_PATH):], text, entry)
        self._record(h.server.label, "request", **entry)
        return h._send(404, b"not found\n")

    def _timestamp(self, h, url, entry):
        rid = urllib.parse.parse_qs(url.query).get("rid", [""])[0]
        entry["rid"] = rid
        self._record(h.server.label, "request", **entry)
        manner = self._next(self.ts_script)
        if manner is None:
            with self._cond:
                value = self.timestamps.get(rid, "")
            return h._send(200, value.encode())
        return self._manner(h, manner, ts=True)

    def _manner(self, h, manner, ts):
        kind, _, arg = manner.partition(":")
        if kind == "empty":
            return h._send(200, b"")
        if kind == "ts":
            return h._send(200, arg.encode())
        if kind == "nomarker":
            return h._send(200, b"<html>maintenance</html>")
        if kind == "500":
            return h._send(500, b"internal error")
        if kind == "refuse":
            h.close_connection = True
            h.connection.close()
            return None
        if kind == "stall":
            time.sleep(float(arg or 30))
            return h._send(200, b"")
        if kind == "error":
            return h._send(200, ("<Error>%s</Error>" % arg).encode())
        if kind == "fault":
            return h._send(500, ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
                                 'xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body><soap:Fault>'
                                 '<soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>'
                                 '<soap:Text xml:lang="en">%s</soap:Text></soap:Reason></soap:Fault></soap:Body>'
                                 '</soap:Envelope>' % arg).encode())
        return None  # "ok": the normal answer

    def _service(self, h, rest, text, entry):
        if rest == "/m1":
            form = urllib.parse.parse_qs(text, keep_blank_values=True)
            entry.update(call="GetCommand", form=True, **{k: v[0] for k, v in form.items()})
            return self._get_command(h, entry, form.get("p1", [""])[0], form.get("p2", [""])[0], True)
        if rest in ("/Register", "/GetGroups"):
            form = urllib.parse.parse_qs(text, keep_blank_values=True)
            entry.update(call=rest[1:], form=True, **{k: v[0] for k, v in form.items()})
            self._record(h.server.label, "request", **entry)
            manner = self._next(self.service_script)
            if manner and manner != "ok":
                return self._manner(h, manner, ts=False)
            return self._register(h, form) if rest == "/Register" else self._groups(h, form)
        if "<GetCommand " in text or "<GetCommand>" in text:
            entry.update(call="GetCommand", form=False, robotId=tag(text, "robotId"),
                         serverChallenge=tag(text, "serverChallenge"), updated=tag(text, "updated"),
                         version=tag(text, "version"))
            return self._get_command(h, entry, xml_unescape(entry["robotId"] or ""),
                                     entry["serverChallenge"] or "", False)
        if "<returnResult" in text:
            return self._return_result(h, text, entry)
        if "<setInstalledAddons" in text:
            addons = tag(text, "addons") or ""
            entry.update(call="setInstalledAddons", robotId=xml_unescape(tag(text, "robotId") or ""),
                         addons="\n".join(xml_unescape(a) for a in re.findall(r"<string>(.*?)</string>", addons)))
            self._record(h.server.label, "request", **entry)
            manner = self._next(self.service_script)
            if manner and manner != "ok":
                return self._manner(h, manner, ts=False)
            return h._send(200, b'<setInstalledAddonsResult>true</setInstalledAddonsResult>')
        self._record(h.server.label, "request", **entry)
        return h._send(400, b"unknown call")

    def _get_command(self, h, entry, rid, challenge, form):
        with self._cond:
            known = rid in self.robots
            entry["challenge_ok"] = known and challenge == sha1hex(rid)
            commands = self.queues.get(rid, []) if known else []
            if known:
                self.queues[rid] = []
        self._record(h.server.label, "request", **entry)
        manner = self._next(self.service_script)
        if manner and manner != "ok":
            with self._cond:
                self.queues[rid] = commands + self.queues.get(rid, []) if known else []
            return self._manner(h, manner, ts=False)
        items = "".join(COMMAND % (c["auth"], c["challenge"], c["opcode"], c["params"], xml_escape(c["id"]),
                                   "true" if c["async_"] else "false") for c in commands)
        with self._cond:
            for c in commands:
                self.results.append(dict(id=c["id"], rid=rid, challenge=c["challenge"], returned=False))
            flood = self.floods.get(rid)
            if flood and flood[1] > 0:
                items += flood[0]
                flood[1] -= 1
                self.flood_replies += 1
        if form:
            page = '<?xml version="1.0" encoding="utf-8"?><ArrayOfCommand xmlns="tidewell">%s</ArrayOfCommand>' % items
        else:
            page = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
                    'xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body>'
                    '<GetCommandResponse xmlns="tidewell"><GetCommandResult>%s</GetCommandResult>'
                    '</GetCommandResponse></soap:Body></soap:Envelope>' % items)
        return h._send(200, page.encode())

    def _return_result(self, h, text, entry):
        fields = {k: tag(text, k) for k in ("clientAuth", "Status", "CommandId", "RobotId", "ResultString",
                                            "ResultArray")}
        cid = xml_unescape(fields["CommandId"] or "")
        with self._cond:
            sent = next((r for r in self.results if r["id"] == cid and not r["returned"]), None)
            secret = self.robots.get(sent["rid"]) if sent else None
        ok = bool(sent and secret is not None and fields["clientAuth"] == sha1hex(sent["challenge"] + ":" + secret))
        entry.update(call="returnResult", client_auth_ok=ok, status=xml_unescape(fields["Status"] or ""),
                     command_id=cid, robot_id=xml_unescape(fields["RobotId"] or ""),
                     result=xml_unescape(fields["ResultString"] or ""), result_array=fields["ResultArray"] or "",
                     well_formed=text.count("<") == text.count(">"))
        self._record(h.server.label, "request", **entry)
        manner = self._next(self.service_script)
        if manner and manner != "ok":
            return self._manner(h, manner, ts=False)
        if sent:
            with self._cond:
                sent.update(returned=True, status=entry["status"], result=entry["result"], client_auth_ok=ok)
        return h._send(200, b'<returnResultResponse xmlns="tidewell"><returnResultResult>true'
                            b'</returnResultResult></returnResultResponse>')


def main(argv=None):
    p = argparse.ArgumentParser(description="Stand-in for the command web service.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--pki")
    p.add_argument("--port-file")
    p.add_argument("--record")
    p.add_argument("--robot", action="append", default=[], metavar="ID=SECRET")
    p.add_argument("--account", action="append", default=[], metavar="LOGIN=PASSWORD[=GROUPS]")
    p.add_argument("--command", action="append", default=[], metavar="JSON")
    p.add_argument("--flood", action="append", default=[], metavar="JSON")
    p.add_argument("--ts", action="append", default=[], metavar="REPLY")
    p.add_argument("--service", action="append", default=[], metavar="REPLY")
    p.add_argument("--encrypt", metavar="TEXT")
    a = p.parse_args(argv)
    if a.encrypt is not None:
        print(encrypt(a.encrypt))
        return 0
    peer = CmdWsPeer(a.host, a.port, pki=a.pki, record_path=a.record)
    for item in a.robot:
        rid, _, secret = item.partition("=")
        peer.add_robot(rid, secret)
    for item in a.account:
        login, _, rest = item.partition("=")
        password, _, groups = rest.partition("=")
        peer.add_account(login, password, groups)
    for item in a.command:
        c = json.loads(item)
        peer.add_command(c["rid"], c["opcode"], [tuple(x) for x in c.get("params", [])], c.get("plain", False),
                         c.get("async", False), c.get("spoil", False), c.get("challenge"), c.get("id"))
    for item in a.flood:
        f = json.loads(item)
        peer.flood(f["rid"], f["count"], f.get("replies", 1), f.get("opcode", "#active#"))
    peer.script_timestamps(a.ts)
    peer.script_service(a.service)
    return httppeer.serve_until_signalled(peer, "cmdws", a.port_file)


if __name__ == "__main__":
    sys.exit(main())
