"""The main road through a gateway with the real programs: ksagent -n whose remote.cfg names
ksgateway -n, whose serverurl is the tunnel servlet stand-in over HTTPS (test CA), which relays
to the NetServer peer. Login, start status, a new configuration over several frames, data
points of 5000 and 8190 bytes, meta data with the gateway's id, heartbeats, the informational
query, gateway pings with the servlet stopped, and virtual connection mode while the servlet is
down."""

import os
import subprocess

import pytest

import netserver as ns
from comm_home import AgentHome, start_agent, stop_agent
from gateway_road import BIN_DIR, GatewayRun, Servlet, wait_until

SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"
# A configuration of three frames: the agent stores it when it has come whole.
NEW_CFG = "// server configuration\nCC:600\nHB:120\nhb:5\n" + "".join("// pad %05d %s\n" % (i, "p" * 60)
                                                                 for i in range(130))


class Port:
    def __init__(self, port):
        self.port = port


@pytest.fixture(params=["https"])
def road(tmp_path, netserver_factory, request):
    """HTTPS with the test CA; HTTP where the servlet must come back on the same port."""
    server = netserver_factory()
    if request.param == "https":
        servlet = Servlet(tmp_path / "servlet", server.port, pki=str(tmp_path / "pki"))
        gw = GatewayRun(tmp_path / "gw", servlet.url("https"), ca=str(tmp_path / "pki" / "ca.pem")).start()
    else:
        servlet = Servlet(tmp_path / "servlet", server.port)
        gw = GatewayRun(tmp_path / "gw", servlet.url()).start()
    home = AgentHome(tmp_path / "agent", Port(gw.port), client="ROAD-CID")
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "agent-root"), ZM_CLOCK_SPEED="10")
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", SERVICE_KEY, "agent_type", "StandardServer"],
                   env=env, check=True, capture_output=True)
    yield server, servlet, gw, home, env
    gw.stop()
    servlet.stop()


def test_agent_reaches_the_netserver_through_the_gateway(road):
    server, servlet, gw, home, env = road
    server.set_config(NEW_CFG)
    home.write_dp("20240101000001S.dat", "S", b"a" * 5000)
    home.write_dp("20240101000002S.dat", "S", b"b" * 8190)
    proc = start_agent(home.root, env)
    try:
        login = server.wait_for(server.logins, timeout=30, what="login")[0]
        assert (login["client_id"], login["kind"], login["password_ok"]) == ("ROAD-CID", "C", True)
        server.wait_for(lambda: [m for m in server.messages("S") if b"NOT_SET" in m.raw], timeout=30,
                        what="the start status")
        wait_until(lambda: home.exists("ks.cfg") and home.read("ks.cfg").decode() == NEW_CFG, timeout=30,
                   what="the new configuration")
        sizes = sorted(len(m.raw) for m in server.messages("S"))
        assert 5000 in sizes and 8190 in sizes
        meta = server.wait_for(lambda: [m for m in server.messages("m") if b"Gateway ID\0GW-77\0" in m.raw],
                               timeout=30, what="meta data with the gateway id")
        assert meta[0].raw.endswith(b"Gateway ID\0GW-77\0")
        server.wait_messages(".", timeout=30)
        wait_until(lambda: not [f for f in home.files() if f.endswith(".dat")], timeout=30, what="the spool")
        # Gateway pings ('h' twice each) are the gateway's own: they go on with the servlet stopped
        # until an agent message of its own finds the tunnel down (then the worker rightly enters
        # virtual connection mode, where the agent pings no more). So the servlet stops right
        # after a heartbeat has passed, which leaves the pings the next 12 s to themselves.
        beats = len(server.messages("."))
        server.wait_messages(".", count=beats + 1, timeout=30)
        # A request in flight when the servlet goes ends in a failed TLS read; only what
        # came before is the tunnel's TLS as it served.
        served = gw.log()
        servlet.stop()
        pings = gw.log().count("received h sending 'O'")
        wait_until(lambda: gw.log().count("received h sending 'O'") >= pings + 4, timeout=30,
                   what="two gateway pings with the servlet stopped")
        # A ping alone never needs the tunnel; a message of the agent's own that comes
        # meanwhile (a slow machine stretches the window) rightly finds it down and puts
        # the worker into virtual connection mode, so only the pings are asserted.
        lines = gw.log().splitlines()
        for i, line in enumerate(lines):
            if "Entering virtual connection mode" in line:
                assert "received h" not in lines[i - 1], lines[i - 1]
    finally:
        stop_agent(proc)
    # Every request that went through the tunnel was relayed over HTTPS.
    assert {r["server"] for r in servlet.requests()} == {"https"}
    assert server.messages("h") == []
    assert "SSL failure" not in served


def test_gateway_information_through_the_gateway(road, tmp_path):
    server, servlet, gw, home, env = road
    out = AgentHome(tmp_path / "info", Port(gw.port)).run(passes=1, extra=["--gwinfo", "1"]).stdout
    assert out.strip() == "version=2.1.1045 fileid=32540000 var=GWVAR customer=GWCUST"
    assert server.messages("I") == []


@pytest.mark.parametrize("road", ["http"], indirect=True)
def test_virtual_connection_mode_while_the_servlet_is_down(road):
    server, servlet, gw, home, env = road
    proc = start_agent(home.root, env)
    try:
        server.wait_for(server.logins, timeout=30, what="login")
        servlet.stop()
        home.write_dp("20240101000009S.dat", "S", b"kept while down")
        wait_until(lambda: "Entering virtual connection mode" in gw.log(), timeout=60, what="'w'")
        # The agent keeps its connection: the worker that told it 'w' serves it on.
        wait_until(lambda: gw.log().count("AGENT:Successfully sent 'w' packet to agent ROAD-CID") >= 2, timeout=60,
                   what="a second 'w' on the kept connection")
        accepted = gw.log().count("starting a thread to listen for client")
        logins = len(server.logins())
        servlet.start(servlet.ports["http"])
        wait_until(lambda: len(server.logins()) > logins, timeout=60, what="the login after the mode")
        wait_until(lambda: [m for m in server.messages("S") if m.raw == b"kept while down"], timeout=60,
                   what="the data point kept while down")
    finally:
        stop_agent(proc)
    assert len([m for m in server.messages("S") if m.raw == b"kept while down"]) == 1
    assert accepted == 1
