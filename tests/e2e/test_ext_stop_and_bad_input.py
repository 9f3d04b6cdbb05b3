"""Extensions end to end, the hard ways: a stop of the agent (SIGTERM of the console run, and
a stop of the service) ends the running program and its child; corrupt packages, entries with
"../", overlong input lines and names with separators are logged, write nothing outside their
folders and leave the agent running."""

import os
import shutil
import subprocess
import zipfile

from test_ext_agent import BIN_DIR, OS_ID, SEP, ExtAgent, alive, ext_points, pid_in, wait_until

SERVICE = "Kestrune Agent"
HANG = "sleep 300 & echo $! > child.pid\necho $$ > self.pid\nexec sleep 300\n"
CFG = SEP + "EXT\tmain\nschedule=* * * * *\ntimeout=600\n"


def test_sigterm_ends_the_running_program_and_its_child(tmp_path, netserver_factory):
    agent = ExtAgent(tmp_path, netserver_factory(config=CFG))
    agent.drop("1.0", HANG)
    agent.start()
    try:
        child, program = pid_in(agent, "ext/EXT/child.pid"), pid_in(agent, "ext/EXT/self.pid")
        assert alive(child) and alive(program)
    finally:
        agent.stop()
    wait_until(lambda: not alive(child) and not alive(program), timeout=10, what="both ended")
    log = agent.log("agent.dbg")
    assert "zmExtCleanup(): Cleaning up pid '%d' for extension 'EXT', 'EXT-CID', 'main'.\n" % program in log
    assert "zmExtCleanup(): Pid '%d' killed!!!\n" % program in log


def test_service_stop_ends_the_running_program_and_its_child(tmp_path, netserver_factory):
    agent = ExtAgent(tmp_path, netserver_factory(config=CFG))
    shutil.copy2(os.path.join(BIN_DIR, "ksagent"), agent.home / "ksagent")

    def run(*args):
        p = subprocess.run(list(args), cwd=agent.home, env=agent.env, capture_output=True, text=True, timeout=60)
        assert p.returncode == 0, p.stdout + p.stderr
        return p.stdout

    key = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"
    # The console home set only the type; the service key is the install's to make.
    run(os.path.join(BIN_DIR, "zmreg"), "delete", key)
    run(str(agent.home / "ksagent"), "-install")
    run(os.path.join(BIN_DIR, "zmreg"), "set", key, "agent_type", "StandardClient")
    agent.drop("1.0", HANG)
    run(os.path.join(BIN_DIR, "zmsc"), "start", SERVICE)
    try:
        child, program = pid_in(agent, "ext/EXT/child.pid"), pid_in(agent, "ext/EXT/self.pid")
        assert alive(child) and alive(program)
        run(os.path.join(BIN_DIR, "zmsc"), "stop", SERVICE)
        wait_until(lambda: "STOPPED" in run(os.path.join(BIN_DIR, "zmsc"), "query", SERVICE), what="stopped")
        wait_until(lambda: not alive(child) and not alive(program), timeout=10, what="both ended")
        assert "zmExtCleanup(): Pid '%d' killed!!!\n" % program in agent.log("agent.dbg")
    finally:
        subprocess.run([os.path.join(BIN_DIR, "zmsc"), "stop", SERVICE], env=agent.env, capture_output=True)


def test_bad_packages_lines_and_names_are_refused(tmp_path, netserver_factory):
    blocks = "".join(SEP + h + "\ntimeout=5\n" for h in ("../up\tc", "EXT\t../c", "E/X\tc", "EXT\tc\\d"))
    server = netserver_factory(config=blocks + CFG)
    agent = ExtAgent(tmp_path, server)
    pkg = agent.path("tmp/install/EXT-%s.zip" % OS_ID)
    agent.start()
    try:
        # Not an archive at all.
        pkg.write_bytes(b"PK\x03\x04 this is not a zip file")
        wait_until(lambda: not pkg.exists(), what="the corrupt package gone")
        wait_until(lambda: "zmExtInstall(): Package of extension 'EXT' not installed: " in agent.log("agent.dbg"),
                   what="the install failure")
        assert not agent.path("production/EXT-%s.zip" % OS_ID).exists()

        # An entry that climbs out of the extension's folder.
        with zipfile.ZipFile(str(pkg) + ".part", "w") as z:
            z.writestr("manifest.ini", "version=6\ncmd=run.sh\n")
            z.writestr("../../../escaped.txt", "x")
        os.replace(str(pkg) + ".part", pkg)
        wait_until(lambda: not pkg.exists(), what="the climbing package gone")
        wait_until(lambda: "leaves the target folder" in agent.log("agent.dbg"), what="its refusal")
        assert not agent.path("production/EXT-%s.zip" % OS_ID).exists()
        assert not agent.path("ext/EXT/manifest.ini").exists()

        # A good package whose program writes an overlong line among good ones.
        long_line = "M\\t20240101000000\\tLong\\t" + "x" * (20238 - 19)
        agent.drop("7", "printf 'B\\n%s\\nM\\t20240101000000\\tGood\\tafter the long line\\nE\\n' > in/r.in\n"
                   % long_line)
        point = server.wait_for(lambda: [m for m in ext_points(server, "n") if "Good" in m.text], timeout=40,
                                what="the good line's point")[0]
        assert point.text == "EXT-CID\nEXTVAR\nGood\nafter the long line\n"
        assert "Meta Line: <too big to display>" in agent.log()
        assert agent.read("state/exts.sta") == "EXT\t7\n"

        log = agent.log()
        for header in ("'../up', cfg 'c'", "'EXT', cfg '../c'", "'E/X', cfg 'c'", "'EXT', cfg 'c\\d'"):
            assert "zmParseExt(): Refusing extension %s of client 'EXT-CID': not a plain name.\n" % header in log
        for outside in (tmp_path / "escaped.txt", tmp_path / "up", agent.path("up"), agent.path("ext/up"),
                        agent.path("tmp/ext/up"), agent.path("ext/E"), agent.path("tmp/ext/cfg/c.cfg")):
            assert not outside.exists(), outside
        assert not any(p.name == "escaped.txt" for p in tmp_path.rglob("*"))
        assert agent.proc.poll() is None
    finally:
        agent.stop()
