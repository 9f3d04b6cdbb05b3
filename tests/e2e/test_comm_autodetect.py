"""Finding the server by DNS when autodetection is on, against a local dnsmasq."""

import os
import subprocess
import tempfile
import time

import pytest

from comm_home import AgentHome, BIN_DIR
from testports import free_port

DNSMASQ = "/usr/sbin/dnsmasq"
TCPIP = r"HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters"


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
    proc, port = start_dnsmasq("--srv-host=_zemra._tcp.found.test,srv.found.test,29080")
    yield port
    proc.terminate()
    proc.wait(timeout=10)


def find(tmp_path, dns, domain, remote_extra, sv="", rounds=1):
    root = tmp_path / "platform"
    root.mkdir(exist_ok=True)
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(root), ZM_CLOCK_SPEED="1000")
    for name, value in (("NameServer", "127.0.0.1:%d" % dns), ("Domain", domain)):
        subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", TCPIP, name, value], env=env, check=True)
    home = AgentHome(tmp_path / "home", None)
    home.write("remote.cfg", "ID:CID1\nDE:VAR1\nSV:%s\n%sAD:1\n" % (sv, remote_extra))
    out = subprocess.run([os.path.join(BIN_DIR, "zmcomdrive"), "--home", home.root, "--find-server",
                          str(rounds)], env=env, capture_output=True, text=True, timeout=60).stdout
    return home, out.strip()


def test_found_server_is_written_into_the_connection_file(tmp_path, dns):
    home, out = find(tmp_path, dns, "found.test", "SP:1\n", sv="old.example")
    assert out == "found srv.found.test 29080"
    remote = home.read("remote.cfg").decode()
    assert "SV:srv.found.test" in remote and "SP:29080" in remote


def test_not_found_keeps_earlier_values(tmp_path, dns):
    home, out = find(tmp_path, dns, "missing.test", "SP:29081\n", sv="old.example")
    assert out == "found old.example 29081"
    assert "main(): Using values from previous connection." in home.log("agent.dbg")


def test_not_found_without_earlier_values_tries_again(tmp_path, dns):
    home, out = find(tmp_path, dns, "missing.test", "SP:0\n", sv="", rounds=2)
    assert out == "not found"
    assert home.log("agent.dbg").count("Will try to autodetect again in 5 minutes.") == 2
