"""The road of one event through ksagent itself: `ksagent -n` with a physical-memory
threshold that any running machine passes raises an alarm, whose diagnostic follows under
the same id; a new configuration from the server lifts the threshold, and the
clear naming that id follows. The server's records show them in that order."""

import os
import re
import signal
import subprocess

from test_agent_run import KSAGENT, agent_log, home, remote_cfg  # noqa: F401 (fixture)

HEAD = r"CID-ROAD\nROADVAR\n(\d{14})\n(\d{14})\n(\d{14})\n"


def ks_cfg(threshold):
    # Alarming on, a poll every 10 s, the physical-memory alarm (percent in
    # use) with no overtime. Memory in use is never 0 %, and never 100 %.
    return "A0:1\nCR:10\nA3:1\t%s\t0\n" % threshold


def test_memory_alarm_diagnostic_and_clear_through_ksagent(home, netserver):  # noqa: F811
    remote_cfg(home, netserver.port, client="CID-ROAD")
    (home / "remote.cfg").write_text((home / "remote.cfg").read_text().replace("DE:runvar", "DE:roadvar"))
    (home / "ks.cfg").write_text(ks_cfg("0.01"))
    netserver.set_config(ks_cfg("0.01"))
    proc = subprocess.Popen([KSAGENT, "-n"], cwd=home, env=home.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.STDOUT)
    try:
        alarm = netserver.wait_for(lambda: netserver.messages("A"), timeout=120, what="the alarm")[0]
        m = re.match(HEAD + r"M\nPHYS \[[^\]\n]*\]\n1\d+\.\d\d\n60\.01\n\n", alarm.text)
        assert m, alarm.text
        dp_id = m.group(1)
        assert m.group(2) == m.group(3) == dp_id
        diag = netserver.wait_for(lambda: [d for d in netserver.messages("D") if d.lines[2] == dp_id and not d.fake_diag],
                                  timeout=60, what="the diagnostic")[0]
        assert re.match(HEAD + r"\S+\n", diag.text) and "\nM\nPHYS\n" in diag.text, diag.text

        # Value line "1" and threshold line "6" of the alarm block.
        # The server hands out a threshold no value passes; the one-shot
        # override asks for the configuration check at once.
        netserver.set_config(ks_cfg("100"))
        (home / "override").mkdir(exist_ok=True)
        (home / "override" / "sendcfgchk").write_text("")
        clear = netserver.wait_for(
            lambda: [s for s in netserver.messages("S") if s.lines[2] == dp_id], timeout=120, what="the clear")[0]
        assert re.match(HEAD + r"M\nPHYS \[[^\]\n]*\]\n\n", clear.text), clear.text
        assert (home / "ks.cfg").read_text() == ks_cfg("100")

        order = [msg.cmd for msg in netserver.messages("ADS") if dp_id in msg.lines[2:3]]
        assert order == ["A", "D", "S"], order
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=30)
    log = agent_log(home)
    assert "spawnThreads(): Spawning collection thread was successful.\n" in log


def test_watched_programs_started_through_a_link_are_up(home, netserver):  # noqa: F811
    # python3 and sh run through links on most systems (python3.11, dash):
    # watched by those names they are up; a look-alike name is down.
    cfg = "A0:1\nCR:10\nAP:1\nPC:python3\nPC:sh\nPC:python3.1\n"
    remote_cfg(home, netserver.port, client="CID-ROAD")
    (home / "remote.cfg").write_text((home / "remote.cfg").read_text().replace("DE:runvar", "DE:roadvar"))
    (home / "ks.cfg").write_text(cfg)
    netserver.set_config(cfg)
    programs = [subprocess.Popen(argv, stdin=subprocess.DEVNULL) for argv in
                (["python3", "-c", "import time; time.sleep(300)"], ["sh", "-c", "sleep 300; :"])]
    proc = subprocess.Popen([KSAGENT, "-n"], cwd=home, env=home.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.STDOUT)
    try:
        alarm = netserver.wait_for(lambda: netserver.messages("A"), timeout=120, what="the alarm")[0]
        assert re.match(HEAD, alarm.text), alarm.text
        blocks = re.findall(r"(?m)^p\n(.*)\n\n", alarm.text)
        assert blocks == ["python3.1"], alarm.text
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=30)
        for p in programs:
            p.kill()
            p.wait()
