"""ksgwupdater on the command line, as a console run and beside the real ksgateway under the
platform's service manager: the option table, install and remove, the start-up lines in their
order, gateway.ini missing or without an id, the update server spoken to by the agent updater's
side of the update-protocol stand-in, the babysitting of "Kestrune Gateway" and the connection
test through the real gateway to the tunnel servlet."""

import os
import re
import shutil
import signal
import socket
import subprocess
import time
import zipfile
import zlib

import pytest

import ftppeer
import netserver
import updateproto
import webfiles
from comm_home import wait_until
from gateway_road import GatewayRun, Servlet
from test_gateway_service import BIN_DIR
from testports import free_port

SERVICE = "Kestrune Gateway Updater"
GW_SERVICE = "Kestrune Gateway"
VERSION = "2.1.1040"
USAGE = ("Syntax: zmupdate [one of the options below]\n  -install\tInstalls as a service.\n"
         "  -remove\tRemoves the installed service.\n  -n\t\tRun in cmd prompt.\n"
         "  -v\t\tDisplay Zemra Update version.\n  -fileid\tDisplay Zemra fileid for this executable.\n"
         "  -mac\t\tDisplay discoverd MAC Address.\n")


class Home:
    """A gateway home holding a copy of ksgwupdater, in a private platform root."""

    def __init__(self, tmp_path, speed=None):
        self.root = tmp_path / "root"
        self.home = tmp_path / "gateway"
        self.home.mkdir()
        self.exe = self.home / "ksgwupdater"
        shutil.copy2(os.path.join(BIN_DIR, "ksgwupdater"), self.exe)
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(self.root))
        if speed:
            self.env["ZM_CLOCK_SPEED"] = str(speed)
        self.update_port = free_port()
        self.proc = None

    def write_ini(self, text=None, **extra):
        if text is None:
            keys = dict(gatewayid="GW-1", varid="VAR1", customerid="CUST1", updateport=self.update_port,
                        listenport=free_port())
            keys.update(extra)
            text = "".join("%s=%s\r\n" % kv for kv in keys.items())
        (self.home / "gateway.ini").write_bytes(text.encode())

    def run(self, *args, cwd=None):
        return subprocess.run([str(self.exe), *args], cwd=cwd or self.home, env=self.env, capture_output=True,
                              text=True, timeout=120)

    def tool(self, name, *args):
        return subprocess.run([os.path.join(BIN_DIR, name), *args], env=self.env, capture_output=True, text=True,
                              timeout=60)

    def start(self):
        self.out = open(self.home / "console.out", "w")
        self.proc = subprocess.Popen([str(self.exe), "-n"], cwd=self.home, env=self.env, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        out = (self.home / "console.out").read_text(errors="replace") if (self.home / "console.out").exists() else ""
        assert "runtime error" not in out and "Sanitizer" not in out, out

    def log(self, name="gwupdate.dbg"):
        path = self.home / "log" / name
        return path.read_text(errors="replace") if path.exists() else ""

    def slot_logs(self):
        return "".join(p.read_text(errors="replace") for p in sorted((self.home / "log").glob("clientThread*.dbg")))

    def wait_log(self, text, name="gwupdate.dbg", timeout=30):
        return wait_until(lambda: text in self.log(name), timeout, what="%r in %s:\n%s" % (text, name, self.log(name)))


def entries(log):
    """The texts of a log's entries, without the time prefix and thread id."""
    return [re.sub(r"^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d \[\d+\] ", "", line) for line in log.splitlines()]


@pytest.fixture
def home(tmp_path):
    h = Home(tmp_path)
    yield h
    h.stop()


@pytest.mark.parametrize("args, stdout", [
    (["-v"], VERSION + "\n"),
    (["/v"], VERSION + "\n"),
    (["-fileid"], USAGE),
    (["-V"], USAGE),
    (["-bogus"], USAGE),
    (["-isconnect", "127.0.0.1", "15000", "VAR", "CUST"], "Wrong parameter count.\n"),
    (["-service", "status"], "Syntax: %s -service start|stop|status serviceName.\n"),
    (["-osid"], "OSID: Win32_7\n"),
])
def test_option_table(home, args, stdout):
    (home.home / "osid").write_text("Win32_7\r\n")
    p = home.run(*args)
    assert p.returncode == 0
    assert p.stdout == stdout.replace("%s", str(home.exe))
    assert not (home.home / "log").exists()  # options open no log


def test_options_that_write_files_and_the_mac(home):
    (home.home / "osid.txt").write_text("Win32_2008\n")
    assert home.run("-v", "version.txt").stdout == ""
    assert (home.home / "version.txt").read_bytes() == VERSION.encode()
    assert home.run("-osid", "os.txt").stdout == ""
    assert (home.home / "os.txt").read_bytes() == b"Win32_2008"
    mac = home.run("-mac").stdout
    assert mac == "" or re.fullmatch(r"[0-9A-F]{2}(-[0-9A-F]{2}){5}\n", mac), mac


def test_install_and_remove_record_the_home(home):
    p = home.run("-install")
    assert (p.returncode, p.stdout) == (0, SERVICE + " installed.\n")
    got = home.tool("zmreg", "get", r"HKLM\SYSTEM\CurrentControlSet\Services\%s" % SERVICE, "home_dir")
    assert got.stdout.strip() == str(home.home)
    assert home.run("-install").stdout == "Service '%s' is already installed.\n" % SERVICE
    assert home.run("-service", "status", SERVICE).stdout == "Stopped\n"
    # As a service it runs from its recorded home, whatever the manager's folder.
    home.write_ini()
    assert home.tool("zmsc", "start", SERVICE).returncode == 0
    home.wait_log("Start of Server Thread.", "gwserver.dbg")
    assert "Gateway ID:             GW-1" in home.log()
    assert home.run("-service", "status", SERVICE).stdout == "Running\n"
    assert home.tool("zmsc", "stop", SERVICE).returncode == 0
    wait_until(lambda: home.run("-service", "status", SERVICE).stdout == "Stopped\n", what="the stop")
    p = home.run("-remove")
    assert (p.returncode, p.stdout) == (0, SERVICE + " removed.\n")
    assert home.run("-remove").stdout == "Service '%s' does not exist.\n" % SERVICE


def test_start_up_lines_in_order_and_the_update_server(home):
    bundle = b"PK\x03\x04" + bytes(range(256)) * 32  # 8196 bytes: three frames
    (home.home / "bundle").mkdir()
    (home.home / "bundle" / "agent-Win32_7.zip").write_bytes(bundle)
    (home.home / "state").mkdir()
    (home.home / "state" / "bundle.sta").write_text("agent-Win32_7\n")
    (home.home / "state" / "updatelist.sta").write_bytes(b"00-1A-2B-3C-4D-5E\r\n")
    (home.home / "override").mkdir()
    (home.home / "override" / "clientlist.txt").write_text("00-1A-2B-3C-4D-5E\n")
    home.write_ini(gatewayhost="gw.example", updatethreads=2, proxypassword="s3cret")
    home.start()
    home.wait_log("Update List from Cache:")
    want = ["Gateway Update Version: 2.1.1040", "Gateway Update OSID:    ", "Max Gateway Exe Size:   200000 kb",
            "Gateway ID:             GW-1", "VAR ID:                 VAR1", "Customer ID:            CUST1",
            "Update Check Interval:   1800", "Rollback Check Interval: 1800", "Initializing Windows sockets.",
            "Configuration Record:", "   Gateway Port:   ", "   Update Port:    %d" % home.update_port,
            "   Client Threads: 2", "   Gateway Proto:  Off", "   Gateway Host:   'gw.example'",
            "The following will be logged to troubleshoot.dbg:", "   Client ID List:", "      00-1A-2B-3C-4D-5E",
            "   IP Address List:", "      Empty", "zmBundleListLoad(): Bundle List From Cache:",
            "Update List from Cache:", "  00-1A-2B-3C-4D-5E"]
    got = entries(home.log())
    at = 0
    for w in want:
        found = [i for i in range(at, len(got)) if got[i].startswith(w)]
        assert found, "%r not after line %d:\n%s" % (w, at, "\n".join(got))
        at = found[0] + 1
    assert "s3cret" not in home.log()
    assert re.fullmatch(r"[A-Z][a-z]{2}, [A-Z][a-z]{2} \d\d, \d{4} at \d\d:\d\d:\d\d",
                        (home.home / "state" / "startgwupdate.sta").read_text().strip())
    for folder in ("log", "tmp/support", "state", "override", "bundle", "support", "migrate", "tmp/migrate"):
        assert (home.home / folder).is_dir(), folder

    crc = zlib.crc32(bundle)
    c = wait_until(lambda: _connect(home), what="the update server")
    with c:
        assert c.request("!", b"") == ("O", b"Success")
        assert c.request("L", updateproto.TEST_CONNECT) == ("O", b"")
        assert c.login("00-1A-2B-3C-4D-5E") == ("B", b"")
        # Listed, with a stale checksum and a new bundle.
        reply = c.check("00-1A-2B-3C-4D-5E", "Win32_7", "StandardServer",
                        [("agent-Win32_7", 5), ("gateway-Win32_7", 0)])
        assert reply == ("B", b"agent-Win32_7\n%d\n" % crc)
        c.send("X")
        assert c.fetch("agent-Win32_7", crc) == ("B", bundle)
        c.send("X")
    home.wait_log("[00-1A-2B-3C-4D-5E] Check for update successful (Proto 8). Type: 'Update List Sent'.",
                  "clientThread0.dbg")
    home.wait_log("agent-Win32_7 sent successfully.", "clientThread0.dbg")
    assert "Login successful [00-1A-2B-3C-4D-5E]" in home.log("troubleshoot.dbg")
    assert (home.home / "state" / "bundle.sta").read_text() == "agent-Win32_7\ngateway-Win32_7\n"


def _connect(home):
    try:
        return updateproto.UpdaterClient("127.0.0.1", home.update_port, timeout=10).__enter__()
    except OSError:
        return None


def test_no_client_threads_answers_every_connection_busy(home):
    home.write_ini(updatethreads=0)
    home.start()
    home.wait_log("Start of Server Thread.", "gwserver.dbg")
    for _ in range(2):
        c = wait_until(lambda: _connect(home), what="the update server")
        with c:
            cmd, payload = c.read()
            assert cmd == "*" and 1000 <= int(payload) <= 19000, (cmd, payload)
            started = time.monotonic()
            with pytest.raises((netserver.ProtocolError, OSError, EOFError)):
                c.read()
            assert time.monotonic() - started > 2.0
    assert "Too many connections. Sending server busy (" in home.log("gwserver.dbg")


@pytest.mark.parametrize("ini, line", [
    ("varid=V\r\ncustomerid=C\r\n", "ERROR: No Gateway ID specified in gateway.ini."),
    ("gatewayid=G\r\ncustomerid=C\r\n", "ERROR: No Var ID specified in gateway.ini."),
    ("gatewayid=G\r\nvarid=V", "ERROR: No Customer ID specified in gateway.ini."),
])
def test_a_missing_id_ends_the_run(home, ini, line):
    home.write_ini(ini)
    p = home.run("-n")
    assert p.returncode == 0
    assert entries(home.log())[-1] == line
    assert "Initializing Windows sockets." not in home.log()


def test_missing_gateway_ini_is_retried_every_five_minutes(tmp_path):
    home = Home(tmp_path, speed=600)  # 300 s in half a second
    try:
        home.start()
        wait_until(lambda: home.log().count("zmCfgRead(): Will try again in 5 minutes.") >= 2, what="two retries")
        assert re.search(r"zmCfgRead\(\): Error trying to open file 'gateway.ini'; errno=2; errstr:No such file",
                         home.log())
        home.write_ini()
        home.wait_log("Gateway ID:             GW-1")
    finally:
        home.stop()


def _gateway_pid(exe):
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % pid) == str(exe):
                    return int(pid)
            except OSError:
                pass
    return None


def test_babysits_the_real_gateway_and_switches_off_after_three_restarts(tmp_path):
    home = Home(tmp_path, speed=5)  # a watch step every 3 s
    gw_exe = home.home / "ksgateway"
    shutil.copy2(os.path.join(BIN_DIR, "ksgateway"), gw_exe)
    home.write_ini(serverurl="http://127.0.0.1:1/tunnel", socktimeout=5000)
    subprocess.run([str(gw_exe), "-install"], cwd=home.home, env=home.env, check=True, capture_output=True)
    try:
        home.start()
        started = "zmBabysit(): %s Service started successfully." % GW_SERVICE
        # Stopped at start: the first step starts it, and every kill is followed by a start.
        for n in range(1, 4):
            wait_until(lambda: home.log().count(started) >= n, what="start %d:\n%s" % (n, home.log()))
            pid = wait_until(lambda: _gateway_pid(gw_exe), what="the gateway's process")
            if n < 3:
                os.kill(pid, signal.SIGKILL)
                wait_until(lambda: _gateway_pid(gw_exe) is None, what="the gateway's end")
        assert "zmBabysit(): Detected %s is not running. State=Stopped" % GW_SERVICE in home.log()
        wait_until(lambda: (home.home / "override" / "nogwstart").exists(), what="the switch-off file")
        comm = home.log("communication.dbg")
        for line in ("zmMainLoop(): Too many consecutive gateway restarts.",
                     "zmMainLoop(): Creating override to disable gateway restarts.",
                     "zmMainLoop(): To re-enable, use the KestruneGatewayManager program."):
            assert line in comm
        # Switched off: a killed gateway stays down.
        os.kill(_gateway_pid(gw_exe), signal.SIGKILL)
        time.sleep(2)
        assert home.log().count(started) == 3
    finally:
        home.stop()
        pid = _gateway_pid(gw_exe)
        if pid:
            os.kill(pid, signal.SIGKILL)


def test_connection_test_through_the_gateway(tmp_path, netserver):
    servlet = Servlet(tmp_path / "servlet", netserver.port, args=["--answer", "?=b:"])
    gw = GatewayRun(tmp_path / "gw", servlet.url())
    gw.start()
    try:
        home = Home(tmp_path)
        home.write_ini(listenport=gw.port)
        p = home.run("-connect")
        assert p.returncode == 0
        lines = p.stdout.splitlines()
        assert lines[:4] == ["Gateway Update Version: '2.1.1040'", "Connection Parameters:",
                             "   Server:     '127.0.0.1'", "   Port:       '%d'" % gw.port]
        assert "   VarID:      'VAR1'" in lines and "   CustomerID: 'CUST1'" in lines
        assert re.search(r"\n   1\. Establishing connection\.\.\.Passed\.\n   2\. Sending packet\.+Passed\.\n"
                         r"   3\. Receiving packet\.+Passed\.\n   3\. Checking returned packet\.\.Passed\.\n\n"
                         r"Final Result: Passed \(\d+ ms\)\.\n$", p.stdout), p.stdout

        # The same test with its arguments, into a file.
        p = home.run("-isconnect", "127.0.0.1", str(gw.port), "V9", "C9", "out.txt")
        assert p.stdout == ""
        text = (home.home / "out.txt").read_text()
        assert "   VarID:      'V9'" in text and text.endswith("Final Result: Passed (%s ms).\n"
                                                               % re.search(r"\((\d+) ms", text).group(1))
        # A closed port fails at the first step with the reason.
        p = home.run("-connect", "127.0.0.1", str(free_port()), "V", "C")
        assert re.search(r"1\. Establishing connection\.\.\.FAILED\.\ncode: \?\nReason: .+\n\nFinal Result: FAILED\.\n$",
                         p.stdout), p.stdout
    finally:
        gw.stop()
        servlet.stop()


def test_agent_updater_through_the_gateways_updater_session(tmp_path, netserver):
    """The gateway hands a login of kind 'u' to the update server of updateport."""
    servlet = Servlet(tmp_path / "servlet", netserver.port)
    home = Home(tmp_path)
    bundle = bytes(i % 251 for i in range(2 * 4095))
    (home.home / "bundle").mkdir()
    (home.home / "bundle" / "gateway-Win32_7.zip").write_bytes(bundle)
    (home.home / "state").mkdir()
    (home.home / "state" / "bundle.sta").write_text("gateway-Win32_7\n")
    home.write_ini()
    home.start()
    gw = GatewayRun(tmp_path / "gw", servlet.url(), extra="updateport=%d\r\n" % home.update_port)
    try:
        wait_until(lambda: _connect(home), what="the update server").close()
        gw.start()
        with updateproto.UpdaterClient("127.0.0.1", gw.port) as u:
            assert u.login("CID-UP") == ("B", b"")
            # Not in the update list: only what it lacks is offered.
            assert u.check("CID-UP", "Win32_7", "StandardServer", [("gateway-Win32_7", 0)]) == \
                ("B", b"gateway-Win32_7\n%d\n" % zlib.crc32(bundle))
            u.bye()
        # The gateway ends its session on the 'X'; a bundle comes on a new one.
        with updateproto.UpdaterClient("127.0.0.1", gw.port) as u:
            assert u.login("CID-UP") == ("B", b"")
            assert u.fetch("gateway-Win32_7", zlib.crc32(bundle)) == ("B", bundle)
            u.bye()
        # The probe took the first slot; the sessions came on others.
        wait_until(lambda: "gateway-Win32_7 sent successfully." in home.slot_logs(), what="the bundle's line")
        assert "[CID-UP] Check for update successful (Proto 8). Type: 'Update List Sent'." in home.slot_logs()
        # The gateway's own agent-list exchange is the only traffic to the server.
        assert [r for r in servlet.requests() if r.get("cmd") != "#"] == []
    finally:
        gw.stop()
        home.stop()
        servlet.stop()


def test_support_commands_against_a_server_of_plain_ftp(tmp_path):
    """The support channel of ksgwupdater against a server of plain FTP that writes the folder
    the web side serves. SupportFtpHost without a scheme means explicit TLS: the server never
    sees the account, the upload and the command file's delete fail, and the file, fetched again
    every 30 s, runs once, also after a restart of the updater. Set to "ftp://host:port", the
    delete is tried again and succeeds, and a new command file's archive goes up in plain FTP."""
    user, password = "gw-support-upload", "ftp:s3cr7"
    upload = tmp_path / "web" / "support" / "upload"
    (upload / "VAR1").mkdir(parents=True)
    commands = upload / "VAR1" / "GW-1.gwcmds"

    def publish(text):
        (upload / "VAR1" / "GW-1.tmp").write_bytes(text)
        os.replace(upload / "VAR1" / "GW-1.tmp", commands)

    publish(b"B\r\nC zip logs.zip log\r\nC upload logs.zip\r\nE\r\n")
    web = webfiles.WebFiles(str(tmp_path / "web")).start()
    ftp = ftppeer.FtpPeer(str(upload), str(tmp_path / "pki"), user, password, plain=True).start()
    home = Home(tmp_path, speed=10)  # a pass every 3 s
    home.write_ini()
    (home.home / "override").mkdir()
    (home.home / "override" / "support.txt").write_text("")

    def settings(ftp_host):
        for name, value in (("UpdateWebHost", web.url("")), ("SupportWebHost", web.url("")),
                            ("SupportFtpHost", ftp_host), ("SupportFtpUser", user),
                            ("SupportFtpPassword", password)):
            assert home.tool("zmreg", "set", r"HKLM\SOFTWARE\Brightfold\Zemra", name, value).returncode == 0

    def passes(n):
        seen = web.count("/support/upload/VAR1/GW-1.gwcmds")
        wait_until(lambda: web.count("/support/upload/VAR1/GW-1.gwcmds") >= seen + n, timeout=60,
                   what="%d more passes:\n%s" % (n, home.log()))

    ran = "zmSupportCommands(): Processing cmd line 'C zip logs.zip log'."
    once = "Command file GW-1.gwcmds could not be deleted; not run again."
    runs = []  # the main log of each run (a start begins it anew)

    def restart():
        home.stop()
        runs.append(home.log())
        home.start()

    try:
        settings(ftp.host)
        home.start()
        home.wait_log(once, timeout=60)
        assert "zmSupportCmdUpload(): File upload FAILED. Error code 64." in home.log()
        passes(2)
        restart()
        passes(2)
        logs = "".join(runs) + home.log()
        assert (logs.count(ran), logs.count(once)) == (1, 1), logs
        assert commands.exists()
        assert not {c.split()[0] for c in ftp.commands()} & {"USER", "PASS"}, ftp.commands()

        settings("ftp://" + ftp.host)
        restart()
        wait_until(lambda: not commands.exists(), timeout=60, what="the delete on the server:\n" + home.log())
        new = b"B\r\nC zip logs.zip log state\r\nC upload logs.zip\r\nE\r\n"
        publish(new)
        home.wait_log("zmSupportCmdUpload(): File upload was success.", timeout=60)
        wait_until(lambda: not commands.exists(), timeout=60, what="the new file's delete")
        assert ran not in home.log()
        with zipfile.ZipFile(upload / "VAR1" / "logs.zip") as z:
            # Recorded before it ran.
            assert z.read("state/supportcmds.sta") == b"%d GW-1.gwcmds\n" % zlib.crc32(new)
        sent = [c.split()[0] for c in ftp.commands()]
        for command in ("USER", "PASS", "MKD", "STOR", "DELE"):
            assert command in sent, ftp.commands()
    finally:
        home.stop()
        ftp.stop()
# ---------------------------------------------------------------- clients that hold the server

def _held(home):
    """A raw connection to the update server that sends nothing of its own."""
    s = socket.create_connection(("127.0.0.1", home.update_port), timeout=10)
    s.setblocking(False)
    return s


def _closed_by_server(sock):
    """True once the server has closed the connection (whatever it sent before)."""
    try:
        while True:
            data = sock.recv(4096)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def _good_login(home, client_id="CID-GOOD"):
    """The reply to a good client's login on a new connection."""
    with updateproto.UpdaterClient("127.0.0.1", home.update_port, timeout=10) as c:
        return c.login(client_id)


def _pool_ready(home, threads):
    home.wait_log("Start of Client Thread %d." % (threads - 1), "clientThread%d.dbg" % (threads - 1))


def test_clients_that_send_nothing_or_trickle_lose_their_thread_after_30_s(tmp_path):
    """A client thread waits 30 s for a whole request: connections that send nothing, or one byte
    every 10 s, lose it, and a good client is served once they have."""
    home = Home(tmp_path, speed=10)  # 30 s in 3 s of real time
    home.write_ini(updatethreads=4)
    try:
        home.start()
        _pool_ready(home, 4)
        idle = [_held(home) for _ in range(2)]
        trickle = [_held(home) for _ in range(2)]
        wait_until(lambda: home.log("gwserver.dbg").count("Dispatching to thread") == 4, what="four slots taken")
        assert _good_login(home)[0] == "*"
        # A login whose bytes come one every 10 s.
        login = netserver.encode_message("L", netserver.build_login("CID-SLOW", "VAR", "CUST", "3.0.7",
                                                                    "StandardServer", kind="u"))
        started, sent = time.monotonic(), 0
        while not all(_closed_by_server(s) for s in idle + trickle):
            assert time.monotonic() - started < 10, "held connections still served after 100 s"
            for s in trickle:
                try:
                    s.send(login[sent:sent + 1])
                except OSError:
                    pass
            sent += 1
            time.sleep(1.0)
        assert sent < len(login)
        assert home.slot_logs().count("zmSocketRead failed. Error: 'Timeout on reading information.'. "
                                      "Closing socket to client.") == 4
        for s in idle + trickle:
            s.close()
        wait_until(lambda: _good_login(home) == ("B", b""), what="a good client served")
    finally:
        home.stop()


def test_a_client_that_keeps_asking_keeps_its_thread(tmp_path):
    """The 30 s are for each request: a client with a request every 20 s stays connected."""
    home = Home(tmp_path, speed=10)
    home.write_ini(updatethreads=1)
    try:
        home.start()
        _pool_ready(home, 1)
        c = wait_until(lambda: _connect(home), what="the update server")
        with c:
            for _ in range(4):
                assert c.request("!", b"") == ("O", b"Success")
                time.sleep(2.0)  # 20 s
            assert c.login("CID-KEEP") == ("B", b"")
    finally:
        home.stop()


def test_five_hundred_connections_at_once_are_answered_busy_and_a_good_client_follows(home):
    """Every connection beyond the 30 client threads gets '*'; once all have ended, a good client
    is served within a second: a slot is free as soon as its thread has closed the connection, and
    an idle slot's thread is woken by the hand-over."""
    home.write_ini()  # 30 client threads
    home.start()
    _pool_ready(home, 30)
    first = wait_until(lambda: _connect(home), what="the update server")  # the server accepts
    conns = [first.sock]
    first.sock.setblocking(False)
    for _ in range(499):
        conns.append(_held(home))
    busy = {}
    deadline = time.monotonic() + 30
    while len(busy) < 470 and time.monotonic() < deadline:
        for s in conns:
            if s not in busy:
                try:
                    data = s.recv(64)
                except (BlockingIOError, ConnectionError):
                    continue
                busy[s] = netserver.decode_frame(data)
        time.sleep(0.05)
    assert len(busy) == 470
    for cmd, payload, _ in busy.values():
        assert cmd == "*" and 1000 <= int(payload) <= 19000 and int(payload) % 1000 == 0, (cmd, payload)
    for s in conns:
        s.close()
    end = time.monotonic()
    wait_until(lambda: _good_login(home) == ("B", b""), timeout=5, what="a good client served")
    assert time.monotonic() - end < 1.0


# ---------------------------------------------------------------- the bundle list and the web check

def _web_home(tmp_path, speed=None, **ini):
    """A gateway home whose web checks go to a web stand-in that publishes nothing."""
    (tmp_path / "web").mkdir()
    web = webfiles.WebFiles(str(tmp_path / "web")).start()
    home = Home(tmp_path, speed=speed)
    (home.home / "override").mkdir()
    (home.home / "override" / "gwupurl.txt").write_text(web.url("/update16") + "\n")
    home.write_ini(**ini)
    return web, home


def _longest_busy(c, seconds):
    """Logs in once every 0.1 s for that long; the longest run of busy answers, in seconds."""
    longest, since = 0.0, None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        cmd, _ = c.login("CID-GOOD")
        now = time.monotonic()
        if cmd == "*":
            since = now if since is None else since
            longest = max(longest, now - since)
        else:
            assert cmd == "B", cmd
            since = None
        time.sleep(0.1)
    return longest


def test_a_client_naming_many_new_bundles_keeps_no_login_busy(tmp_path):
    """One client's new names are bounded; the web check of the list keeps no login busy and
    the client's names bring no check of their own."""
    web, home = _web_home(tmp_path, speed=10, updatethreads=4)  # the 1 s between fetches in 0.1 s
    try:
        home.start()
        home.wait_log("zmGetBundleUpdates(): Next run in 300 seconds.", "download.dbg")
        names = ["ext%03d-Win32_7" % i for i in range(400)]
        c = wait_until(lambda: _connect(home), what="the update server")
        with c:
            assert c.login("CID-MANY") == ("B", b"")
            for at in range(0, len(names), 100):
                assert c.check("CID-MANY", "Win32_7", "StandardServer", [(n, 0) for n in names[at:at + 100]]) \
                    == ("B", b"")
                c.send("X")
        assert (home.home / "state" / "bundle.sta").read_text().split() == names[:32]
        assert "[CID-MANY] 68 new bundle name(s) not taken: the client has added 32 names already." \
            in home.slot_logs()
        # A web check of every listed name (three failed fetches 0.1 s apart each).
        (home.home / "override" / "updatechk").write_text("")
        home.wait_log("Checking Bundle 'ext000-Win32_7'", "download.dbg")
        with updateproto.UpdaterClient("127.0.0.1", home.update_port, timeout=10) as c:
            assert _longest_busy(c, 2) < 0.2
            # Known names bring no second look, new ones wait for the next check.
            assert c.check("CID-GOOD", "Win32_7", "StandardServer", [(n, 0) for n in names[:40]]) == ("B", b"")
            c.send("X")
        wait_until(lambda: home.log("download.dbg").count("Unlocking Bundle List.") == 2, timeout=60,
                   what="the end of the check")
        assert sorted(r["path"] for r in web.requests()) == sorted(
            "/update16/%s.sum" % n for n in names[:32] for _ in range(3))
    finally:
        home.stop()
        web.stop()


def test_listed_bundles_without_a_file_cost_no_wait_at_start_up(tmp_path):
    """Twenty listed names without their files: the server starts at once, and the first web
    check, which fails for each of them, keeps no login busy."""
    web, home = _web_home(tmp_path)
    (home.home / "state").mkdir()
    (home.home / "state" / "bundle.sta").write_text("".join("ext%02d-Win32_7\n" % i for i in range(20)))
    try:
        started = time.monotonic()
        home.start()
        home.wait_log("zmBundleListLoad(): Bundle List From Cache:", timeout=5)
        assert "  ext19-Win32_7, 4294967295" in home.log()
        c = wait_until(lambda: _connect(home), timeout=5, what="the update server")
        with c:
            assert c.login("CID-GOOD") == ("B", b"")
        assert time.monotonic() - started < 8
    finally:
        home.stop()
        web.stop()


def _listing_home(tmp_path, web, names):
    """A gateway home at clock x30 whose bundle.sta lists names, with UpdateWebHost at the web stand-in
    (the migration's host too)."""
    home = Home(tmp_path, speed=30)
    (home.home / "state").mkdir()
    (home.home / "state" / "bundle.sta").write_text("".join(n + "\n" for n in names))
    home.write_ini()
    assert home.tool("zmreg", "set", r"HKLM\SOFTWARE\Brightfold\Zemra", "UpdateWebHost", web.url("")).returncode == 0
    return home


def test_a_bundle_the_web_does_not_publish_still_gets_its_migration(tmp_path):
    """bundle.sta names agent-Win32_7, whose .sum the web does not publish, and the migration map names
    Win32_7: the name leaves the list, and the first migration pass still installs its bundle."""
    migration = b"PK\x05\x06" + bytes(18) + b"win7 migration"
    web_root = tmp_path / "web"
    (web_root / "migrate" / "agent").mkdir(parents=True)
    (web_root / "migrate" / "migrate.map").write_text("Win32_7 agent/Win32_7\n")
    (web_root / "migrate" / "agent" / "Win32_7.zip").write_bytes(migration)
    (web_root / "migrate" / "agent" / "Win32_7.sum").write_text("%d\n" % zlib.crc32(migration))
    web = webfiles.WebFiles(str(web_root)).start()
    home = _listing_home(tmp_path, web, ["agent-Win32_7"])
    try:
        home.start()
        home.wait_log("zmMigrateUpdates(): Copy was a success.", "migrate.dbg", timeout=60)
        assert (home.home / "migrate" / "agent" / "Win32_7.zip").read_bytes() == migration
        log = home.log("migrate.dbg")
        asked = "zmMigrateUpdates(): Downloading 'agent/Win32_7.sum'."
        first, copied = log.find(asked), log.find("zmMigrateUpdates(): Copy was a success.")
        second = log.find(asked, first + 1)
        assert 0 <= first < copied and (second == -1 or second > copied), "installed by the first pass:\n" + log
        assert web.count("/update16/agent-Win32_7.sum") == 3
        assert "'agent-Win32_7' leaves the bundle list" in home.log("download.dbg")
        assert (home.home / "state" / "bundle.sta").read_text() == ""
    finally:
        home.stop()
        web.stop()


def test_an_outage_of_the_web_keeps_the_bundle_list(tmp_path):
    """A web host that answers 503 for a while: the listed names stay, and their bundles come once it
    serves again."""
    bundle = b"PK\x05\x06" + bytes(18) + b"agent release"
    web_root = tmp_path / "web" / "update16"
    web_root.mkdir(parents=True)
    (web_root / "agent-Win32_7.zip").write_bytes(bundle)
    for name in ("agent-Win32_7", "gateway-Win32_7"):
        (web_root / (name + ".sum")).write_text("%d\n" % zlib.crc32(bundle))
        (web_root / (name + ".sum.fault")).write_text("status:503")
    web = webfiles.WebFiles(str(tmp_path / "web")).start()
    home = _listing_home(tmp_path, web, ["agent-Win32_7", "gateway-Win32_7"])
    try:
        home.start()
        home.wait_log("zmGetBundleUpdates(): Next run in 300 seconds.", "download.dbg", timeout=60)
        assert web.count("/update16/gateway-Win32_7.sum") == 3
        assert "leaves the bundle list" not in home.log("download.dbg")
        assert (home.home / "state" / "bundle.sta").read_text() == "agent-Win32_7\ngateway-Win32_7\n"
        for name in ("agent-Win32_7", "gateway-Win32_7"):
            (web_root / (name + ".sum.fault")).unlink()
        (home.home / "override").mkdir(exist_ok=True)
        (home.home / "override" / "updatechk.txt").write_text("")
        production = home.home / "bundle" / "agent-Win32_7.zip"
        wait_until(lambda: production.exists(), timeout=60, what="the bundle:\n" + home.log("download.dbg"))
        assert production.read_bytes() == bundle
        assert (home.home / "state" / "bundle.sta").read_text() == "agent-Win32_7\ngateway-Win32_7\n"
    finally:
        home.stop()
        web.stop()


def test_made_up_logins_keep_no_installed_bundle_from_being_offered(tmp_path):
    """32 made-up client ids, each naming 32 made-up bundles; then a real client names agent-Win32_7,
    installed under bundle/ but not listed, with another checksum: it is offered with its checksum."""
    bundle = b"PK\x05\x06" + bytes(18) + b"installed agent"
    web, home = _web_home(tmp_path)
    (home.home / "bundle").mkdir()
    (home.home / "bundle" / "agent-Win32_7.zip").write_bytes(bundle)
    (home.home / "state").mkdir()
    (home.home / "state" / "updatelist.sta").write_bytes(b"CID-REAL\r\n")
    try:
        home.start()
        home.wait_log("zmGetBundleUpdates(): Next run in 300 seconds.", "download.dbg")
        for n in range(32):
            client = "MADE-%02d" % n
            with updateproto.UpdaterClient("127.0.0.1", home.update_port, timeout=10) as c:
                assert c.login(client) == ("B", b"")
                assert c.check(client, "Win32_7", "StandardServer",
                               [("m%02dx%02d-Win32_7" % (n, i), 0) for i in range(32)]) == ("B", b"")
                c.bye()
        with updateproto.UpdaterClient("127.0.0.1", home.update_port, timeout=10) as c:
            assert c.login("CID-REAL") == ("B", b"")
            assert c.check("CID-REAL", "Win32_7", "StandardServer", [("agent-Win32_7", 5)]) == \
                ("B", b"agent-Win32_7\n%d\n" % zlib.crc32(bundle))
            c.bye()
        wait_until(lambda: "[CID-REAL] Check for update successful (Proto 8). Type: 'Update List Sent'."
                   in home.slot_logs(), what="the real client's line")
        assert "new bundle name(s) not taken: the address 127.0.0.1 has added 256 names already." \
            in home.slot_logs()
        assert "agent-Win32_7" in (home.home / "state" / "bundle.sta").read_text().split()
    finally:
        home.stop()
        web.stop()
