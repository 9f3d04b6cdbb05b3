"""The system profile, the software inventory and the autostart monitor of `ksagent -n` against the
NetServer peer: the profile packet, and the change packets with their diagnostics after `zmreg` changes
the registry. The agent's clock runs ten times faster."""

import os
import subprocess

from test_agent_collect import Agent
from test_agent_run import BIN_DIR

ZMREG = os.path.join(BIN_DIR, "zmreg")
RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\E2ETool"
CFG = "CR:10\nA0:1\nA9:1\nAA:1\nAR:1\nP0:3600\nP1:1\nP2:1\nP3:1\nP4:1\n"


def zmreg(agent, *args):
    subprocess.run([ZMREG, *args], env=agent.env, check=True, capture_output=True)


def change_packets(agent, server, text):
    """The agent's 'g' packets that hold text, each with the 'D' of its id."""
    found = []
    for g in agent.sent(server, "g"):
        if text in g.text:
            diags = [d for d in agent.sent(server, "D") if d.lines[2] == g.lines[2]]
            found.append((g, diags))
    return found


def test_profile_packet_then_change_packets_after_registry_changes(tmp_path, netserver):
    agent = Agent(tmp_path, netserver, "CID-PROF", ks_cfg=CFG)
    zmreg(agent, "set", UNINSTALL_KEY, "DisplayName", "E2E Tool [x]")
    zmreg(agent, "set", UNINSTALL_KEY, "DisplayVersion", "1.2")
    agent.start()
    try:
        profile = netserver.wait_for(lambda: agent.sent(netserver, "F"), timeout=90, what="the profile")[0]
        head = profile.lines
        assert head[0] == "CID-PROF" and len(head[2]) == len(head[3]) == 14
        assert "\nS\n\n" in profile.text
        assert "?OS Manufacturer\nMicrosoft Corporation\n" in profile.text
        assert "?OS Name\nMicrosoft Windows Vista, Professional \n" in profile.text
        assert "\nA\nE2E Tool (x)\n11.2\n\n" in profile.text
        assert "\nu\n\n1" in profile.text
        state = agent.home / "state"
        assert (state / "system.sta").read_text().endswith("EOF")
        assert "E2E Tool (x) -> 1.2\n" in (state / "apps.sta").read_text()

        # The first autostart check makes the baseline; a value added after it is reported.
        netserver.wait_for(lambda: (state / "registry.sta").exists(), timeout=60, what="the autostart baseline")
        zmreg(agent, "set", RUN_KEY, "E2ETool", r"c:\tool.exe")
        line = "G\nSOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\E2ETool\n2c:\\tool.exe\n\n"
        (g, diags), = netserver.wait_for(lambda: [p for p in change_packets(agent, netserver, line) if p[1]],
                                         timeout=60, what="the autostart change and its diagnostic")
        assert g.text.endswith(line)
        assert diags[0].lines[2] == g.lines[2]

        # An upgrade: the old version removed, the new one installed.
        zmreg(agent, "set", UNINSTALL_KEY, "DisplayVersion", "1.3")
        upgrade = "A\nE2E Tool (x)\n31.2\n\nA\nE2E Tool (x)\n21.3\n\n"
        netserver.wait_for(lambda: [p for p in change_packets(agent, netserver, upgrade) if p[1]],
                           timeout=60, what="the application change and its diagnostic")
        assert len(change_packets(agent, netserver, line)) == 1
    finally:
        out = agent.stop()
    assert "PROFILE HAS CHANGED" not in agent.log(), [g.text for g in agent.sent(netserver, "g")]
