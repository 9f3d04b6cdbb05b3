"""ksagent as the service "Kestrune Agent" on the platform's service manager: install, start,
status reports in order, stop (also while it is still starting), remove."""

import os
import shutil
import signal
import subprocess
import time

import pytest

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
SERVICE = "Kestrune Agent"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"


class Installed:
    """An agent home holding a copy of ksagent, in a private platform root."""

    def __init__(self, tmp_path, server_port, server="127.0.0.1"):
        self.root = tmp_path / "root"
        self.home = tmp_path / "agent home"
        self.home.mkdir()
        self.exe = self.home / "ksagent"
        shutil.copy2(os.path.join(BIN_DIR, "ksagent"), self.exe)
        (self.home / "remote.cfg").write_text(
            "ID:SVC-CID\nCN:svchost\nDE:VAR9\nSV:%s\nSP:%d\nAD:FALSE\nCU:CUST9\n" % (server, server_port))
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(self.root))

    def set_type(self, agent_type):
        # Installed agents carry their type; without it the read waits out its retries.
        assert self.tool("zmreg", "set", SERVICE_KEY, "agent_type", agent_type).returncode == 0

    def agent(self, *args):
        return subprocess.run([str(self.exe), *args], cwd=self.home, env=self.env, capture_output=True,
                              text=True, timeout=60)

    def tool(self, name, *args):
        return subprocess.run([os.path.join(BIN_DIR, name), *args], env=self.env, capture_output=True,
                              text=True, timeout=60)

    def start_running(self, agent_type="StandardServer"):
        """Installs, starts and waits until the service runs."""
        assert self.agent("-install").returncode == 0
        self.set_type(agent_type)
        assert self.tool("zmsc", "start", SERVICE).returncode == 0
        self.wait_state("RUNNING")

    def state(self):
        return self.tool("zmsc", "query", SERVICE).stdout.strip()

    def wait_state(self, want, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if want in self.state():
                return
            time.sleep(0.05)
        raise AssertionError("service never reached %s: %s" % (want, self.state()))

    def reports(self):
        path = self.root / "scm" / "log" / (SERVICE + ".status")
        return [line.split()[0] for line in path.read_text().splitlines()] if path.exists() else []

    def status_lines(self):
        return (self.root / "scm" / "log" / (SERVICE + ".status")).read_text().splitlines()

    def log(self):
        path = self.home / "log" / "agent.dbg"
        return path.read_text(errors="replace") if path.exists() else ""


def test_install_start_stop_remove(tmp_path, netserver):
    svc = Installed(tmp_path, netserver.port)
    p = svc.agent("-install")
    assert (p.returncode, p.stdout) == (0, "Kestrune Agent installed.\n")
    svc.set_type("StandardServer")
    assert svc.tool("zmreg", "get", SERVICE_KEY, "home_dir").stdout.strip() == str(svc.home)
    p = svc.agent("-install")
    assert (p.returncode, p.stdout) == (0, "Service 'Kestrune Agent' is already installed.\n")

    assert svc.tool("zmsc", "start", SERVICE).returncode == 0
    svc.wait_state("RUNNING")
    login = netserver.wait_for(lambda: netserver.logins(), timeout=30, what="the service's login")[0]
    assert login["client_id"] == "SVC-CID" and login["password_ok"]
    start = netserver.wait_for(
        lambda: [m for m in netserver.messages("S") if "NOT_SET" in m.text], timeout=30, what="start status")
    assert start[0].lines[:3] == ["SVC-CID", "VAR9", "NOT_SET"]

    assert svc.tool("zmsc", "stop", SERVICE).returncode == 0
    svc.wait_state("STOPPED")
    assert svc.reports() == ["START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"]
    first = svc.status_lines()[0]
    assert "waithint=3000" in first and "controls=0" in first
    assert "ServiceStop(): We are being stopped via the SMC.\n" in svc.log()
    assert "main(): Working Dir: '%s'." % svc.home in svc.log()

    p = svc.agent("-remove")
    assert (p.returncode, p.stdout) == (0, "Kestrune Agent removed.\n")
    p = svc.agent("-remove")
    assert (p.returncode, p.stdout) == (0, "Service 'Kestrune Agent' does not exist.\n")


def test_remove_stops_a_running_service(tmp_path, netserver):
    svc = Installed(tmp_path, netserver.port)
    svc.start_running("StandardClient")
    p = svc.agent("-remove")
    assert p.returncode == 0
    assert p.stdout.startswith("Stopping Kestrune Agent.")
    assert p.stdout.endswith("\nKestrune Agent stopped.\nKestrune Agent removed.\n")


def test_stop_while_still_starting(tmp_path):
    # A server name that never resolves holds start-up before the main loop.
    svc = Installed(tmp_path, 29080, server="no-such-server.invalid")
    svc.start_running()
    deadline = time.monotonic() + 20
    while "Will try again in 5 minutes" not in svc.log() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert "Entering main loop" not in svc.log()
    assert svc.tool("zmsc", "stop", SERVICE).returncode == 0
    svc.wait_state("STOPPED")
    assert svc.reports() == ["START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"]


def test_missing_connection_file_stops_the_service(tmp_path):
    svc = Installed(tmp_path, 1)
    (svc.home / "remote.cfg").unlink()
    svc.agent("-install")
    svc.tool("zmsc", "start", SERVICE)
    svc.wait_state("STOPPED")
    log = svc.log()
    assert "main(): zmComRemoteCfgRead() FAILED.\n" in log
    assert "Stopping service.\n" in log
    assert "Reading of Remote Config file SUCCESSFUL" not in log
    assert svc.reports()[-1] == "STOPPED"


def agent_pids(exe):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == str(exe):
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def test_sigterm_ends_the_service_through_its_stop(tmp_path, netserver):
    svc = Installed(tmp_path, netserver.port)
    svc.start_running()
    netserver.wait_for(netserver.logins, timeout=30, what="login")
    pids = agent_pids(svc.exe)
    assert len(pids) == 1
    os.kill(pids[0], signal.SIGTERM)
    svc.wait_state("STOPPED")
    assert svc.reports() == ["START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"]
    deadline = time.monotonic() + 10
    while agent_pids(svc.exe) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert agent_pids(svc.exe) == []
