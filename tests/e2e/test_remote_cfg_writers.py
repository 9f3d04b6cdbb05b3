"""remote.cfg with more than one writer at a time: two console "cfg" edits at once, and the running
agent's own rewrite after an edit made while it runs. Every writer takes the lock file beside
remote.cfg and reads the file again under it."""

import os
import subprocess

from comm_home import KSAGENT, AgentHome, wait_until


def cfg_edit(home, env, *args):
    return subprocess.Popen([KSAGENT, "-cfg", *args], cwd=home, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)


def test_two_edits_at_once_both_stay(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"), ZM_CLOCK_SPEED="20")
    (home / "remote.cfg").write_text("ID:first\nCN:host\nDE:VAR1\nSV:10.0.0.1\nSP:29080\nAD:FALSE\nCU:FIRST\n")
    for r in range(30):
        edits = [cfg_edit(home, env, "-id", "I%d" % r), cfg_edit(home, env, "-customer", "C%d" % r)]
        for p in edits:
            p.communicate(timeout=60)
            assert p.returncode == 0
        text = (home / "remote.cfg").read_text()
        assert "ID:I%d\n" % r in text and "CU:C%d\n" % r in text, (r, text)
    assert sorted(os.listdir(home)) == ["remote.cfg", "remote.cfg.lock"]


def test_running_agent_keeps_an_edit_made_since_it_started(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.start()
    try:
        netserver.wait_messages("C", 1)
        env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"), ZM_CLOCK_SPEED="20")
        edit = cfg_edit(home.root, env, "-upip", "10.9.9.9", "-upport", "29081")
        assert edit.communicate(timeout=60)[0] == ("Setting update server to '10.9.9.9'.\n"
                                                   "Setting update port to '29081'.\n")
        # The server hands out a new VAR ID, which the agent writes into the file.
        netserver.script("C", "d", "NEWVAR")
        home.write("override/sendcfgchk", "")
        wait_until(lambda: b"DE:NEWVAR\n" in home.read("remote.cfg"), what="the new VAR ID in remote.cfg")
    finally:
        home.stop()
    # Only the VAR ID changed; the edit stays as the console wrote it.
    assert home.read("remote.cfg").decode() == (
        "ID:CID1\nCN:host\nDE:NEWVAR\nSV:127.0.0.1\nSP:%d\nAD:FALSE\nCU:CUST\nUS:10.9.9.9\nUP:29081\n"
        % netserver.port)
