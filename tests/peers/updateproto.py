#!/usr/bin/python3
"""Update-protocol stand-in: both ends of the agent updater's exchange with the update server.

Offers, for the end-to-end tests (import it):
- `UpdateServer`: a threaded TCP server on 127.0.0.1 (port 0 by default) speaking the update
  protocol: a login of kind 'u' with the right password gets an empty 'B' (a wrong one 'E'
  "Password invalid", another protocol 'E' "Invalid protocol"), the connection test
  "9utestconnect" an empty 'O', '!' 'O' "Success", '8' (logged in) the update list of `bundles`
  ('B' with name and checksum lines of the bundles whose checksum differs, an empty 'B' when in
  sync), '}' (logged in) the bundle's bytes as 'B' frames, 'X' nothing, '5', 'A', 'C' the old
  protocol's 'E', anything else 'E' "Unknown cmdCode: %c";
- `LongBundle`: a bundle of any length, made as it is sent, that tells how much of it went out
  before the client closed the connection (a client's length cap);
- scripted manners for the next N requests of a command (`script`): a reply of the test's
  choosing, "close" (the connection closed without a reply) or "stall" (no reply, the
  connection held open);
- a record of every message received, frame by frame (`messages`, `wait_for`);
- `UpdaterClient`: the agent updater's side (login of kind 'u', update check, bundle request,
  closing 'X'), for tests that speak through the gateway or to a hostile server.

It imports the frame codec of the NetServer stand-in and shares no code with the programs
under test.
"""

import socket
import socketserver
import threading
import time
import zlib

import netserver

ACK_LOGIN = ("B", b"")
OLD_PROTOCOL = "The 1.6 GW does not use this protocol."
TEST_CONNECT = b"9utestconnect\0"


class LongBundle:
    """`size` bytes of `fill` as a bundle, never held whole. `sent`: payload bytes handed to the
    socket; `cut`: the client closed the connection before the end."""

    def __init__(self, size, fill=b"L"):
        self.size, self.sent, self.cut = size, 0, False
        self._chunk = fill * netserver.FRAME_FULL
        block, self.crc, left = fill * (1 << 20), 0, size
        while left:
            part = block[: min(left, len(block))]
            self.crc, left = zlib.crc32(part, self.crc), left - len(part)

    def stream(self, fs):
        try:
            while self.sent < self.size:
                n = min(netserver.FRAME_FULL, self.size - self.sent)
                fs.send_frame("B", self._chunk[:n])
                self.sent += n
            if self.size % netserver.FRAME_FULL == 0:
                fs.send_frame("B", b"")
        except OSError:
            self.cut = True
            raise


class Received:
    def __init__(self, conn, cmd, payload, frames):
        self.conn, self.cmd, self.payload, self.frames = conn, cmd, payload, frames
        self.reply = None


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.server.owner._serve(self.request)


class _TCPServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class UpdateServer:
    """bundles: name -> bytes; the update check offers those whose checksum the client lacks."""

    def __init__(self, host="127.0.0.1", port=0, bundles=None):
        self._server = _TCPServer((host, port), _Handler)
        self._server.owner = self
        self._cond = threading.Condition()
        self._messages, self._rules, self._conns = [], [], 0
        self._stop = threading.Event()
        self.bundles = dict(bundles or {})
        self._thread = None

    @property
    def port(self):
        return self._server.server_address[1]

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def script(self, cmd, reply, payload=b"", count=1):
        """For the next `count` messages of command cmd (None: any): reply (a command, "close"
        or "stall") with payload."""
        with self._cond:
            self._rules.append([cmd, reply, netserver._bytes(payload), count])

    def messages(self, cmd=None):
        with self._cond:
            return [m for m in self._messages if cmd is None or m.cmd == cmd]

    def connections(self):
        with self._cond:
            return self._conns

    def wait_for(self, predicate, timeout=10.0, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = predicate()
            if got:
                return got
            time.sleep(0.02)
        raise AssertionError("update server: timed out waiting for " + what)

    # -- serving

    def _take_rule(self, cmd):
        with self._cond:
            for rule in self._rules:
                if rule[0] in (None, cmd) and rule[3] != 0:
                    if rule[3] is not None:
                        rule[3] -= 1
                    return rule
        return None

    def _serve(self, sock):
        with self._cond:
            self._conns += 1
            conn = self._conns
        fs = netserver.FrameSocket(sock)
        state = {"logged_in": False}
        try:
            while not self._stop.is_set():
                got = fs.read_message()
                if got is None:
                    return
                msg = Received(conn, got[0], got[1], got[2])
                with self._cond:
                    self._messages.append(msg)
                rule = self._take_rule(msg.cmd)
                if rule is not None and rule[1] == "close":
                    msg.reply = "close"
                    return
                if rule is not None and rule[1] == "stall":
                    msg.reply = "stall"
                    self._stop.wait(60)
                    return
                reply = (rule[1], rule[2]) if rule else self._answer(msg, state)
                if reply is not None:
                    msg.reply = reply
                    if isinstance(reply[1], LongBundle):
                        reply[1].stream(fs)
                    else:
                        fs.send_message(*reply)
        except (OSError, netserver.ProtocolError):
            pass
        finally:
            netserver._shut(sock)

    def _answer(self, msg, state):
        cmd, data = msg.cmd, msg.payload
        if cmd == "X":
            return None
        if cmd == "!":
            return "O", b"Success"
        if cmd in "5AC":
            return "E", OLD_PROTOCOL
        if cmd == "L":
            if data == TEST_CONNECT:
                return "O", b""
            return self._login(data, state)
        if cmd in "8}" and not state["logged_in"]:
            return None  # the server sends nothing to a client that is not logged in
        if cmd == "8":
            return self._update_list(data)
        if cmd == "}":
            name = data.replace(b"\0", b"\n").split(b"\n")[0].decode("latin-1")
            if name not in self.bundles:
                return "E", "Bundle %s not found." % name
            return "B", self.bundles[name]
        return "E", "Unknown cmdCode: %s" % cmd

    def _login(self, data, state):
        if len(data) <= 4:
            return None
        if data[:2] != b"9u":
            return "E", "Invalid protocol"
        try:
            fields = netserver.parse_login(data)
        except netserver.ProtocolError:
            return None
        if fields["password"] != netserver.session_password(fields["client_id"]):
            state["logged_in"] = False
            return "E", "Password invalid"
        state["logged_in"] = True
        return ACK_LOGIN

    def _update_list(self, data):
        lines = data.replace(b"\0", b"\n").decode("latin-1").split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        if len(lines) < 6 or len(lines) % 2:
            return "E", "Invalid packet [%d]" % len(lines)
        have = dict(zip(lines[4::2], lines[5::2]))
        out = ""
        for name, body in sorted(self.bundles.items()):
            crc = str(body.crc if isinstance(body, LongBundle) else zlib.crc32(body))
            if name in have and have[name] != crc:
                out += "%s\n%s\n" % (name, crc)
        return "B", out


class UpdaterClient(netserver.NetClient):
    """The agent updater's side of the protocol over one connection."""

    def login(self, client_id, var_id="VAR", customer_id="CUSTOMER", version="3.0.7",
              agent_type="StandardServer", password=None, pwd_key=netserver.PWD_KEY):
        payload = netserver.build_login(client_id, var_id, customer_id, version, agent_type, password, kind="u",
                                        pwd_key=pwd_key)
        return self.request("L", payload)

    def check(self, client_id, os_id, agent_type, components):
        """The update check '8' for (bundle name, checksum) pairs; NUL between the lines."""
        lines = [client_id, "host", os_id, agent_type] + [str(v) for pair in components for v in pair]
        return self.request("8", b"".join(line.encode() + b"\0" for line in lines))

    def fetch(self, name, checksum):
        return self.request("}", name.encode() + b"\0" + str(checksum).encode() + b"\0")

    def bye(self):
        self.send("X")
