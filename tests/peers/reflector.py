"""The reflector: pairs a server proxy and a client proxy of one session id.

Each connection opens with a header up to the empty line:
"POST /SP HTTP/1.1\\nX-ZMSessionID:<id>\\n\\n" (or /CP). A client proxy's "."
goes to a waiting server proxy of the same id, whose answer "O" or "K" goes
back; after "O" both connections are relayed until one side closes. After
"K" the server proxy waits on the same connection for the next client proxy.

Every connection is recorded (`Conn`: role, session id, the bytes received
from the proxy in `up`, the bytes sent to it in `down`, closed or not).
A script changes what happens to the n-th connection of a role:
`Reflector(script={"SP": ["status", None, ...], "CP": [...]})`, one action
per connection, None for the normal course:
  "status"    answer the header with an HTTP status line
  "close"     close at once after the header
  "send_o"    send "O" to a server proxy (not a byte it expects)
  "withhold"  pass the client proxy's "." on but not the answer
  ("drop", n) relay, but close both sides after n bytes in either direction
  "manual"    hand the connection to the test (`take()`), which plays the
              other side itself

Usage from a test: `r = Reflector().start(); ... r.stop()`; as a program:
`python3 reflector.py [port]` prints the port and runs until killed.
"""

import queue
import select
import socket
import sys
import threading
import time

CHUNK = 65536


class Conn:
    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.role = None
        self.sid = None
        self.header = b""
        self.up = bytearray()
        self.down = bytearray()
        self.closed = False
        self.opened_at = time.monotonic()
        self.lock = threading.Lock()
        self.claimed = False

    def send(self, data):
        self.sock.sendall(data)
        self.down += data

    def recv(self, n):
        data = self.sock.recv(n)
        self.up += data
        return data

    def close(self):
        if not self.closed:
            self.closed = True
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()


class Reflector:
    def __init__(self, script=None, host="127.0.0.1", port=0):
        self.script = {k: list(v) for k, v in (script or {}).items()}
        self.conns = []
        self.manual = queue.Queue()
        self._waiting = {}  # session id -> [Conn] server proxies waiting
        self._lock = threading.Condition()
        self._counts = {"SP": 0, "CP": 0}
        self._listener = socket.create_server((host, port))
        self.port = self._listener.getsockname()[1]
        self._stop = False

    # --- control ---------------------------------------------------------
    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def stop(self):
        self._stop = True
        try:
            self._listener.close()
        except OSError:
            pass
        with self._lock:
            conns = list(self.conns)
        for c in conns:
            c.close()

    def take(self, timeout=10):
        """The next connection of a "manual" action, its header read."""
        return self.manual.get(timeout=timeout)

    def of_role(self, role):
        with self._lock:
            return [c for c in self.conns if c.role == role]

    def wait_for(self, predicate, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate():
                return True
            time.sleep(0.02)
        return predicate()

    # --- work ------------------------------------------------------------
    def _accept(self):
        number = 0
        while not self._stop:
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            conn = Conn(sock, number)
            number += 1
            with self._lock:
                self.conns.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _read_header(self, conn):
        while b"\n\n" not in conn.up:
            if not conn.recv(1):
                return False
        conn.header = bytes(conn.up)
        lines = conn.header.decode("latin-1").split("\n")
        first = lines[0].split(" ")
        if len(first) < 2 or first[1] not in ("/SP", "/CP"):
            return False
        conn.role = first[1][1:]
        for line in lines[1:]:
            if line.startswith("X-ZMSessionID:"):
                conn.sid = line[len("X-ZMSessionID:"):]
        return conn.sid is not None

    def _action(self, role):
        with self._lock:
            n = self._counts[role]
            self._counts[role] += 1
            steps = self.script.get(role, [])
            return steps[n] if n < len(steps) else None

    def _serve(self, conn):
        try:
            if not self._read_header(conn):
                conn.close()
                return
            action = self._action(conn.role)
            if action == "manual":
                self.manual.put(conn)
                return
            if action == "status":
                conn.send(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            elif action == "close":
                conn.close()
                return
            elif action == "send_o" and conn.role == "SP":
                conn.send(b"O")
            if conn.role == "SP":
                self._park(conn)
            else:
                self._client(conn, action)
        except OSError:
            conn.close()

    def _park(self, conn):
        """A server proxy waits until a client proxy claims it or it closes."""
        with self._lock:
            self._waiting.setdefault(conn.sid, []).append(conn)
            self._lock.notify_all()
        while not conn.closed:
            with conn.lock:
                if conn.claimed:
                    return
                readable, _, _ = select.select([conn.sock], [], [], 0.02)
                if readable:
                    if not conn.recv(CHUNK):
                        break
        with self._lock:
            if conn in self._waiting.get(conn.sid, []):
                self._waiting[conn.sid].remove(conn)
        conn.close()

    def _claim(self, sid, client):
        with self._lock:
            while not client.closed and not self._stop:
                waiting = [c for c in self._waiting.get(sid, []) if not c.closed]
                if waiting:
                    sp = waiting[0]
                    self._waiting[sid].remove(sp)
                    with sp.lock:
                        sp.claimed = True
                    return sp
                self._lock.wait(0.05)
        return None

    def _client(self, conn, action):
        dot = conn.recv(1)
        if not dot:
            conn.close()
            return
        sp = self._claim(conn.sid, conn)
        if sp is None:
            conn.close()
            return
        sp.send(dot)
        answer = sp.recv(1)
        if not answer:
            sp.close()
            conn.close()
            return
        if action == "withhold":
            # Keep both until the client proxy gives up and closes.
            while conn.recv(CHUNK):
                pass
            conn.close()
            sp.close()
            return
        conn.send(answer)
        if answer != b"O":
            # The server proxy waits on the same link for the next client.
            with sp.lock:
                sp.claimed = False
            threading.Thread(target=self._park, args=(sp,), daemon=True).start()
            while conn.recv(CHUNK):
                pass
            conn.close()
            return
        limit = action[1] if isinstance(action, tuple) and action[0] == "drop" else None
        self._relay(conn, sp, limit)

    def _relay(self, a, b, limit):
        moved = [0]
        lock = threading.Lock()

        def pump(src, dst):
            try:
                while True:
                    data = src.recv(CHUNK)
                    if not data:
                        break
                    if limit is not None:
                        with lock:
                            room = limit - moved[0]
                            moved[0] += len(data)
                        if room <= 0:
                            break
                        data = data[:room]
                    dst.send(data)
            except OSError:
                pass
            a.close()
            b.close()

        t = threading.Thread(target=pump, args=(b, a), daemon=True)
        t.start()
        pump(a, b)
        t.join()


if __name__ == "__main__":
    r = Reflector(port=int(sys.argv[1]) if len(sys.argv) > 1 else 0).start()
    print(r.port, flush=True)
    while True:
        time.sleep(3600)
