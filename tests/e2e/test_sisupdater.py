"""tdwlupdater end to end: its command line, and its main loop on the platform service manager
babysitting a test "Tidewell Agent", replacing and restarting it on request, and removing the
older robot edition's services."""

import fcntl
import os
import re
import shutil
import signal
import stat
import subprocess
import time
import zlib

import pytest

import webfiles

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
UPDATER = os.path.join(BIN_DIR, "tdwlupdater")
TESTSVC = os.path.join(BIN_DIR, "zmtestsvc")
ZMREG = os.path.join(BIN_DIR, "zmreg")
ZMSC = os.path.join(BIN_DIR, "zmsc")
PREFIX = re.compile(r"^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d ")
AGENT = "Tidewell Agent"
CODE = "{6B1F3A52-90C4-4D7E-B2A8-5E0C71D94F13}"
UNINSTALL = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"


def running_from(exe):
    """The pids whose executable is exe."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % pid) == str(exe):
                pids.append(pid)
        except OSError:
            pass
    return pids


class Home:
    def __init__(self, tmp_path, folder=None):
        self.dir = folder or tmp_path / "sister"
        self.dir.mkdir(parents=True)
        self.root = tmp_path / "root"
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(self.root), ZM_CLOCK_SPEED="20")
        self.env.pop("ZM_LOCALE", None)
        self.procs = []
        self.services = []

    def run(self, *args, env=None):
        p = subprocess.run([UPDATER, *args], cwd=self.dir, env=dict(self.env, **(env or {})), capture_output=True,
                           text=True, timeout=60)
        assert p.returncode == 0, p
        return p.stdout

    def sc(self, *args):
        return subprocess.run([ZMSC, *args], env=self.env, capture_output=True, text=True)

    def state(self, name):
        p = self.sc("query", name)
        return p.stdout if p.returncode == 0 else None

    def service(self, name, exe, *options):
        """A test service whose program is a copy of the test service under exe."""
        exe.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(TESTSVC, exe)
        line = subprocess.list2cmdline([str(exe), *options])
        assert self.sc("create", name, line, "demand").returncode == 0
        self.services.append(name)

    def override(self, name, text=""):
        (self.dir / "override").mkdir(exist_ok=True)
        (self.dir / "override" / name).write_text(text)

    def log(self):
        path = self.dir / "log" / "updaterMain.dbg"
        if not path.exists():
            return []
        return [PREFIX.sub("", line, count=1) for line in path.read_text("latin-1").splitlines()]

    def wait(self, pred, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if pred():
                return
            time.sleep(0.05)
        raise AssertionError("%s never came: %s" % (what, self.log()))

    def wait_log(self, text, count=1, timeout=30):
        self.wait(lambda: sum(text in line for line in self.log()) >= count, repr(text), timeout)

    def start(self):
        p = subprocess.Popen([UPDATER, "-n"], cwd=self.dir, env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for name in self.services:
            self.sc("stop", name)
            self.sc("delete", name)


@pytest.fixture
def home(tmp_path):
    h = Home(tmp_path)
    yield h
    h.close()


def test_options(home):
    assert home.run("-v") == "2.0.0021\n"
    assert home.run("-bogus") == ("Syntax: %s [one of the options below]\n"
                                  "  -install       Installs as a Windows Service.\n"
                                  "  -remove        Removes the installed Windows Service.\n"
                                  "  -n             Run in cmd prompt.\n" % UPDATER)
    out = home.run("-v", env={"ZM_LOCALE": "de_DE.UTF-8"})
    kept = (home.dir / "log" / "tdwlupdateError.dbg").read_text()
    assert kept == "Could not get locale. Exiting.\n" or \
        re.fullmatch(r"Could not set program locale to English\.\nCurrent Locale: '[^']*'\.\n", kept), kept
    assert out == kept + "\n"
    assert home.run("-install") == "Tidewell Updater installed.\n"
    home.services.append("Tidewell Updater")
    assert "STOPPED" in home.state("Tidewell Updater").upper()
    home.run("-remove")
    assert home.state("Tidewell Updater") is None
    # -cleanup hands the old edition's uninstall to the command interpreter only.
    assert home.run("-cleanup") == ""
    assert (home.root / "msiexec.log").read_text() == "msiexec /qn /x %s\n" % CODE


def test_babysits_replaces_and_restarts_the_agent(home):
    journal = home.dir / "journal.txt"
    home.service(AGENT, home.dir / "tdwlagent", "--journal", str(journal))
    (home.dir / "tdwlagent").chmod(0o750)
    home.start()
    home.wait_log("main(): Entering main loop.")
    # Stopped: started by the watch step.
    home.wait_log("zmBabysit(): Detected Tidewell Agent is not running. State=Stopped")
    home.wait(lambda: "RUNNING" in (home.state(AGENT) or "").upper(), "the agent running")

    # updateagent: stopped, the new executable copied over (mode kept), started; the request goes.
    new = home.dir / "products" / "A1" / "tdwlagent"
    new.parent.mkdir(parents=True)
    new.write_bytes(open(TESTSVC, "rb").read() + b"\0new build\0")
    new.chmod(0o755)
    home.override("updateagent")
    home.wait_log("zmUpdateCheck(): Service started (try")
    assert (home.dir / "tdwlagent").read_bytes() == new.read_bytes()
    assert stat.S_IMODE((home.dir / "tdwlagent").stat().st_mode) == 0o750
    assert not (home.dir / "override" / "updateagent").exists()
    assert any(line.startswith("zmUpdateCheck(): Service stopped (try ") for line in home.log())
    assert "RUNNING" in home.state(AGENT).upper()
    assert home.log().count("zmUpdateCheck(): Updating agent now...") == 1

    # forceagentrestart
    runs = journal.read_text().count("running")
    home.override("forceagentrestart")
    home.wait_log("zmForceAgentRestart(): Done. Restart Successful.")
    home.wait(lambda: journal.read_text().count("running") > runs, "the agent running again")
    assert not (home.dir / "override" / "forceagentrestart").exists()

    # A log level override is reported once.
    home.override("loglevel", "-4")
    home.override("loglevel", "2")
    home.wait_log("zmInstallCheck(): Global Log Level is now 2.")


def test_agent_past_its_memory_limit_is_restarted(home):
    home.override("maxagentsize", "12000")
    home.service(AGENT, home.dir / "tdwlagent", "--hold-kb", "30000")
    home.start()
    home.wait_log("main(): Max Agent Size: 12000 kb.")
    home.wait_log("zmBabysit(): Detected Tidewell Agent has a potential memory leak.", count=2, timeout=60)
    home.wait_log("zmBabysit(): Tidewell Agent Service stopped successfully.", count=2)
    # The sister updater never switches its watch off.
    assert not (home.dir / "override" / "noagentstart").exists()


def test_migration_removes_the_old_edition_and_spares_itself(home):
    old = home.dir / "old"
    home.service("Tidewell Robot", old / "tdwlrobot", "--refuse-stop")
    home.service("Tidewell Robot Updater", old / "tdwlupdater", "--refuse-stop")
    for name in ("Tidewell Robot", "Tidewell Robot Updater"):
        assert home.sc("start", name).returncode == 0
    home.wait(lambda: "RUNNING" in home.state("Tidewell Robot Updater").upper(), "the old updater running")
    assert running_from(old / "tdwlrobot") and running_from(old / "tdwlupdater")
    for key in ("App Management\\ARPCache\\InstallShield_" + CODE, "Uninstall\\InstallShield_" + CODE,
                "Uninstall\\" + CODE):
        assert subprocess.run([ZMREG, "set", UNINSTALL + key, "DisplayName", "old"], env=home.env).returncode == 0
    updater = home.start()
    home.wait_log("main(): Entering main loop.", timeout=60)
    lines = home.log()
    assert "zmMigration(): MIGRATION CLEANUP REQUIRED (robot=1, updater=1)!!! Waiting 10 seconds before beginning..." \
        in lines
    assert "zmMigrationCleanupService(): FAILED to stop Service. Emsg: '" in "\n".join(lines)
    assert lines.count("zmMigrationCleanupService(): successful.") == 2
    assert home.state("Tidewell Robot") is None and home.state("Tidewell Robot Updater") is None
    assert updater.poll() is None
    for image in ("tdwlrobot", "tdwlupdater"):
        assert running_from(old / image) == [], image
    for key in ("App Management\\ARPCache\\InstallShield_" + CODE, "Uninstall\\InstallShield_" + CODE,
                "Uninstall\\" + CODE):
        p = subprocess.run([ZMREG, "get", UNINSTALL + key, "DisplayName"], env=home.env, capture_output=True)
        assert p.returncode != 0, key
    assert (home.root / "msiexec.log").read_text() == "msiexec /qn /x %s\n" % CODE
    home.services.clear()

    # A second start finds nothing to clean up.
    updater.send_signal(signal.SIGINT)
    updater.wait(timeout=10)
    home.start()
    home.wait_log("zmMigration(): Migration cleanup is not required.")


def test_locks_of_a_long_home_stay_apart(tmp_path):
    """In a home of 248 characters the lock files' paths pass 255 characters: each lock is still its
    own file, so the download check, holding the list's lock, takes the install folder's lock."""
    deep = tmp_path / "h"
    while len(str(deep)) < 248 - 10:
        deep = deep / ("d" * min(60, 248 - 10 - len(str(deep)) - 1))
    home = Home(tmp_path, deep / "sister-01")
    assert len(str(home.dir)) == 248, len(str(home.dir))
    package = b"PK\x05\x06" + b"\0" * 18
    (home.dir / "tmp" / "download").mkdir(parents=True)
    (home.dir / "tmp" / "download" / "c1.zip").write_bytes(package)
    (home.dir / "tmp" / "download" / "list.txt").write_text(
        "c1.zip\t%d\thttps://web.invalid/c1\n" % zlib.crc32(package))
    home.override("downloadrun")
    try:
        home.start()
        home.wait_log("zmDownloadCheck():    Copy successful.")
        assert (home.dir / "tmp" / "install" / "c1.zip").read_bytes() == package
        home.wait(lambda: not (home.dir / "tmp" / "download" / "list.txt").exists(), "the list consumed")
        assert sorted(p.name for p in (home.dir / "tmp").iterdir() if p.name.endswith(".lock")) == \
            ["zipdownload.lock", "zipinstall.lock"]
    finally:
        home.close()


def test_a_trickling_download_holds_neither_the_watch_nor_the_list(home, tmp_path):
    """A host that sends a package in pieces half a second apart holds the download check for some 10 s:
    meanwhile the watch step still starts the agent that was stopped, and the desktop agent takes the
    list's lock and writes its next list, which waits for the next check."""
    package = b"PK\x05\x06" + b"\0" * 18 + b"x" * 2000
    (tmp_path / "web" / "pkg").mkdir(parents=True)
    (tmp_path / "web" / "pkg" / "c1.zip").write_bytes(package)
    (tmp_path / "web" / "pkg" / "c1.zip.fault").write_text("trickle:500")
    home.service(AGENT, home.dir / "tdwlagent")
    download = home.dir / "tmp" / "download"
    download.mkdir(parents=True)
    home.override("downloadrun")

    def running():
        return "RUNNING" in (home.state(AGENT) or "").upper()

    with webfiles.WebFiles(str(tmp_path / "web")) as web:
        line = "c1.zip\t%d\t%s\n" % (zlib.crc32(package), web.url("/pkg"))
        (download / "list.txt").write_text(line)
        home.start()
        home.wait_log("zmDownloadCheck():    Downloading file...")
        home.wait(running, "the agent running")
        assert home.sc("stop", AGENT).returncode == 0
        home.wait_log("zmBabysit(): Detected Tidewell Agent is not running. State=Stopped", count=2, timeout=5)
        home.wait(running, "the agent running again", timeout=5)
        with open(home.dir / "tmp" / "zipdownload.lock", "a+b") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
            (download / "list.txt").write_text(line)
            fcntl.lockf(lock, fcntl.LOCK_UN, 1, 0)
        assert not any("Download finished" in line for line in home.log())
        home.wait_log("zmDownloadCheck():    Copy successful.", timeout=30)
    assert (home.dir / "tmp" / "install" / "c1.zip").read_bytes() == package
    assert (download / "list.txt").read_text() == line
