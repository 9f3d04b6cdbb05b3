"""Extensions end to end: ksagent -n (sped-up clock) against the NetServer peer, with packages
put into tmp/install as the agent updater would and extension programs that are small shell
scripts. Packages are installed between runs, cfgs run on their schedules or at once on their
override, the programs' input files reach the server from the extension's queue, and
exts.sta, the update-check request and the Installed Extensions meta point appear."""

import os
import re
import subprocess
import time
import zipfile

import comm_home

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"
OS_ID = "LNXTEST"
SPEED = 20  # a minute of the agent's clock is 3 s
SEP = "ZM_EXT_SEPARATOR\n"


def wait_until(pred, timeout=30.0, what="condition"):
    """comm_home's wait, with the longer default that sped-up minutes need."""
    return comm_home.wait_until(pred, timeout, what)


def package(path, version, script, manifest="cmd=run.sh\n", extra=()):
    """An extension package: manifest.ini, the executable script run.sh and extra entries."""
    tmp = str(path) + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        z.writestr("manifest.ini", "version=%s\n%s" % (version, manifest))
        info = zipfile.ZipInfo("run.sh")
        info.create_system = 3
        info.external_attr = 0o100755 << 16
        z.writestr(info, "#!/bin/sh\n" + script)
        for name, data in extra:
            z.writestr(name, data)
    os.replace(tmp, path)
    with open(path, "rb") as f:
        return f.read()


class ExtAgent:
    """An agent home with its private platform root, run as ksagent -n."""

    def __init__(self, tmp_path, server, client="EXT-CID"):
        self.root = tmp_path / "platform"
        self.home = tmp_path / "agent"
        self.home.mkdir()
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(self.root), ZM_CLOCK_SPEED=str(SPEED))
        subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", SERVICE_KEY, "agent_type", "StandardClient"],
                       env=self.env, check=True, capture_output=True)
        (self.home / "remote.cfg").write_text(
            "ID:%s\nCN:exthost\nDE:EXTVAR\nSV:127.0.0.1\nSP:%d\nAD:FALSE\nCU:EXTCUST\n" % (client, server.port))
        (self.home / "osid.txt").write_text(OS_ID + "\n")
        # Advanced logging: the extension and worker logs are open.
        (self.home / "override").mkdir()
        (self.home / "override" / "advlog").write_text("")
        (self.home / "tmp" / "install").mkdir(parents=True)
        self.proc = None

    def path(self, rel):
        return self.home / rel

    def read(self, rel):
        p = self.path(rel)
        return p.read_text(errors="replace") if p.exists() else None

    def log(self, name="ext.dbg"):
        return self.read("log/" + name) or ""

    def drop(self, version, script, name="EXT", **kwargs):
        """Puts a package where the agent updater leaves it."""
        return package(self.path("tmp/install/%s-%s.zip" % (name, OS_ID)), version, script, **kwargs)

    def start(self):
        self.proc = comm_home.start_agent(self.home, self.env)

    def stop(self):
        comm_home.stop_agent(self.proc)
        self.proc = None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return ") Z" not in f.read()
    except FileNotFoundError:
        return False


def pid_in(agent, rel):
    text = wait_until(lambda: (agent.read(rel) or "").strip(), what=rel)
    return int(text)


def ext_points(server, cmd):
    return [m for m in server.messages(cmd) if m.text.startswith("EXT-CID\nEXTVAR\n")]


IN_FILE = ("printf 'B\\nM\\t20240101000000\\tExtCol\\tvalue %s\\nA\\tu1\\t20240101000000\\t0\\tExtCol\\tSub\\t"
           "Bad thing\\tDiag text\\nE\\nM\\tafter\\tthe\\tend\\n' > in/r.in\n")


def test_package_installed_between_runs_and_run_each_minute(tmp_path, netserver_factory):
    cfg_lines = "schedule=* * * * *\ntimeout=600\nalarm_column=ExtCol\nlevel=3\n"
    server = netserver_factory(config="CC:180\n" + SEP + "EXT\tmain\n" + cfg_lines)
    agent = ExtAgent(tmp_path, server)
    first = agent.drop("1.0", "echo \"$@\" > args.txt\npwd >> args.txt\ncat main.cfg > cfg-seen.txt\n"
                              "touch running\nsleep 2\ngrep '^version=' manifest.ini > version-seen.txt\n"
                              + IN_FILE % "one" + "rm running\n")
    agent.start()
    try:
        # A package that arrives while the program runs waits until it has ended.
        wait_until(lambda: agent.path("ext/EXT/running").exists(), what="the first run")
        assert agent.read("production/EXT-%s.zip" % OS_ID) is not None
        second = agent.drop("2.0", "date +%s.%N >> runs.txt\n" + IN_FILE % "two")
        assert wait_until(lambda: agent.read("ext/EXT/version-seen.txt"), what="the run's end") == "version=1.0\n"
        wait_until(lambda: agent.read("state/exts.sta") == "EXT\t2.0\n", what="exts.sta of 2.0")
        with open(agent.path("production/EXT-%s.zip" % OS_ID), "rb") as f:
            assert f.read() == second != first
        assert os.listdir(agent.path("tmp/install")) == []
        assert agent.path("override/sendupdatechk.txt").exists()

        home = os.path.realpath(agent.home)
        assert agent.read("ext/EXT/args.txt") == "-cfg main.cfg\n%s/ext/EXT\n" % home
        assert agent.read("ext/EXT/cfg-seen.txt") == cfg_lines
        assert agent.read("ext/EXT/Default.cfg") == cfg_lines

        # The input file's points come from the extension's queue; lines after E are not read.
        meta = server.wait_for(lambda: ext_points(server, "n"), timeout=30, what="the meta point")
        assert meta[0].text == "EXT-CID\nEXTVAR\nExtCol\nvalue one\n"
        alarm = server.wait_for(lambda: ext_points(server, "a"), timeout=30, what="the alarm")[0]
        assert re.fullmatch(r"EXT-CID\nEXTVAR\nEXTu1\n\d{14}\n\d{14}\nExtCol\nSub\n7Bad thing\n\n", alarm.text)
        diag = server.wait_for(lambda: [m for m in ext_points(server, "i") if not m.fake_diag], timeout=30,
                               what="the diagnosis")[0]
        assert diag.text.endswith("\nExtCol\nSub\naDiag text\n\n")
        assert diag.seq > alarm.seq
        installed = server.wait_for(
            lambda: [m for m in server.messages("m") if "\nInstalled Extensions\nEXT 2.0\n" in m.text],
            timeout=30, what="the meta point of 2.0")
        assert installed[0].text == "EXT-CID\nEXTVAR\nInstalled Extensions\nEXT 2.0\n"

        # Once a minute of the agent's clock, not once a pass (the first run of 2.0 may come
        # early: its minute fell due while 1.0 still ran, and a busy client keeps what falls due).
        runs = wait_until(lambda: len((agent.read("ext/EXT/runs.txt") or "").split()) >= 3 and
                          [float(t) for t in agent.read("ext/EXT/runs.txt").split()], timeout=40,
                          what="three runs")
        assert runs[2] - runs[1] > 0.8 * 60 / SPEED
        wait_until(lambda: [m for m in ext_points(server, "n") if "value two" in m.text], what="v2's points")
        assert agent.proc.poll() is None
    finally:
        agent.stop()


def test_override_runs_at_once_and_without_multicfg_one_cfg_per_job(tmp_path, netserver_factory):
    never = "schedule=0 0 1 1 *\n"
    server = netserver_factory(config=SEP + "EXT\tfirst\n" + never + SEP + "EXT\tsecond\nx=2\n" + never)
    agent = ExtAgent(tmp_path, server)
    agent.drop("1.0", "echo \"$2\" >> runs.txt\n", manifest="cmd=run.sh\nmulticfg=0\n")
    agent.start()
    try:
        wait_until(lambda: agent.read("state/exts.sta") == "EXT\t1.0\n", what="exts.sta")
        time.sleep(1)
        assert agent.read("ext/EXT/runs.txt") is None
        agent.path("override/ext-EXT-second").write_text("")
        wait_until(lambda: agent.read("ext/EXT/runs.txt") == "second.cfg\n", what="the run of second")
        assert not agent.path("override/ext-EXT-second").exists()
        assert agent.read("ext/EXT/Default.cfg") == "x=2\n" + never
    finally:
        agent.stop()

    # Two cfgs due in one pass: only the first runs while the extension takes one cfg.
    server.set_config(SEP + "EXT\tfirst\nschedule=* * * * *\n" + SEP + "EXT\tsecond\nschedule=* * * * *\n")
    os.remove(agent.path("ext/EXT/runs.txt"))
    agent.start()
    try:
        wait_until(lambda: (agent.read("ext/EXT/runs.txt") or "").count("\n") >= 2, timeout=40, what="two runs")
        assert set(agent.read("ext/EXT/runs.txt").split()) == {"first.cfg"}
        assert "Ignoring cfg 'second' due to either ext not supporting multi cfgs" in agent.log("extThread0.dbg")
    finally:
        agent.stop()


HANG = ("if [ -f hang ]; then sleep 300 & echo $! > child.pid; echo $$ > self.pid; exec sleep 300; fi\n"
        "echo ok >> ok.txt\n")


def run_errors(server):
    return [m for m in ext_points(server, "a") if "\nRUN_ERROR (main)\n" in m.text]


def test_timeout_ends_program_and_child_and_alarms_once_until_success(tmp_path, netserver_factory):
    server = netserver_factory(
        config=SEP + "EXT\tmain\nschedule=* * * * *\ntimeout=20\nalarm_column=ExtCol\n")
    agent = ExtAgent(tmp_path, server)
    agent.drop("1.0", HANG, extra=[("hang", "")])
    state = "state/ext-EXT-EXT-CID-main.sta"
    agent.start()
    try:
        child, program = pid_in(agent, "ext/EXT/child.pid"), pid_in(agent, "ext/EXT/self.pid")
        wait_until(lambda: not alive(child) and not alive(program), timeout=20, what="both ended")
        alarm = server.wait_for(lambda: run_errors(server), timeout=30, what="the run-error alarm")[0]
        alarm_id = alarm.lines[2]
        assert re.fullmatch(r"\d{14}", alarm_id)
        assert alarm.lines[5:] == ["ExtCol", "RUN_ERROR (main)", "7Monitor error.", "", ""]
        diag = server.wait_for(lambda: [m for m in ext_points(server, "i")
                                        if m.lines[2] == alarm_id and not m.fake_diag],
                               timeout=30, what="its diagnosis")[0]
        assert "\naExtension run timed out. cmd = '" in diag.text
        assert "run.sh -cfg main.cfg'; cfg: 'main'; timeout = 20 seconds\n" in diag.text
        assert wait_until(lambda: agent.read(state), what="the run state") == alarm_id + "|TIMEOUT"

        # The next time-out sends nothing new.
        os.remove(agent.path("ext/EXT/child.pid"))
        pid_in(agent, "ext/EXT/child.pid")
        wait_until(lambda: "Not sending alarm since this is the same as last run." in agent.log("extThread0.dbg"),
                   what="the second time-out")
    finally:
        agent.stop()

    # Nor after a restart: the run-state file holds the open alarm.
    agent.start()
    try:
        wait_until(lambda: "Not sending alarm since this is the same as last run." in agent.log("extThread0.dbg"),
                   timeout=40, what="the time-out after the restart")
        assert len(run_errors(server)) == 1

        # Success clears it and deletes the file.
        os.remove(agent.path("ext/EXT/hang"))
        clear = server.wait_for(lambda: [m for m in ext_points(server, "c") if m.lines[2] == alarm_id],
                                timeout=40, what="the clear")[0]
        assert clear.lines[5:] == ["ExtCol", "RUN_ERROR (main)", "", ""]
        wait_until(lambda: not agent.path(state).exists(), what="the run state gone")
        assert len(run_errors(server)) == 1
    finally:
        agent.stop()
