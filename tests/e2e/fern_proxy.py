"""Runs fernclient for the end-to-end tests.

`FernProxy(tmp_path, args)` starts the proxy in its own folder (where its
log goes) with the platform clock running `speed` times faster; `log()`
reads the log, `wait_log(text)` waits for a line, `stop()` kills it.
"""

import os
import socket
import subprocess
import time

BIN = os.environ.get("ZM_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
FERN = os.path.join(BIN, "fernclient")


def run_options(args, cwd, timeout=10):
    """A run of fernclient that ends by itself: (exit code, stdout)."""
    p = subprocess.run([FERN] + args, cwd=cwd, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode()


class FernProxy:
    def __init__(self, folder, args, speed=10):
        self.folder = str(folder)
        os.makedirs(self.folder, exist_ok=True)
        self.client = any(a.lower() == "-connectviewer" for a in args)
        self.logname = os.path.join(self.folder, "clientproxy.dbg" if self.client else "serverproxy.dbg")
        env = dict(os.environ, ZM_CLOCK_SPEED=str(speed))
        self.out = open(os.path.join(self.folder, "stdout.txt"), "wb")
        self.proc = subprocess.Popen([FERN] + args, cwd=self.folder, env=env, stdout=self.out,
                                     stderr=subprocess.STDOUT)

    def log(self):
        try:
            with open(self.logname, "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def stdout(self):
        with open(os.path.join(self.folder, "stdout.txt"), "rb") as f:
            return f.read().decode("latin-1")

    def count(self, text):
        return self.log().count(text)

    def wait_log(self, text, times=1, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.count(text) >= times:
                return True
            time.sleep(0.02)
        raise AssertionError("no %d x %r in log:\n%s" % (times, text, self.log()[-3000:]))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.out.close()


def client_args(reflector_port, listen_port, sid):
    return ["-connectviewer", "-rp", str(reflector_port), "-lp", str(listen_port), "-sid", sid]


def server_args(reflector_port, local_port, sid):
    return ["-rp", str(reflector_port), "-ra", "127.0.0.1", "-la", "127.0.0.1", "-lp", str(local_port),
            "-sid", sid]


def connect_viewer(port, timeout=10):
    end = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=timeout)
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)


def recv_exact(sock, n, timeout=20):
    sock.settimeout(timeout)
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return bytes(data)
