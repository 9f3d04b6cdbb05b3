"""An agent beside a gateway, end to end: `ksagent -n` of the type GatewayServer probes ICA
listeners of the ICA peer (one by a name that only the test's DNS server knows, web.test), pings the
loopback, fetches pages of the HTTP peer and hands the server's update list to the gateway
folder beside its home; the NetServer peer receives the alarms, their clears and the trends."""

import os
import re
import subprocess
import time

import pytest

import icapeer
from test_agent_collect import Agent
from test_agent_run import BIN_DIR
from test_comm_autodetect import TCPIP
from test_url_checks import names, web  # noqa: F401 (fixtures: web.test by the test's DNS server, HTTP peer)

CLIENT = "CID-GWA"
HEAD = CLIENT + r"\nRUNVAR\n(\d{14})\n(\d{14})\n(\d{14})\n"


@pytest.fixture
def ica():
    with icapeer.IcaPeer() as peer:
        yield peer


def ks_cfg(ica, web):
    tab = "\t"
    lines = [
        "CR:10", "T0:60",
        # ICA: a good listener by address, a silent one by name (1 s to answer).
        "I0:1", "I1:1",
        tab.join(["II:127.0.0.1", str(ica.port("greeting")), "10", "-1", "2"]),
        tab.join(["II:web.test", str(ica.port("silent")), "10", "-1", "1"]),
        # The loopback answers within its threshold: the Internet is up by ping.
        "cl:1", "ci:10", "U3:1",
        tab.join(["cf:loopback", "127.0.0.1", "1", "2", "1000"]),
        # By URL it is slow: one page over its threshold, one missing.
        "U4:1", "ch:10", "U2:1",
        tab.join(["ce:slow", web.url("/slow/400"), "5", "100"]),
        tab.join(["ce:gone", web.url("/status/404"), "5", "100"]),
        "UP:CID-GW-0001", "UP:CID-GW-0002",
    ]
    return "\n".join(lines) + "\n"


def sent_with(agent, server, cmd, text):
    return [m for m in agent.sent(server, cmd) if text in m.text]


def test_gateway_agent_checks_reach_the_server(tmp_path, netserver, names, web, ica):
    cfg = ks_cfg(ica, web)
    agent = Agent(tmp_path, netserver, CLIENT, agent_type="GatewayServer", ks_cfg=cfg)
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", TCPIP, "NameServer", names], env=agent.env, check=True)
    netserver.set_config(cfg)
    gateway_copy = tmp_path / "gateway" / "state" / "updatelist.sta"
    gateway_copy.parent.mkdir(parents=True)
    (agent.home / "override").mkdir()
    (agent.home / "override" / "advlog.txt").write_text("")
    agent.start()
    try:
        # ICA: the silent listener's time-out, and its diagnostic under the same id.
        alarm = netserver.wait_for(lambda: sent_with(agent, netserver, "A", "CONN_TO[web.test]"), timeout=120,
                                   what="the ICA alarm")[0]
        m = re.fullmatch(HEAD + r"b\nCONN_TO\[web\.test\]\n11\n21\n\n", alarm.text)
        assert m, alarm.text
        ica_id = m.group(1)
        netserver.wait_for(lambda: [d for d in agent.sent(netserver, "D") if d.lines[2] == ica_id], timeout=60,
                           what="the ICA diagnostic")

        # Internet by URL: slow, one alarm for the whole list.
        slow = netserver.wait_for(lambda: sent_with(agent, netserver, "A", "\ng\nCONN_TIME\n"), timeout=120,
                                  what="the gateway-agent alarm")[0]
        m = re.fullmatch(HEAD + r"g\nCONN_TIME\n1u\tslow\t%s\t(\d+)\t100\*u\tgone\t%s\t-1\t100\n\n"
                         % (re.escape(web.url("/slow/400")), re.escape(web.url("/status/404"))), slow.text)
        assert m and int(m.group(4)) >= 400, slow.text

        # The trends: both ICA statistics per host, both gateway-agent statistics.
        def full_trend():
            return [t for t in agent.sent(netserver, "T")
                    if all(s in t.text for s in ("\nb\nAVAIL[127.0.0.1]\n", "\nb\nCONN_TIME[127.0.0.1]\n",
                                                 "\nb\nAVAIL[web.test]\n1", "\ng\nCONN_TIME\n",
                                                 "\ng\nPING_RSP_TIME\n"))]
        trend = netserver.wait_for(full_trend, timeout=120, what="a trend with every part")[0]
        assert "\nb\nAVAIL[web.test]\n10.00\n" in trend.text, trend.text
        assert "CONN_TIME[web.test]" not in trend.text, trend.text

        # The listener answers again: the clear names the alarm it ends.
        ica.set_behaviour("silent", "greeting")
        clear = netserver.wait_for(lambda: [s for s in agent.sent(netserver, "S") if s.lines[2] == ica_id],
                                   timeout=120, what="the ICA clear")[0]
        assert re.fullmatch(HEAD + r"b\nCONN_TO\[web\.test\]\n\n", clear.text), clear.text

        # The update list, in the agent's tmp folder and beside it for the gateway.
        want = b"CID-GW-0001\r\nCID-GW-0002\r\n"
        deadline = time.monotonic() + 60
        while not (gateway_copy.exists() and gateway_copy.read_bytes() == want) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert gateway_copy.read_bytes() == want
        assert (agent.home / "tmp" / "updatelist.sta").read_bytes() == want
        # A deleted copy comes back within 5 s of the agent's clock.
        gateway_copy.unlink()
        deadline = time.monotonic() + 30
        while not gateway_copy.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert gateway_copy.read_bytes() == want
    finally:
        agent.stop()
    log = agent.log()
    for thread in ("ica checker", "update", "gwagUrl", "gwagPing"):
        assert "spawnThreads(): Spawning %s thread was successful.\n" % thread in log, thread
    assert "zmGwAgRunPing(): Finished run. Internet is up.\n" in agent.log("gwagPing.dbg")
    assert "zmGwAgRunUrl(): FINISED RUN. INTERNET SLOW (ALARM).\n" in agent.log("gwagUrl.dbg")
    assert "zmIcaRun(): Timeout: Timeout on receiving information\n" in agent.log("ica.dbg")
    assert ica.count("greeting") >= 2
