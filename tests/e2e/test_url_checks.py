"""URL checks through ksagent itself: `ksagent -n` fetches a page of the HTTP peer by a name
that only the test's DNS server knows; while the page fails the server gets the alarm and its
diagnostic under one id, and once the page is back the clear naming that id."""

import os
import re
import signal
import subprocess

import pytest

import httppeer
from test_agent_run import BIN_DIR, KSAGENT, agent_log, home, remote_cfg  # noqa: F401 (fixture)
from test_comm_autodetect import TCPIP, start_dnsmasq

HEAD = r"CID-URL\nURLVAR\n(\d{14})\n(\d{14})\n(\d{14})\n"


@pytest.fixture
def names():
    """dnsmasq answering web.test with the loopback; its NameServer value."""
    proc, port = start_dnsmasq("--host-record=web.test,127.0.0.1")
    yield "127.0.0.1:%d" % port
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture
def web():
    with httppeer.HttpPeer() as peer:
        yield peer


def ks_cfg(url):
    # URL checks on, one check every 10 s with a 1 s time-out and a pattern.
    return "U0:1\nUN:2\nUU:shop\t%s\t10\t1\t-1\tStatus: OK\t1\tZM_EMPTY\t0\n" % url


def test_failing_page_raises_and_recovered_page_clears(home, netserver, names, web):  # noqa: F811
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", TCPIP, "NameServer", names], env=home.env, check=True)
    remote_cfg(home, netserver.port, client="CID-URL")
    (home / "remote.cfg").write_text((home / "remote.cfg").read_text().replace("DE:runvar", "DE:urlvar"))
    url = "http://web.test:%d/shop" % web.port
    web.set_route("/shop", 503, "down for maintenance")
    (home / "ks.cfg").write_text(ks_cfg(url))
    netserver.set_config(ks_cfg(url))
    # Advanced logging keeps the worker logs open.
    (home / "override").mkdir(exist_ok=True)
    (home / "override" / "advlog.txt").write_text("")
    env = dict(home.env, ZM_CLOCK_SPEED="10")
    proc = subprocess.Popen([KSAGENT, "-n"], cwd=home, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.STDOUT)
    try:
        alarm = netserver.wait_for(lambda: netserver.messages("A"), timeout=120, what="the alarm")[0]
        m = re.fullmatch(HEAD + r"V\nFAIL\[shop \(" + re.escape(url) + r"\)\]\n\n", alarm.text)
        assert m, alarm.text
        # The time lines are the pass time as the upload shifts it to the server's clock,
        # which in a sped-up run is not this machine's.
        dp_id = m.group(1)
        diag = netserver.wait_for(lambda: [d for d in netserver.messages("D") if d.lines[2] == dp_id],
                                  timeout=60, what="the diagnostic")[0]
        assert re.fullmatch(HEAD + r"D\n\n", diag.text), diag.text
        # Three tries per check, all by the name the agent resolved itself.
        assert web.count("/shop") >= 3
        assert {r["host"] for r in web.requests("/shop")} == {"web.test:%d" % web.port}

        web.set_route("/shop", 200, "<html>Status: OK</html>")
        clear = netserver.wait_for(lambda: [s for s in netserver.messages("S") if s.lines[2] == dp_id],
                                   timeout=120, what="the clear")[0]
        assert re.fullmatch(HEAD + r"V\nFAIL\[shop \(" + re.escape(url) + r"\)\]\n\n", clear.text), clear.text
        order = [msg.cmd for msg in netserver.messages("ADS") if dp_id in msg.lines[2:3]]
        assert order == ["A", "D", "S"], order
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=30)
    log = agent_log(home)
    assert "spawnThreads(): Spawning url checker thread was successful.\n" in log
    worker_logs = (home / "log" / "urlThread0.dbg").read_text() + (home / "log" / "urlThread1.dbg").read_text()
    assert "zmUrlWorkerThread(): FAILED.\n" in worker_logs
    assert "zmUrlWorkerThread(): Retrieved in " in worker_logs
