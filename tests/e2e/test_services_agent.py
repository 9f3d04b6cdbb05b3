"""Services and listening ports through ksagent itself: a watched service of the platform's
service manager that is stopped raises its alarm at the NetServer peer, is restarted by the
agent and clears; `-service` controls a real service; `-netstat` prints the sockets this
test opens."""

import os
import re
import socket
import subprocess
import time

import pytest

from test_agent_collect import Agent
from test_agent_run import BIN_DIR, KSAGENT

SERVICE = "Demo Watched"
HEAD = r"CID-SVC\nRUNVAR\n(\d{14})\n(\d{14})\n(\d{14})\n"


def zmsc(env, *args):
    return subprocess.run([os.path.join(BIN_DIR, "zmsc"), *args], env=env, capture_output=True, text=True,
                          timeout=60)


def state(env, name):
    return zmsc(env, "query", name).stdout.strip()


def wait_state(env, name, want, timeout=30):
    deadline = time.monotonic() + timeout
    while state(env, name) != want and time.monotonic() < deadline:
        time.sleep(0.05)
    assert state(env, name) == want


@pytest.fixture
def test_service(tmp_path):
    """The test service installed (not started) under SERVICE in a private platform root."""
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "platform"))
    image = os.path.join(BIN_DIR, "zmtestsvc")
    assert zmsc(env, "create", SERVICE, image).returncode == 0
    yield env
    zmsc(env, "stop", SERVICE)


def test_watched_service_alarm_restart_and_clear(tmp_path, netserver, test_service):
    cfg = "A0:1\nCR:10\nAE:1\nSS:3\nSA:0\t%s\n" % SERVICE
    netserver.set_config(cfg)
    assert zmsc(test_service, "start", SERVICE).returncode == 0
    agent = Agent(tmp_path, netserver, "CID-SVC", ks_cfg=cfg).start()
    try:
        agent.wait_log("spawnThreads(): Spawning collection thread was successful.\n")
        assert zmsc(test_service, "stop", SERVICE).returncode == 0
        alarm = netserver.wait_for(lambda: [m for m in netserver.messages("A") if "\nE\n" in m.text],
                                   timeout=120, what="the service alarm")[0]
        m = re.fullmatch(HEAD + r"E\n%s\n\n" % SERVICE, alarm.text)
        assert m, alarm.text
        dp_id = m.group(1)
        clear = netserver.wait_for(lambda: [s for s in netserver.messages("S") if s.lines[2] == dp_id],
                                   timeout=120, what="the clear")[0]
        assert re.fullmatch(HEAD + r"E\n%s\n\n" % SERVICE, clear.text), clear.text
        order = [msg.cmd for msg in netserver.messages("ADS") if dp_id in msg.lines[2:3]]
        assert order == ["A", "D", "S"], order
        assert state(test_service, SERVICE) == "RUNNING"
    finally:
        agent.stop()
    log = agent.log()
    assert "zmServicesCheck(): Attempt 1 to restart service '%s'.\n" % SERVICE in log
    assert "zmServicesCheck(): %s Service started successfully.\n" % SERVICE in log


def run_agent(tmp_path, env, *args):
    p = subprocess.run([KSAGENT, *args], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p
    return p.stdout


def test_service_option_controls_a_real_service(tmp_path, test_service):
    first = run_agent(tmp_path, test_service, "-service", "start", SERVICE)
    assert first in ("Starting\n", "Running\n")
    wait_state(test_service, SERVICE, "RUNNING")
    assert run_agent(tmp_path, test_service, "-service", "status", SERVICE) == "Running\n"
    assert run_agent(tmp_path, test_service, "-service", "status", SERVICE, "state.txt") == ""
    assert (tmp_path / "state.txt").read_text() == "Running"
    assert run_agent(tmp_path, test_service, "-service", "stop", SERVICE) in ("Stopping\n", "Stopped\n")
    wait_state(test_service, SERVICE, "STOPPED")
    assert run_agent(tmp_path, test_service, "-service", "status", SERVICE) == "Stopped\n"


def listener(family, kind, host, v6only=False):
    s = socket.socket(family, kind)
    if v6only:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((host, 0))
    if kind == socket.SOCK_STREAM:
        s.listen(1)
    return s


def test_netstat_prints_the_sockets_of_this_test(tmp_path):
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "platform"))
    tcp = listener(socket.AF_INET, socket.SOCK_STREAM, "127.0.0.1")
    udp = listener(socket.AF_INET, socket.SOCK_DGRAM, "127.0.0.1")
    try:
        tcp6 = listener(socket.AF_INET6, socket.SOCK_STREAM, "::", v6only=True)
    except OSError:
        tcp6 = None
    port = {s: s.getsockname()[1] for s in (tcp, udp, tcp6) if s}
    try:
        out = run_agent(tmp_path, env, "-netstat")
        assert run_agent(tmp_path, env, "-netstat", "netstat.txt") == ""
        written = (tmp_path / "netstat.txt").read_text()
    finally:
        for s in (tcp, udp, tcp6):
            if s:
                s.close()
    for text in (out, written):
        lines = text.splitlines(keepends=True)
        assert lines[0] == "%-10s %-26s %-26s %-10s\n" % ("Proto", "Local", "Remote", "State")
        assert lines[-1] == "Total: %d\n" % (len(lines) - 2)
        rows = lines[1:-1]
        local = "127.0.0.1:%d" % port[tcp]
        assert "%-10s %-26s %-26s %-10s\n" % ("tcp", local, "0.0.0.0:*", "LISTEN") in rows
        local = "127.0.0.1:%d" % port[udp]
        assert "%-10s %-26s %-26s\n" % ("udp", local, "*:*") in rows
        if tcp6:
            # A listener on "::" alone is seen as a dual-stack one: 0.0.0.0.
            local = "0.0.0.0:%d" % port[tcp6]
            assert "%-10s %-26s %-26s %-10s\n" % ("tcp", local, "0.0.0.0:*", "LISTEN") in rows
        assert all(r.startswith(("tcp ", "udp ")) for r in rows)
