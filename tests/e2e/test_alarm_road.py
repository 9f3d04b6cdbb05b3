"""The road of one event against the NetServer peer: a CPU value past its threshold
becomes an alarm data point, its diagnostic follows under the same id, and the clear
comes when the value is back, in this order and in the packets' layouts. Driven by
build/bin/zmalarmroad (real polls, a test collector choosing the CPU value, the
alarm check, then the communication thread's upload)."""

import os
import re
import subprocess

import netserver as ns
from comm_home import BIN_DIR, AgentHome

ROAD = os.path.join(BIN_DIR, "zmalarmroad")


def road(home, cpu, cfg, passes=3):
    home.write("ks.cfg", cfg)
    # The real clock: the upload shifts time fields by the server clock's offset,
    # which a sped-up agent clock would make non-zero.
    env = dict(os.environ, ZM_CLOCK_SPEED="1")
    out = subprocess.run([ROAD, "--home", home.root, "--cpu", cpu, "--passes", str(passes)], env=env,
                         timeout=120, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out


def alarm_road(server):
    """The alarm, diagnostic and status data points the server received, in order."""
    return [m for m in server.messages(ns.DATA_POINTS) if m.cmd in "ADS"]


def test_alarm_diagnostic_and_clear_reach_the_server_in_order(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    road(home, "90,90,5", "A0:1\nCR:10\nA6:1\t50\t0\n")
    got = alarm_road(netserver)
    assert [m.cmd for m in got] == ["A", "D", "S"], [m.text for m in got]
    alarm, diag, clear = got

    m = re.fullmatch(r"CID1\nVAR1\n(\d{14})\n(\d{14})\n(\d{14})\nC\nOVERALL \[([^\]\n]+)\]\n190\.00\n650\.00\n\n",
                     alarm.text)
    assert m, alarm.text
    dp_id, top = m.group(1), m.group(4)
    assert m.group(2) == m.group(3) == dp_id
    # The diagnostic: the same id, every trend section, the process tables.
    assert diag.text.startswith("CID1\nVAR1\n%s\n%s\n%s\nC\nOVERALL\n1" % (dp_id, dp_id, dp_id))
    for section in ("\nM\nPHYS\n", "\nM\nPHYSMB\n", "\nM\nVIRT\n", "\nO\n\n", "\nW\n\n", "\nh\nOVERALL\n",
                    "\nt\nOVERALL\n", "\nP\nCPU\n", "\nP\nIO\n"):
        assert section in diag.text, section
    # The clear names the alarm's id and the top process it was raised with.
    c = re.fullmatch(r"CID1\nVAR1\n(\d{14})\n(\d{14})\n(\d{14})\nC\nOVERALL \[([^\]\n]+)\]\n\n", clear.text)
    assert c, clear.text
    assert c.group(1) == dp_id and c.group(4) == top
    assert c.group(2) == c.group(3) and c.group(2) > dp_id
    assert [f for f in home.files() if f[14:15] in "ADS"] == []


def test_excluded_alarm_and_quiet_values_send_nothing(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    road(home, "90,90",
         "A0:1\nA6:1\t50\t0\nEN:C\tOVERALL\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0\n")
    road(home, "10,20", "A0:1\nA6:1\t50\t0\n")
    assert alarm_road(netserver) == []
