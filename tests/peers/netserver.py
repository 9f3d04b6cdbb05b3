#!/usr/bin/python3
"""NetServer stand-in: the central server that the monitoring agent talks to.

Offers, for the end-to-end tests (import it) and for the demo (run it):
- the frame codec: `encode_frame`, `encode_message`, `decode_frame`, `wire_scramble`,
  `nul_to_lf` / `lf_to_nul`, `session_password`, `build_login` / `parse_login`;
- `NetServer`: a threaded TCP server on 127.0.0.1 (port 0 by default, `port` tells the one
  chosen) that answers logins, configuration checks, virtual-agent lists, data points,
  heartbeats, gateway pings, the info query, the connection test and the close notice;
- scripted replies for the next N matching requests (`script`, `busy`, `redirect`, `drop`);
- hostile manners: replies dribbled one byte at a time (`dribble`), and sessions that go bad
  right after an accepted login (`after_login`: closed, cut in the middle of a frame, or
  flooded with a chained message that never ends);
- a record of everything received (`messages`, `logins`, `connections`, `errors`) with a wait
  helper (`wait_for`, `wait_messages`), and in program mode a JSON-lines record file and a
  summary on exit;
- `NetClient`: a small client of the same protocol for tests that talk to a server themselves.

It shares no code with the programs under test, so that a fault in their codec shows here
instead of being mirrored.
"""

import argparse
import base64
import dataclasses
import json
import logging
import os
import signal
import socket
import socketserver
import sys
import threading
import time
import zlib

WIRE_KEY = b"K7s!Qm2#Tz9&Lp"
PWD_KEY = b"Rv4$Nc8*Hw1^J"
FRAME_FULL = 4095  # a frame of exactly this many payload bytes means "more follows"
FRAME_LIMIT = 65535  # width of the length field
MESSAGE_CAP = 16 * 1024 * 1024
DEFAULT_INFO = ("1.0.0", "GW-TEST-0001", "TESTVAR", "TESTCUSTOMER")

# Commands the server answers itself; every other command is a data point whose type
# character is the command.
LOGIN, CFG_CHECK, VA_LIST, HEARTBEAT, CLOSE_NOTICE = "L", "C", "b", ".", "X"
GW_PINGS = "hp"
INFO_QUERY, CONN_TEST = "I", "!"
# Requests that get no reply: a scripted reply there would put the agent out of step.
NO_REPLY = HEARTBEAT + CLOSE_NOTICE

DATA_POINTS = "<data points>"  # match value: any data-point command
AFTER_LOGIN = (None, "close", "drop", "flood")
ANY = None  # match value: any request that is answered

log = logging.getLogger("netserver")


class ProtocolError(Exception):
    """The peer broke the frame rules; the connection is closed."""


# ---------------------------------------------------------------- codec


def _bytes(value):
    if value is None:
        return b""
    if isinstance(value, str):
        return value.encode("utf-8")
    return bytes(value)


def wire_scramble(data, key=WIRE_KEY):
    """XOR byte i with key byte i mod len(key); the same call unscrambles."""
    data = _bytes(data)
    if not data:
        return b""
    reps = len(data) // len(key) + 1
    return bytes(a ^ b for a, b in zip(data, key * reps))


def nul_to_lf(data):
    return _bytes(data).replace(b"\0", b"\n")


def lf_to_nul(data):
    return _bytes(data).replace(b"\n", b"\0")


def encode_frame(cmd, payload=b"", key=WIRE_KEY):
    """One frame: command, big-endian length, scrambled payload (the key restarts here)."""
    payload = _bytes(payload)
    if len(cmd) != 1:
        raise ValueError("a command is one character, got %r" % (cmd,))
    if len(payload) > FRAME_LIMIT:
        raise ValueError("payload of %d bytes does not fit one frame" % len(payload))
    return cmd.encode("latin-1") + len(payload).to_bytes(2, "big") + wire_scramble(payload, key)


def encode_message(cmd, payload=b"", key=WIRE_KEY):
    """A message as chained frames of 4095 bytes; a payload that ends on a full frame (or is
    empty) is closed by an empty frame, as every reader of the system expects."""
    payload = _bytes(payload)
    out = [encode_frame(cmd, payload[i : i + FRAME_FULL], key) for i in range(0, len(payload), FRAME_FULL)]
    if len(payload) % FRAME_FULL == 0:
        out.append(encode_frame(cmd, b"", key))
    return b"".join(out)


def decode_frame(buf, key=WIRE_KEY):
    """(command, unscrambled payload, bytes used) of the frame at the start of buf, or None
    while buf holds only part of it."""
    if len(buf) < 3:
        return None
    n = int.from_bytes(buf[1:3], "big")
    if len(buf) < 3 + n:
        return None
    return chr(buf[0]), wire_scramble(buf[3 : 3 + n], key), 3 + n


def session_password(client_id, key=PWD_KEY):
    """Client id followed by itself reversed, XORed with the password key: 2n bytes."""
    cid = _bytes(client_id)
    return wire_scramble(cid + cid[::-1], key)


LOGIN_FIELDS = ("client_id", "var_id", "customer_id", "version", "agent_type")


def build_login(client_id, var_id, customer_id, version, agent_type, password=None, kind="C", protocol="9",
                pwd_key=PWD_KEY):
    """The login payload; password None means the right one for the client id."""
    if password is None:
        password = session_password(client_id, pwd_key)
    parts = [_bytes(f) + b"\0" for f in (client_id, var_id, customer_id, version, agent_type)]
    return _bytes(protocol) + _bytes(kind) + b"".join(parts) + _bytes(password)


def parse_login(payload):
    """Fields of a login payload as a dict (texts, the password as bytes)."""
    if len(payload) < 2:
        raise ProtocolError("login payload of %d bytes is too short" % len(payload))
    rest = payload[2:]
    fields = {"protocol": chr(payload[0]), "kind": chr(payload[1])}
    for name in LOGIN_FIELDS:
        end = rest.find(b"\0")
        if end < 0:
            raise ProtocolError("login payload ends before the field %s" % name)
        fields[name] = rest[:end].decode("utf-8", "replace")
        rest = rest[end + 1 :]
    fields["password"] = rest
    return fields


class FrameSocket:
    """Frames over one connected socket; with `dribble` seconds every byte sent goes alone,
    that long after the one before."""

    def __init__(self, sock, key=WIRE_KEY, cap=MESSAGE_CAP, dribble=0):
        self.sock, self.key, self.cap, self.dribble = sock, key, cap, dribble

    def _recv_exact(self, n, what):
        chunks, got = [], 0
        while got < n:
            try:
                chunk = self.sock.recv(n - got)
            except ConnectionResetError:
                chunk = b""  # a reset between messages is a close like any other
            if not chunk:
                if got == 0 and what == "header":
                    return None
                raise ProtocolError("connection closed in the middle of a frame %s (%d of %d bytes)"
                                    % (what, got, n))
            chunks.append(chunk)
            got += len(chunk)
        return b"".join(chunks)

    def read_frame(self):
        """(command, payload) of one frame, or None when the peer closed between frames."""
        head = self._recv_exact(3, "header")
        if head is None:
            return None
        n = int.from_bytes(head[1:3], "big")
        payload = self._recv_exact(n, "payload") if n else b""
        return chr(head[0]), wire_scramble(payload, self.key)

    def read_message(self):
        """(command, joined payload, frame count), or None when the peer closed between
        messages. Frames of 4095 bytes chain; an empty frame after them ends the message."""
        parts, total, cmd, frames = [], 0, None, 0
        while True:
            frame = self.read_frame()
            if frame is None:
                if frames:
                    raise ProtocolError("connection closed after %d chained frames of '%s'"
                                        % (frames, cmd))
                return None
            fcmd, payload = frame
            if cmd is not None and fcmd != cmd:
                raise ProtocolError("frame '%s' inside a chained message '%s'" % (fcmd, cmd))
            cmd, frames = fcmd, frames + 1
            total += len(payload)
            if total > self.cap:
                raise ProtocolError("message '%s' longer than %d bytes refused" % (cmd, self.cap))
            parts.append(payload)
            if len(payload) != FRAME_FULL:
                return cmd, b"".join(parts), frames

    def _send(self, data):
        if not self.dribble:
            self.sock.sendall(data)
            return
        for i in range(len(data)):
            if i:
                time.sleep(self.dribble)
            self.sock.sendall(data[i : i + 1])

    def send_message(self, cmd, payload=b""):
        self._send(encode_message(cmd, payload, self.key))

    def send_frame(self, cmd, payload=b""):
        self._send(encode_frame(cmd, payload, self.key))


# ---------------------------------------------------------------- records


@dataclasses.dataclass
class Message:
    """One message received, with the reply it got (reply None: none sent)."""

    conn: int
    seq: int
    cmd: str
    raw: bytes
    time: float
    frames: int
    reply: str = None
    reply_payload: bytes = b""
    login: dict = None  # the fields of a login message

    @property
    def text(self):
        """The payload as text, NUL bytes shown as line feeds."""
        return nul_to_lf(self.raw).decode("utf-8", "replace")

    @property
    def lines(self):
        return self.text.split("\n")

    @property
    def fake_diag(self):
        """Whether this is the stand-in diagnostic ("D" and nothing more) that the agent sends
        when an alarm was followed by anything but its own diagnostic; the real one comes later."""
        return self.cmd in ("D", "i") and len(self.lines) == 8 and self.lines[5:] == ["D", "", ""]

    def to_json(self):
        return {
            "event": "message",
            "t": round(self.time, 3),
            "conn": self.conn,
            "seq": self.seq,
            "cmd": self.cmd,
            "len": len(self.raw),
            "frames": self.frames,
            "text": self.text,
            "raw_b64": base64.b64encode(self.raw).decode("ascii"),
            "reply": self.reply,
            "reply_text": nul_to_lf(self.reply_payload).decode("utf-8", "replace"),
        }


@dataclasses.dataclass
class Connection:
    id: int
    peer: str
    opened: float
    closed: float = None
    login: dict = None  # fields of the last login, with "password_ok"
    logged_in: bool = False
    messages: list = dataclasses.field(default_factory=list)
    errors: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Rule:
    match: object  # ANY, DATA_POINTS, a string of commands, or a callable(Message)
    reply: str  # a command character, "drop" or "close"
    payload: bytes
    count: object  # int left, or None for every match

    def matches(self, msg):
        if callable(self.match):
            return bool(self.match(msg))
        if self.match is ANY:
            return msg.cmd not in NO_REPLY
        if self.match == DATA_POINTS:
            return _is_data_point(msg.cmd)
        return msg.cmd in self.match


def _is_data_point(cmd):
    return cmd not in (LOGIN, CFG_CHECK, VA_LIST, INFO_QUERY, CONN_TEST) and cmd not in GW_PINGS + NO_REPLY


# ---------------------------------------------------------------- server


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.server.owner._serve_connection(self.request, self.client_address)


class _TCPServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class NetServer:
    """The stand-in server. Every constructor argument has the shared default:

    config: ks.cfg text answered to 'C' (None: every check is answered 'O');
    config_mode: "crc" ('O' when the CRC matches, else 'B' with the text), "ok" or "send";
    va_list: virtual-agent list text answered to 'b' once per change (None: 'O');
    va_configs: {virtual agent id: .va text} for the per-virtual-agent 'C';
    info: the four lines of the 'I' reply (None: 'E');
    time_offset: seconds added to this machine's clock in the login reply 'B';
    known_clients: client ids allowed to log in (None: any);
    check_password: refuse a login whose password breaks the rule;
    require_login: answer 'E' to configuration checks and data points before a login;
    test_accepts: (VAR ID, customer) pairs that pass '!' (None: any);
    record_path: JSON-lines file that gets every event as it happens;
    dribble: seconds between the bytes of every reply (0: replies go whole);
    after_login: what follows an accepted login ('B') instead of a working session: "close"
    (the connection is closed), "drop" (a frame cut in the middle of its payload, then close)
    or "flood" (full frames of one message that never ends, until the agent goes).
    """

    def __init__(self, host="127.0.0.1", port=0, wire_key=WIRE_KEY, pwd_key=PWD_KEY, config=None,
                 config_mode="crc", va_list=None, va_configs=None, info=DEFAULT_INFO, time_offset=0,
                 known_clients=None, check_password=True, require_login=True, test_accepts=None,
                 record_path=None, message_cap=MESSAGE_CAP, dribble=0, after_login=None):
        if config_mode not in ("crc", "ok", "send"):
            raise ValueError("config_mode is crc, ok or send")
        if after_login not in AFTER_LOGIN:
            raise ValueError("after_login is one of %s" % ", ".join(m for m in AFTER_LOGIN if m))
        self.dribble, self.after_login = dribble, after_login
        self.host, self.wire_key, self.pwd_key = host, _bytes(wire_key), _bytes(pwd_key)
        self.config = None if config is None else _bytes(config)
        self.config_mode = config_mode
        self.va_list = None if va_list is None else _bytes(va_list)
        self.va_configs = {k: _bytes(v) for k, v in (va_configs or {}).items()}
        self.info, self.time_offset = info, time_offset
        self.known_clients = None if known_clients is None else set(known_clients)
        self.check_password, self.require_login = check_password, require_login
        self.test_accepts = None if test_accepts is None else set(test_accepts)
        self.message_cap = message_cap
        self._cond = threading.Condition()
        self._conns, self._messages, self._rules, self._socks = [], [], [], {}
        self._va_sent = {}  # client id -> list text last sent
        self._record = open(record_path, "a", encoding="utf-8") if record_path else None
        self._tcp = _TCPServer((host, port), _Handler, bind_and_activate=True)
        self._tcp.owner = self
        self._thread = None

    # -- life

    @property
    def port(self):
        return self._tcp.server_address[1]

    @property
    def address(self):
        return "%s:%d" % (self.host, self.port)

    def start(self):
        self._thread = threading.Thread(target=self._tcp.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="netserver", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        """Stops accepting, closes every open connection and waits for the handlers."""
        if self._thread:
            self._tcp.shutdown()
            self._thread.join()
            self._thread = None
        with self._cond:
            socks = list(self._socks.values())
        for s in socks:
            _shut(s)
        self._tcp.server_close()
        deadline = time.monotonic() + 5
        with self._cond:
            while self._socks and time.monotonic() < deadline:
                self._cond.wait(0.1)
            if self._record:
                self._record.close()
                self._record = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def set_config(self, text):
        with self._cond:
            self.config = None if text is None else _bytes(text)

    def set_va_list(self, text):
        with self._cond:
            self.va_list = None if text is None else _bytes(text)

    # -- scripted replies

    def script(self, match, reply, payload=b"", count=1):
        """For the next `count` requests that `match` (None: any answered request; a string
        of commands; DATA_POINTS; a callable taking the Message), reply `reply` (a command
        character, or "drop": a truncated frame then close, or "close": close at once)
        instead of the normal answer. count None: every such request."""
        if reply not in ("drop", "close") and len(reply) != 1:
            raise ValueError("reply is one command character, drop or close")
        with self._cond:
            self._rules.append(Rule(match, reply, _bytes(payload), count))

    def busy(self, seconds, match=LOGIN, count=1):
        """Server busy '*': the payload is the wait in milliseconds."""
        self.script(match, "*", str(int(seconds * 1000)), count)

    def redirect(self, host, port, match=LOGIN, count=1):
        self.script(match, "^", "%s:%d" % (host, port), count)

    def drop(self, match=ANY, count=1):
        self.script(match, "drop", b"", count)

    def clear_script(self):
        with self._cond:
            self._rules.clear()

    def _take_rule(self, msg):
        with self._cond:
            for rule in self._rules:
                if rule.matches(msg):
                    if rule.count is not None:
                        rule.count -= 1
                        if rule.count <= 0:
                            self._rules.remove(rule)
                    return rule
        return None

    # -- accessors

    def messages(self, cmd=None, conn=None):
        """Messages received in order; cmd filters by command(s) or DATA_POINTS."""
        with self._cond:
            out = list(self._messages)
        if cmd == DATA_POINTS:
            out = [m for m in out if _is_data_point(m.cmd)]
        elif cmd is not None:
            out = [m for m in out if m.cmd in cmd]
        if conn is not None:
            out = [m for m in out if m.conn == conn]
        return out

    def connections(self):
        with self._cond:
            return list(self._conns)

    def logins(self):
        """Login fields of every login received, in order (with "conn" and "password_ok")."""
        with self._cond:
            return [dict(m.login) for m in self._messages if m.login]

    def errors(self):
        with self._cond:
            return [(c.id, e) for c in self._conns for e in c.errors]

    def wait_for(self, predicate, timeout=10.0, what=None):
        """Waits until predicate() is true and returns its value; fails the test with the
        summary when the time runs out."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(min(left, 0.2))
        raise AssertionError("timed out after %.1f s waiting for %s\n%s"
                             % (timeout, what or "condition", self.summary()))

    def wait_messages(self, cmd=None, count=1, timeout=10.0):
        """Waits until `count` messages matching cmd are in; returns them all."""
        def enough():
            found = self.messages(cmd)
            return found if len(found) >= count else None

        return self.wait_for(enough, timeout, "%d message(s) %s" % (count, cmd or "of any kind"))

    def summary(self):
        with self._cond:
            conns = list(self._conns)
            total = len(self._messages)
        lines = ["NetServer %s: %d connection(s), %d message(s)" % (self.address, len(conns), total)]
        for c in conns:
            span = "open" if c.closed is None else "closed after %.1f s" % (c.closed - c.opened)
            lines.append("connection %d from %s, %s" % (c.id, c.peer, span))
            if c.login:
                f = c.login
                lines.append("  login: client '%s' VAR ID '%s' customer '%s' version '%s' type '%s', "
                             "password %s"
                             % (f["client_id"], f["var_id"], f["customer_id"], f["version"], f["agent_type"],
                                "ok" if f["password_ok"] else "WRONG"))
            counts = {}
            for m in c.messages:
                counts[m.cmd] = counts.get(m.cmd, 0) + 1
            if counts:
                lines.append("  received: " + ", ".join("'%s' %d" % kv for kv in sorted(counts.items())))
            for e in c.errors:
                lines.append("  error: " + e)
        return "\n".join(lines)

    # -- connection handling

    def _emit(self, event):
        if self._record:
            self._record.write(json.dumps(event) + "\n")
            self._record.flush()

    def _serve_connection(self, sock, addr):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        fs = FrameSocket(sock, self.wire_key, self.message_cap, self.dribble)
        with self._cond:
            conn = Connection(len(self._conns) + 1, "%s:%d" % addr[:2], time.time())
            self._conns.append(conn)
            self._socks[conn.id] = sock
            self._emit({"event": "open", "t": round(conn.opened, 3), "conn": conn.id, "peer": conn.peer})
            self._cond.notify_all()
        log.info("connection %d from %s", conn.id, conn.peer)
        state = {"asked": None}  # client id of a configuration check answered 'R'
        try:
            while True:
                got = fs.read_message()
                if got is None:
                    break
                cmd, raw, frames = got
                msg = Message(conn.id, 0, cmd, raw, time.time(), frames)
                if not self._answer(fs, conn, msg, state):
                    break
        except ProtocolError as e:
            self._error(conn, str(e))
        except OSError as e:
            if conn.closed is None and self._thread is not None:
                self._error(conn, "socket error: %s" % e)
        finally:
            _shut(sock)
            with self._cond:
                conn.closed = time.time()
                conn.logged_in = False
                self._socks.pop(conn.id, None)
                self._emit({"event": "close", "t": round(conn.closed, 3), "conn": conn.id})
                self._cond.notify_all()
            log.info("connection %d closed", conn.id)

    def _error(self, conn, text):
        log.error("connection %d: %s", conn.id, text)
        with self._cond:
            conn.errors.append(text)
            self._emit({"event": "error", "t": round(time.time(), 3), "conn": conn.id, "text": text})
            self._cond.notify_all()

    def _store(self, conn, msg):
        with self._cond:
            msg.seq = len(self._messages) + 1
            self._messages.append(msg)
            conn.messages.append(msg)
            self._emit(msg.to_json())
            self._cond.notify_all()

    def _answer(self, fs, conn, msg, state):
        """Handles one message; False ends the connection."""
        asked, state["asked"] = state["asked"], None
        if asked is not None and msg.cmd in "BO":
            # The agent answers a configuration request with its text 'B', or with an empty
            # 'O' when it has none and then waits for ours; for a virtual agent it only says 'O'.
            if msg.cmd == "O" and (conn.login is None or conn.login["client_id"] == asked):
                with self._cond:
                    msg.reply, msg.reply_payload = "B", self.config or b""
            self._store(conn, msg)
            if msg.reply:
                fs.send_message(msg.reply, msg.reply_payload)
            return True
        if msg.cmd == LOGIN:
            self._check_login(conn, msg)
        rule = self._take_rule(msg)
        if rule is None:
            reply = self._normal_reply(conn, msg)
        elif rule.reply in ("drop", "close"):
            msg.reply = rule.reply
            self._store(conn, msg)
            if rule.reply == "drop":
                fs.sock.sendall(_truncated_frame(self.wire_key))
            return False
        else:
            reply = (rule.reply, rule.payload)
        if reply is not None:
            msg.reply, msg.reply_payload = reply
        if msg.cmd == LOGIN:
            with self._cond:
                conn.logged_in = msg.reply == "B"
        if msg.cmd == CFG_CHECK and msg.reply == "R":
            state["asked"] = msg.raw.partition(b"\0")[0].decode("utf-8", "replace")
        self._store(conn, msg)
        if msg.reply is not None:
            fs.send_message(msg.reply, msg.reply_payload)
        if msg.cmd == LOGIN and msg.reply == "B" and self.after_login:
            self._spoil_session(fs)
            return False
        return msg.cmd != CLOSE_NOTICE

    def _spoil_session(self, fs):
        """The after_login manner, right after the login reply; the caller then closes."""
        if self.after_login == "drop":
            fs.sock.sendall(_truncated_frame(self.wire_key))
        elif self.after_login == "flood":
            burst = encode_frame("B", b"F" * FRAME_FULL, self.wire_key) * 16
            try:
                while self._thread is not None:
                    fs.sock.sendall(burst)
            except OSError:
                pass  # the agent has gone, as it should

    def _check_login(self, conn, msg):
        try:
            fields = parse_login(msg.raw)
        except ProtocolError as e:
            fields = {"error": str(e), "password_ok": False}
        else:
            expected = session_password(fields["client_id"], self.pwd_key)
            fields["password_ok"] = fields["password"] == expected
        fields["conn"] = conn.id
        msg.login = fields
        if "client_id" in fields:
            with self._cond:
                conn.login = fields
                shown = {k: v for k, v in fields.items() if k != "password"}
                self._emit({"event": "login", "t": round(msg.time, 3), **shown})

    def _normal_reply(self, conn, msg):
        """(command, payload) of the answer a healthy server gives, or None for no reply."""
        cmd = msg.cmd
        if cmd in NO_REPLY:
            return None
        if cmd == LOGIN:
            f = msg.login
            if "error" in f:
                return "E", f["error"]
            if f["protocol"] != "9":
                return "E", "Unknown protocol '%s'." % f["protocol"]
            if self.known_clients is not None and f["client_id"] not in self.known_clients:
                return "E", "Unknown client id '%s'." % f["client_id"]
            if self.check_password and not f["password_ok"]:
                return "E", "Invalid password."
            return "B", time.strftime("%Y%m%d%H%M%S", time.localtime(time.time() + self.time_offset))
        if cmd in GW_PINGS:
            return "O", b""
        if cmd == INFO_QUERY:
            return ("E", "Unknown command 'I'.") if self.info is None else ("I", "\n".join(self.info))
        if cmd == CONN_TEST:
            parts = msg.raw.split(b"\0")
            pair = tuple(p.decode("utf-8", "replace") for p in (parts + [b"", b""])[:2])
            if self.test_accepts is None or pair in self.test_accepts:
                return "O", "Success"
            return "E", "VAR ID '%s' or customer '%s' not known." % pair
        if self.require_login and not conn.logged_in:
            return "E", "Not logged in."
        if cmd == CFG_CHECK:
            return self._config_reply(conn, msg)
        if cmd == VA_LIST:
            return self._va_list_reply(msg)
        return "O", b""

    def _config_reply(self, conn, msg):
        cid, sep, crc_text = msg.raw.partition(b"\0")
        cid = cid.decode("utf-8", "replace")
        if not sep or not crc_text.isdigit():
            return "E", "Malformed configuration check."
        with self._cond:
            if cid in self.va_configs:
                text = self.va_configs[cid]
            elif conn.login and conn.login["client_id"] != cid:
                return "O", b""  # a virtual agent this server knows nothing of: nothing to send
            else:
                text = self.config
            mode = self.config_mode
        if text is None or mode == "ok":
            return "O", b""
        if mode == "send" or int(crc_text) != zlib.crc32(text):
            return "B", text
        return "O", b""

    def _va_list_reply(self, msg):
        cid = msg.raw.partition(b"\0")[0].decode("utf-8", "replace")
        with self._cond:
            text = self.va_list
            if text is None or self._va_sent.get(cid) == text:
                return "O", b""
            self._va_sent[cid] = text
        return "B", text


def _truncated_frame(key):
    """A frame whose header promises more payload than follows."""
    payload = wire_scramble(b"connection dropped in the middle of this frame", key)
    return b"E" + len(payload).to_bytes(2, "big") + payload[: len(payload) // 2]


def _shut(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


# ---------------------------------------------------------------- client


class NetClient:
    """A client of the protocol, for tests that talk to a server (or a relay) themselves."""

    def __init__(self, host, port, key=WIRE_KEY, timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.frames = FrameSocket(self.sock, key)

    def send(self, cmd, payload=b""):
        self.frames.send_message(cmd, payload)

    def read(self):
        """(command, payload) of the next message; ProtocolError when the peer closes."""
        got = self.frames.read_message()
        if got is None:
            raise ProtocolError("connection closed by the server")
        return got[0], got[1]

    def request(self, cmd, payload=b""):
        self.send(cmd, payload)
        return self.read()

    def login(self, client_id, var_id="VAR", customer_id="CUSTOMER", version="1.0.0",
              agent_type="StandardServer", password=None, pwd_key=PWD_KEY):
        payload = build_login(client_id, var_id, customer_id, version, agent_type, password, pwd_key=pwd_key)
        return self.request(LOGIN, payload)

    def close(self):
        _shut(self.sock)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------- program

def parse_rule(text):
    """One scripted reply of the command line: "MATCH ACTION [ARG...] [xN|x*]".

    MATCH: "any", "dp" (data points) or command characters ("L", "AD");
    ACTION: busy SECONDS | redirect HOST:PORT | drop | close | a reply command with the rest
    of the words as payload ("E bad thing", "w", "j", "f", "R").
    Returns keyword arguments for NetServer.script."""
    words = text.split()
    if len(words) < 2:
        raise ValueError("script rule %r: want MATCH ACTION [ARG] [xN]" % text)
    count = 1
    if len(words) > 2 and words[-1][:1] == "x" and (words[-1][1:].isdigit() or words[-1] == "x*"):
        count = None if words[-1] == "x*" else int(words[-1][1:])
        words = words[:-1]
    match = {"any": ANY, "dp": DATA_POINTS}.get(words[0], words[0])
    action, args = words[1], words[2:]
    if action == "busy":
        if len(args) != 1:
            raise ValueError("script rule %r: busy takes the seconds" % text)
        return dict(match=match, reply="*", payload=str(int(float(args[0]) * 1000)), count=count)
    if action == "redirect":
        host, sep, port = (args[0] if args else "").rpartition(":")
        if len(args) != 1 or not sep or not port.isdigit():
            raise ValueError("script rule %r: redirect takes HOST:PORT" % text)
        return dict(match=match, reply="^", payload="%s:%s" % (host, port), count=count)
    if action in ("drop", "close"):
        return dict(match=match, reply=action, payload=b"", count=count)
    if len(action) != 1:
        raise ValueError("script rule %r: unknown action %r" % (text, action))
    return dict(match=match, reply=action, payload=" ".join(args), count=count)


def _read_text(path):
    with open(path, "rb") as f:
        return f.read()


def _write_atomic(path, text):
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv=None):
    p = argparse.ArgumentParser(description="NetServer stand-in for tests and the demo.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", help="write the chosen port into this file")
    p.add_argument("--record", help="append every event as a JSON line to this file")
    p.add_argument("--summary", action="store_true", help="print a summary on exit")
    p.add_argument("--config", help="ks.cfg text answered to configuration checks")
    p.add_argument("--config-mode", choices=("crc", "ok", "send"), default="crc")
    p.add_argument("--va-list", help="virtual-agent list file answered to 'b'")
    p.add_argument("--va-config", action="append", default=[], metavar="ID=FILE",
                   help="configuration of one virtual agent")
    p.add_argument("--info", help="the four lines of the 'I' reply, comma separated; 'none' refuses it")
    p.add_argument("--time-offset", type=int, default=0, help="seconds added to the login reply's time")
    p.add_argument("--client", action="append", help="allowed client id (repeatable; default any)")
    p.add_argument("--no-password-check", action="store_true")
    p.add_argument("--no-login-required", action="store_true")
    p.add_argument("--wire-key", default=WIRE_KEY.decode("latin-1"))
    p.add_argument("--pwd-key", default=PWD_KEY.decode("latin-1"))
    p.add_argument("--script", action="append", default=[], metavar="RULE",
                   help='scripted reply, e.g. "L busy 5", "dp f x3", "L redirect 127.0.0.1:29080", "C R"')
    p.add_argument("--script-file", help="file of scripted replies, one a line (# comments)")
    p.add_argument("--dribble", type=float, default=0, metavar="SECONDS",
                   help="send every reply one byte at a time, this long apart")
    p.add_argument("--after-login", choices=[m for m in AFTER_LOGIN if m],
                   help="spoil every session right after its accepted login")
    p.add_argument("--verbose", "-v", action="store_true")
    a = p.parse_args(argv)

    logging.basicConfig(level=logging.INFO if a.verbose else logging.WARNING, format="netserver: %(message)s",
                        stream=sys.stderr)
    rules = list(a.script)
    if a.script_file:
        with open(a.script_file, encoding="utf-8") as f:
            rules += [ln.strip() for ln in f if ln.strip() and not ln.lstrip().startswith("#")]
    try:
        parsed = [parse_rule(r) for r in rules]
        va_configs = {}
        for item in a.va_config:
            vid, sep, path = item.partition("=")
            if not sep:
                raise ValueError("--va-config wants ID=FILE, got %r" % item)
            va_configs[vid] = _read_text(path)
        info = DEFAULT_INFO
        if a.info:
            info = None if a.info == "none" else tuple(a.info.split(","))
            if info is not None and len(info) != 4:
                raise ValueError("--info wants four comma-separated values")
        server = NetServer(
            a.host, a.port, a.wire_key.encode("latin-1"), a.pwd_key.encode("latin-1"),
            config=_read_text(a.config) if a.config else None, config_mode=a.config_mode,
            va_list=_read_text(a.va_list) if a.va_list else None, va_configs=va_configs, info=info,
            time_offset=a.time_offset, known_clients=a.client, check_password=not a.no_password_check,
            require_login=not a.no_login_required, record_path=a.record, dribble=a.dribble,
            after_login=a.after_login)
    except (OSError, ValueError) as e:
        print("netserver: %s" % e, file=sys.stderr)
        return 2
    for r in parsed:
        server.script(**r)

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    server.start()
    if a.port_file:
        _write_atomic(a.port_file, "%d\n" % server.port)
    print("netserver: listening on %s" % server.address, file=sys.stderr, flush=True)
    while not done.wait(0.5):
        pass
    server.stop()
    if a.summary:
        print(server.summary(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
