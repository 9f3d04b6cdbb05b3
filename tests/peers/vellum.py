#!/usr/bin/python3
"""Stand-in for the session program that serves the robot's request files in one user session.

It watches <home>/sessions/<id>/request/ and answers each request file it finds:
- capturescreen-<n>.txt: result/capturescreen-<n>.bmp, a copy of the BMP it was given;
- launchinternetexplorer-<n>.txt: result/launchinternetexplorer-<n>.txt, after reading the URL.
The request file is removed once read. Answers can come late (--delay seconds) or never (--never);
a result is written under another name first and renamed, so the robot never sees half a picture.
Every request is recorded as one JSON line (--record): {"request": name, "content": text}.

Import it (`Vellum(...)`, `start`, `stop`, `requests`) or run it as a program with the same options.
It shares no code with the programs under test.
"""

import argparse
import json
import os
import re
import signal
import sys
import threading
import time


# Only whole requests: a writer's temporary file beside them is not one.
REQUEST = re.compile(r"^(capturescreen|launchinternetexplorer)-\d+\.txt$")


class Vellum:
    def __init__(self, home, session, bmp=b"", delay=0.0, never=False, record_path=None):
        self.folder = os.path.join(home, "sessions", str(session))
        self.bmp, self.delay, self.never, self.record_path = bmp, delay, never, record_path
        self._requests, self._lock, self._stop = [], threading.Lock(), threading.Event()
        self._thread = None

    def start(self):
        os.makedirs(os.path.join(self.folder, "request"), exist_ok=True)
        os.makedirs(os.path.join(self.folder, "result"), exist_ok=True)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(10)

    def requests(self):
        with self._lock:
            return list(self._requests)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _run(self):
        pending = []  # (due time, result name, bytes)
        while not self._stop.is_set():
            request_dir = os.path.join(self.folder, "request")
            for name in sorted(os.listdir(request_dir)) if os.path.isdir(request_dir) else []:
                if not REQUEST.match(name):
                    continue
                path = os.path.join(request_dir, name)
                try:
                    with open(path, "rb") as f:
                        content = f.read()
                    os.remove(path)
                except OSError:
                    continue
                self._note(name, content)
                if self.never:
                    continue
                base = name[:-len(".txt")]
                if base.startswith("capturescreen-"):
                    pending.append((time.time() + self.delay, base + ".bmp", self.bmp))
                elif base.startswith("launchinternetexplorer-"):
                    pending.append((time.time() + self.delay, base + ".txt", b"launched\n"))
            now = time.time()
            for item in [p for p in pending if p[0] <= now]:
                pending.remove(item)
                target = os.path.join(self.folder, "result", item[1])
                with open(target + ".part", "wb") as f:
                    f.write(item[2])
                os.replace(target + ".part", target)
            time.sleep(0.02)

    def _note(self, name, content):
        entry = {"request": name, "content": content.decode("latin-1")}
        with self._lock:
            self._requests.append(entry)
        if self.record_path:
            with open(self.record_path, "a") as f:
                f.write(json.dumps(entry) + "\n")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--home", required=True)
    p.add_argument("--session", default="0")
    p.add_argument("--bmp", help="the picture to answer with")
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--never", action="store_true")
    p.add_argument("--record")
    p.add_argument("--ready", help="a file written once it watches")
    a = p.parse_args(argv)
    bmp = b""
    if a.bmp:
        with open(a.bmp, "rb") as f:
            bmp = f.read()
    v = Vellum(a.home, a.session, bmp, a.delay, a.never, a.record).start()
    if a.ready:
        with open(a.ready, "w") as f:
            f.write("ready\n")
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    while not done.wait(0.2):
        pass
    v.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
