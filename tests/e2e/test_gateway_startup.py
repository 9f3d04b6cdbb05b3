"""The gateway's start-up exchange ('#' and the configurations it asks for) with ksgateway -n
behind the tunnel servlet stand-in: a servlet that answers slowly but steadily. The gateway starts
and answers an agent's login."""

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

