"""ksagent's event-log monitor and reboot reason against the NetServer peer, on the platform's
event-log store fed with zmevent: an event that matches an LC entry arrives as an event-log alarm
followed by its diagnostic, and a restart of the machine (an uptime below the one the agent kept)
sends the reboot alarm with the reason found in the System log."""

import os
import re
import subprocess

from netserver import nul_to_lf
from test_agent_collect import Agent
from test_agent_run import BIN_DIR

ZMEVENT = os.path.join(BIN_DIR, "zmevent")

CATALOGUE = ("MessageId=0xC0001B7A\n"
             "The %1 service terminated unexpectedly.  It has done this %2 time(s).\n"
             ".\n"
             "MessageId=1076\n"
             "The reason supplied by user %6 for the last unexpected shutdown of this computer is: %1\n"
             " Reason Code: %2\n"
             ".\n")


def zmevent(agent, *args):
    subprocess.run([ZMEVENT] + list(args), env=agent.env, check=True, capture_output=True, timeout=60)


def with_catalogue(agent, log, *sources):
    path = agent.home.parent / "system.cat"
    path.write_text(CATALOGUE)
    for source in sources:
        zmevent(agent, "source", log, source, str(path))


def first_alarm(agent, netserver, marker, what):
    """Runs the agent until its first alarm that holds marker has arrived."""
    agent.start()
    try:
        return netserver.wait_for(lambda: [m for m in agent.sent(netserver, "g") if marker in m.text], timeout=120,
                                  what=what)[0]
    finally:
        agent.stop()


def test_an_event_matching_an_lc_entry_arrives_as_an_alarm_with_its_diagnostic(tmp_path, netserver):
    cfg = "A0:1\nAW:1\nCR:10\nWL:System\nLC:Service Control Manager|1|7034\n"
    agent = Agent(tmp_path, netserver, "CID-EVL", ks_cfg=cfg)
    with_catalogue(agent, "System", "Service Control Manager")
    zmevent(agent, "write", "System", "Service Control Manager", "error", "0xC0001B7A", "Spooler", "1")
    zmevent(agent, "write", "System", "Service Control Manager", "information", "7036", "Spooler", "stopped")
    zmevent(agent, "write", "-n", "2", "System", "Service Control Manager", "error", "0xC0001B7A", "Spooler", "2")
    agent.start()
    try:
        alarm = netserver.wait_for(lambda: [m for m in agent.sent(netserver, "g") if "\nl\nSystem\n" in m.text],
                                   timeout=120, what="the event-log alarm")[0]
        diag = netserver.wait_for(lambda: [m for m in agent.sent(netserver, "D") if m.lines[2] == alarm.lines[2]],
                                  timeout=60, what="its diagnostic")[0]
        # The last event seen is kept for the next run, written when the round
        # that spooled the alarm ends: the alarm may be sent before that.
        state = agent.home / "state" / "eventLog-System.sta"
        netserver.wait_for(state.exists, timeout=60, what="the event-log state file")
    finally:
        agent.stop()
    m = re.fullmatch(r"CID-EVL\nRUNVAR\n(\d{14})\n(\d{14})\n(\d{14})\n(.*)", alarm.text, re.S)
    assert m, alarm.text
    # The three errors as one group with the first one's message; the information is no match.
    assert m.group(4) == ("l\nSystem\n?Service Control Manager\n1,7034,3,The Spooler service terminated "
                          "unexpectedly.  It has done this 1 time(s).\n\n")
    assert diag.text.startswith("CID-EVL\nRUNVAR\n%s\n" % m.group(1))
    assert state.read_text().startswith("4 7034 1 ")


def test_no_event_source_adds_a_line_to_the_alarm(tmp_path, netserver):
    # The store refuses a source that would end a line or a field; one that an
    # older store took still adds no line, group or source block to the
    # alarm, and the alarm is valid UTF-8.
    cfg = "A0:1\nAW:1\nCR:10\nWL:System\nLC:*|1|*\n"
    agent = Agent(tmp_path, netserver, "CID-EVS", ks_cfg=cfg)
    with_catalogue(agent, "System", "Service Control Manager")
    forged = "src\n?Forged\tx|y"
    refused = subprocess.run([ZMEVENT, "write", "System", forged, "error", "7034", "msg"], env=agent.env,
                             capture_output=True, text=True, timeout=60)
    assert refused.returncode == 1 and refused.stderr == "zmevent: a source is one line without TAB, CR or LF\n"
    zmevent(agent, "write", "System", "srcA?ForgedBx|y", "error", "7034", "msg")
    store = tmp_path / "platform" / "eventlog" / "System.evt"
    store.write_bytes(store.read_bytes().replace(b"srcA?ForgedBx|y", forged.encode()))
    zmevent(agent, "write", "System", "Service Control Manager", "error", "0xC0001B7A", "Sp\u00fcler", "1")
    alarm = first_alarm(agent, netserver, "\nl\nSystem\n", "the event-log alarm")
    body = nul_to_lf(alarm.raw).decode("utf-8").split("\n", 5)[5]
    assert body == ("l\nSystem\n?src_?Forged_x|y\n1,7034,1\n?Service Control Manager\n1,7034,1,The Sp\u00fcler "
                    "service terminated unexpectedly.  It has done this 1 time(s).\n\n"), body


def test_a_restart_of_the_machine_sends_the_reboot_alarm_with_the_reason(tmp_path, netserver):
    agent = Agent(tmp_path, netserver, "CID-RBT", ks_cfg="A0:1\nA1:1\nCR:10\n")
    with_catalogue(agent, "System", "User32")
    zmevent(agent, "write", "System", "Service Control Manager", "information", "7036", "Spooler", "stopped")
    zmevent(agent, "write", "System", "User32", "information", "1076", "Other (Unplanned)", "0x5000000", "", "",
            "", "HOST\\admin")
    zmevent(agent, "write", "System", "EventLog", "error", "6008", "3:04:05 AM", "1/14/2024")
    zmevent(agent, "write", "System", "EventLog", "information", "6005")
    # The uptime the agent kept from its last run is beyond the machine's.
    (agent.home / "state").mkdir()
    (agent.home / "state" / "uptime.sta").write_text("999999999999")
    alarm = first_alarm(agent, netserver, "\nR\n", "the reboot alarm")
    body = alarm.text.split("\n", 5)[5]
    assert body == ("R\n\nbThe reason supplied by user HOST\\admin for the last unexpected shutdown of this "
                    "computer is: Other (Unplanned)   Reason Code: 0x5000000  \n\n"), alarm.text
    assert "collectionThread(): Machine has been rebooted...sending alarm.\n" in agent.log()
