#!/usr/bin/python3
"""Stand-in for the ICA listeners that the agent's ICA checker probes.

Offers, for the end-to-end tests (import it), the unit tests and the benchmark (run it):
- `IcaPeer`: listeners on 127.0.0.1, one port per label, each answering every connection with
  one behaviour:
    greeting   the 6-byte greeting (two bytes, "ICA", NUL) at once
    delay      the greeting after `ms` milliseconds
    split      the greeting in two segments, `ms` milliseconds apart
    short      5 bytes (the greeting without its NUL)
    long       7 bytes (the greeting and one more byte, in one segment)
    silent     nothing; the connection stays open until the client closes it
    close      the connection closed at once
  `add(label, behaviour, ms)` adds a listener, `set_behaviour` changes one while it runs;
  `ports` tells the ports chosen. By default there is one listener per behaviour, labelled
  with its name (delay 1500 ms, split 200 ms).
- A record of every connection (`connections`, `count`) and, in program mode, a JSON-lines
  record file.

It shares no code with the programs under test.
"""

import argparse
import json
import logging
import os
import signal
import socket
import sys
import threading
import time

GREETING = b"\x7f\x7fICA\x00"
BEHAVIOURS = ("greeting", "delay", "split", "short", "long", "silent", "close")
DEFAULT_MS = {"delay": 1500, "split": 200}

log = logging.getLogger("icapeer")


class _Listener:
    def __init__(self, owner, label, behaviour, ms, host):
        self.owner, self.label = owner, label
        self.behaviour, self.ms = behaviour, ms
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        self.thread = None

    def serve(self):
        while not self.owner._stopping.is_set():
            try:
                conn, peer = self.sock.accept()
            except OSError:
                return
            behaviour, ms = self.behaviour, self.ms
            self.owner._record(self.label, behaviour, peer)
            threading.Thread(target=self._answer, args=(conn, behaviour, ms), daemon=True).start()

    def _answer(self, conn, behaviour, ms):
        stop = self.owner._stopping
        try:
            if behaviour == "greeting":
                conn.sendall(GREETING)
            elif behaviour == "delay":
                if stop.wait(ms / 1000.0):
                    return
                conn.sendall(GREETING)
            elif behaviour == "split":
                conn.sendall(GREETING[:3])
                if stop.wait(ms / 1000.0):
                    return
                conn.sendall(GREETING[3:])
            elif behaviour == "short":
                conn.sendall(GREETING[:5])
            elif behaviour == "long":
                conn.sendall(GREETING + b"X")
            elif behaviour == "close":
                return
            # Every behaviour but close keeps the line open until the client is done.
            conn.settimeout(0.5)
            while not stop.is_set():
                try:
                    if not conn.recv(4096):
                        return
                except socket.timeout:
                    continue
        except OSError:
            pass
        finally:
            conn.close()


class IcaPeer:
    """Listeners on host, one per label; `with IcaPeer() as peer:` starts and stops them."""

    def __init__(self, host="127.0.0.1", listeners=None, record_path=None):
        self.host = host
        self._listeners = {}
        self._stopping = threading.Event()
        self._cond = threading.Condition()
        self._connections = []
        self._record_file = open(record_path, "a", encoding="utf-8") if record_path else None
        if listeners is None:
            listeners = [(b, b, DEFAULT_MS.get(b, 0)) for b in BEHAVIOURS]
        for label, behaviour, ms in listeners:
            self.add(label, behaviour, ms)

    @property
    def ports(self):
        return {label: l.port for label, l in self._listeners.items()}

    def port(self, label="greeting"):
        return self._listeners[label].port

    def add(self, label, behaviour, ms=0):
        if behaviour not in BEHAVIOURS:
            raise ValueError("unknown behaviour %r" % behaviour)
        listener = _Listener(self, label, behaviour, ms, self.host)
        self._listeners[label] = listener
        if self._started():
            self._run(listener)
        return listener.port

    def set_behaviour(self, label, behaviour, ms=0):
        if behaviour not in BEHAVIOURS:
            raise ValueError("unknown behaviour %r" % behaviour)
        listener = self._listeners[label]
        listener.behaviour, listener.ms = behaviour, ms

    def start(self):
        for listener in self._listeners.values():
            self._run(listener)
        return self

    def stop(self):
        self._stopping.set()
        for listener in self._listeners.values():
            try:
                listener.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            listener.sock.close()
        for listener in self._listeners.values():
            if listener.thread:
                listener.thread.join(timeout=5)
        if self._record_file:
            self._record_file.close()
            self._record_file = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- record

    def connections(self, label=None):
        with self._cond:
            return [c for c in self._connections if label is None or c["label"] == label]

    def count(self, label=None):
        return len(self.connections(label))

    def _started(self):
        return any(l.thread for l in self._listeners.values())

    def _run(self, listener):
        listener.thread = threading.Thread(target=listener.serve, daemon=True)
        listener.thread.start()

    def _record(self, label, behaviour, peer):
        entry = dict(event="connection", label=label, behaviour=behaviour, peer="%s:%d" % peer, time=time.time())
        with self._cond:
            self._connections.append(entry)
            if self._record_file:
                self._record_file.write(json.dumps(entry) + "\n")
                self._record_file.flush()
            self._cond.notify_all()
        log.info("%s connection from %s:%d", label, *peer)


def _write_atomic(path, text):
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def _listener_arg(item):
    label, sep, rest = item.partition("=")
    behaviour, _, ms = rest.partition(":")
    if not sep or behaviour not in BEHAVIOURS or (ms and not ms.isdigit()):
        raise ValueError("--listen wants LABEL=BEHAVIOUR[:MS], got %r" % item)
    return label, behaviour, int(ms) if ms else DEFAULT_MS.get(behaviour, 0)


def main(argv=None):
    p = argparse.ArgumentParser(description="ICA listener stand-in for tests and the benchmark.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--listen", action="append", default=[], metavar="LABEL=BEHAVIOUR[:MS]",
                   help="a listener (default: one per behaviour, labelled with its name)")
    p.add_argument("--port-file", help="write the ports chosen into this file (JSON)")
    p.add_argument("--record", help="append every connection as a JSON line to this file")
    p.add_argument("--verbose", "-v", action="store_true")
    a = p.parse_args(argv)
    logging.basicConfig(level=logging.INFO if a.verbose else logging.WARNING, format="icapeer: %(message)s",
                        stream=sys.stderr)
    try:
        listeners = [_listener_arg(item) for item in a.listen] or None
        peer = IcaPeer(a.host, listeners, record_path=a.record)
    except (OSError, ValueError) as e:
        print("icapeer: %s" % e, file=sys.stderr)
        return 2
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    peer.start()
    if a.port_file:
        _write_atomic(a.port_file, json.dumps(peer.ports) + "\n")
    print("icapeer: listening on %s" % json.dumps(peer.ports), file=sys.stderr, flush=True)
    while not done.wait(0.5):
        pass
    peer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
