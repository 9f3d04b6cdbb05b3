"""The gateway's road for the end-to-end tests: the tunnel servlet stand-in as a process of
its own (so that stopping it ends every connection it holds), and ksgateway -n in a home of
its own with gateway.ini naming the servlet."""

import json
import os
import subprocess
import sys
from comm_home import wait_until
from test_gateway_service import BIN_DIR, Gateway

PEERS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "peers")
ZEMRA_KEY = r"HKLM\SOFTWARE\Brightfold\Zemra"


class Servlet:
    """tunnel_servlet.py relaying to a NetServer peer; port 0 picks a free port, a port given
    brings a stopped servlet back where it was."""

    def __init__(self, folder, netserver_port, pki=None, port=0, args=()):
        os.makedirs(folder, exist_ok=True)
        self.folder, self.netserver_port, self.pki, self.args = str(folder), netserver_port, pki, list(args)
        self.record = os.path.join(self.folder, "requests.jsonl")
        self.proc, self.ports = None, {}
        self.start(port)

    def start(self, port=0):
        port_file = os.path.join(self.folder, "ports.json")
        if os.path.exists(port_file):
            os.remove(port_file)
        cmd = [sys.executable, os.path.join(PEERS, "tunnel_servlet.py"), "--port", str(port), "--port-file",
               port_file, "--record", self.record, "--netserver", "127.0.0.1:%d" % self.netserver_port,
               "--reply-timeout", "5"] + self.args
        if self.pki:
            cmd += ["--pki", self.pki]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(port_file), what="the servlet's ports")
        with open(port_file) as f:
            self.ports = json.load(f)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.proc = None

    def restart(self):
        self.start(self.ports["http"])

    def url(self, label="http"):
        scheme = "https" if label.startswith("https") else "http"
        return "%s://127.0.0.1:%d/tunnel" % (scheme, self.ports[label])

    def requests(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [r for r in (json.loads(line) for line in f if line.strip()) if r.get("event") == "request"]


class GatewayRun(Gateway):
    """ksgateway -n whose serverurl is given; settings of the worker's tests."""

    GATEWAY_ID, VAR, CUSTOMER = "GW-77", "GWVAR", "GWCUST"

    def __init__(self, tmp_path, serverurl, ca=None, extra=""):
        tmp_path.mkdir(parents=True, exist_ok=True)
        super().__init__(tmp_path)
        self.proc = None
        if ca:
            self.tool("zmreg", "set", ZEMRA_KEY, "CaBundle", ca)
        self.write_settings(serverurl, extra)

    def write_settings(self, serverurl, extra=""):
        (self.home / "gateway.ini").write_bytes(
            ("serverurl=%s\r\nlistenport=%d\r\nsocktimeout=5000\r\ndebug=y\r\ngatewayid=%s\r\nvarid=%s\r\n"
             "customerid=%s\r\nupdateserver=127.0.0.1\r\n%s" % (serverurl, self.port, self.GATEWAY_ID, self.VAR,
                                                                self.CUSTOMER, extra)).encode())

    def start(self, timeout=30):
        self.out_path = self.home / "console.out"
        with open(self.out_path, "w") as out:
            self.proc = subprocess.Popen([str(self.exe), "-n"], cwd=self.home, env=self.env, stdout=out,
                                         stderr=subprocess.STDOUT)
        wait_until(lambda: "listening on port" in self.console() or self.proc.poll() is not None,
                   what="the listener")
        assert self.proc.poll() is None, "ksgateway -n ended before it listened:\n" + self.console()
        # Agents are accepted once the server has answered '#' and the alarm manager stands.
        wait_until(lambda: "Packet remover thread started" in self.log() or self.proc.poll() is not None,
                   timeout=timeout, what="the alarm manager")
        return self

    def console(self):
        return self.out_path.read_text(errors="replace")

    def stop(self):
        """Ends the run; a sanitizer's report in its output fails the test."""
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        out = self.console()
        assert "runtime error" not in out and "Sanitizer" not in out, out

    def alive(self):
        return self.proc is not None and self.proc.poll() is None


__all__ = ["BIN_DIR", "ZEMRA_KEY", "GatewayRun", "Servlet", "wait_until"]
