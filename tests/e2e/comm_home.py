"""An agent home for the communication-thread tests, and the driver program that runs the
thread in it (build/bin/zmcomdrive)."""

import os
import signal
import subprocess
import time

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
DRIVER = os.path.join(BIN_DIR, "zmcomdrive")
KSAGENT = os.path.join(BIN_DIR, "ksagent")


def start_agent(home, env):
    """ksagent -n in its home, its output dropped."""
    return subprocess.Popen([KSAGENT, "-n"], cwd=home, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop_agent(proc):
    """Ends an agent started so, as the service stop does (SIGTERM)."""
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)


def dp_bytes(payload, dp_type, t=1700000000):
    """One data point in the spool's file format (LF stored as CR LF)."""
    if isinstance(payload, str):
        payload = payload.encode()
    text = b"%d\n%s\n%d\n" % (t, dp_type.encode(), len(payload)) + payload
    return text.replace(b"\n", b"\r\n")


class AgentHome:
    def __init__(self, root, server, client="CID1", var="VAR1", customer="CUST", extra=""):
        self.root = str(root)
        self.server = server
        for d in ("data", "tmp/saveCfg", "override", "api", "virtualAgents/data", "log", "state"):
            os.makedirs(self.path(d), exist_ok=True)
        port = server.port if server else 1
        self.write("remote.cfg", "ID:%s\nCN:host\nDE:%s\nSV:127.0.0.1\nSP:%d\nAD:0\nCU:%s\n%s"
                   % (client, var, port, customer, extra))
        self.proc = None

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, data, mode="w"):
        path = self.path(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, mode + ("b" if isinstance(data, bytes) else "")) as f:
            f.write(data)
        return path

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def exists(self, rel):
        return os.path.exists(self.path(rel))

    def write_dp(self, name, dp_type, payload, folder="data", t=1700000000, append=False):
        return self.write(os.path.join(folder, name), dp_bytes(payload, dp_type, t), "a" if append else "w")

    def files(self, folder="data"):
        p = self.path(folder)
        return sorted(f for f in os.listdir(p) if os.path.isfile(os.path.join(p, f)))

    def log(self, name="communication.dbg"):
        try:
            return self.read(os.path.join("log", name)).decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def _args(self, passes, option, agent_type):
        return [DRIVER, "--home", self.root, "--passes", str(passes), "--option", option, "--type", agent_type]

    def run(self, passes=2, option="n", agent_type="StandardClient", speed=20, timeout=60, extra=()):
        env = dict(os.environ, ZM_CLOCK_SPEED=str(speed))
        return subprocess.run(self._args(passes, option, agent_type) + list(extra), env=env, timeout=timeout,
                              capture_output=True, text=True)

    def start(self, option="n", agent_type="StandardClient", speed=20):
        """Runs the thread until stop()."""
        env = dict(os.environ, ZM_CLOCK_SPEED=str(speed))
        self.proc = subprocess.Popen(self._args(0, option, agent_type), env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        return self.proc

    def stop(self, timeout=30):
        self.write("stop", "")
        out, err = self.proc.communicate(timeout=timeout)
        self.proc = None
        return out, err


def wait_until(pred, timeout=15.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)
