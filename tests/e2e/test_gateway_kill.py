"""kill -9 of the gateway in the middle of an agent's upload: the agent's communication thread
(zmcomdrive, on the sped-up clock) sends a spool of data points through ksgateway -n and the
tunnel servlet stand-in to the NetServer peer, while the gateway is killed with SIGKILL again
and again and started anew on its port. Every data point reaches the server: a data point
whose reply died with the gateway is sent again (the server's ids make that harmless), none is
lost."""

import collections
import signal

from comm_home import AgentHome
from gateway_road import GatewayRun, Servlet, wait_until
from test_gateway_worker_road import Port

KILLS = 10
# Each round spools a batch and kills the gateway once half of it is at the server; the spool
# stays far below the agent's cap of 100 files, which would prune the oldest.
BATCH = 24


def test_no_data_point_is_lost_when_the_gateway_is_killed_mid_relay(tmp_path, netserver_factory):
    server = netserver_factory()
    # Each data point's answer waits 50 ms at the servlet, so that a kill finds some of the
    # batch still spooled and often one on its way.
    servlet = Servlet(tmp_path / "servlet", server.port, args=["--script", "cmd:S stall 0.05 x*"])
    gw = GatewayRun(tmp_path / "gw", servlet.url())
    home = AgentHome(tmp_path / "agent", Port(gw.port), client="KILL-CID")
    sent = []

    def spool(count):
        for _ in range(count):
            payload = b"point %04d" % len(sent)
            home.write_dp("2024%010dS.dat" % len(sent), "S", payload)
            sent.append(payload)

    def received():
        return [m.raw for m in server.messages("S") if m.raw.startswith(b"point ")]

    def spooled():
        return [f for f in home.files() if f.startswith("2024")]

    kills = 0
    try:
        gw.start()
        home.start(speed=20)
        for _ in range(KILLS):
            spool(BATCH)
            due = len(sent) - BATCH // 2
            wait_until(lambda: len(set(received())) >= due, timeout=60, what="%d data points" % due)
            assert spooled(), "the batch went out before the kill"
            gw.proc.send_signal(signal.SIGKILL)
            gw.proc.wait(timeout=10)
            kills += 1
            gw.start()
        wait_until(lambda: not spooled(), timeout=120, what="the spool sent whole")
    finally:
        if home.proc:
            home.stop()
        gw.stop()
        servlet.stop()
    counts = collections.Counter(received())
    lost = [p for p in sent if p not in counts]
    assert kills == KILLS
    assert lost == [], "%d of %d data points lost" % (len(lost), len(sent))
    assert set(counts) == set(sent)
    # A kill loses at most the reply of the one data point on its way; some kills did come
    # while a data point was on its way (its reply died with the gateway, so it went twice).
    assert 1 <= sum(counts.values()) - len(sent) <= kills
