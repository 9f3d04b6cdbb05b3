"""The gateway's start-up exchange ('#' and the configurations it asks for) with ksgateway -n
behind the tunnel servlet stand-in: a servlet that answers slowly but steadily, one whose
configuration for one agent is larger than the gateway takes or announced so at its head, and one
that never answers for one agent. Each time the gateway starts and answers an agent's login."""

import pytest

import netserver as ns
from gateway_road import GatewayRun, Servlet


def rows(size):
    """A configuration of about size bytes of ping rows that are switched off."""
    line = b"cc:0\t127.0.0.1\t60\t2\t1000\n"
    return line * (size // len(line) + 1)


def serves_a_login(gw, cid="CID-LOGIN"):
    with ns.NetClient("127.0.0.1", gw.port, timeout=30) as a:
        return a.login(cid)[0] == "B"


# 900 KB of configuration at 30 KB/s take more than 40 s: they come whole, the exchange ends
# without a repeat, and the gateway serves.
def test_a_configuration_that_comes_slowly_but_steadily_is_taken(tmp_path, netserver_factory):
    server = netserver_factory(require_login=False)
    cfg = rows(900000)
    (tmp_path / "slow.cfg").write_bytes(cfg)
    servlet = Servlet(tmp_path / "servlet", server.port,
                      args=["--agent", "CIDSLOW,1,127.0.0.1", "--config", "CIDSLOW=%s" % (tmp_path / "slow.cfg"),
                            "--rate", "30000"])
    gw = GatewayRun(tmp_path / "gw", servlet.url())
    try:
        gw.start(timeout=120)
        assert serves_a_login(gw)
        assert (gw.home / "agent_cfg" / "CIDSLOW").read_bytes() == cfg.replace(b"\n", b"\r\n")
        assert [r["cmd"] for r in servlet.requests()][:2] == ["#", "B"]
        log = gw.log()
        assert "Error receiving configuration" not in log and "Unknown error reading response" not in log
    finally:
        gw.stop()
        servlet.stop()


# One agent's configuration over the 16 MiB cap is refused with a line and skipped; the agent after
# it gets its own, and the gateway starts and serves. One of 16.5 MiB is found too long as it comes;
# an answer whose head announces 32 MiB, more than any configuration within the cap fills on the
# wire, is refused at its head, though its body would come at 30 KB/s for minutes.
@pytest.mark.parametrize("extra", [[], ["--script", "text:CIDBIG announce 33554432", "--rate", "30000"]],
                         ids=["found too long", "announced too long"])
def test_a_configuration_over_the_cap_is_skipped_and_the_gateway_serves(tmp_path, netserver_factory, extra):
    server = netserver_factory(require_login=False)
    (tmp_path / "big.cfg").write_bytes(rows(17301504))
    (tmp_path / "small.cfg").write_bytes(b"ca:0\t60\n")
    servlet = Servlet(tmp_path / "servlet", server.port,
                      args=["--agent", "CIDBIG,1,127.0.0.1", "--agent", "CIDSMALL,2,127.0.0.1",
                            "--config", "CIDBIG=%s" % (tmp_path / "big.cfg"),
                            "--config", "CIDSMALL=%s" % (tmp_path / "small.cfg")] + extra)
    gw = GatewayRun(tmp_path / "gw", servlet.url())
    try:
        gw.start(timeout=120)
        assert serves_a_login(gw)
        assert (gw.home / "agent_cfg" / "CIDSMALL").read_bytes() == b"ca:0\t60\r\n"
        assert not (gw.home / "agent_cfg" / "CIDBIG").exists()
        assert gw.log().count("Cfg for client CIDBIG refused: more than 16777216 bytes, skipped") == 1
        assert [r["cmd"] for r in servlet.requests()][:3] == ["#", "B", "B"]
    finally:
        gw.stop()
        servlet.stop()


def three_agents(tmp_path, script):
    """A servlet whose '#' lists CIDA, CIDB and CIDC, each with a one-row configuration, and the
    manner scripted."""
    args = []
    for cid in ("CIDA", "CIDB", "CIDC"):
        (tmp_path / (cid + ".cfg")).write_bytes(b"ca:0\t%s\n" % cid.encode())
        args += ["--agent", "%s,1,127.0.0.1" % cid, "--config", "%s=%s" % (cid, tmp_path / (cid + ".cfg"))]
    return args + ["--script", script]


def stored(gw, cid):
    path = gw.home / "agent_cfg" / cid
    return path.read_bytes() if path.exists() else None


# The servlet holds every request for CIDB silent: past the 30 s receive time-out it counts as
# CIDB's refusal for the pass; CIDC is asked for on a connection of its own and stored, and the
# gateway serves within about one time-out, not never, repeating the whole exchange.
def test_an_agent_whose_configuration_never_comes_holds_back_no_other(tmp_path, netserver_factory):
    server = netserver_factory(require_login=False)
    servlet = Servlet(tmp_path / "servlet", server.port, args=three_agents(tmp_path, "text:CIDB stall x*"))
    gw = GatewayRun(tmp_path / "gw", servlet.url())
    try:
        gw.start(timeout=75)
        assert serves_a_login(gw)
        assert stored(gw, "CIDA") == b"ca:0\tCIDA\r\n"
        assert stored(gw, "CIDC") == b"ca:0\tCIDC\r\n"
        assert stored(gw, "CIDB") is None
        refused = "Cfg for client CIDB refused: no answer came, skipped; asked for again in 60 s"
        assert gw.log().count(refused) == 1
        assert [r["cmd"] + ":" + r["text"] for r in servlet.requests()][1:4] == ["B:CIDA", "B:CIDB", "B:CIDC"]
    finally:
        gw.stop()
        servlet.stop()
