"""Finding the server by DNS when autodetection is on: the agent's start-up (ksagent -n) against a
local dnsmasq and the NetServer peer."""

import os
import signal
import subprocess
import tempfile
import time

import pytest

from comm_home import AgentHome, BIN_DIR, KSAGENT
from testports import free_port

DNSMASQ = "/usr/sbin/dnsmasq"
TCPIP = r"HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters"
AGENT_SERVICE = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"


def start_dnsmasq(*records):
    """A dnsmasq on a free loopback port serving the records given (dnsmasq options) and
    NXDOMAIN for any other name under .test; (process, port). Skips without dnsmasq."""
    if not os.access(DNSMASQ, os.X_OK):
        pytest.skip("dnsmasq is not installed")
    for _ in range(3):
        port = free_port()
        log = tempfile.NamedTemporaryFile(prefix="dnsmasq-", suffix=".log", delete=False).name
        proc = subprocess.Popen([DNSMASQ, "--no-daemon", "--conf-file=/dev/null", "--port=%d" % port,
                                 "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
                                 "--no-hosts", "--log-facility=" + log, "--local=/test/"] + list(records),
                                stderr=subprocess.DEVNULL)
        # Ours is up once it says it started (it binds first); another test's dnsmasq
        # may have taken the port meanwhile, and then ours ends: try another port.
        deadline = time.monotonic() + 5
        while proc.poll() is None and time.monotonic() < deadline:
            with open(log, errors="replace") as f:
                if "started, version" in f.read():
                    os.unlink(log)
                    return proc, port
            time.sleep(0.02)
        proc.kill()
        proc.wait()
        os.unlink(log)
    pytest.fail("dnsmasq did not come up on a free port")


@pytest.fixture
def dns(tmp_path):
    proc, port = start_dnsmasq()
    yield port
    proc.terminate()
    proc.wait(timeout=10)


class DetectingAgent:
    """`ksagent -n` in a home whose remote.cfg has autodetection on, its DNS the dnsmasq given
    and its domain the one given; its clock runs a thousand times faster."""

    def __init__(self, tmp_path, dns_port, domain, sv, sp):
        root = tmp_path / "platform"
        root.mkdir(exist_ok=True)
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(root), ZM_CLOCK_SPEED="1000")
        for key, name, value in ((TCPIP, "NameServer", "127.0.0.1:%d" % dns_port), (TCPIP, "Domain", domain),
                                 (AGENT_SERVICE, "agent_type", "StandardClient")):
            subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", key, name, value], env=self.env, check=True)
        self.home = AgentHome(tmp_path / "home", None)
        self.home.write("remote.cfg", "ID:CID1\nCN:host\nDE:VAR1\nSV:%s\nSP:%d\nAD:1\nCU:CUST\n" % (sv, sp))
        self.proc = subprocess.Popen([KSAGENT, "-n"], cwd=self.home.root, env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)

    def log(self):
        return "".join(line[20:] for line in self.home.log("agent.dbg").splitlines(True))

    def wait_log(self, text, count=1, timeout=30):
        deadline = time.monotonic() + timeout
        while self.log().count(text) < count and self.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        assert self.log().count(text) >= count, self.log()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=30)
        assert self.proc.returncode == 0, out


def test_found_server_is_written_into_the_connection_file_and_connected_to(tmp_path, netserver):
    proc, port = start_dnsmasq("--srv-host=_zemra._tcp.found.test,srv.found.test,%d" % netserver.port,
                               "--host-record=srv.found.test,127.0.0.1")
    try:
        agent = DetectingAgent(tmp_path, port, "found.test", "old.example", 1)
        try:
            login = netserver.wait_for(netserver.logins, timeout=30, what="login")[0]
        finally:
            agent.stop()
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    assert login["client_id"] == "CID1"
    remote = agent.home.read("remote.cfg").decode()
    assert "SV:srv.found.test\n" in remote and "SP:%d\n" % netserver.port in remote
    assert "main(): Autodetecting remote server and port.\n" \
           "zmAutoDetectServer(): '_zemra._tcp.found.test' gives server 'srv.found.test' port %d.\n" \
           % netserver.port in agent.log()
    assert "main(): 'srv.found.test' resolves to ip address 127.0.0.1.\n" in agent.log()


def test_not_found_keeps_earlier_values(tmp_path, dns, netserver):
    agent = DetectingAgent(tmp_path, dns, "missing.test", "127.0.0.1", netserver.port)
    try:
        netserver.wait_for(netserver.logins, timeout=30, what="login")
    finally:
        agent.stop()
    assert "main(): zmAutoDetectServer() failed.\n" \
           "main(): We will use previous values if they were found.\n" \
           "main(): Using values from previous connection.\n" in agent.log()
    assert "SV:127.0.0.1\n" in agent.home.read("remote.cfg").decode()


def test_not_found_without_earlier_values_tries_again_every_five_minutes(tmp_path, dns):
    agent = DetectingAgent(tmp_path, dns, "missing.test", "", 0)
    try:
        agent.wait_log("main(): Previous values were not found. Will try to autodetect again in 5 minutes.\n", 2)
    finally:
        agent.stop()
    # Start-up waits there: it has not gone on to the configuration.
    assert "main(): Configuration is not complete." not in agent.log()
    assert "main(): Loading Config file." not in agent.log()
