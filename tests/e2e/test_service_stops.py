"""The six service programs on the platform's service manager, side by side: the status reports
of a stop by the manager and of a stop by SIGTERM, line for line, the process gone after each,
the program's own stop line, and the end of a console run (-n) on SIGTERM and on SIGINT; and
each program's install and remove, line for line, with what its install records."""

import os
import re
import shutil
import signal
import subprocess

import pytest

from comm_home import wait_until
from testports import free_port

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")

# Every program reports the same four states; the check point counts the pending reports.
REPORTS = ["START_PENDING controls=0 checkpoint=1 waithint=3000 exit=0 specific=0",
           "RUNNING controls=1 checkpoint=0 waithint=0 exit=0 specific=0",
           "STOP_PENDING controls=1 checkpoint=2 waithint=0 exit=0 specific=0",
           "STOPPED controls=1 checkpoint=0 waithint=0 exit=0 specific=0"]
GATEWAY_CLOSED = "===============Finish Loging================\n\n"


def agent_home(home):
    (home.dir / "remote.cfg").write_text("ID:STOP-CID\nCN:stophost\nDE:VAR9\nSV:127.0.0.1\nSP:1\nAD:FALSE\n"
                                         "CU:CUST9\n")


def agent_type(home):
    # Without its type the agent's start-up waits out the registry read's retries.
    home.reg("set", r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent", "agent_type", "StandardServer")


def gateway_home(home):
    (home.dir / "gateway.ini").write_bytes(("serverurl=http://127.0.0.1:1/tunnel\r\nlistenport=%d\r\n"
                                            "socktimeout=200\r\n" % free_port()).encode())


def agent_updater_home(home):
    (home.dir / "remote.cfg").write_bytes(b"ID:C-1\r\nCN:host1\r\nDE:VAR1\r\nSV:127.0.0.1\r\nSP:1\r\nCU:CUST1\r\n")


def gateway_updater_home(home):
    (home.dir / "gateway.ini").write_bytes(("gatewayid=GW-1\r\nvarid=VAR1\r\ncustomerid=CUST1\r\nupdateport=%d\r\n"
                                            "listenport=%d\r\n" % (free_port(), free_port())).encode())


def desk_home(home):
    key = r"HKLM\SOFTWARE\Tidewell\Agent"
    home.reg("set", key, "AgentID", "id-stop", "expand")
    home.reg("set", key, "AgentSS", "5ecret-Of-The-Agent", "expand")
    home.reg("set", key, "AgentURL", "http://127.0.0.1:1", "expand")


def sister_updater_home(home):
    # As the service its home is the folder of the desktop agent's service.
    assert home.sc("create", "Tidewell Agent", str(home.dir / "tdwlagent"), "demand").returncode == 0


# program: service name, home set-up, the log and a line written once the worker runs, the line of
# the program's own stop, and what a console run's signal leaves in the log (None: nothing of
# its own; "closed": the gateway's log closed).
PROGRAMS = {
    "ksagent": ("Kestrune Agent", agent_home, "log/agent.dbg", "main(): Working Dir:",
                "ServiceStop(): We are being stopped via the SMC.\n",
                {signal.SIGTERM: "signal_handler(): Caught SIGTERM. Shutting down!!!\n",
                 signal.SIGINT: "signal_handler(): Caught SIGINT. Shutting down!!!\n"}),
    "ksgateway": ("Kestrune Gateway", gateway_home, "gateway.dbg", "Gateway 2.1.1045 is starting.", None,
                  {signal.SIGTERM: "closed", signal.SIGINT: "closed"}),
    "ksagupdater": ("Kestrune Agent Updater", agent_updater_home, "log/update.dbg", "main(): Working Dir:", None,
                    {signal.SIGTERM: None, signal.SIGINT: None}),
    "ksgwupdater": ("Kestrune Gateway Updater", gateway_updater_home, "log/gwupdate.dbg", "Gateway ID:", None,
                    {signal.SIGTERM: None, signal.SIGINT: None}),
    "tdwlagent": ("Tidewell Agent", desk_home, "log/agent.dbg", "main(): Version:",
                  "ServiceStop(): We are being stopped via the SMC.\n",
                  {signal.SIGTERM: "signal_handler(): Caught SIGINT. Shutting down!!!\n",
                   signal.SIGINT: "signal_handler(): Caught SIGINT. Shutting down!!!\n"}),
    "tdwlupdater": ("Tidewell Updater", sister_updater_home, "log/updaterMain.dbg", "main(): Version:", None,
                    {signal.SIGTERM: "signal_handler(): Caught SIGINT. Shutting down!!!\n",
                     signal.SIGINT: "signal_handler(): Caught SIGINT. Shutting down!!!\n"}),
}


class Home:
    """A home holding a copy of the program, in a private platform root."""

    def __init__(self, tmp_path, program):
        self.service, setup, self.log_name, self.started, self.stop_line, self.console = PROGRAMS[program]
        self.dir = tmp_path / "home"
        self.dir.mkdir()
        self.root = tmp_path / "root"
        self.exe = self.dir / program
        shutil.copy2(os.path.join(BIN_DIR, program), self.exe)
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(self.root), WINDIR="C:\\WINDOWS")
        self.env.pop("ZM_LOCALE", None)
        self.procs = []
        setup(self)

    def tool(self, name, *args):
        return subprocess.run([os.path.join(BIN_DIR, name), *args], env=self.env, capture_output=True, text=True,
                              timeout=60)

    def reg(self, *args):
        assert self.tool("zmreg", *args).returncode == 0

    def sc(self, *args):
        return self.tool("zmsc", *args)

    def log(self):
        path = self.dir / self.log_name
        return path.read_text(errors="replace") if path.exists() else ""

    def pids(self):
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink("/proc/%s/exe" % pid) == str(self.exe):
                    found.append(int(pid))
            except OSError:
                pass
        return found

    def wait(self, predicate, what):
        wait_until(predicate, 30, what=what)

    def reports(self):
        path = self.root / "scm" / "log" / (self.service + ".status")
        return path.read_text().splitlines() if path.exists() else []

    def start_service(self):
        p = subprocess.run([str(self.exe), "-install"], cwd=self.dir, env=self.env, capture_output=True, text=True,
                           timeout=60)
        assert (p.returncode, p.stdout) == (0, "%s installed.\n" % self.service)
        if self.exe.name == "ksagent":
            agent_type(self)
        assert self.sc("start", self.service).returncode == 0
        self.wait(lambda: self.started in self.log(), "the worker's first lines")

    def start_console(self):
        if self.exe.name == "ksagent":
            agent_type(self)
        p = subprocess.Popen([str(self.exe), "-n"], cwd=self.dir, env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.procs.append(p)
        self.wait(lambda: self.started in self.log(), "the console run's first lines")
        return p


@pytest.fixture
def make_home(tmp_path):
    homes = []

    def make(program):
        homes.append(Home(tmp_path, program))
        return homes[-1]

    yield make
    for h in homes:
        for p in h.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for pid in h.pids():
            os.kill(pid, signal.SIGKILL)


@pytest.mark.parametrize("program", sorted(PROGRAMS))
@pytest.mark.parametrize("how", ["control", "sigterm"])
def test_a_service_stop_reports_the_same_four_states_and_ends_the_process(make_home, program, how):
    home = make_home(program)
    home.start_service()
    if how == "control":
        assert home.sc("stop", home.service).returncode == 0
    else:
        pids = home.pids()
        assert len(pids) == 1
        os.kill(pids[0], signal.SIGTERM)
    home.wait(lambda: "STOPPED" in home.sc("query", home.service).stdout, "the stop")
    home.wait(lambda: not home.pids(), "the end of the process")
    assert home.reports() == REPORTS
    log = home.log()
    if home.stop_line:
        assert log.count(home.stop_line) == 1, log
    assert "Shutting down!!!" not in log
    if program == "ksgateway":
        assert log.endswith(GATEWAY_CLOSED)


@pytest.mark.parametrize("program", sorted(PROGRAMS))
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["sigterm", "sigint"])
def test_a_console_run_ends_with_code_0_on_a_stop_signal(make_home, program, sig):
    home = make_home(program)
    p = home.start_console()
    p.send_signal(sig)
    assert p.wait(timeout=30) == 0
    log = home.log()
    want = home.console[sig]
    if want == "closed":
        assert log.endswith(GATEWAY_CLOSED)
    elif want:
        assert log.count(want) == 1, log
    else:
        assert "Shutting down" not in log
    assert "ServiceStop()" not in log


SERVICES = r"HKLM\SYSTEM\CurrentControlSet\Services"
# program: what -install records beside the service (key, value, what it holds: "home" for the
# home folder); None: nothing.
RECORDS = {
    "ksagent": (SERVICES + r"\Kestrune Agent", "home_dir", "home"),
    "ksgateway": (r"HKLM\SOFTWARE\Brightfold\Gateway", "pwd", "home"),
    "ksagupdater": (SERVICES + r"\Kestrune Agent Updater", "home_dir", "home"),
    "ksgwupdater": (SERVICES + r"\Kestrune Gateway Updater", "home_dir", "home"),
    # The desktop agent may show itself on the desktop: own process and interactive.
    "tdwlagent": (SERVICES + r"\Tidewell Agent", "Type", "272"),
    "tdwlupdater": None,
}


@pytest.mark.parametrize("program", sorted(PROGRAMS))
def test_install_and_remove_print_their_lines_and_the_install_records_the_home(make_home, program):
    home = make_home(program)
    key = SERVICES + "\\" + home.service

    def run(option):
        p = subprocess.run([str(home.exe), option], cwd=home.dir, env=home.env, capture_output=True, text=True,
                           timeout=60)
        return p.returncode, p.stdout

    if program == "tdwlupdater":
        # Its own service key exists only once installed.
        assert home.tool("zmreg", "get", key, "home_dir").returncode != 0
    assert run("-install") == (0, "%s installed.\n" % home.service)
    assert home.tool("zmreg", "get", key, "DisplayName").stdout.strip() == home.service
    assert home.tool("zmreg", "get", key, "Start").stdout.strip() == "2"
    assert home.tool("zmreg", "get", key, "ImagePath").stdout.strip() == str(home.exe)
    record = RECORDS[program]
    if record:
        want = str(home.dir) if record[2] == "home" else record[2]
        assert home.tool("zmreg", "get", record[0], record[1]).stdout.strip() == want
    else:
        assert home.tool("zmreg", "get", key, "home_dir").returncode != 0
    assert run("-install") == (0, "Service '%s' is already installed.\n" % home.service)

    if program == "ksagent":
        agent_type(home)
    assert home.sc("start", home.service).returncode == 0
    home.wait(lambda: home.started in home.log(), "the worker's first lines")
    code, out = run("-remove")
    assert code == 0
    assert re.fullmatch(r"Stopping %s\.+\n%s stopped\.\n%s removed\.\n" % ((re.escape(home.service),) * 3), out), out
    home.wait(lambda: not home.pids(), "the end of the process")
    assert run("-remove") == (0, "Service '%s' does not exist.\n" % home.service)
