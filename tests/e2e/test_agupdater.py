"""ksagupdater on the command line: the option table, its version and OS id files, the
connection test against the update-protocol stand-in and against a closed port, and its main loop
fetching and installing the agent's package from the real gateway updater through the real
gateway."""

import io
import os
import re
import shutil
import signal
import subprocess
import time
import zipfile
import zlib

import pytest

import updateproto
import webfiles
from comm_home import wait_until
from gateway_road import GatewayRun, Servlet
from test_gateway_service import BIN_DIR
from testports import free_port
from test_gwupdater import Home as GatewayUpdaterHome

VERSION = "2.1.1046"
USAGE = ("Syntax: zmupdate [one of the options below]\n  -install\tInstalls as a service.\n"
         "  -remove\tRemoves the installed service.\n  -n\t\tRun in cmd prompt.\n"
         "  -v\t\tDisplay version.\n  -osid\t\tDisplay OSID\n"
         "  -connect\tTest NetServer connection using settings from remote.cfg.\n"
         "  -connect host/ip port [file]\n\t\tTest NetServer connection using the supplied information.\n"
         "\t\tIf file is given, then the output is written to the file.\n")
PASSED = (r"\n   1\. Establishing connection\.\.\.Passed\.\n   2\. Sending packet\.+Passed\.\n"
          r"   3\. Receiving packet\.+Passed\.\n   3\. Checking returned packet\.\.Passed\.\n\n"
          r"Final Result: Passed \(\d+ ms\)\.\n$")


class Home:
    """An agent home holding a copy of ksagupdater, in a private platform root."""

    def __init__(self, tmp_path):
        self.home = tmp_path / "agent"
        self.home.mkdir()
        self.exe = self.home / "ksagupdater"
        shutil.copy2(os.path.join(BIN_DIR, "ksagupdater"), self.exe)
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"))

    def remote_cfg(self, port, server="127.0.0.1", extra=""):
        (self.home / "remote.cfg").write_bytes(
            ("ID:C-1\r\nCN:host1\r\nDE:VAR1\r\nSV:%s\r\nSP:%d\r\nCU:CUST1\r\n%s" % (server, port, extra)).encode())

    def run(self, *args):
        return subprocess.run([str(self.exe), *args], cwd=self.home, env=self.env, capture_output=True, text=True,
                              timeout=120)

    def start(self, speed=10):
        """ksagupdater -n on a clock running `speed` times faster."""
        env = dict(self.env, ZM_CLOCK_SPEED=str(speed))
        self.out = open(self.home / "console.out", "w")
        self.proc = subprocess.Popen([str(self.exe), "-n"], cwd=self.home, env=env, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        return self

    def stop(self):
        proc = getattr(self, "proc", None)
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.proc = None
        out = (self.home / "console.out").read_text(errors="replace") if (self.home / "console.out").exists() else ""
        assert "runtime error" not in out and "Sanitizer" not in out, out

    def log(self, name="update.dbg"):
        path = self.home / "log" / name
        return path.read_text(errors="replace") if path.exists() else ""

    def tool(self, name, *args):
        return subprocess.run([os.path.join(BIN_DIR, name), *args], env=self.env, capture_output=True, text=True,
                              timeout=60)

    def wait_log(self, text, timeout=60):
        return wait_until(lambda: text in self.log(), timeout, what="%r in update.dbg:\n%s" % (text, self.log()))


@pytest.fixture
def home(tmp_path):
    return Home(tmp_path)


@pytest.mark.parametrize("args, stdout", [
    (["-v"], VERSION + "\n"),
    (["/v"], VERSION + "\n"),
    (["-V"], USAGE),
    (["-mac"], USAGE),
    (["-isconnect", "127.0.0.1", "1", "VAR", "CUST"], "Wrong parameter count.\n"),
    (["-osid"], "OSID: Win32_7\n"),
])
def test_option_table(home, args, stdout):
    (home.home / "osid").write_text("Win32_7\r\n")
    p = home.run(*args)
    assert p.returncode == 0
    assert p.stdout == stdout
    assert not (home.home / "log").exists()


def test_version_and_os_id_into_files(home):
    (home.home / "osid").write_text("Win32_2008\n")
    assert home.run("-v", "version.txt").stdout == ""
    assert (home.home / "version.txt").read_bytes() == VERSION.encode()
    assert home.run("-osid", "os.txt").stdout == ""
    assert (home.home / "os.txt").read_bytes() == b"Win32_2008"


def test_connection_test_against_the_update_server(home):
    with updateproto.UpdateServer() as server:
        # US and UP name the update server in place of SV and SP.
        home.remote_cfg(free_port(), server="10.255.255.1", extra="US:127.0.0.1\r\nUP:%d\r\n" % server.port)
        p = home.run("-connect")
        assert p.returncode == 0
        lines = p.stdout.splitlines()
        assert lines[:5] == ["Start", "Update Version: '2.1.1046'", "Connection Parameters:",
                             "   Server:     '127.0.0.1'", "   Port:       '%d'" % server.port]
        assert "   VarID:      'VAR1'" in lines and "   CustomerID: 'CUST1'" in lines
        assert re.search(PASSED, p.stdout), p.stdout
        sent = server.messages("L")
        assert [m.payload for m in sent] == [updateproto.TEST_CONNECT]

        # host, port and a third word: the third is the VAR ID, no file is written.
        p = home.run("-connect", "127.0.0.1", str(server.port), "out.txt")
        assert "   VarID:      'out.txt'" in p.stdout and re.search(PASSED, p.stdout), p.stdout
        assert not (home.home / "out.txt").exists()
        # The sixth word names the file.
        p = home.run("-isconnect", "127.0.0.1", str(server.port), "V9", "C9", "out.txt")
        assert p.stdout == "Start\n"
        text = (home.home / "out.txt").read_text()
        assert "   VarID:      'V9'" in text and re.search(PASSED, text), text

        # Another reply fails with its text.
        server.script("L", "E", b"Go away")
        p = home.run("-connect")
        assert p.stdout.endswith("3. Checking returned packet..FAILED.\nReason: Go away\n\nFinal Result: FAILED.\n"), \
            p.stdout


def test_connection_test_against_a_closed_port_and_without_a_server(home):
    p = home.run("-connect", "127.0.0.1", str(free_port()), "V", "C")
    assert re.search(r"1\. Establishing connection\.\.\.FAILED\.\nReason: .+\n\nFinal Result: FAILED\.\n$",
                     p.stdout), p.stdout
    p = home.run("-connect")  # no remote.cfg
    assert p.stdout == "Error: No server.\n"



def entries(log):
    """The texts of a log's entries, without the time prefix and thread id."""
    return [re.sub(r"^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d \[\d+\] ", "", line) for line in log.splitlines()]


def test_as_the_service_it_starts_up_in_its_home_and_babysits_the_agent(home):
    """-install records the home; started by the manager it writes its start-up lines in order,
    starts the stopped agent service, restarts it on request and dumps its list on `memdump`."""
    SERVICE, AGENT = "Kestrune Agent Updater", "Kestrune Agent"
    p = home.run("-install")
    assert (p.returncode, p.stdout) == (0, SERVICE + " installed.\n")
    got = home.tool("zmreg", "get", r"HKLM\SYSTEM\CurrentControlSet\Services\%s" % SERVICE, "home_dir")
    assert got.stdout.strip() == str(home.home)
    assert home.tool("zmsc", "create", AGENT, os.path.join(BIN_DIR, "zmtestsvc")).returncode == 0
    (home.home / "osid").write_text("Win32_7\n")
    (home.home / "ksagent").write_bytes(b"")
    home.remote_cfg(free_port())
    try:
        assert home.tool("zmsc", "start", SERVICE).returncode == 0
        home.wait_log("zmBabysit(): %s Service started successfully." % AGENT)
        want = ["main(): Working Dir: %s" % home.home, "main(): Update Version: 2.1.1046",
                "main(): OSID: 'Win32_7'.", "main(): Agent Executable: 'ksagent'.",
                "main(): Agent Type: 'StandardServer'.", "main(): Max Agent Size: 40000 kb.", "Config Record:",
                "   VAR ID:        'VAR1'", "   Client ID:     'C-1'", "   Customer ID:   'CUST1'",
                "   Computer Name: 'host1'", "   Gateway:       '127.0.0.1'", "   Port:          ",
                "main(): Initializing Windows sockets.", "main(): Checking if '127.0.0.1' is a valid ip address.",
                "main(): '127.0.0.1' is a valid ip address.", "main(): Generating pwd was successful.",
                "main(): Entering Main Loop.", "zmBabysit(): Detected Kestrune Agent is not running. State=Stopped",
                "zmBabysit(): Restarting Kestrune Agent..."]
        got = entries(home.log())
        at = 0
        for w in want:
            found = [i for i in range(at, len(got)) if got[i].startswith(w)]
            assert found, "%r not after line %d:\n%s" % (w, at, "\n".join(got))
            at = found[0] + 1
        for folder in ("log", "tmp", "api", "state", "production", "support"):
            assert (home.home / folder).is_dir(), folder
        assert (home.home / "state" / "startupdate.sta").exists()

        (home.home / "override").mkdir(exist_ok=True)
        (home.home / "override" / "restartagent").write_text("")
        (home.home / "override" / "memdump").write_text("")
        home.wait_log("zmRestartAgentIfRequested(): %s Service started successfully." % AGENT)
        home.wait_log("zmMainLoop(): Memory Dump of Active Component List:\n")
        wait_until(lambda: not (home.home / "override" / "restartagent").exists(), what="the request's removal")
    finally:
        home.tool("zmsc", "stop", SERVICE)
        home.tool("zmsc", "stop", AGENT)
    wait_until(lambda: "STOPPED" in home.tool("zmsc", "query", SERVICE).stdout.upper(), what="the stop")
    p = home.run("-remove")
    assert (p.returncode, p.stdout) == (0, SERVICE + " removed.\n")


def _package(files, frames=0):
    """A zip of files; with frames, padded (a stored entry) to exactly that many full frames."""
    def build(pad):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            for name, data in files.items():
                z.writestr(name, data)
            if frames:
                z.writestr("pad.bin", b"p" * pad)
        return out.getvalue()
    data = build(0)
    if frames:
        data = build(frames * 4095 - len(data))
        assert len(data) == frames * 4095
    return data


@pytest.mark.parametrize("kind", ["agent", "gateway"])
def test_main_loop_fetches_and_installs_a_package_through_the_gateway(tmp_path, netserver, kind):
    """The gateway updater holds <kind>-Win32_7 in its bundle folder; the agent updater's first
    check (checksum 0) is offered it, the bundle comes through the gateway on a run of its own, is
    unpacked (the agent's into the agent home, the gateway's into the gateway home beside it) and
    kept in production, and the next check is in sync. The gateway's package is listed only on a
    GatewayServer machine."""
    name = "%s-Win32_7" % kind
    # Three full frames: the message ends with an empty frame, which the gateway passes on.
    package = _package({"marker.txt": b"new %s\n" % kind.encode(), "tmp/ksagupdater.upd": b"next updater"},
                       frames=3)
    updater = GatewayUpdaterHome(tmp_path)  # its home is <tmp>/gateway, beside the agent home
    (updater.home / "bundle").mkdir()
    (updater.home / "bundle" / (name + ".zip")).write_bytes(package)
    (updater.home / "state").mkdir()
    (updater.home / "state" / "bundle.sta").write_text(name + "\n")
    updater.write_ini()
    servlet = Servlet(tmp_path / "servlet", netserver.port)
    gw = GatewayRun(tmp_path / "gw", servlet.url(), extra="updateport=%d\r\n" % updater.update_port)
    agent = Home(tmp_path)
    (agent.home / "osid").write_text("Win32_7\n")
    (agent.home / "ksagent").write_bytes(b"")
    if kind == "gateway":
        agent.tool("zmreg", "set", r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent", "agent_type",
                   "GatewayServer")
    unpacked = (agent.home if kind == "agent" else updater.home)
    try:
        updater.start()
        updater.wait_log("Start of Server Thread.", "gwserver.dbg")
        gw.start()
        agent.remote_cfg(gw.port)
        agent.start()
        agent.wait_log("doFileChecks(): Finished.\n", timeout=90)
        log = agent.log()
        assert "zmUpdateCheck(): Component Download List Changed:" in log
        assert "   '%s', dlcs=%d\n" % (name, zlib.crc32(package)) in log
        assert "doUpdateGetWrapper():    %s downloaded successfuly.\n" % name in log
        assert "doUpdateGetWrapper():    %s success\n" % name in log
        assert "doFileChecks(): Unzipping %s ball.\n" % kind in log
        assert (unpacked / "marker.txt").read_bytes() == b"new %s\n" % kind.encode()
        assert (unpacked / "tmp" / "ksagupdater.upd").read_bytes() == b"next updater"
        assert (agent.home / "production" / (name + ".zip")).read_bytes() == package
        assert not (agent.home / "tmp" / "install" / (name + ".zip")).exists()
        assert (agent.home / "api" / "update-version.mi").read_text() == "col=ZM_Updater\nval=2.1.1046\n"

        # Asked at once, the next check carries the installed package's checksum: in sync.
        (agent.home / "override").mkdir(exist_ok=True)
        (agent.home / "override" / "sendupdatechk").write_text("")
        agent.wait_log("zmUpdateCheck(): CREATING IN SYNC META!!!")
        assert "   '%s', cs=%d" % (name, zlib.crc32(package)) in agent.log()
        assert "Login successful [C-1]." in updater.slot_logs()
        assert "%s sent successfully." % name in updater.slot_logs()
    finally:
        agent.stop()
        gw.stop()
        updater.stop()
        servlet.stop()


def test_a_bundle_longer_than_the_cap_is_cut_off(home):
    """With MaxBundleBytes set, the agent updater stops reading a longer bundle at the cap: it
    closes the connection (the server's sending breaks off), deletes the partial file and logs
    it; nothing is installed."""
    name = "agent-Win32_7"
    bundle = updateproto.LongBundle(64 << 20)
    with updateproto.UpdateServer(bundles={name: bundle}) as server:
        (home.home / "osid").write_text("Win32_7\n")
        (home.home / "ksagent").write_bytes(b"")
        home.tool("zmreg", "set", r"HKLM\SOFTWARE\Brightfold\Zemra", "MaxBundleBytes", "1048576", "dword")
        home.remote_cfg(server.port)
        try:
            home.start()
            home.wait_log("doUpdateGetWrapper():    %s FAILED." % name, timeout=90)
            line = [l for l in home.log().splitlines() if "doUpdateGetWrapper():    %s FAILED." % name in l][0]
            assert "Bundle is longer than the 1048576 bytes of MaxBundleBytes." in line, line
            assert "Connection closed, partial file deleted. Bundle aborted." in line, line
            wait_until(lambda: bundle.cut, what="the server's sending broken off")
            assert bundle.sent < 32 << 20, bundle.sent
            assert not (home.home / "tmp" / "download" / (name + ".zip")).exists()
            assert not (home.home / "tmp" / "install" / (name + ".zip")).exists()
        finally:
            home.stop()


def test_the_road_of_an_update_with_both_services(tmp_path, netserver):
    """ksagupdater and ksagent installed in one agent home as their services; the updater starts
    the agent, which reaches the NetServer peer through the gateway. The web server publishes the
    agent's package (a marker and the next updater). The first check, with checksum 0, is in sync
    and puts the name in the gateway updater's bundle list; `updatechk` makes its web check fetch
    the package; `sendupdatechk` brings the list; the package comes through the gateway, the agent
    is stopped, the package unpacked and the agent started again, which then swaps in the next
    updater. The updater's version and its in-sync state reach the peer as meta data."""
    name = "agent-Win32_7"
    next_updater = b"#!/bin/sh\nexec %s \"$@\"\n" % os.path.join(BIN_DIR, "ksagupdater").encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("marker.txt", b"new agent\n")
        info = zipfile.ZipInfo("tmp/ksagupdater.upd")
        info.create_system, info.external_attr = 3, 0o100755 << 16
        z.writestr(info, next_updater)
    package = out.getvalue()
    (tmp_path / "web" / "update16").mkdir(parents=True)
    (tmp_path / "web" / "update16" / (name + ".zip")).write_bytes(package)
    (tmp_path / "web" / "update16" / (name + ".sum")).write_text("%d\n" % zlib.crc32(package))
    web = webfiles.WebFiles(str(tmp_path / "web")).start()
    updater = GatewayUpdaterHome(tmp_path)
    updater.tool("zmreg", "set", r"HKLM\SOFTWARE\Brightfold\Zemra", "UpdateWebHost", web.url(""))
    updater.write_ini()
    servlet = Servlet(tmp_path / "servlet", netserver.port)
    gw = GatewayRun(tmp_path / "gw", servlet.url(), extra="updateport=%d\r\n" % updater.update_port)
    agent = Home(tmp_path)
    agent.env["ZM_CLOCK_SPEED"] = "10"
    shutil.copy2(os.path.join(BIN_DIR, "ksagent"), agent.home / "ksagent")
    (agent.home / "osid").write_text("Win32_7\n")
    for d in ("data", "tmp/saveCfg", "override", "api", "log", "state"):
        (agent.home / d).mkdir(parents=True, exist_ok=True)
    # The road is not about the memory limit: an instrumented agent's working set must not
    # read as a leak and have the babysitter restart it all along.
    (agent.home / "override" / "maxagentsize.txt").write_text("4000000\n")
    try:
        updater.start()
        updater.wait_log("Start of Server Thread.", "gwserver.dbg")
        gw.start()
        agent.remote_cfg(gw.port, extra="AD:0\r\n")
        assert subprocess.run([str(agent.home / "ksagent"), "-install"], cwd=agent.home, env=agent.env,
                              capture_output=True, timeout=60).returncode == 0
        agent.tool("zmreg", "set", r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent", "agent_type",
                   "StandardServer")
        assert agent.run("-install").returncode == 0
        assert agent.tool("zmsc", "start", "Kestrune Agent Updater").returncode == 0
        agent.wait_log("zmBabysit(): Kestrune Agent Service started successfully.")
        netserver.wait_for(netserver.logins, timeout=60, what="the agent's login through the gateway")

        agent.wait_log("zmUpdateCheck(): CREATING IN SYNC META!!!", timeout=120)
        wait_until(lambda: name in (updater.home / "state" / "bundle.sta").read_text(), what="the bundle list")
        (updater.home / "override").mkdir(exist_ok=True)
        (updater.home / "override" / "updatechk").write_text("")
        wait_until(lambda: (updater.home / "bundle" / (name + ".zip")).exists() and
                   (updater.home / "bundle" / (name + ".zip")).read_bytes() == package, timeout=60,
                   what="the web check's download:\n" + updater.log("download.dbg"))
        (agent.home / "override" / "sendupdatechk").write_text("")
        agent.wait_log("doFileChecks(): Finished.\n", timeout=120)
        log = agent.log()
        assert "doFileChecks(): Have update for agent. Stopping Agent Service.\n" in log
        assert "doFileChecks(): Starting Agent Service.\n" in log
        assert (agent.home / "marker.txt").read_bytes() == b"new agent\n"
        assert (agent.home / "production" / (name + ".zip")).read_bytes() == package
        # The agent, started again, swaps in the next updater.
        wait_until(lambda: (agent.home / "ksagupdater").read_bytes() == next_updater, timeout=120,
                   what="the next updater swapped in")
        netserver.wait_for(lambda: [m for m in netserver.messages("m") if b"ZM_Updater\0" + b"2.1.1046" in m.raw],
                           timeout=120, what="the updater's version as meta data")
        netserver.wait_for(lambda: [m for m in netserver.messages("m") if b"Updated\0" + b"1" in m.raw],
                           timeout=120, what="the in-sync state as meta data")
    finally:
        # The updater first and wholly: while it still runs it starts a stopped agent again, and
        # an agent caught in swapping the updater starts that again; so until both are down.
        services = ("Kestrune Agent Updater", "Kestrune Agent")

        def stopped(svc):
            return "STOPPED" in agent.tool("zmsc", "query", svc).stdout.upper()

        def stop(svc):
            # One that the other has just started again refuses the stop while it is still
            # starting: it is asked again until it is down.
            deadline = time.monotonic() + 60
            while not stopped(svc):
                assert time.monotonic() < deadline, "%s did not stop" % svc
                agent.tool("zmsc", "stop", svc)
                asked = time.monotonic()
                while not stopped(svc) and time.monotonic() - asked < 5:
                    time.sleep(0.1)

        for _ in range(5):
            for svc in services:
                stop(svc)
            if all(stopped(svc) for svc in services):
                break
        gw.stop()
        updater.stop()
        servlet.stop()
        web.stop()


def test_connection_test_through_the_gateway(tmp_path, netserver):
    updater = GatewayUpdaterHome(tmp_path)
    updater.write_ini()
    servlet = Servlet(tmp_path / "servlet", netserver.port)
    gw = GatewayRun(tmp_path / "gw", servlet.url(), extra="updateport=%d\r\n" % updater.update_port)
    agent = Home(tmp_path)
    try:
        updater.start()
        updater.wait_log("Start of Server Thread.", "gwserver.dbg")
        gw.start()
        agent.remote_cfg(gw.port)
        p = agent.run("-connect")
        assert "   Port:       '%d'" % gw.port in p.stdout
        assert re.search(PASSED, p.stdout), p.stdout
    finally:
        gw.stop()
        updater.stop()
        servlet.stop()
