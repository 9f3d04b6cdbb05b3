"""ksgateway on the command line and as the service "Kestrune Gateway" on the platform's service
manager: the option table, install and remove with the home in pwd, start-up with its state files,
the listener on listenport (whose worker closes a connection that breaks the frame rules), a start
without gateway.ini or without a home, the console run and its end on a signal."""

import os
import re
import shutil
import signal
import socket
import subprocess
import time

import pytest
import tunnel_servlet
from testports import free_port

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
SERVICE = "Kestrune Gateway"
GW_KEY = r"HKLM\SOFTWARE\Brightfold\Gateway"
VERSION, FILE_ID = "2.1.1045", "32540000"
STAMP = re.compile(r"[A-Z][a-z]{2}, [A-Z][a-z]{2} \d\d, \d{4} at \d\d:\d\d:\d\d")


class Gateway:
    """A gateway home holding a copy of ksgateway, in a private platform root."""

    def __init__(self, tmp_path):
        self.root = tmp_path / "root"
        self.home = tmp_path / "gateway home"
        self.home.mkdir()
        self.exe = self.home / "ksgateway"
        shutil.copy2(os.path.join(BIN_DIR, "ksgateway"), self.exe)
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(self.root))
        self.port = free_port()
        # The listener accepts once the server has answered '#'.
        self.server_url = "http://127.0.0.1:1/tunnel"

    def write_ini(self, extra=""):
        (self.home / "gateway.ini").write_bytes(
            ("serverurl=%s\r\nlistenport=%d\r\nsocktimeout=5000\r\n%s"
             % (self.server_url, self.port, extra)).encode())

    def run(self, *args, cwd=None, timeout=60):
        return subprocess.run([str(self.exe), *args], cwd=cwd or self.home, env=self.env, capture_output=True,
                              text=True, timeout=timeout)

    def tool(self, name, *args):
        return subprocess.run([os.path.join(BIN_DIR, name), *args], env=self.env, capture_output=True, text=True,
                              timeout=60)

    def pwd(self):
        return self.tool("zmreg", "get", GW_KEY, "pwd").stdout.strip()

    def state(self):
        return self.tool("zmsc", "query", SERVICE).stdout.strip()

    def wait(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s; service output:\n%s\nlog:\n%s"
                             % (what, self.output(), self.log()))

    def wait_state(self, want):
        self.wait(lambda: want in self.state(), "state %s" % want)

    def reports(self):
        path = self.root / "scm" / "log" / (SERVICE + ".status")
        return [line.split()[0] for line in path.read_text().splitlines()] if path.exists() else []

    def output(self):
        path = self.root / "scm" / "log" / (SERVICE + ".out")
        return path.read_text(errors="replace") if path.exists() else ""

    def log(self):
        path = self.home / "gateway.dbg"
        return path.read_text(errors="replace") if path.exists() else ""

    def accepts_and_closes(self):
        """True when the listener takes a connection and its worker closes it on a frame
        longer than 4095 bytes."""
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                s.settimeout(5)
                s.sendall(b"D\x10\x00")
                return s.recv(16) == b""
        except OSError:
            return False

    def state_files(self):
        folder = self.home / "state"
        return {name: (folder / name).read_text() for name in ("gatewayid.sta", "gatewayver.sta",
                                                                "startgateway.sta") if (folder / name).exists()}


@pytest.fixture
def gw(tmp_path):
    servlet = tunnel_servlet.TunnelServlet()
    servlet.start()
    g = Gateway(tmp_path)
    g.server_url = servlet.url()
    yield g
    servlet.stop()


@pytest.mark.parametrize("args, stdout, written", [
    (["-V"], VERSION, None),
    (["/fileid"], FILE_ID, None),
    (["-FileID"], FILE_ID, None),
    (["-v", "version.txt"], "", VERSION),
    (["/bogus"], "usage", None),
    (["-connectx"], "usage", None),
    (["start"], "", None),  # a bare word starts the dispatcher, which a console does not have
])
def test_option_table(gw, args, stdout, written):
    p = gw.run(*args)
    assert p.returncode == 0
    if stdout == "usage":
        lines = p.stdout.splitlines()
        assert lines[0] == ("Syntax: %s [-install | -remove | -n | -v | -connect | -isconnect | "
                            "-isconnectagenttype]" % gw.exe)
        assert lines[1:] == ["\t\t-install\tInstalls as a service.", "\t\t-remove\t\tRemoves the installed service.",
                             "\t\t-n\t\tRun in cmd prompt.", "\t\t-v\t\tPrints version info.",
                             "\t\t-fileid\t\tPrints file id info.", "\t\t-connect\t\tTest Connection with default cfg.",
                             "\t\t-isconnect\t\tTest Connection with given cfg.",
                             "\t\t-isconnectagenttype\t\tTest Connection with given cfg, passing agent type."]
    else:
        assert p.stdout == stdout
    if written is not None:
        assert (gw.home / "version.txt").read_text() == written
    assert not (gw.home / "gateway.dbg").exists()  # options open no log


def test_install_start_listen_stop_remove(gw):
    gw.write_ini("debug=y\r\n")
    p = gw.run("-install")
    assert (p.returncode, p.stdout) == (0, "Kestrune Gateway installed.\n")
    assert gw.pwd() == str(gw.home)
    p = gw.run("-install")
    assert (p.returncode, p.stdout) == (0, "Service 'Kestrune Gateway' is already installed.\n")

    assert gw.tool("zmsc", "start", SERVICE).returncode == 0
    gw.wait_state("RUNNING")
    gw.wait(lambda: "listening on port %d \n" % gw.port in gw.output(), "the listener")
    assert gw.reports()[:2] == ["START_PENDING", "RUNNING"]
    assert gw.accepts_and_closes()
    gw.wait(lambda: "accepting a new connection" in gw.log(), "the accept's log line")
    log = gw.log()
    for line in ("tunnelclient:(", "\tGateway 2.1.1045 is starting.\n", "\tGateway starting\n", "\tDebugging on\n",
                 "\tSet SO_RCVTIMEO millis: 5000\n", "\tSet SO_DONTLINGER millis: 5000\n",
                 "\tstarting a thread to listen for client 127.0.0.1 \n"):
        assert line in log, line
    files = gw.state_files()
    assert files["gatewayid.sta"] == FILE_ID and files["gatewayver.sta"] == VERSION
    assert STAMP.fullmatch(files["startgateway.sta"]), files["startgateway.sta"]
    version = gw.tool("zmreg", "get", r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
                      r"\{6D1C0B5E-94A2-4F3B-8C7E-2A95D04E17B3}", "DisplayVersion").stdout.strip()
    assert version == VERSION

    assert gw.tool("zmsc", "stop", SERVICE).returncode == 0
    gw.wait_state("STOPPED")
    assert gw.reports() == ["START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"]
    # The process closes its log just after its stopped report.
    gw.wait(lambda: gw.log().endswith("\n===============Finish Loging================\n\n"), "the log's close")
    p = gw.run("-remove")
    assert (p.returncode, p.stdout) == (0, "Kestrune Gateway removed.\n")
    p = gw.run("-remove")
    assert (p.returncode, p.stdout) == (0, "Service 'Kestrune Gateway' does not exist.\n")


def test_remove_stops_a_running_service(gw):
    gw.write_ini()
    gw.run("-install")
    gw.tool("zmsc", "start", SERVICE)
    gw.wait_state("RUNNING")
    p = gw.run("-remove")
    assert p.returncode == 0
    assert re.fullmatch(r"Stopping Kestrune Gateway\.\.*\nKestrune Gateway stopped\.\nKestrune Gateway removed\.\n",
                        p.stdout), p.stdout


def test_start_without_gateway_ini_runs_without_listening(gw):
    gw.run("-install")
    gw.tool("zmsc", "start", SERVICE)
    gw.wait_state("RUNNING")
    gw.wait(lambda: "ini file not found!" in gw.output(), "the settings look-up")
    assert "   Path for cfg is %s/gateway.ini\n" % gw.home in gw.output()
    gw.wait(lambda: len(gw.state_files()) == 3, "the state files")
    gw.wait(lambda: "Finish Loging" in gw.log(), "the log's close")
    assert "gateway.ini could not be read: the gateway does not listen" in gw.log()
    assert "is starting" not in gw.log()
    assert not gw.accepts_and_closes()
    time.sleep(0.3)
    assert "RUNNING" in gw.state()
    gw.tool("zmsc", "stop", SERVICE)
    gw.wait_state("STOPPED")


def test_start_without_a_home_writes_nothing_at_the_root(gw):
    gw.write_ini()
    gw.run("-install")
    assert gw.tool("zmreg", "delete", GW_KEY, "pwd").returncode == 0
    gw.tool("zmsc", "start", SERVICE)
    gw.wait_state("RUNNING")
    gw.wait(lambda: "The gateway home is not set" in gw.output(), "the missing home's line")
    assert "ini file not found!" in gw.output()
    assert not (gw.home / "gateway.dbg").exists() and not (gw.home / "state").exists()
    # The service's working folder is the platform root: nothing landed there either.
    assert not (gw.root / "state").exists() and not (gw.root / "gateway.dbg").exists()
    gw.tool("zmsc", "stop", SERVICE)
    gw.wait_state("STOPPED")


def test_console_run_stores_the_home_and_ends_on_sigterm(gw, tmp_path):
    gw.write_ini("socktimeout=200\r\n")
    gw.tool("zmreg", "set", GW_KEY, "pwd", str(tmp_path))  # another home, moved by -n
    proc = subprocess.Popen([str(gw.exe), "-n"], cwd=gw.home, env=gw.env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    try:
        line = ""
        while "listening on port" not in line:
            line = proc.stdout.readline()
            assert line, "ksgateway -n ended before it listened"
        assert line == "listening on port %d \n" % gw.port
        assert gw.pwd() == str(gw.home)
        # An accept waits on through the socket time-out of the listener.
        time.sleep(0.7)
        assert gw.accepts_and_closes()
        assert "accept() failed" not in gw.log()
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=20) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert gw.log().endswith("\n===============Finish Loging================\n\n")
    # The console run skips the display version.
    assert gw.tool("zmreg", "get", r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
                   r"\{6D1C0B5E-94A2-4F3B-8C7E-2A95D04E17B3}", "DisplayVersion").returncode != 0


def test_a_port_in_use_ends_the_listener_with_the_reason(gw):
    with socket.socket() as taken:
        taken.bind(("0.0.0.0", gw.port))
        taken.listen(1)
        gw.write_ini()
        p = gw.run("-n")
    assert p.returncode == 0
    assert "bind() failed.\n" in p.stdout
    log = gw.log()
    assert "\tbind() failed\n" in log
    assert "\tReason:10048 \n Description: Only one usage of each socket address" in log
    assert log.endswith("Finish Loging================\n\n")
