"""tdwlrmr end to end with the commands that run programs and those about the robot itself: scripts,
administration scripts, summaries, the restart request, add-ons and the -getgroups tool."""

import io
import os
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

from test_robot import ROBOT, home, peer, start_robot, wait_for  # noqa: F401 (fixtures)

ECHO = "#!/usr/bin/python3\nimport json, sys\nprint(json.dumps(sys.argv[1:]))\n"


def put_script(path, text=ECHO):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)


def test_one_command_of_each_family(home, peer):
    robot, _ = home
    put_script(robot / "custom" / "report.vbs")
    put_script(robot / "scripts" / "eventlog.vbs")
    commands = [
        ("custom script", [("Script", "report.vbs"), ("Parameters", "-x \"a b\"")],
         lambda r: r == '["-x", "a b"]\n'),
        ("product script", [("Script", "x.vbs"), ("Product", "P9")],
         lambda r: r == "The product containing this script is not installed yet."),
        ("eventlog", [("Log Name", "System")], lambda r: r == '["-l", "System", "-n", "10", "-p", "1"]\n'),
        ("netstat", [("Options", "-an")], lambda r: r.startswith("Active Internet connections")),
        ("robot summary", [], lambda r: r.startswith("Version:    2.0.0082\nOSID:       ") and "\nPID:        " in r),
        ("beta on", [], lambda r: r == "Beta has been enabled.\n"),
        ("ks summary", [], lambda r: r.startswith("Kestrune Summary:\n   Agent Installed:    No\n")),
    ]
    ids = {peer.add_command("robot-9", op, params): check for op, params, check in commands}
    proc = start_robot(home, peer)
    try:
        wait_for(lambda: sum(r["returned"] for r in peer.returned()) >= len(ids), "every result", timeout=90)
        got = {r["id"]: r for r in peer.returned()}
        for cid, check in ids.items():
            assert got[cid]["status"] == "SUCCESS" and got[cid]["client_auth_ok"], got[cid]
            assert check(got[cid]["result"]), got[cid]
        assert (robot.parent.parent / "override" / "usebeta.txt").exists()
    finally:
        proc.terminate()
        proc.wait(10)


def test_results_are_valid_utf8_in_their_envelope(home, peer):
    # The static result (account enable) is cut to 9999 bytes on a character
    # boundary; a script's output in another code page is made valid, and
    # characters XML cannot hold become U+FFFD. Each returnResult is
    # well-formed XML whose result is the text sent.
    robot, _ = home
    put_script(robot / "scripts" / "accountsWin32.vbs", "#!/usr/bin/python3\nprint('\\u00fc' * 6000)\n")
    put_script(robot / "custom" / "latin.vbs", "#!/usr/bin/python3\nimport sys\nsys.stdout.buffer.write(b'caf\\xe9\\n')\n")
    # A terminal's colours and other control characters, which XML cannot hold.
    put_script(robot / "custom" / "colours.vbs",
               "#!/usr/bin/python3\nimport sys\nsys.stdout.buffer.write(b'\\x1b[1mbold\\x1b[0m\\x01\\tend\\n')\n")
    ids = {peer.add_command("robot-9", "account enable", [("User", "u")]): "\u00fc" * 4999,
           peer.add_command("robot-9", "custom script", [("Script", "latin.vbs")]): "caf\ufffd\n",
           peer.add_command("robot-9", "custom script", [("Script", "colours.vbs")]):
               "\ufffd[1mbold\ufffd[0m\ufffd\tend\n"}
    proc = start_robot(home, peer)
    try:
        wait_for(lambda: sum(r["returned"] for r in peer.returned()) >= len(ids), "every result", timeout=90)
    finally:
        proc.terminate()
        proc.wait(10)
    sent = {}
    for r in peer.requests():
        if r.get("call") == "returnResult":
            envelope = ET.fromstring(r["body"].encode("latin-1"))
            result = envelope.find(".//{tidewell}result")
            sent[result.findtext("{tidewell}CommandId")] = result.findtext("{tidewell}ResultString")
    for cid, text in ids.items():
        assert sent[cid] == text, (cid, sent.get(cid, "")[:40])


def test_robot_restart_ends_the_robot_after_its_answer(home, peer):
    robot, _ = home
    cid = peer.add_command("robot-9", "robot restart")
    proc = start_robot(home, peer)
    try:
        assert proc.wait(60) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
    got = {r["id"]: r for r in peer.returned()}
    assert got[cid]["returned"] and got[cid]["result"] == "Command received."
    assert (robot / "override" / "restartrobot.txt").exists()


def test_addon_package_is_reported(home, peer):
    robot, _ = home
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        z.writestr("addon.xml", "<addon><id>R&D <1></id></addon>")
        z.writestr("run.vbs", ECHO)
    (robot / "addon").mkdir()
    (robot / "addon" / "pack.zip").write_bytes(data.getvalue())
    proc = start_robot(home, peer)
    try:
        wait_for(lambda: any(r.get("call") == "setInstalledAddons" for r in peer.requests()), "the add-on list",
                 timeout=90)
        sent = [r for r in peer.requests() if r.get("call") == "setInstalledAddons"][0]
        assert sent["robotId"] == "robot-9" and sent["addons"] == "R&D <1>"
        assert (robot / "addon" / "pack" / "run.vbs").read_text() == ECHO
        assert (robot / "production" / "addon" / "pack.zip").read_bytes() == data.getvalue()
        assert not (robot / "addon" / "pack.zip").exists()
    finally:
        proc.terminate()
        proc.wait(10)


@pytest.mark.parametrize("password, script, printed", [
    ("p&ss=1", None, "Group List:\nSales,R&D"),
    ("wrong", None, "Invalid login."),
    ("p&ss=1", ["error:Busy"], "ERROR: Could not find tag 'string'.\n"),
    ("p&ss=1", ["500"], None),
])
def test_getgroups(home, peer, password, script, printed):
    robot, env = home
    peer.add_account("ann@x.test", "p&ss=1", "Sales,R&D")
    if script:
        peer.script_service(script)
    out = subprocess.run([ROBOT, "-getgroups", "-l", "ann@x.test", "-p", password, "-u",
                          peer.url("/remotews3/tdwl_ws.asmx")], cwd=robot, env=env, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0
    if printed is None:
        assert out.stdout and not out.stdout.startswith("Group List:"), out.stdout
    else:
        assert out.stdout == printed
    seen = [r for r in peer.requests() if r.get("call") == "GetGroups"]
    assert seen and seen[-1]["password"] == password and seen[-1]["login"] == "ann@x.test"


def test_getgroups_syntax(home):
    robot, env = home
    out = subprocess.run([ROBOT, "-getgroups", "-l", "x"], cwd=robot, env=env, capture_output=True, text=True,
                         timeout=30)
    assert out.stdout.startswith("Syntax: tdwlrobot -getgroups -l login -p password\n")
