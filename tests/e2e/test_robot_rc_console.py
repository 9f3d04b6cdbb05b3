"""tdwlrmr's console tools: argument vectors and what they print, on the console and into the -f file, against the
command web-service peer and the HTTP peer where they ask the web."""

import os
import re
import shutil
import stat
import subprocess

import pytest

import cmdws
import httppeer
from test_deskagent import start_tinyproxy
from test_robot import BIN_DIR, ROBOT, ZMREG, wait_for
from test_robot_rc import display  # noqa: F401 (a fixture)
from testports import free_port

ZMSC = os.path.join(BIN_DIR, "zmsc")
VNC_KEY = "HKLM\\SOFTWARE\\TightVNC\\Server"

SERVICES_SYNTAX = ("Invalid Syntax. Use -n <service name> -t <task> [-s <startup type>].\n"
                   "Where <task> is one of the following:\n   status\n   start\n   stop\n   list\n   change\n"
                   "And <startup type> is one of the following when <task> is \"change\":\n"
                   "   disabled\n   manual\n   automatic\n")
CMD_SYNTAX = ("Invalid Syntax. Use -c <cmd>.\nSyntax: tdwlrobot -c <cmd>\nWhere <cmd> is one of the following:\n"
              "   reboot\n   shutdown\n   url\n   service\n   process\n   ping\n   port\n   traceroute\n   vitals\n"
              "   sha1\n   zip\n   unzip\n   update\n")
PROCESS_SYNTAX = ("Invalid Syntax. Use -n <process name> -t <task>.\nWhere <task> is one of the following:\n"
                  "   status\n   kill\n")


@pytest.fixture
def home(tmp_path):
    robot = tmp_path / "C1"
    robot.mkdir()
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"), WINDIR="C:\\WINDOWS", ZM_CLOCK_SPEED="20",
               COMPUTERNAME="PC-7")
    env.pop("ZM_LOCALE", None)
    return robot, env


def run(home, *args, stdin=None):
    robot, env = home
    p = subprocess.run([ROBOT, *args], cwd=robot, env=env, capture_output=True, text=True, timeout=60, input=stdin)
    assert p.returncode == 0, p
    return p.stdout


def reg(home, *args):
    return subprocess.run([ZMREG, *args], env=home[1], capture_output=True, text=True, check=True).stdout


def reg_file(password_hex, port):
    return ("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TightVNC\\Server]\r\n\"Password\"=hex:%s\r\n"
            "\"RfbPort\"=dword:%08x\r\n" % (password_hex, port))


def test_identity_command_and_syntax_tools(home):
    robot, env = home
    commands = run(home, "-commands").splitlines()
    counted = run(home, "-commands", "-count").splitlines()
    every = run(home, "-commands", "-all").splitlines()
    assert (len(commands), len(every)) == (70, 82)
    assert commands[:3] == ["account disable", "account enable", "account list"]
    assert "bdf" in every and "bdf" not in commands
    # Numbered by the place in the whole table: bdf (6) is left out.
    assert counted[4:6] == ["5: application list", "7: beta off"]
    (robot / "override").mkdir()
    (robot / "override" / "cmd.allow").write_text("ping\r\nRC-Start\n")
    tested = run(home, "-commands", "-test").splitlines()
    assert tested[:2] == ["      Commands       Allow", "-------------------- -----"]
    assert "                ping True" in tested and "            rc-start True" in tested
    assert "             rc-stop False" in tested and len(tested) == 72
    cases = [
        (["-computer"], "PC-7"),
        (["-robotid"], "ERROR: Robot not registered.\n"),
        (["-services"], SERVICES_SYNTAX),
        (["-services", "-t", "change", "-n", "x", "-s", "sometimes"], SERVICES_SYNTAX),
        (["-services", "-t", "STOP", "-n", "x"], ""),
        (["-c"], CMD_SYNTAX),
        (["-c", "-c", "process"], PROCESS_SYNTAX),
        (["-c", "-c", "PROCESS", "-n", "x", "-t", "kill"], "Need to code.\n"),
        (["-c", "-c", "process", "-t", "status", "-z"], PROCESS_SYNTAX + "Press <enter> to continue...\n"),
        (["-vnc"], "Syntax: tdwlrobot -vnc [-default || -pwd <new pwd>]\n"),
        (["-vnc", "-getvncpwd"], "N/A\n"),
    ]
    for args, printed in cases:
        assert run(home, *args, stdin="\n") == printed, args
    reg(home, "set", "HKLM\\SOFTWARE\\Tidewell\\Agent", "AgentID", "rid-5")
    assert run(home, "-robotid") == "rid-5"
    host = run(home, "-hostname")
    assert host and "\n" not in host
    assert run(home, "-ts").startswith("0: 0, 'Console'\n")


def test_file_output_replaces_then_appends(home, tmp_path):
    robot, env = home
    out = tmp_path / "out.txt"
    out.write_text("old content\n")
    (robot / "ksvncservice.reg").write_bytes(reg_file("5a,b2,cd,c0,ba,dc,af,13", 5907).encode())
    assert run(home, "-vnc", "-pwd", "abc", "-default", "-f", str(out)) == ""
    assert out.read_text() == "Successfully set default registry settings.\nSuccessfully set new password.\n"
    # The password is stored in the VNC form (x11vnc's encoder gives the same bytes) and shown at the console only.
    stored = tmp_path / "stored"
    subprocess.run(["x11vnc", "-storepasswd", "abc", str(stored)], check=True, capture_output=True, timeout=20)
    assert reg(home, "get", VNC_KEY, "Password").strip().replace(",", "").replace(" ", "").lower() == \
        stored.read_bytes().hex()
    assert run(home, "-vnc", "-getvncpwd", "-f", str(out)) == "abc\n"
    assert out.read_text().count("abc") == 0
    assert run(home, "-computer", "-f", str(out)) == ""
    assert out.read_text() == "PC-7"


def test_services_list_and_summary(home):
    robot, env = home
    subprocess.run([ZMSC, "create", "rcsvc", "binPath=", "/bin/true", "DisplayName=", "Rc Test Service"], env=env,
                   capture_output=True)
    listed = run(home, "-services", "-t", "List")
    assert listed.startswith("Service List:\n")
    (robot / "override").mkdir()
    (robot / "override" / "outofdate").write_text("")
    summary = run(home, "-summary").splitlines()
    assert summary[0] == "Version: 2.0.0082" and summary[1].startswith("OSID: ")
    assert summary[2] == "Up-To-Date: False"
    assert summary[3].startswith("PID: ") and summary[4].startswith("Memory: ") and summary[4].endswith(" K")
    assert int(summary[4].split()[1]) > 0
    assert not (robot / "override" / "outofdate").exists()
    assert run(home, "-summary").splitlines()[2] == "Up-To-Date: True"


@pytest.fixture
def web():
    p = httppeer.HttpPeer()
    p.start()
    yield p
    p.stop()


def test_url_and_testweb_against_the_http_peer(home, web):
    cases = [
        (["-url"], lambda o: o == "Missing -u tag!!!\n"),
        (["-url", "-u", web.url("/page")], lambda o: o == "SUCCESS\n"),
        (["-url", "-u", web.url("/status/404")], lambda o: o == "FAILED (0)\n"),  # the client's error text first
        (["-url", "-u", web.url("/page"), "-debug"], lambda o: o.startswith("SUCCESS\nPAGE: '")),
        (["-url", "-u", web.url("/empty"), "-debug"], lambda o: o == "SUCCESS\nNO PAGE RETURNED!!!\n"),
        (["-url", "-u", web.url("/dated"), "-filetime"], lambda o: o == "1600000000"),
        (["-url", "-u", web.url("/dated"), "-h", "-get", "Last-Modified"],
         lambda o: o == "Sun, 13 Sep 2020 12:26:40 GMT"),
        (["-url", "-u", web.url("/dated"), "-h", "-get", "X-None"], lambda o: o == "Header 'X-None' was not found!!!"),
        (["-url", "-u", web.url("/dated"), "-h"], lambda o: o.startswith("HTTP/1.") and "Last-Modified" in o),
        (["-testweb"], lambda o: o != "SUCCESS\n"),
    ]
    for args, check in cases:
        out = run(home, *args)
        assert check(out), (args, out)
    reg(home, "set", "HKLM\\SOFTWARE\\Tidewell\\Settings", "TestWebURL", web.url("/page"))
    assert run(home, "-testweb") == "SUCCESS\n"


@pytest.fixture
def peer(tmp_path):
    p = cmdws.CmdWsPeer(record_path=str(tmp_path / "record.jsonl"))
    p.start()
    p.add_account("ann@x.test", "p&ss=1", "Sales")
    yield p
    p.stop()


def test_reglocal_against_the_peer(home, peer, tmp_path):
    robot, env = home
    url = peer.url("/remotews3/tdwl_ws.asmx")
    syntax = run(home, "-reglocal", "-l", "x")
    assert syntax == ("Syntax: %s -register -l login -p password [-c computer] [-h hostname] [-g groupName] "
                      "[-t tag] [-d description]\nNOTE: If an option is more than one word, please use quotes.\n"
                      "      If not you will only get the first word!!!\n" % ROBOT)
    out = run(home, "-reglocal", "-u", url, "-l", "ann@x.test", "-p", "p&ss=1", "-h", "pc1.x.test", "-g", "Sales",
              "-t", "T 1", "-d", "desk", "-debug")
    head = out.split("Return Page: '")[0]
    assert head.startswith("Robot Version: 2.0.0082\n\nRegistering with the following:\n  URL = '%s'\n"
                           "  User ID = 'ann@x.test'\n  Password = xxxxxxxxxxxx\n  Computer = 'PC-7'\n"
                           "  Hostname = 'pc1.x.test'\n  Group Name = 'Sales'\n  Tag = 'T 1'\n"
                           "  Description = 'desk'\n  OS Major = '" % url)
    assert head.endswith("'\n  Use Proxy = False\n\n")
    assert out.endswith("Final Result: Success.\n")
    rid, secret = (robot / "override" / "tdwlkeys.txt").read_text().splitlines()
    assert peer.robots[rid] == secret
    assert "<RobotSecret>xxxxxxxxxxxx</RobotSecret>" in out and secret not in out and "p&ss=1" not in out
    assert stat.S_IMODE((robot / "override" / "tdwlkeys.txt").stat().st_mode) == 0o600
    form = [r for r in peer.requests() if r.get("call") == "Register"][-1]
    assert (form["login"], form["password"], form["tag"], form["hostname"]) == ("ann@x.test", "p&ss=1", "T 1",
                                                                              "pc1.x.test")
    failed = run(home, "-reglocal", "-u", url, "-l", "ann@x.test", "-p", "wrong")
    assert failed.endswith("Final Result: FAILED.\nReason: Invalid login.\n")
    deploy = run(home, "-reglocal", "-u", url, "-l", "#DEPLOYID#", "-p", "dep-77")
    # A deploy id is a secret on the console, as in the desktop agent's registration; it is still posted.
    assert "  Deploy ID = 'xxxxxxxxxxxx'\n" in deploy and "dep-77" not in deploy and "Password = " not in deploy
    form = [r for r in peer.requests() if r.get("call") == "Register"][-1]
    assert (form["login"], form["password"]) == ("#DEPLOYID#", "dep-77")


def strace_works():
    return shutil.which("strace") and subprocess.run(["strace", "-qq", "-o", os.devnull, "true"]).returncode == 0


@pytest.mark.parametrize("killed_at", [1, 2])
def test_reglocal_killed_at_a_rename_leaves_one_pair_the_service_knows(home, peer, killed_at):
    if not strace_works():
        pytest.skip("strace cannot trace here (scripts/setup.sh installs it; ptrace may be refused)")
    robot, env = home
    url = peer.url("/remotews3/tdwl_ws.asmx")
    login = ["-reglocal", "-u", url, "-l", "ann@x.test", "-p", "p&ss=1"]
    assert run(home, *login).endswith("Final Result: Success.\n")
    renames = "rename,renameat,renameat2"
    second = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=" + renames, "-e",
                             "inject=%s:signal=KILL:when=%d" % (renames, killed_at), ROBOT, *login],
                            cwd=robot, env=env, capture_output=True, text=True, timeout=60)
    assert len(peer.robots) == 2, second
    # The robot's keys are those it polls with and proves commands with.
    subprocess.run([ZMREG, "set", "HKLM\\SOFTWARE\\Tidewell\\Settings", "TimestampURL",
                    peer.url("/tdwlws3/getcmdts.php")], env=env, check=True)
    for rid in list(peer.robots):
        peer.add_command(rid, "lanscan")
    p = subprocess.Popen([ROBOT, "-n", "-u", url], cwd=robot, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: any(r["returned"] and r["client_auth_ok"] for r in peer.returned()),
                 "a command answered under a pair the service knows", timeout=60)
        leftovers = [f.name for f in (robot / "override").iterdir() if f.name.endswith(".tmp")]
        assert leftovers == [], "the killed writer's temporary file goes at the robot's start"
    finally:
        p.terminate()
        p.wait(10)


def test_reglocal_reply_without_tag_and_through_a_proxy(home, web):
    web.set_route("/remotews3/tdwl_ws.asmx/Register", 200, b"<r><RobotSecret>s</RobotSecret></r>")
    url = web.url("/remotews3/tdwl_ws.asmx")
    out = run(home, "-reglocal", "-u", url, "-l", "a", "-p", "b", "-pp", "3128", "-pa", "u:pw")
    assert "  Use Proxy = False\n" in out, "-pp and -pa count only with -ps"
    assert out.endswith("Final Result: FAILED.\nReason: Could not find tag 'RobotId'.\n")
    # Keys longer than the robot takes are refused whole, never cut into another robot's.
    for rid, secret, reason in (("i" * 120, "s", "RobotId"), ("r", "s" * 2100, "RobotSecret")):
        web.set_route("/remotews3/tdwl_ws.asmx/Register", 200,
                      ("<r><RobotId>%s</RobotId><RobotSecret>%s</RobotSecret></r>" % (rid, secret)).encode())
        out = run(home, "-reglocal", "-u", url, "-l", "a", "-p", "b")
        assert out.endswith("Final Result: FAILED.\nReason: %s is longer than 99 characters.\n" % reason), out
    assert not (home[0] / "override").exists()


def test_web_tools_through_tinyproxy(home, peer, web, tmp_path):
    proxy, port = start_tinyproxy(tmp_path, "puser", "Pr0xy-pw")
    try:
        via = ["-ps", "127.0.0.1", "-pp", str(port), "-pa", "puser:Pr0xy-pw"]
        out = run(home, "-reglocal", "-u", peer.url("/remotews3/tdwl_ws.asmx"), "-l", "ann@x.test", "-p", "p&ss=1",
                  *via)
        assert ("  Use Proxy = True\n  Proxy Server = '127.0.0.1'\n  Proxy Port = %d\n  Proxy User = 'puser'\n"
                "  Proxy Password = xxxxxxxx\n" % port) in out
        assert out.endswith("Final Result: Success.\n") and "Pr0xy-pw" not in out
        assert run(home, "-url", "-u", web.url("/page"), *via) == "SUCCESS\n"
        assert run(home, "-url", "-u", web.url("/page"), *via[:4], "-pa", "puser:wrong") == "FAILED (0)\n"
        log = (tmp_path / "tinyproxy.log").read_text()
        assert "/remotews3/tdwl_ws.asmx/Register" in log and "/page" in log
    finally:
        proxy.terminate()
        proxy.wait()


def test_wol_portcheck_and_capture(home, web, display, tmp_path):
    robot, env = home
    closed_port = free_port()
    cases = [
        (["-wol"], lambda o: o == "Syntax: tdwlrobot -wol -m <mac address>\n"),
        (["-wol", "-m", "00:11:22:zz:44:55"], lambda o: o == "Wake on LAN failed. Invalid MAC Address.\n"),
        (["-portcheck", "-h", "127.0.0.1"], lambda o: o == "Syntax: tdwlrobot -portcheck -h <host> -p <port>\n"),
        (["-portcheck", "-h", "no-such-host.invalid", "-p", "80"],
         lambda o: o == "Failed to resolve hostname 'no-such-host.invalid'.\n"),
        (["-portcheck", "-h", "127.0.0.1", "-p", str(web.port)],
         lambda o: re.fullmatch(r"Hostname '127\.0\.0\.1' resoved to IP '127\.0\.0\.1'\.\n\d+ ms\.", o)),
        (["-portcheck", "-h", "127.0.0.1", "-p", str(closed_port)],
         lambda o: o.startswith("Hostname '127.0.0.1' resoved to IP '127.0.0.1'.\nPort check failed. Error in "
                                "connecting to 127.0.0.1:%d. " % closed_port) and o.endswith(".\n")),
        (["-capture", "-b", "x.bmp"], lambda o: o == "Invalid Syntax. Use -b <bmp file> -p <png file>.\n"),
    ]
    for args, check in cases:
        out = run(home, *args)
        assert check(out), (args, out)
    bmp, png = tmp_path / "s.bmp", tmp_path / "s.png"
    png.write_bytes(b"old")
    no_display = dict(env)
    no_display.pop("DISPLAY", None)
    out = subprocess.run([ROBOT, "-capture", "-b", str(bmp), "-p", str(png)], cwd=robot, env=no_display,
                         capture_output=True, text=True, timeout=60).stdout
    assert out == "Could not get handle to desktop for capture." and not png.exists()
    out = subprocess.run([ROBOT, "-capture", "-b", str(bmp), "-p", str(png)], cwd=robot,
                         env=dict(env, DISPLAY=display), capture_output=True, text=True, timeout=60).stdout
    assert out == "Success"
    assert bmp.read_bytes()[:2] == b"BM" and png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
