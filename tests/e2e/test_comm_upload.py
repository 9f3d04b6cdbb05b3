"""The communication thread's spool flush against the NetServer peer: order, replies,
chained frames, failures, malformed files, files of several data points, data points too long
to send, the alarm and diagnostic pairing, the server time shift, and the heap checks of
ksagent's passes."""

import datetime
import os
import signal
import subprocess
import time

import pytest

import netserver as ns
from comm_home import BIN_DIR, AgentHome, dp_bytes

OURS = "2024"  # ids of the test's files; the thread adds meta data of its own


def sent(server, dp_type=None):
    return [m for m in server.messages(ns.DATA_POINTS) if m.cmd != "m" and (dp_type is None or m.cmd == dp_type)]


def ours(home):
    return [f for f in home.files() if f.startswith(OURS)]


def test_files_go_in_id_order_whatever_their_creation_order(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    for i in (3, 1, 2):
        home.write_dp("2024010100000%dS.dat" % i, "S", "CID1\nVAR1\nNOT_SET\nstatus %d\n" % i)
    home.run(passes=1)
    assert [m.text.split("\n")[3] for m in sent(netserver)] == ["status 1", "status 2", "status 3"]
    assert ours(home) == []


# reply -> (file deleted after the first send, link closed by the failure)
REPLIES = {
    "O": (True, False),
    "f": (True, True),
    "X": (False, True),
    "E": (False, True),
    "*": (False, True),
    "w": (False, False),
    "Z": (True, False),  # outside the table: taken, as the server had it
}


@pytest.mark.parametrize("reply", sorted(REPLIES))
def test_reply_decides_the_file_and_the_link(tmp_path, netserver, reply):
    deleted, closes = REPLIES[reply]
    home = AgentHome(tmp_path, netserver)
    home.write_dp("20240101000001S.dat", "S", "CID1\nVAR1\nNOT_SET\none\n")
    netserver.script(ns.DATA_POINTS, reply, "100" if reply == "*" else "no thanks")
    home.run(passes=1)
    assert len(sent(netserver)) == 1
    assert (ours(home) == []) == deleted
    netserver.wait_for(lambda: all(c.closed for c in netserver.connections()), what="the agent's exit")
    conns = netserver.connections()
    # A failed send drops the link at once, without the closing notice after the
    # server's own 'X' or a busy reply.
    first = [m.cmd for m in netserver.messages(conn=1)]
    if closes:
        assert first[-1] == ("X" if reply not in "X*" else "S")
    else:
        assert first[-1] == "X" and first[-2] in "Sm"
    assert len(conns) == 1


@pytest.mark.parametrize("reply", ["X", "E"])
def test_kept_file_goes_again_on_the_next_connection(tmp_path, netserver, reply):
    home = AgentHome(tmp_path, netserver)
    home.write_dp("20240101000001S.dat", "S", "CID1\nVAR1\nNOT_SET\none\n")
    netserver.script(ns.DATA_POINTS, reply, "later")
    home.run(passes=3)
    assert [m.conn for m in sent(netserver)] == [1, 2]
    assert ours(home) == []


def test_server_answering_every_data_point_oddly_blocks_nothing(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    for i in (1, 2, 3):
        home.write_dp("2024010100000%dS.dat" % i, "S", "status %d\n" % i)
    netserver.script(ns.DATA_POINTS, "Z", "odd answer", count=10)
    home.run(passes=1)
    assert [m.text for m in sent(netserver)] == ["status 1\n", "status 2\n", "status 3\n"]
    assert ours(home) == []
    assert len(netserver.connections()) == 1
    log = home.log()
    assert log.count("zmSendDP(): UNKNOWN RETURN CMD: 'Z'\n\n") >= 3
    assert "BUF: '\nodd answer'\n\n" in log


def test_long_payload_is_two_frames_with_one_reply(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    body = "CID1\nVAR1\nNOT_SET\n" + "x" * (5000 - 19) + "\n"
    assert len(body) == 5000
    home.write_dp("20240101000001T.dat", "T", body)
    home.run(passes=1)
    (m,) = sent(netserver)
    assert (m.cmd, m.frames, len(m.raw), m.text) == ("T", 2, 5000, body)
    assert ours(home) == []
    # data.dbg holds each frame's piece as one entry.
    data = home.log("data.dbg")
    for piece in (body[:4095], body[4095:]):
        assert "\nNEW DATA SENT:\nCommand: T\nLength: %d:\nData: '\n%s'\n\n" % (len(piece), piece) in data


def test_payload_of_a_full_frame_is_closed_by_an_empty_one(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    body = "y" * 4094 + "\n"
    home.write_dp("20240101000001T.dat", "T", body)
    home.write_dp("20240101000002S.dat", "S", "after\n")
    home.run(passes=1)
    assert [(m.cmd, len(m.raw), m.frames) for m in sent(netserver)] == [("T", 4095, 2), ("S", 6, 1)]


def test_first_failure_stops_the_folder(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write_dp("20240101000001S.dat", "S", "one\n")
    home.write_dp("20240101000002S.dat", "S", "two\n")
    netserver.script(ns.DATA_POINTS, "E", "broken")
    home.run(passes=1)
    assert [m.text for m in sent(netserver)] == ["one\n"]
    assert ours(home) == ["20240101000001S.dat", "20240101000002S.dat"]
    assert "zmSendDP(): ERROR: broken" in home.log()


def test_malformed_files_are_dropped_and_the_whole_part_is_sent(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write("data/20240101000001S.dat", b"1700000000\r\nS\r\n0\r\n")
    home.write("data/20240101000002S.dat", b"not a data point at all")
    home.write("data/20240101000003S.dat", dp_bytes("good\n", "S") + b"1700000000\r\nS\r\n99\r\ncut")
    home.write_dp("20240101000004S.dat", "S", "last\n")
    home.run(passes=1)
    assert [m.text for m in sent(netserver)] == ["good\n", "last\n"]
    assert ours(home) == []
    assert "is not a whole data point file" in home.log()


def test_two_data_points_of_one_file_both_arrive(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write_dp("20240101000001S.dat", "S", "first\n")
    home.write_dp("20240101000001S.dat", "S", "second\n", append=True)
    home.run(passes=1)
    assert [m.text for m in sent(netserver)] == ["first\n", "second\n"]
    assert ours(home) == []


def test_file_keeps_the_data_points_not_taken(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    for text in ("first\n", "second\n", "third\n"):
        home.write_dp("20240101000001S.dat", "S", text, append=True)
    netserver.script(lambda m: m.text == "second\n", "E", "not now")
    home.run(passes=1)
    assert [m.text for m in sent(netserver)] == ["first\n", "second\n"]
    assert home.read("data/20240101000001S.dat") == dp_bytes("second\n", "S") + dp_bytes("third\n", "S")


CAP = ns.MESSAGE_CAP  # the most one message may carry, for every reader of the system


def payload_of(size):
    return b"y" * (size - 1) + b"\n"


# payload sizes of the data points of one file -> the sizes that go out
TOO_LONG = {
    "alone": ([CAP + 1], []),
    "among others": ([2, CAP + 1, 3], [2, 3]),
    "at the cap": ([CAP], [CAP]),
}


@pytest.mark.parametrize("case", sorted(TOO_LONG))
def test_data_point_too_long_for_a_message_is_set_aside_and_the_rest_goes(tmp_path, netserver, case):
    sizes, going = TOO_LONG[case]
    home = AgentHome(tmp_path, netserver)
    for size in sizes:
        home.write_dp("20240101000001S.dat", "S", payload_of(size), append=True)
    for i in range(2, 22):
        home.write_dp("202401010000%02dS.dat" % i, "S", "good %d\n" % i)
    home.run(passes=1, timeout=120)
    got = sent(netserver)
    assert [len(m.raw) for m in got[:len(going)]] == going
    assert [m.text for m in got[len(going):]] == ["good %d\n" % i for i in range(2, 22)]
    assert len(netserver.connections()) == 1
    assert ours(home) == []
    refused = [s for s in sizes if s > CAP]
    if refused:
        kept = b"".join(dp_bytes(payload_of(s), "S") for s in refused)
        assert home.read("data/bad/20240101000001S.dat") == kept
        assert ("doDp(): '20240101000001S.dat' (ZMAGENT) holds a data point of %d bytes, more than one message "
                "may carry (%d bytes); set aside in 'data/bad/20240101000001S.dat'.\n" % (CAP + 1, CAP)
                ) in home.log()
    else:
        assert not home.exists("data/bad")


def test_spool_file_too_large_to_read_is_moved_aside_unread(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write("data/bad/20240101000001S.dat", b"set aside earlier")
    huge = 4 * CAP + 1
    with open(home.write("data/20240101000001S.dat", b"1700000000\r\nS\r\n%d\r\n" % (huge - 25)), "r+b") as f:
        f.truncate(huge)  # sparse: nothing of it is written to disk
    home.write_dp("20240101000002S.dat", "S", "after\n")
    home.run(passes=1)
    assert [m.text for m in sent(netserver)] == ["after\n"]
    assert ours(home) == []
    assert home.read("data/bad/20240101000001S.dat") == b"set aside earlier"
    assert os.path.getsize(home.path("data/bad/20240101000001S.dat.1")) == huge
    assert ("doDp(): '20240101000001S.dat' (ZMAGENT) has %d bytes, more than a spool file may hold (%d bytes); "
            "set aside in 'data/bad/20240101000001S.dat.1'.\n" % (huge, 4 * CAP)) in home.log()


ALARM = "CID1\nVAR1\n20240101000001\n20240101000001\n20240101000001\nC\nOVERALL\n\n"


def test_alarm_without_its_diagnostic_gets_a_fake_one(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write_dp("20240101000001A.dat", "A", ALARM)
    home.write_dp("20240101000002S.dat", "S", "CID1\nVAR1\nNOT_SET\nstatus\n")
    home.run(passes=1)
    cmds = [m.cmd for m in sent(netserver)]
    assert cmds == ["A", "D", "S"]
    fake = sent(netserver, "D")[0].lines
    assert fake[:3] == ["CID1", "VAR1", "20240101000001"] and fake[5] == "D"


def test_alarm_and_its_diagnostic_go_together(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write_dp("20240101000001A.dat", "A", ALARM)
    home.write_dp("20240101000001D.dat", "D", "CID1\nVAR1\n20240101000001\ndiag\n")
    home.run(passes=1)
    assert [m.cmd for m in sent(netserver)] == ["A", "D"]
    assert sent(netserver, "D")[0].text.endswith("diag\n")


def test_diagnostic_waits_for_its_alarm(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write_dp("20240101000001D.dat", "D", "CID1\nVAR1\n20240101000001\ndiag\n")
    home.run(passes=2)
    assert sent(netserver) == []
    assert ours(home) == ["20240101000001D.dat"]


def test_refused_alarm_earns_no_fake_diagnostic(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write_dp("20240101000001A.dat", "A", ALARM)
    home.write_dp("20240101000002S.dat", "S", "status\n")
    netserver.script("A", "E", "no")
    home.run(passes=1)
    # The link starts over after the refusal; the status alone went nowhere yet.
    assert [m.cmd for m in sent(netserver)] == ["A"]
    assert ours(home) == ["20240101000001A.dat", "20240101000002S.dat"]


def test_time_stamps_follow_the_server_clock(tmp_path, netserver_factory):
    server = netserver_factory(time_offset=3600)
    home = AgentHome(tmp_path, server)
    t = 1700000000
    stamp = datetime.datetime.fromtimestamp(t).strftime("%Y%m%d%H%M%S")
    alarm = "CID1\nVAR1\n%s\n%s\n%s\nC\n\n" % (stamp, stamp, stamp)
    home.write_dp("20240101000001A.dat", "A", alarm, t=t)
    home.write_dp("20240101000001D.dat", "D", "CID1\nVAR1\n%s\n%s\n%s\nx\n" % (stamp, stamp, stamp), t=t)
    home.write_dp("20240101000002m.dat", "m", "CID1\nVAR1\n%s\n%s\n%s\n" % (stamp, stamp, stamp), t=t)
    home.run(passes=1)
    a, d, m = [x for x in server.messages(ns.DATA_POINTS) if x.cmd in "ADm" and stamp in x.text]

    def shift(text):  # the login's offset is whole seconds of two clocks: within a second or two
        return datetime.datetime.strptime(text, "%Y%m%d%H%M%S").timestamp() - t

    assert (a.cmd, a.lines[3], d.cmd, d.lines[3]) == ("A", stamp, "D", stamp)
    assert abs(shift(a.lines[4]) - 3600) <= 2 and abs(shift(d.lines[4]) - 3600) <= 2
    assert (m.cmd, m.lines[2:5]) == ("m", [stamp] * 3)


# How the memory-check switch is asked for -> whether ksagent's passes log heap checks
HEAP_CHECKS = {
    "not asked": ({"ks.cfg": "CC:180\n"}, False),
    "MC in the configuration": ({"ks.cfg": "CC:180\nMC:1\n"}, True),
    "memchk override": ({"ks.cfg": "CC:180\n", "override/memchk": ""}, True),
}


@pytest.mark.parametrize("case", sorted(HEAP_CHECKS))
def test_agent_passes_log_heap_checks_only_when_memory_checking_is_on(tmp_path, netserver, case):
    files, logged = HEAP_CHECKS[case]
    root = tmp_path / "platform"
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(root), ZM_CLOCK_SPEED="20")
    service_key = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", service_key, "agent_type", "StandardClient"], env=env,
                   check=True, capture_output=True)
    home = AgentHome(tmp_path / "agent", netserver)
    for rel, text in files.items():
        home.write(rel, text)
    proc = subprocess.Popen([os.path.join(BIN_DIR, "ksagent"), "-n"], cwd=home.root, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The start status goes out in a flush; a second of real time at this speed is
        # about twenty further passes with an empty spool.
        netserver.wait_for(lambda: [m for m in netserver.messages("S") if "NOT_SET" in m.text], timeout=30,
                           what="the start status")
        time.sleep(1)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
    log = home.log("agent.dbg")
    flush_check = "zmCheckHeapAndAbort(): Start Flushing DP Queue -> HEAP OK - no corruption detected.\n"
    if logged:
        assert log.count(flush_check) >= 2
    else:
        assert "HEAP OK" not in log
