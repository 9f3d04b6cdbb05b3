"""tdwlrmr end to end: its command line, the start-up in a home, and a run against the command
web-service peer (the timestamp page, GetCommand, the workers' answers, returnResult, QA mode)."""

import os
import re
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

import cmdws

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
ROBOT = os.path.join(BIN_DIR, "tdwlrmr")
ZMREG = os.path.join(BIN_DIR, "zmreg")

USAGE = ("Syntax: %s [one of the options below]\n"
         "  -install       Installs as a Windows Service.\n"
         "  -remove        Removes the installed Windows Service.\n"
         "  -n             Run in cmd prompt.\n" % ROBOT)


@pytest.fixture
def home(tmp_path):
    """A sister home with the robot's home products/C1, and its platform root."""
    robot = tmp_path / "sister" / "products" / "C1"
    robot.mkdir(parents=True)
    (tmp_path / "sister" / "override").mkdir()
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"), WINDIR="C:\\WINDOWS", ZM_CLOCK_SPEED="20")
    env.pop("ZM_LOCALE", None)
    return robot, env


def run(home, *args, env=None, timeout=30):
    robot, base = home
    p = subprocess.run([ROBOT, *args], cwd=robot, env=dict(base, **(env or {})), capture_output=True, text=True,
                       timeout=timeout)
    assert p.returncode == 0, p
    return p.stdout


def entries(path):
    """A log's lines without their 20-character time prefixes."""
    with open(path, encoding="latin-1") as f:
        return [line[20:] for line in f.read().splitlines()]


@pytest.mark.parametrize("args, printed", [
    (["-v"], "2.0.0082\n"),
    (["/v"], "2.0.0082\n"),
    (["-v", "-u", "web.test"], "2.0.0082\n"),
    (["-install"], "Install is no longer a valid parameter!\n"),
    (["-remove"], "Remove is no longer a valid parameter!\n"),
    (["-register"], "Register is no longer a valid parameter!\n"),
    (["-V"], USAGE),
    (["-nosuch"], USAGE),
    (["-u"], USAGE),
])
def test_options(home, args, printed):
    assert run(home, *args) == printed


def test_locale_failure_is_printed_and_kept(home):
    robot, _ = home
    (robot / "log").mkdir()
    out = run(home, "-v", env={"ZM_LOCALE": "de_DE.UTF-8"})
    assert out.startswith("Could not set program locale to English.\nCurrent Locale: '") or \
        out == "Could not get locale. Exiting.\n\n"
    assert "2.0.0082" not in out
    assert (robot / "log" / "tdwlrobot.dbg").read_text() == out


def test_start_up_without_keys_or_windir(home):
    robot, _ = home
    run(home, "-n")
    for folder in ("tmp", "tmp/download", "log", "override", "production", "production/addon", "custom",
                   "addon"):
        assert (robot / folder).is_dir(), folder
    assert (robot / "version").read_text() == "2.0.0082"
    lines = entries(robot / "log" / "main.dbg")
    expected = ["main(): Version: '2.0.0082'", "main(): OSID: 'Win32_7'.", "main(): OS Major: 'Win32'."]
    assert lines[:3] == expected
    assert lines[3].startswith("main(): Locale = '")
    assert lines[4:8] == ["main(): Win Dir = 'C:\\WINDOWS'.", "main(): Initializing Windows socket...",
                          "main(): Initializing Windows socket was Success.", "main(): Use Encryption: True"]
    # The main loop's priority line may land before the process ends.
    assert "robotThread(): Failed to get keys." in lines[-2:]
    run(home, "-n", env={"WINDIR": ""})
    assert entries(robot / "log" / "main.dbg")[-1] == "main(): COULD NOT GET WINDIR ENVIRONMENT VARIABLE. Exiting."


def test_keys_from_the_registry_when_no_override(home, tmp_path):
    robot, env = home
    for name, value in (("AgentID", "reg-robot"), ("AgentSS", "reg-secret")):
        subprocess.run([ZMREG, "set", "HKLM\\SOFTWARE\\Tidewell\\Agent", name, value], env=env, check=True)
    (robot / "override").mkdir()
    (robot / "override" / "tdwlaid").write_text("over-robot\n")
    p = subprocess.Popen([ROBOT, "-n", "-u", "http://127.0.0.1:9"], cwd=robot, env=env)
    try:
        log = robot / "log" / "main.dbg"
        for _ in range(300):
            if log.exists() and any("Robot ID" in line for line in entries(log)):
                break
            time.sleep(0.05)
        assert "robotThread(): Robot ID: 'over-robot'." in entries(log)
    finally:
        p.terminate()
        p.wait(10)


@pytest.fixture
def peer(tmp_path):
    p = cmdws.CmdWsPeer(record_path=str(tmp_path / "record.jsonl"))
    p.start()
    p.add_robot("robot-9", "sesame")
    yield p
    p.stop()


def start_robot(home, peer, *extra, env=None):
    robot, base = home
    env = dict(base, **(env or {}))
    subprocess.run([ZMREG, "set", "HKLM\\SOFTWARE\\Tidewell\\Settings", "TimestampURL",
                    peer.url("/tdwlws3/getcmdts.php")], env=env, check=True)
    (robot / "override").mkdir(exist_ok=True)
    (robot / "override" / "tdwlaid").write_text("robot-9\n")
    (robot / "override" / "tdwlsec").write_text("sesame\n")
    return subprocess.Popen([ROBOT, "-n", "-u", peer.url("/remotews3/tdwl_ws.asmx"), *extra], cwd=robot, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for(predicate, what, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def test_commands_run_and_results_return(home, peer, tmp_path):
    ids = [peer.add_command("robot-9", "Robot Update Allow"),
           peer.add_command("robot-9", "lanscan"),
           peer.add_command("robot-9", "ping", [("pwd", "hunter2")]),
           peer.add_command("robot-9", "who", spoil=True),
           peer.add_command("robot-9", "#updrobot#")]
    proc = start_robot(home, peer)
    try:
        wait_for(lambda: sum(r["returned"] for r in peer.returned()) >= 3, "three results")
        got = {r["id"]: r for r in peer.returned()}
        assert got[ids[0]]["result"] == "Command received."
        assert got[ids[1]]["result"] == "lanscan is only available on Unix platforms."
        assert got[ids[2]]["result"] == "Missing parameter 'IP Address'."
        assert all(got[i]["client_auth_ok"] for i in ids[:3])
        assert not got[ids[3]]["returned"] and not got[ids[4]]["returned"]
        robot, _ = home
        assert (robot.parent.parent / "override" / "updatermr").exists()
        polls = [r for r in peer.requests() if r["path"] == "/tdwlws3/getcmdts.php"]
        assert polls and polls[0]["query"] == "rid=robot-9"
        logs = "".join(p.read_text(encoding="latin-1") for p in (robot / "log").iterdir())
        assert "hunter2" not in logs
        assert "Invalid serverAuth" in (robot / "log" / "robotWorker00.dbg").read_text() + \
            "".join((robot / "log" / ("robotWorker%02d.dbg" % i)).read_text() for i in range(1, 10))
    finally:
        proc.terminate()
        proc.wait(10)


def test_qa_mode_prints_results(home, tmp_path):
    robot, _ = home
    (robot / "override").mkdir()
    (robot / "override" / "tdwlaid").write_text("qa\n")
    (robot / "override" / "tdwlsec").write_text("qa\n")
    (robot / "qa.cfg").write_text("lanscan\nrobot update allow\tx=1\nbogus\n")
    p = subprocess.Popen([ROBOT, "-qa", "-u", "http://127.0.0.1:9"], cwd=robot, env=home[1],
                         stdout=subprocess.PIPE, text=True)
    try:
        out = []
        end = time.time() + 30
        while time.time() < end and sum("QA Result" in line for line in out) < 3:
            out.append(p.stdout.readline())
        text = "".join(out)
        assert "QA New Cfg" in text
        assert "QA Result (static): 'lanscan is only available on Unix platforms.'" in text
        assert "QA Result (static): 'Command received.'" in text
        assert "QA Result (static): 'Invalid opCode (command).'" in text
    finally:
        p.terminate()
        p.wait(10)


def qa_results(robot, env, commands, timeout=60):
    """The robot's QA-mode results of the commands (one qa.cfg), in the order they came; the commands
    run again while the sampler has no process list yet."""
    out = robot / "qa.out"
    (robot / "qa.cfg").write_text("".join(c + "\n" for c in commands))
    # Appended to, so that the output can be emptied for a second run.
    with open(out, "a") as f:
        p = subprocess.Popen([ROBOT, "-qa", "-u", "http://127.0.0.1:9"], cwd=robot, env=env, stdout=f)
    try:
        end = time.time() + timeout
        while time.time() < end:
            text = out.read_text(encoding="latin-1")
            # Each result is "QA Result (kind): '<text>'" up to the next result or the end.
            parts = text.split("QA Result (")[1:]
            done = [part for part in parts if part.endswith("'\n")]
            if len(done) == len(commands) == len(parts):
                results = [part.split(": '", 1)[1][:-2] for part in done]
                if "Could not get process list." not in results:
                    return results
                out.write_text("")
                os.utime(robot / "qa.cfg", (time.time() + 2, time.time() + 2))
            time.sleep(0.1)
        raise AssertionError("no QA results in:\n" + out.read_text(encoding="latin-1"))
    finally:
        p.terminate()
        p.wait(10)


def test_process_names_break_no_result(home, tmp_path):
    """A program's file name may hold TAB, line feed, '|', '{!' and '}': none of them forges a row, a
    field or a clickable cell of the results that carry process names."""
    robot, env = home
    (robot / "override").mkdir()
    (robot / "override" / "tdwlaid").write_text("qa\n")
    (robot / "override" / "tdwlsec").write_text("qa\n")
    forged = tmp_path / "y|es\t9.9\n{!PID=1"
    forged.write_bytes(open("/bin/sleep", "rb").read())
    forged.chmod(0o755)
    sleeper = subprocess.Popen([str(forged), "60"])
    try:
        results = qa_results(robot, env, ["process list", "iphone_procs"])
    finally:
        sleeper.kill()
        sleeper.wait()
    table = next(r for r in results if r.startswith("^~^T,3,PID,Process,User\n"))
    mobile = next(r for r in results if r.startswith("iPhone Procs|Start\n"))
    row = re.compile(r"\{!PID=(\d+)\tProcess Name=([^\t{}]*)\}(\d+)\{!\}\t([^\t{}]*)\t([^\t{}]*)")
    names = {}
    for line in table.splitlines()[1:]:
        m = row.fullmatch(line)
        assert m and m.group(1) == m.group(3) and m.group(2) == m.group(4), line
        names[int(m.group(1))] = m.group(2)
    assert names[sleeper.pid] == "y_es_9.9_(!PID=1"
    lines = mobile.splitlines()
    assert lines[-1] == "iPhone Procs|End"
    fields = {}
    for line in lines[1:-1]:
        assert line.count("|") == 4, line
        fields[int(line.split("|")[1])] = line.split("|")[0]
    assert fields[sleeper.pid] == "y_es_9.9_{!PID=1"


def test_a_process_name_that_is_not_utf8_is_listed_valid_and_killed_by_that_form(home, peer, tmp_path):
    """A program whose file name is Latin-1 (caf\\xe9): the returnResult of the process list is well-formed
    UTF-8 XML with U+FFFD for the bad byte, and a kill by the listed name ends the program."""
    holder = tmp_path / os.fsdecode(b"caf\xe9")
    holder.write_bytes(open("/bin/sleep", "rb").read())
    holder.chmod(0o755)
    sleeper = subprocess.Popen([str(holder), "60"])
    shown = "caf\ufffd"
    wire = shown.encode("utf-8").decode("latin-1")  # the peer's texts carry bytes as Latin-1
    proc = start_robot(home, peer)
    try:
        listed = peer.add_command("robot-9", "process list", [("Regex", "^caf")])
        wait_for(lambda: any(r["returned"] for r in peer.returned() if r["id"] == listed), "the process list")
        body = next(r["body"] for r in peer.requests() if r.get("call") == "returnResult"
                    and r.get("command_id") == listed)
        envelope = ET.fromstring(body.encode("latin-1"))
        text = next(e.text for e in envelope.iter() if e.tag.endswith("ResultString"))
        assert "{!PID=%d\tProcess Name=%s}%d{!}\t%s\t" % (sleeper.pid, shown, sleeper.pid, shown) in text, text

        killed = peer.add_command("robot-9", "process kill", [("Process Name", "CAF" + wire[3:])])
        wait_for(lambda: any(r["returned"] for r in peer.returned() if r["id"] == killed), "the kill")
        result = next(r["result"] for r in peer.returned() if r["id"] == killed)
        assert result.encode("latin-1").decode("utf-8") == "1 instance of process 'CAF\ufffd' killed."
        assert sleeper.wait(10) == -9
    finally:
        proc.terminate()
        proc.wait(10)
        sleeper.kill()
        sleeper.wait()


def _post(peer, command, fields):
    import urllib.parse
    import urllib.request
    body = urllib.parse.urlencode(fields).encode()
    req = urllib.request.Request(peer.url("/remotews3/tdwl_ws.asmx/" + command), data=body,
                                 headers={"Content-Type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.read().decode()


@pytest.mark.parametrize("password, registered", [("p&ss=1", True), ("wrong", False)])
def test_peer_register_and_groups_forms(peer, password, registered):
    peer.add_account("ann@x.test", "p&ss=1", "Sales,R&D")
    form = dict(computer="pc1", hostname="pc1.x.test", login="ann@x.test", password=password, groupName="Sales",
                tag="t", description="d", version="2.0.0082", osMajor="Win32")
    reply = _post(peer, "Register", form)
    rid, secret = cmdws.tag(reply, "RobotId"), cmdws.tag(reply, "RobotSecret")
    groups = cmdws.tag(_post(peer, "GetGroups", dict(login="ann@x.test", password=password)).replace(
        ' xmlns="tidewell"', ""), "string")
    if registered:
        assert rid and secret and peer.robots[rid] == secret
        assert groups == "Sales,R&amp;D"
    else:
        assert (rid, secret, cmdws.tag(reply, "Error")) == ("", "", "Invalid login.")
        assert groups == "Error: Invalid login."
    seen = [r for r in peer.requests() if r.get("call") == "Register"][-1]
    assert seen["password"] == password and seen["osMajor"] == "Win32"


def test_one_command_of_each_family(home, peer):
    commands = [
        ("process list", [("Regex", "^tdwlrmr$")], lambda r: r.startswith("^~^T,3,PID,Process,User\n{!PID=")
         and "\ttdwlrmr\t" in r),
        ("process kill pid", [("PID", "x")], lambda r: r == "Invalid pid."),
        ("service start", [("Service", "No Such Svc")],
         lambda r: r == "The specified service does not exist as an installed service.\n"),
        ("chart cpu (past hour)", [], lambda r: r.startswith("^~^CHART\n% CPU Utilization\n") and "\t" in r),
        ("chart disk usage (past hour)", [("Disk", "/nosuch")], lambda r: r == "Disk '/nosuch' does not exist.\n"),
        ("top io", [("Top", "1")], lambda r: r.startswith("^~^TOP\n~IO\n{!PID=") and r.count("\n") == 3),
        ("vitals", [], lambda r: r.startswith("^~^VITALS\nCPU\t") and "\nDisk\t/ " in r),
        ("iphone_perf", [], lambda r: r.startswith("iPhone Perf|Start\nCPU|") and r.endswith("iPhone Perf|End\n")),
        ("iphone_procs", [], lambda r: r.startswith("iPhone Procs|Start\n") and "\ntdwlrmr|" in r),
        ("system profile", [("Regex", "^OS Name$")], lambda r: r.startswith("^~^T,2,Attribute,Value\nOS Name\t")),
        ("application list", [], lambda r: r == "No applications were found."),
    ]
    ids = {peer.add_command("robot-9", op, params): check for op, params, check in commands}
    proc = start_robot(home, peer)
    try:
        wait_for(lambda: sum(r["returned"] for r in peer.returned()) >= len(ids), "every result", timeout=90)
        got = {r["id"]: r for r in peer.returned()}
        for cid, check in ids.items():
            assert got[cid]["status"] == "SUCCESS" and got[cid]["client_auth_ok"], got[cid]
            assert check(got[cid]["result"]), got[cid]
    finally:
        proc.terminate()
        proc.wait(10)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def sanitized(path):
    """A sanitizer's allocator keeps freed memory in quarantine: its sizes say nothing of the program's."""
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def test_large_replies_are_bounded_and_given_back(home, peer):
    """Replies of 20000 valid commands (5 MB each): the robot takes a bounded share of each, says so once
    per reply, answers a good command behind them at once and keeps no memory of them."""
    robot, _ = home
    measure = not sanitized(ROBOT)
    first = peer.add_command("robot-9", "lanscan")
    proc = start_robot(home, peer)
    try:
        wait_for(lambda: any(r["returned"] for r in peer.returned() if r["id"] == first), "the first result")
        gets = lambda: len([r for r in peer.requests() if r.get("call") == "GetCommand"])  # noqa: E731
        settled = gets() + 3
        wait_for(lambda: gets() >= settled, "GetCommand polls after the first command")
        idle = peak = rss_kb(proc.pid)
        replies = 12
        armed = gets()
        peer.flood("robot-9", 20000, replies)
        end = time.time() + 120
        while peer.floods_served() < replies or gets() <= armed + replies:
            peak = max(peak, rss_kb(proc.pid))
            # A reply's share and its text stay far below 64 MB; all 20000 records of one take over 200 MB.
            assert not measure or peak < idle + 64 * 1024, "robot grew from %d kB to %d kB" % (idle, peak)
            assert time.time() < end, "only %d large replies taken" % peer.floods_served()
            time.sleep(0.02)
        good = peer.add_command("robot-9", "robot update allow")
        wait_for(lambda: any(r["returned"] for r in peer.returned() if r["id"] == good), "the good command's result",
                 timeout=20)
        after_good = gets() + 2
        wait_for(lambda: gets() >= after_good, "GetCommand polls after the good command")
        final = rss_kb(proc.pid)
        assert not measure or final < idle + 4 * 1024, \
            "robot kept %d kB over its idle %d kB (peak %d kB)" % (final - idle, idle, peak)
        left_out = [line for line in entries(robot / "log" / "robot.dbg") if "left out" in line]
        assert left_out[0] == \
            "robotThread(): 19900 commands of the reply left out: at most 100 are taken from one reply."
        assert len(left_out) == replies, "once per reply"
    finally:
        proc.terminate()
        proc.wait(10)
