"""The gateway beside its local agent, end to end: ksgateway -n learns its agents from the
servlet's '#' reply (a current cache file needs no 'B'), accepts agents only once that exchange
has completed, and writes each agent's "NOT_SET" status packet into data/gateway of the agent
home registered as `home_dir`; `ksagent -n` of the type GatewayServer sends it on to the server
and the file leaves the folder."""

import os
import re
import signal
import socket
import subprocess
import time
import zlib

import tunnel_servlet
from comm_home import wait_until
from test_agent_collect import Agent
from test_agent_run import BIN_DIR, SERVICE_KEY
from test_gateway_service import Gateway

STAMP = re.compile(r"\d{14}")


def signed(crc):
    return crc - (1 << 32) if crc >= 1 << 31 else crc


def test_not_set_packets_reach_the_server_through_the_local_agent(tmp_path, netserver):
    # The agent's home is not beside the gateway's: only the registry names it.
    agent = Agent(tmp_path / "elsewhere", netserver, "CID-GWA", agent_type="GatewayServer")
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", SERVICE_KEY, "home_dir", str(agent.home)],
                   env=agent.env, check=True, capture_output=True)
    cfg = b"ca:1\t60\r\ncc:1\t\t60\t2\t1000"
    servlet = tunnel_servlet.TunnelServlet()
    servlet.agents = [("C1", signed(zlib.crc32(cfg.replace(b"\r\n", b"\n"))), "127.0.0.1")]
    # The server is down for the first two tries.
    servlet.script("cmd:#", "status", "500", count=2)
    servlet.start()

    gw = Gateway(tmp_path)
    gw.root, gw.env = None, dict(agent.env, ZM_CLOCK_SPEED="1")
    gw.server_url = servlet.url()
    gw.write_ini("gatewayid=GW1\r\nvarid=V1\r\ndebug=y\r\n")
    (gw.home / "agent_cfg").mkdir()
    (gw.home / "agent_cfg" / "C1").write_bytes(cfg)
    proc = subprocess.Popen([str(gw.exe), "-n"], cwd=gw.home, env=gw.env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    folder = agent.home / "data" / "gateway"
    try:
        while "listening on port" not in proc.stdout.readline():
            assert proc.poll() is None, "ksgateway -n ended before it listened"
        with socket.create_connection(("127.0.0.1", gw.port), timeout=5):
            # Waiting in the backlog until the server has answered '#'.
            while len([r for r in servlet.requests() if r.get("cmd") == "#"]) < 3:
                assert "accepting a new connection" not in gw.log()
                time.sleep(0.05)
            wait_until(lambda: "accepting a new connection" in gw.log(), timeout=20, what="the accept")
        assert gw.log().count("Unknown error reading response to # packet from server") == 2
        assert "Cached file is current for clientid:C1" in gw.log()
        hashes = [r for r in servlet.requests() if r.get("cmd") == "#"]
        assert hashes[-1]["text"] == "GW1\0V1"
        assert [r for r in servlet.requests() if r.get("cmd") == "B"] == []
        packets = wait_until(lambda: [f for f in os.listdir(folder) if f.endswith("S.dat")], what="the packet")
        assert len(packets) == 1 and not (tmp_path / "agent").exists()

        agent.start()
        sent = netserver.wait_for(lambda: [m for m in netserver.messages("S") if m.lines[0] == "C1"], timeout=90,
                                  what="the NOT_SET packet")[0]
        lines = sent.text.split("\n")
        assert lines[:3] == ["C1", "V1", "NOT_SET"], sent.text
        assert STAMP.fullmatch(lines[3]) and STAMP.fullmatch(lines[4]), sent.text
        assert lines[5:] == ["v", "", "", "J", "", "", ""], sent.text
        wait_until(lambda: not [f for f in os.listdir(folder) if f.endswith(".dat")], timeout=60,
                   what="the packet to leave data/gateway")
    finally:
        if agent.proc:
            agent.stop()
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=20)
        servlet.stop()
    for report in ("runtime error", "Sanitizer"):
        assert report not in out, out
