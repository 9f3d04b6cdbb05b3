"""The gateway beside its local agent, end to end: ksgateway -n learns its agents from the
servlet's '#' reply (a current cache file needs no 'B'), accepts agents only once that exchange
has completed, and writes each agent's "NOT_SET" status packet into data/gateway of the agent
home registered as `home_dir`; `ksagent -n` of the type GatewayServer sends it on to the server
and the file leaves the folder. Until it is sent the file stays: with no `maxstoredpackets` the
folder keeps the first packets of a thousand agents, and a value set in gateway.ini holds as it
stands."""

import os
import re
import socket
import subprocess
import time
import zlib

import tunnel_servlet
from comm_home import wait_until
from test_agent_collect import Agent
from test_gateway_monitors import start_cached, stop_cached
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
        stop_cached(servlet, proc)


def test_the_first_packets_of_a_thousand_agents_stay_until_they_are_sent(tmp_path):
    agents = 1000
    configs = {"C%d" % i: b"ca:1\t3600" for i in range(agents)}
    for ini, kept in (("", agents), ("maxstoredpackets=2\r\n", 2)):
        home = tmp_path / ("set" if ini else "default")
        home.mkdir()
        servlet, gw, proc, folder = start_cached(home, configs, ini)
        try:
            def settled():
                # Without the key, once the remover's pass after the last packet kept them all;
                # set, once the oldest were removed one line each.
                names = [f for f in os.listdir(folder) if f.endswith(".dat")] if folder.exists() else []
                log = gw.log()
                if ini:
                    return len(names) == kept and log.count("Removing old not consumed packet") == agents - kept
                return len(names) == kept and "Files in folder are %d so we do not delete" % kept in log

            wait_until(settled, timeout=90, what="%d packets left in data/gateway" % kept)
            if not ini:
                assert "old not consumed packet" not in gw.log()
        finally:
            stop_cached(servlet, proc)
