"""The gateway's monitors in the running gateway: a cached agent whose connectivity row has a
threshold of 2 s and that never connects gets, from ksgateway -n, an A packet and the D packet
of its traceroute (to 127.0.0.1, so no traffic leaves the machine) under the same id in the
local agent's data/gateway folder; an agent that comes back while the tunnel is down is still
seen by its connectivity monitor, which raises no alarm; each of forty enabled ping rows of one
agent pings its own loopback address."""

import os
import signal
import subprocess
import zlib

import netserver as ns
import tunnel_servlet
from comm_home import wait_until
from gateway_road import GatewayRun, Servlet
from test_agent_run import BIN_DIR, SERVICE_KEY
from test_gateway_service import Gateway


def signed(crc):
    return crc - (1 << 32) if crc >= 1 << 31 else crc


def start_cached(home, configs, ini=""):
    """ksgateway -n in `home`, whose servlet lists the agents of `configs` (client id: its cached
    configuration, current), with the local agent's home registered beside it; (servlet, gateway,
    process, the agent's data/gateway folder)."""
    servlet = tunnel_servlet.TunnelServlet()
    servlet.agents = [(cid, signed(zlib.crc32(cfg)), "127.0.0.1") for cid, cfg in configs.items()]
    servlet.start()
    gw = Gateway(home)
    agent_home = home / "agent"
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", SERVICE_KEY, "home_dir", str(agent_home)], env=gw.env,
                   check=True, capture_output=True)
    gw.server_url = servlet.url()
    gw.write_ini("gatewayid=GW1\r\nvarid=V1\r\ndebug=y\r\n" + ini)
    (gw.home / "agent_cfg").mkdir()
    for cid, cfg in configs.items():
        (gw.home / "agent_cfg" / cid).write_bytes(cfg)
    proc = subprocess.Popen([str(gw.exe), "-n"], cwd=gw.home, env=gw.env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    return servlet, gw, proc, agent_home / "data" / "gateway"


def stop_cached(servlet, proc):
    """Ends what start_cached started; the gateway's output holds no sanitizer report."""
    proc.send_signal(signal.SIGTERM)
    out, _ = proc.communicate(timeout=30)
    servlet.stop()
    for report in ("runtime error", "Sanitizer"):
        assert report not in out, out


def test_an_agent_that_never_connects_raises_a_connectivity_alarm_with_its_trace(tmp_path):
    servlet, gw, proc, folder = start_cached(tmp_path, {"C1": b"ca:1\t2"})
    try:
        def alarm_files():
            names = sorted(f for f in os.listdir(folder) if f.endswith(("A.dat", "D.dat"))) if folder.exists() else []
            return names if len(names) == 2 else None

        a, d = wait_until(alarm_files, timeout=60, what="the alarm and its diagnostic")
        assert a[:14] == d[:14] and a.endswith("A.dat") and d.endswith("D.dat")
        alarm = (folder / a).read_text().split("\n")
        assert alarm[1] == "A" and alarm[3:5] == ["C1", "V1"]
        assert alarm[5].startswith("gw") and alarm[8:12] == ["v", "CONN[127.0.0.1]", "12000", "62000"], alarm
        diag = (folder / d).read_text().split("\n")
        assert diag[1] == "D" and diag[3:6] == ["C1", "V1", alarm[5]]
        text = "\n".join(diag[8:])
        if "|Error|" in text:
            assert "Cant find icmp.dll" in gw.log()
        else:
            assert text.startswith("U\n127.0.0.1\n1127.0.0.1|Success|127.0.0.1|"), text
        log = gw.log()
        assert "Connectivity monitoring started for clientid C1 and ip 127.0.0.1, threshold is 2." in log
        assert "Connectyvity monitor, alarming, cid:C1 ip:127.0.0.1." in log
    finally:
        stop_cached(servlet, proc)


def test_an_agent_back_during_an_outage_is_seen_by_its_connectivity_monitor(tmp_path, netserver_factory):
    cfg = b"ca:1\t20"
    server = netserver_factory(require_login=False)
    servlet = Servlet(tmp_path / "servlet", server.port,
                      args=["--agent", "C1,%d,127.0.0.1" % signed(zlib.crc32(cfg))])
    gw = GatewayRun(tmp_path / "gw", servlet.url())
    (gw.home / "agent_cfg").mkdir()
    (gw.home / "agent_cfg" / "C1").write_bytes(cfg)
    arrived, alarmed = "Packet arrived in time for cid:C1", "Connectyvity monitor, alarming, cid:C1"

    def seen(count):
        log = gw.log()
        return log.count(arrived) >= count or alarmed in log

    try:
        gw.start()
        with ns.NetClient("127.0.0.1", gw.port) as a:
            assert a.login("C1")[0] == "B"
            wait_until(lambda: seen(1), timeout=30, what="the monitor's first packet")
        servlet.stop()
        wait_until(lambda: "Connectivity monitor: no connection for clientid:C1" in gw.log(), what="the drop")
        # The gateway answers the login itself; the agent is connected all the same.
        with ns.NetClient("127.0.0.1", gw.port) as b:
            assert b.login("C1")[0] == "w"
            assert b.request("h") == ("O", b"")
            wait_until(lambda: seen(2), timeout=30, what="the monitor's packet after the outage")
        assert alarmed not in gw.log()
    finally:
        gw.stop()
        servlet.stop()


def test_every_enabled_ping_row_of_an_agent_is_pinged(tmp_path):
    # Forty enabled rows to forty loopback addresses: each its own monitor.
    cfg = "\n".join("cc:1\t127.0.0.%d\t60\t0\t1000" % n for n in range(1, 41)).encode()
    servlet, gw, proc, _ = start_cached(tmp_path, {"C1": cfg})
    try:
        def unpinged():
            log = gw.log()
            return [n for n in range(1, 41) if "Ping performed for address 127.0.0.%d found" % n not in log]

        wait_until(lambda: "Cant find icmp.dll" in gw.log() or not unpinged(), timeout=60,
                   what="every address pinged")
        if "Cant find icmp.dll" not in gw.log():  # else every ping fails alike
            assert "ping monitors" not in gw.log()
    finally:
        stop_cached(servlet, proc)
