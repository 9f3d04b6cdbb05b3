#!/usr/bin/python3
"""Tunnel servlet stand-in: the server side of the gateway's HTTP(S) tunnel.

Offers, for the end-to-end tests (import it) and the unit tests (run it):
- the tunnel codec: `decode_request` (a request body: channel, command, length bytes,
  payload) and `encode_packets` (reply packets as a response body);
- `TunnelServlet`: the web peer's servers (`httppeer.HttpPeer`: HTTP on 127.0.0.1, port 0
  by default, and given a PKI folder the HTTPS servers "https", "https_foreign" and
  "https_wronghost" with the test CA), keeping connections alive; every POST on any path is a
  tunnel request;
- sessions: a request on the channel "sessid" (or one it does not know) opens a session with
  a new `zmsessionid` and its own TCP connection to the NetServer peer; the session's frames
  go there unchanged, and the frames that come back (all the frames of one reply) return as
  tunnel packets; an acknowledgement 'O' comes back where no reply does: a full 4095-byte
  frame (more of the message follows), '.', 'X', or nothing within `reply_timeout`;
- local answers from the test's table instead of the NetServer: '#' (the server time and the
  agents of the gateway: `agents`), 'B' with a client id that `configs` holds (or `config_files`
  names: that file's bytes as they are at the request), 'T', '!' and '?' (`answers`);
- a pace for every answer (`rate`: its bytes at that many a second, in pieces 10 ms apart);
- manners, scripted for the next N requests that match (`script`: any request, one of a
  channel, of some commands, or whose payload reads as a given text, such as a 'B' for one
  client id): "error" and "doctype"
  pages, a "status", "nosession" (no session header), "session" (a given header value),
  "redirect" (a '^' packet with a URL in its third field; given a count of frames, its row
  filled out to that many full frames and an empty one closing them), "body" (a raw body), "payload"
  (one packet with N payload bytes, its Base64 in one line), "field" (a packet whose
  payload field has N characters), "moved" (an HTTP redirect: a status and its Location),
  "stall" (an answer only after N seconds, or never; recorded as it comes), "reset" (the
  connection reset without an answer), "trickle" (an answer's status line, then a byte of its
  head every N seconds, 10 by default, for as long as the client stays), "announce" (the usual
  answer under a head that announces a body of N bytes, then silence for as long as the client
  stays), "exit" (the servlet run as a program ends at once, the request recorded and not
  answered);
- a record of every request (`requests`, `wait_for`) and, in program mode, a JSON-lines
  record file.

It shares no code with the programs under test (the frame codec is the NetServer peer's).
"""

import argparse
import base64
import binascii
import functools
import json
import logging
import os
import re
import select
import socket
import ssl
import struct
import sys
import threading
import time
from http import HTTPStatus

import httppeer
import netserver

FRAME_FULL = netserver.FRAME_FULL
ACK = ("O", b"")
NO_REPLY = ".X"

log = logging.getLogger("tunnel_servlet")


# ---------------------------------------------------------------- codec

def _b64(data, line=76):
    """Base64 with a CR LF between groups every 76 characters, as a Java servlet writes it."""
    text = base64.b64encode(data).decode("ascii")
    if len(text) <= line:
        return text
    return "\r\n".join(text[i:i + line] for i in range(0, len(text), line))


def _unescape(text):
    """A scripted text with backslash escapes (\\r, \\n, \\x00) as the bytes it stands for."""
    return text.encode("latin-1").decode("unicode_escape")


def decode_request(body):
    """(channel, command, high, low, payload) of a tunnel request body; the payload is the
    bytes as the agent sent them (still scrambled). ValueError for a broken body."""
    text = body.decode("latin-1")
    parts = text.split("&", 4)
    if len(parts) != 5 or len(parts[1]) != 1:
        raise ValueError("not a tunnel request: %r" % text[:80])
    payload = base64.b64decode(parts[4].replace("\n", "").replace("\r", ""))
    return parts[0], parts[1], int(parts[2]), int(parts[3]), payload


def encode_packets(packets, line=76):
    """A response body of (command, wire payload) packets; line 0 writes the Base64 without
    line breaks."""
    if len(packets) == 1 and line:
        cmd, p = packets[0]
        return ("%s&%d&%d&%s" % (cmd, len(p) // 256, len(p) % 256, _b64(p, line))).encode("latin-1")
    return "&".join("%s&%d&%d&%s" % (cmd, len(p) // 256, len(p) % 256, _b64(p, line) if line else
                                     base64.b64encode(p).decode("ascii")) for cmd, p in packets).encode("latin-1")


def _frames(cmd, payload):
    """A reply text as the scrambled payloads of its chained frames."""
    data = netserver._bytes(payload)
    out = [(cmd, netserver.wire_scramble(data[i:i + FRAME_FULL])) for i in range(0, len(data), FRAME_FULL)]
    if len(data) % FRAME_FULL == 0:
        out.append((cmd, b""))
    return out


def _redirect_chain(row, frames):
    """A '^' reply of `frames` full frames, the row at the start of the first and padding
    after it, closed by an empty frame; the frames of padding alike are encoded once."""
    first = encode_packets([("^", netserver.wire_scramble(row.ljust(FRAME_FULL, b"p")))])
    padding = encode_packets([("^", netserver.wire_scramble(b"p" * FRAME_FULL))])
    return b"&".join([first] + [padding] * (frames - 1) + [encode_packets([("^", b"")])])


# ---------------------------------------------------------------- server

class Rule:
    def __init__(self, match, manner, args, count):
        self.match, self.manner, self.args, self.count = match, manner, list(args), count

    def matches(self, req):
        req = req.taken()
        if callable(self.match):
            return bool(self.match(req))
        if self.match in (None, "any"):
            return True
        if self.match.startswith("ch:"):
            return req.get("channel") == self.match[3:]
        if self.match.startswith("cmd:"):
            return req.get("cmd", "") != "" and req["cmd"] in self.match[4:]
        if self.match.startswith("text:"):
            return req.get("text") == self.match[5:]
        raise ValueError("unknown match %r" % self.match)


class Request:
    """A tunnel request as it came and how it was answered, kept in little room: memory that
    grows with every request cost more than serving it. Its record, a dict, is made when first
    asked for (`record`: the record file, `requests`, a rule that looks at it) from the bytes
    kept: the head as read (or, for a head the standard parser read, its path and headers),
    the body and the answer's body."""

    __slots__ = ("server", "head", "peer", "body", "time", "session", "status", "reply", "_taken", "_record")

    def __init__(self, server, handler, body):
        self.server, self.body = server, body
        self.head = handler.raw_head if handler.raw_head is not None else (handler.path, handler.headers)
        self.peer = handler.client_address[1]  # tells a kept-alive connection from a new one
        self.time = self.session = self.status = self.reply = self._taken = self._record = None

    def taken(self):
        """The fields known when the request is read: path, headers, via, peer, body, then
        channel, cmd, high, low, len, payload_b64 and text, or error."""
        if self._taken is None:
            if isinstance(self.head, bytes):
                _, _, path, _, headers = _plain_head(self.head)
            else:
                path, headers = self.head
            taken = {"path": path, "headers": {k.lower(): v for k, v in headers.items()},
                     "via": headers.get("Via", ""), "peer": self.peer, "body": self.body.decode("latin-1")}
            try:
                channel, cmd, high, low, payload = decode_request(self.body)
                taken.update(channel=channel, cmd=cmd, high=high, low=low, len=len(payload),
                             payload_b64=base64.b64encode(payload).decode("ascii"),
                             text=netserver.wire_scramble(payload).decode("latin-1"))
            except (ValueError, binascii.Error) as e:
                taken["error"] = str(e)
            self._taken = taken
        return self._taken

    def record(self):
        """The request's record: event, server and time, the fields taken, then session,
        status and reply (the answer's body, or "<reset>")."""
        if self._record is None:
            entry = dict(event="request", server=self.server, time=self.time, **self.taken())
            if self.session is not None:
                entry["session"] = self.session
            if self.status is not None:
                entry["status"] = self.status
            entry["reply"] = self.reply if isinstance(self.reply, str) else self.reply.decode("latin-1")
            self._record = entry
        return self._record


MANNERS = ("error", "doctype", "status", "nosession", "session", "redirect", "body", "payload", "field", "moved",
           "stall", "reset", "trickle", "announce", "exit")


@functools.lru_cache(maxsize=None)
def _addresses(address):
    """The socket addresses of (host, port), looked up once and not again for every session."""
    return tuple(socket.getaddrinfo(address[0], address[1], type=socket.SOCK_STREAM))


def _connect(address, timeout):
    """A connection to the first address of (host, port) that takes it, without Nagle's delay.
    Its socket blocks, each wait bounded by the kernel (10 s to connect, then timeout for each
    read and write): a Python timeout puts a poll before every call."""
    error = OSError("no address for %s:%s" % address)
    for family, kind, proto, _, where in _addresses(tuple(address)):
        sock = socket.socket(family, kind, proto)
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, _timeval(10))
            sock.connect(where)
            _set_timeouts(sock, timeout)
            return sock
        except OSError as e:
            sock.close()
            error = e
    raise error


def _timeval(seconds):
    return struct.pack("ll", int(seconds), int(seconds % 1 * 1e6))


def _set_timeouts(sock, seconds):
    """Reads and writes of the blocking socket end after seconds with EAGAIN (BlockingIOError)."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, _timeval(seconds))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, _timeval(seconds))


def _send(sock, data):
    """sendall on a socket with a Python timeout, without the poll before it: write takes all
    of an answer at once but where the socket's buffer is full."""
    try:
        sent = os.write(sock.fileno(), data)
    except BlockingIOError:
        sent = 0
    if sent < len(data):
        sock.sendall(data[sent:])


class Session:
    """A session's connection to the NetServer; `pending` holds what came after the last
    reply read."""

    def __init__(self, sid, address, reply_timeout=10.0):
        self.id, self.lock, self.pending, self.timeout = sid, threading.Lock(), b"", reply_timeout
        self.sock = _connect(address, reply_timeout) if address else None

    def close(self):
        if self.sock:
            netserver._shut(self.sock)
            self.sock = None


# The head of a request as every tunnel client writes it: "METHOD PATH HTTP/1.x" in printable
# ASCII, then header lines of a name of the characters the email parser accepts and a value
# without CR or LF, CR LF after each.
_PLAIN_HEAD = re.compile(r"([A-Z]+) ([!-~]+) (HTTP/1\.[01])\r\n((?:[!-9;-~]+:[ \t]*[^\r\n]*\r\n)*)\r\n")
_FIELD = re.compile(r"([!-9;-~]+):[ \t]*([^\r\n]*)\r\n")
_MAX_HEADERS = 100  # http.client's limit, header lines and the empty line


def _parse_plain_head(text):
    """(command, path, version, headers) of a plain head, or None."""
    m = _PLAIN_HEAD.fullmatch(text)
    fields = _FIELD.findall(m.group(4)) if m else ()
    if m is None or len(fields) >= _MAX_HEADERS:
        return None
    command, path, version = m.group(1, 2, 3)
    if path.startswith("//"):
        path = "/" + path.lstrip("/")
    return command, path, version, _Head(fields)


_HEADS = {}  # plain heads seen lately: a client sends the same few again and again


def _plain_head(head):
    """(head, command, path, version, headers) of a plain head (bytes; the path as the standard
    parser leaves it; head the bytes of the same head seen before, to be kept instead), or None
    for any other head."""
    parsed = _HEADS.get(head)
    if parsed is None:
        found = _parse_plain_head(head.decode("iso-8859-1"))
        if found is None:
            return None
        if len(_HEADS) >= 64:
            _HEADS.clear()
        parsed = _HEADS[head] = (head,) + found
    return parsed


class _Head:
    """The header fields of a plain head with what is asked of them (the email message of the
    standard parser answers the same): get, the first value of a name in any case, and items,
    every field in order."""

    def __init__(self, fields):
        self._fields = fields
        self._first = {name.lower(): value for name, value in reversed(fields)}

    def get(self, name, default=None):
        return self._first.get(name.lower(), default)

    def items(self):
        return list(self._fields)


class _Handler(httppeer._Handler):
    """The web peer's handler (TLS handshake in the handler's thread, its record of TLS
    failures) with keep-alive and the tunnel's POST."""

    protocol_version = "HTTP/1.1"
    server_version = "tunnelservlet"
    disable_nagle_algorithm = True
    _starts = {}  # (status, second): the answer's head up to the length, shared by the handlers

    def setup(self):
        super().setup()
        self.connection.settimeout(30)

    def handle_one_request(self):
        """One request, its head taken from the read buffer in one piece where it has all come
        and is plain; any other goes the standard way, whose email parser was the largest part
        of a request's own time."""
        try:
            taken = self._take_plain_head()
            if taken is None:
                return super().handle_one_request()
            if not taken:
                return None
            mname = "do_" + self.command
            if not hasattr(self, mname):
                self.send_error(HTTPStatus.NOT_IMPLEMENTED, "Unsupported method (%r)" % self.command)
                return None
            getattr(self, mname)()
            self.wfile.flush()
        except TimeoutError as e:
            self.log_error("Request timed out: %r", e)
            self.close_connection = True
        return None

    def _take_plain_head(self):
        """What parse_request makes of a plain head that is all in the read buffer, which it
        then leaves (and keeps in raw_head): True to go on, False when the answer has been given
        (to an Expect). None, with nothing read, for any other head."""
        self.raw_head = None
        data = self.rfile.peek(65536)  # waits for a request, reads nothing
        end = data.find(b"\r\n\r\n")
        parsed = _plain_head(data[:end + 4]) if end >= 0 else None
        if parsed is None:
            return None
        self.rfile.read(end + 4)
        self.raw_head, self.command, self.path, self.request_version, self.headers = parsed
        self.raw_requestline = self.raw_head[:self.raw_head.index(b"\n") + 1]
        self.requestline = self.raw_requestline.decode("iso-8859-1").rstrip("\r\n")
        self.close_connection = self.request_version != "HTTP/1.1"
        conntype = self.headers.get("Connection", "").lower()
        if conntype == "close":
            self.close_connection = True
        elif conntype == "keep-alive":
            self.close_connection = False
        if self.headers.get("Expect", "").lower() == "100-continue" and self.request_version == "HTTP/1.1":
            return self.handle_expect_100()
        return True

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        self.server.owner._serve(self, body)

    def do_GET(self):
        self._answer(405, b"POST only\n", None)

    def _write(self, data):
        """An answer's bytes, at the servlet's pace when it has one."""
        rate = self.server.owner.rate
        if not rate and isinstance(self.connection, ssl.SSLSocket):
            self.wfile.write(data)
            return
        if not rate:
            _send(self.connection, data)
            return
        start, done = time.monotonic(), 0
        while done < len(data):
            due = min(len(data), int((time.monotonic() - start) * rate) + 1)
            if due > done:
                self.wfile.write(data[done:due])
                self.wfile.flush()
                done = due
            time.sleep(0.01)

    def _answer(self, status, body, session, location=None, length=None):
        """The bytes send_response and send_header write, made at once. Head and body go out
        in one write: written apart, the body would wait for the client's delayed
        acknowledgement of the head. length: the Content-Length to announce (the body's own
        by default)."""
        if self.request_version == "HTTP/0.9":
            self.wfile.write(body)  # no status line and no headers for that one
            return
        if httppeer.log.isEnabledFor(logging.INFO):
            self.log_request(status)
        key = (status, int(time.time()))  # the Date header changes once a second
        start = _Handler._starts.get(key)
        if start is None:
            start = ("%s %d %s\r\nServer: %s\r\nDate: %s\r\nContent-Type: text/plain\r\nContent-Length: " % (
                self.protocol_version, status, self.responses.get(status, ("",))[0], self.version_string(),
                self.date_time_string(key[1]))).encode("latin-1", "strict")
            if len(_Handler._starts) >= 16:
                _Handler._starts.clear()
            _Handler._starts[key] = start
        head = start + b"%d\r\n" % (len(body) if length is None else length)
        if session is not None:
            head += ("zmsessionid: %s\r\n" % session).encode("latin-1", "strict")
        if location is not None:
            head += ("Location: %s\r\n" % location).encode("latin-1", "strict")
        self._write(head + b"\r\n" + body)


class TunnelServlet(httppeer.HttpPeer):
    """The stand-in servlet on the web peer's servers. netserver_address: (host, port) of
    the NetServer peer the sessions relay to (None: relayed requests get 'E'); pki: a folder
    for make_pki (None: HTTP only)."""

    handler = _Handler

    def __init__(self, host="127.0.0.1", port=0, netserver_address=None, pki=None, record_path=None,
                 reply_timeout=10.0):
        super().__init__(host, port, pki=pki, record_path=record_path)
        self.netserver_address, self.reply_timeout = netserver_address, reply_timeout
        self._rules, self._sessions = [], {}
        self._next_session = 0
        self._stopping = threading.Event()
        self.agents = []  # (client id, checksum, address) answered to '#'
        self.configs = {}  # client id -> configuration text answered to 'B'
        self.config_files = {}  # client id -> a file whose bytes are answered to 'B'
        self._file_frames = {}  # path -> ((mtime, size), its frames)
        self.rate = None  # bytes a second of every answer (None: as fast as the link takes them)
        self.server_time = None  # 14 digits of the '#' reply (None: now)
        self.answers = {"T": ("T", b""), "!": ("O", b"Success"), "?": ("O", b"")}

    def url(self, path="/tunnel", label="http", host="127.0.0.1"):
        return super().url(path, label, host)

    def stop(self):
        self._stopping.set()
        super().stop()
        with self._cond:
            sessions, self._sessions = list(self._sessions.values()), {}
        for s in sessions:
            s.close()

    # -- the test's side

    def script(self, match, manner, *args, count=1):
        """For the next `count` requests that match ("any", "ch:CHANNEL", "cmd:COMMANDS",
        "text:TEXT" for a payload that reads as TEXT, or a callable taking the request record),
        answer in that manner (MANNERS) instead; count None: every such request."""
        if manner not in MANNERS:
            raise ValueError("unknown manner %r" % manner)
        with self._cond:
            self._rules.append(Rule(match, manner, args, count))

    def answer(self, cmd, reply, payload=b""):
        """The local answer to a command ('T', '!', '?' or any other): reply and its text."""
        with self._cond:
            self.answers[cmd] = (reply, netserver._bytes(payload))

    def requests(self, channel=None):
        """Tunnel requests recorded in order (of one channel)."""
        with self._cond:
            kept = list(self._requests)
        return [r for r in (k.record() for k in kept) if channel is None or r.get("channel") == channel]

    # -- serving

    # The NetServer peer's rule list: the first rule that matches, counted down.
    _take_rule = netserver.NetServer._take_rule

    def _serve(self, handler, body):
        req = Request(handler.server.label, handler, body)
        try:
            channel, cmd, _, _, payload = decode_request(body)
        except (ValueError, binascii.Error):
            channel = None
        rule = self._take_rule(req) if self._rules else None
        status, session, out, location, announced = 200, None, b"", None, None
        if channel is None:
            status, out = 400, b"ERROR bad tunnel request\n"
        else:
            session = self._session_for(channel)
            req.session = session.id
            manner = rule.manner if rule else None
            if manner == "exit":
                req.reply = "<exit>"
                self._keep(req)
                os._exit(0)
            if manner == "reset":
                req.reply = "<reset>"
                self._keep(req)
                handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                handler.close_connection = True
                return
            if manner == "trickle":
                req.reply = "<trickle>"
                self._keep(req)
                gap = float(rule.args[0]) if rule.args else 10.0
                try:
                    handler.connection.sendall(b"HTTP/1.1 200 OK\r\n")
                    while not self._stopping.wait(gap):
                        handler.connection.sendall(b"x")
                except OSError:
                    pass
                handler.close_connection = True
                return
            if manner == "stall":
                # Recorded as it comes: one held for good would never be.
                req.reply = "<stall>"
                self._keep(req)
                seconds = float(rule.args[0]) if rule.args else None
                self._stopping.wait(seconds)
            if manner == "session":
                session_header = _unescape(rule.args[0] if rule.args else "")
            elif manner == "nosession":
                session_header = None
            else:
                session_header = session.id
            if manner == "error":
                out = ("ERROR " + " ".join(rule.args or ["servlet error"])).encode()
            elif manner == "doctype":
                out = b"<!DOCTYPE html><html><body>Proxy Error</body></html>"
            elif manner == "status":
                status, out = int(rule.args[0]), encode_packets([ACK])
            elif manner == "redirect":
                row = b"host\0port\0" + rule.args[0].encode() + b"\0"
                out = _redirect_chain(row, int(rule.args[1])) if len(rule.args) > 1 else \
                    encode_packets([("^", netserver.wire_scramble(row))])
            elif manner == "body":
                out = _unescape(" ".join(rule.args)).encode("latin-1")
            elif manner == "payload":
                # In one line, so that only the payload's size can refuse it.
                out = encode_packets([("O", bytes(i % 251 for i in range(int(rule.args[0]))))], line=0)
            elif manner == "field":
                out = b"O&16&0&" + b"A" * int(rule.args[0])
            elif manner == "moved":
                status, location, out = int(rule.args[0]), rule.args[1], b"moved\n"
            else:
                if manner == "announce":
                    announced = int(rule.args[0])
                out = encode_packets(self._reply(session, cmd, payload))
            session = session_header
        if req.reply is None:
            req.status, req.reply = status, out
            self._keep(req)
        if announced is None:
            handler._answer(status, out, session, location)
            return
        # A client that takes the head for the refusal it is goes before the body has.
        handler.close_connection = True
        try:
            handler._answer(status, out, session, location, announced)
        except OSError:
            return
        if announced > len(out):
            self._hold(handler.connection)

    def _hold(self, conn):
        """Silence on the connection until the client leaves or the servlet stops."""
        try:
            while not self._stopping.is_set():
                readable, _, _ = select.select([conn], [], [], 0.2)
                if readable and not conn.recv(65536):
                    return
        except (OSError, ValueError):
            pass

    def _keep(self, req):
        """Records the request: in the list, and in the record file at once (a test may kill
        the servlet and read it)."""
        req.time = time.time()
        with self._cond:
            self._requests.append(req)
            if self._record_file:
                self._record_file.write(json.dumps(req.record()) + "\n")
                self._record_file.flush()
            self._cond.notify_all()

    def _session_for(self, channel):
        with self._cond:
            s = self._sessions.get(channel)
            if s is not None:
                return s
            self._next_session += 1
            sid = "S%04d" % self._next_session
        try:
            s = Session(sid, self.netserver_address, self.reply_timeout)
        except OSError as e:
            log.error("session %s: no NetServer: %s", sid, e)
            s = Session(sid, None)
        with self._cond:
            self._sessions[sid] = s
        return s

    def _reply(self, session, cmd, payload):
        """The reply packets of a request: a local answer or the NetServer's frames."""
        if cmd == "#":
            stamp = self.server_time or time.strftime("%Y%m%d%H%M%S")
            fields = [stamp] + [str(v) for agent in self.agents for v in agent]
            return _frames("B", b"".join(f.encode() + b"\0" for f in fields))
        if cmd == "B" and (self.configs or self.config_files):
            client = netserver.wire_scramble(payload).decode("latin-1")
            if client in self.configs:
                return _frames("B", self.configs[client])
            if client in self.config_files:
                return self._frames_of_file(self.config_files[client])
        if cmd in self.answers:
            reply, text = self.answers[cmd]
            return _frames(reply, text)
        if session.sock is None:
            return _frames("E", b"No NetServer behind this servlet")
        with session.lock:
            try:
                session.sock.sendall(cmd.encode("latin-1") + len(payload).to_bytes(2, "big") + payload)
                if len(payload) == FRAME_FULL or cmd in NO_REPLY:
                    return [ACK]
                return self._read_reply(session)
            except OSError as e:
                log.info("session %s: NetServer link lost: %s", session.id, e)
                session.close()
                return _frames("E", b"NetServer link lost")

    def _frames_of_file(self, path):
        """A 'B' reply of the file's bytes, made again only when the file changed."""
        st = os.stat(path)
        stamp = (st.st_mtime_ns, st.st_size)
        with self._cond:
            kept = self._file_frames.get(path)
        if kept is None or kept[0] != stamp:
            with open(path, "rb") as f:
                kept = (stamp, _frames("B", f.read()))
            with self._cond:
                self._file_frames[path] = kept
        return kept[1]

    def _read_reply(self, session):
        """Every frame of one reply, as the NetServer sent them. One recv takes what has come,
        most often the whole reply; what follows the reply waits in the session for the next."""
        sock, out, data = session.sock, [], session.pending
        if session.timeout != self.reply_timeout:
            _set_timeouts(sock, self.reply_timeout)
            session.timeout = self.reply_timeout
        try:
            while True:
                while len(data) >= 3:
                    n = int.from_bytes(data[1:3], "big")
                    if len(data) < 3 + n:
                        break
                    out.append((chr(data[0]), data[3:3 + n]))
                    data = data[3 + n:]
                    if n != FRAME_FULL:
                        return out
                chunk = sock.recv(65536)
                if not chunk:
                    raise OSError("NetServer closed the session")
                data += chunk
        except BlockingIOError:  # the reply timeout
            return out or [ACK]
        finally:
            session.pending = data


# ---------------------------------------------------------------- program

def parse_rule(text):
    """One scripted manner of the command line: "MATCH MANNER [ARG...] [xN|x*]"; MATCH is
    any, ch:CHANNEL, cmd:COMMANDS or text:TEXT. Keyword arguments for TunnelServlet.script."""
    words = text.split()
    if len(words) < 2:
        raise ValueError("script rule %r: want MATCH MANNER [ARG] [xN]" % text)
    count = 1
    if len(words) > 2 and words[-1][:1] == "x" and (words[-1][1:].isdigit() or words[-1] == "x*"):
        count = None if words[-1] == "x*" else int(words[-1][1:])
        words = words[:-1]
    if words[1] not in MANNERS:
        raise ValueError("script rule %r: unknown manner %r" % (text, words[1]))
    return dict(match=words[0], manner=words[1], args=words[2:], count=count)


def main(argv=None):
    p = argparse.ArgumentParser(description="Tunnel servlet stand-in for tests.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--pki", help="folder of the test certificates (made when missing); adds the HTTPS servers")
    p.add_argument("--netserver", metavar="HOST:PORT", help="the NetServer peer sessions relay to")
    p.add_argument("--port-file", help="write the ports chosen into this file (JSON)")
    p.add_argument("--record", help="append every request as a JSON line to this file")
    p.add_argument("--script", action="append", default=[], metavar="RULE",
                   help='scripted manner, e.g. "ch:case1 nosession", "cmd:h status 500 x*"')
    p.add_argument("--answer", action="append", default=[], metavar="CMD=REPLY:TEXT",
                   help="local answer to a command")
    p.add_argument("--agent", action="append", default=[], metavar="CID,CHECKSUM,ADDRESS",
                   help="an agent of the gateway, answered to '#'")
    p.add_argument("--config", action="append", default=[], metavar="CID=FILE",
                   help="the file whose bytes are answered to 'B' for that client id")
    p.add_argument("--rate", type=int, help="bytes a second of every answer")
    p.add_argument("--reply-timeout", type=float, default=10.0)
    p.add_argument("--verbose", "-v", action="store_true")
    a = p.parse_args(argv)
    logging.basicConfig(level=logging.INFO if a.verbose else logging.WARNING,
                        format="tunnel_servlet: %(message)s", stream=sys.stderr)
    try:
        rules = [parse_rule(r) for r in a.script]
        address = None
        if a.netserver:
            host, sep, port = a.netserver.rpartition(":")
            if not sep or not port.isdigit():
                raise ValueError("--netserver wants HOST:PORT")
            address = (host, int(port))
        servlet = TunnelServlet(a.host, a.port, address, pki=a.pki, record_path=a.record,
                                reply_timeout=a.reply_timeout)
        for item in a.answer:
            cmd, sep, rest = item.partition("=")
            reply, sep2, text = rest.partition(":")
            if not sep or len(cmd) != 1 or len(reply) != 1:
                raise ValueError("--answer wants CMD=REPLY:TEXT, got %r" % item)
            servlet.answer(cmd, reply, text)
        for item in a.agent:
            fields = item.split(",")
            if len(fields) != 3:
                raise ValueError("--agent wants CID,CHECKSUM,ADDRESS, got %r" % item)
            servlet.agents.append(tuple(fields))
        for item in a.config:
            cid, sep, path = item.partition("=")
            if not sep or not cid or not path:
                raise ValueError("--config wants CID=FILE, got %r" % item)
            servlet.config_files[cid] = path
        servlet.rate = a.rate
    except (OSError, ValueError) as e:
        print("tunnel_servlet: %s" % e, file=sys.stderr)
        return 2
    for r in rules:
        servlet.script(r["match"], r["manner"], *r["args"], count=r["count"])
    return httppeer.serve_until_signalled(servlet, "tunnel_servlet", a.port_file)


if __name__ == "__main__":
    sys.exit(main())
