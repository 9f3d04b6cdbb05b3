"""Virtual-agent checks end to end: ksagent -n of type StandardServer (sped-up clock) with one
worker (NV 1) against the NetServer peer, which hands out two devices, and snmpd, which serves
the interface table, ifName and a bridge forwarding table of the first. The first device is
pinged on loopback and walked; its ping, integrity and utilization (the second run 5 s later)
run, its ping, profile and bandwidth trends and its hourly "Agent IP" point reach the server;
the second device, with everything off, still sends its address point. The second device waits
for the one worker and says so once; "sendtrend" makes the first device trend at the next pass.
Serial port 9's inbound counter then jumps in snmpd's table: the next utilization run raises its
alarm."""

import os
import subprocess

import pytest

import snmppeer
from test_va_agent import BIN_DIR, VaAgent, wait_until

CONFIG = "CC:180\nNV:1\n"
ROOTS = [".1.3.6.1.2.1.2.2.1", ".1.3.6.1.2.1.31.1.1.1.1", ".1.3.6.1.2.1.17.4.3.1.2"]
VA1_CFG = "T0:300\nVa:60\nVA:600\nVB:3600\nVH:50\n"
VA2_CFG = "T0:0\nVz:0\nVO:0\nVP:0\nVG:0\nVI:0\nVK:0\nVM:0\n"
ZEMRA_KEY = r"HKLM\SOFTWARE\Brightfold\Zemra"


def device_rows(port9_in=1000):
    t = ".1.3.6.1.2.1.2.2.1."
    rows = []
    for i, kind in ((1, "6"), (9, "23")):
        n, octets_in = str(i), port9_in if i == 9 else 1000
        rows += [(t + "2." + n, "string", "port" + n), (t + "3." + n, "integer", kind),
                 (t + "5." + n, "gauge", "10000000"), (t + "10." + n, "counter", str(octets_in)),
                 (t + "16." + n, "counter", "2000"), (".1.3.6.1.2.1.31.1.1.1.1." + n, "string", "Fa0/" + n)]
    rows.append((".1.3.6.1.2.1.17.4.3.1.2.0.26.43.60.77.94", "integer", "1"))
    return rows


def points(server, device, cmd):
    return [m.text for m in server.messages(cmd) if m.text.startswith(device + "\n")]


@pytest.fixture
def device(tmp_path):
    peer = snmppeer.SnmpPeer(tmp_path / "snmpd", extra_roots=ROOTS)
    peer.set_table(device_rows())
    try:
        peer.start()
    except RuntimeError as e:
        pytest.skip("snmpd did not start: %s" % e)
    yield peer
    peer.stop()


def test_ping_snmp_trends_and_address_points(tmp_path, netserver_factory, device):
    server = netserver_factory(config=CONFIG, va_list="VA1\t127.0.0.1\t127.0.0.1\t%s\nVA2\t127.0.0.1\t127.0.0.1\n"
                               % snmppeer.COMMUNITY, va_configs={"VA1": VA1_CFG, "VA2": VA2_CFG})
    agent = VaAgent(tmp_path, server)
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", ZEMRA_KEY, "SnmpPort",
                    str(device.port), "dword"], env=agent.env, check=True, capture_output=True)
    agent.start()
    try:
        server.wait_for(lambda: any("\nAgent IP\n127.0.0.1\n" in t for t in points(server, "VA2", "m")),
                        timeout=90, what="VA2's address point")
        server.wait_for(lambda: any("\nAgent IP\n127.0.0.1\n" in t for t in points(server, "VA1", "m")),
                        timeout=30, what="VA1's address point")
        server.wait_for(lambda: any("c\nAVAIL\n" in t for t in points(server, "VA1", "T")), timeout=30,
                        what="VA1's ping trend")
        server.wait_for(lambda: any("B\nSER_IN[if9 port9]\n" in t for t in points(server, "VA1", "T")),
                        timeout=30, what="VA1's bandwidth trend")
        server.wait_for(lambda: points(server, "VA1", "F"), timeout=30, what="VA1's profile trend")
        profile = points(server, "VA1", "F")[0]
        assert "\nS\n\n?.1.3.6.1.2.1.1.1.0\n" in profile and "\n?.1.3.6.1.2.1.1.5.0\n" in profile
        # Ethernet port 1 is not in a port list: it is measured, not trended.
        assert not any("ETH_IN[if1" in t for t in points(server, "VA1", "T"))

        log = agent.log("vaThread0.dbg")
        for line in ("zmVaWorkerThread(): Finished Ping for 'VA1'.",
                     "zmVaWorkerThread(): Finished SNMP Integrity for 'VA1'.",
                     "zmVaWorkerThread(): First Run on SMP Utilization. Sleeping 5 seconds",
                     "zmVaWorkerThread(): Doing Meta Data for '127.0.0.1'."):
            assert line in log, line
        assert log.count("zmVaWorkerThread(): Finished SNMP Utilization for 'VA1'.") == 2
        assert "Starting Ping for 'VA2'" not in log
        # The first mapping only learns; nothing moved, no alarm.
        assert not points(server, "VA1", "A")

        va_log = agent.log("virtualAgent.dbg")
        waiting = "No threads available to service request for 'VA2'. Waiting for one to become available."
        assert va_log.count(waiting) == 1
        assert snmppeer.COMMUNITY not in agent.all_logs()

        # sendtrend: the next pass trends again, long before the trend frequency.
        trends = len(points(server, "VA1", "T"))
        (agent.path("override") / "sendtrend").write_text("")
        server.wait_for(lambda: len(points(server, "VA1", "T")) > trends, timeout=60, what="the forced trend")
        wait_until(lambda: not agent.path("override/sendtrend").exists(), what="the override taken")

        # 3e9 octets in one utilization period (600 s) is far above 10 Mbit/s: 100 % > 50 %.
        device.set_table(device_rows(port9_in=1000 + 3000000000))
        server.wait_for(lambda: points(server, "VA1", "A"), timeout=60, what="the utilization alarm")
        alarm = points(server, "VA1", "A")[0]
        assert alarm.endswith("B\nSER_IN[if9 port9]\n1100.00\n650.00\n\n"), alarm
        assert "ALARM: In Pkts on serial port 9 (100.000000 > 50.000000)." in agent.log("vaThread0.dbg")
    finally:
        agent.stop()

