"""tdwlagent end to end: its command line, the service on the platform service manager, the
identity at start-up and registration against the agent web-service peer (directly and through
tinyproxy with Basic authentication)."""

import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import time

import pytest

import agentws
import httppeer
from comm_home import wait_until
from testports import free_port

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
AGENT = os.path.join(BIN_DIR, "tdwlagent")
ZMREG = os.path.join(BIN_DIR, "zmreg")
ZMSC = os.path.join(BIN_DIR, "zmsc")
KEY = "HKLM\\SOFTWARE\\Tidewell\\Agent"
OLD_KEY = "HKLM\\SOFTWARE\\Tidewell"
SAS_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"
TINYPROXY = "/usr/bin/tinyproxy"
PREFIX = re.compile(r"^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d ")

PASSWORD = "pa&ss=w+o%rd secret"
PROXY_PASSWORD = "prox:y&pw"
SECRET = "5ecret-Of-The-Agent"
SECRETS = (PASSWORD, PROXY_PASSWORD, SECRET, "pa&ss", "prox:y", "Pr0xy-pw")
# The texts of the registration fixture: '&', '+', blanks and non-ASCII.
COMPUTER = "PC & Co+1"
GROUP = "Grüne Gruppe"
DESCRIPTION = "first floor, desk 4"


class Home:
    def __init__(self, tmp_path):
        self.dir = tmp_path / "agent"
        self.dir.mkdir()
        self.root = tmp_path / "root"
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(self.root), WINDIR="C:\\WINDOWS", ZM_CLOCK_SPEED="20",
                        COMPUTERNAME="DESK-1")
        self.env.pop("ZM_LOCALE", None)
        self.outputs = []

    def run(self, *args, env=None, timeout=60):
        p = subprocess.run([AGENT, *args], cwd=self.dir, env=dict(self.env, **(env or {})), capture_output=True,
                           timeout=timeout)
        self.outputs.append(p.stdout + p.stderr)
        assert p.returncode == 0, p
        return p.stdout.decode("utf-8", "replace")

    def reg(self, *args):
        p = subprocess.run([ZMREG, *args], env=self.env, capture_output=True, text=True)
        return p.stdout.rstrip("\n") if p.returncode == 0 else None

    def export(self):
        return subprocess.run([ZMREG, "export", KEY], env=self.env, capture_output=True, text=True).stdout

    def override(self, name, text):
        (self.dir / "override").mkdir(exist_ok=True)
        (self.dir / "override" / name).write_bytes(text.encode("utf-8"))

    def log(self, name="agent.dbg"):
        path = self.dir / "log" / name
        if not path.exists():
            return []
        return [PREFIX.sub("", line, count=1) for line in path.read_text("latin-1").splitlines()]

    def start(self, *args):
        p = subprocess.Popen([AGENT, *args], cwd=self.dir, env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        self.procs = getattr(self, "procs", []) + [p]
        return p

    def wait_log(self, line, timeout=30, name="agent.dbg"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(line in entry for entry in self.log(name)):
                return
            time.sleep(0.1)
        raise AssertionError("no %r in %s: %s" % (line, name, self.log(name)))

    def stop(self, p):
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=20)
        self.outputs.append(out)
        return p.returncode

    def assert_no_secret(self):
        texts = [o.decode("utf-8", "replace") for o in self.outputs]
        for folder in (self.dir / "log", self.root / "scm" / "log"):
            if folder.exists():
                texts += [f.read_text("latin-1") for f in folder.iterdir() if f.is_file()]
        for text in texts:
            for secret in SECRETS:
                assert secret not in text


@pytest.fixture
def home(tmp_path):
    h = Home(tmp_path)
    yield h
    for p in getattr(h, "procs", []):
        if p.poll() is None:
            p.kill()
            p.wait()
    subprocess.run([ZMSC, "stop", "Tidewell Agent"], env=h.env, capture_output=True)
    h.assert_no_secret()


@pytest.fixture
def peer():
    with agentws.AgentWsPeer() as p:
        yield p


def base(peer):
    return "http://127.0.0.1:%d" % peer.port


# ------------------------------------------------------------------ the option table

@pytest.mark.parametrize("args, printed", [
    (["-v"], "2.0.0021\n"),
    (["/v"], "2.0.0021\n"),
    (["-x"], ""),
    (["-V"], ""),
    (["-sha1", "abc"], "A9993E364706816ABA3E25717850C26C9CD0D89D\n"),
    (["-sha1", "a" * 1024], "<No Output>\n"),
    (["-sha1"], "<No Output>\n"),
    (["-sas"], "SAS is off.\n"),
    (["-sas", "-other"], "SAS is off.\n"),
    (["-vncstop"], "VNC stopped.\n"),
    (["-migrate"], "Could not locate RobotID and/or RobotSS!!!\n"),
    (["-register", "-l", "someone"], "Syntax: tdwlagent -register -l login -p password [-c computer] [-h hostname] "
     "[-g groupName] [-t tag] [-d description]\nNOTE: If an option is more than one word, please use quotes.\n"
     "      If not you will only get the first word!!!\n"),
    (["-getgroups"], None),
    (["-getgroups", "-l", "someone"], None),
])
def test_options(home, args, printed):
    out = home.run(*args)
    if printed is None:
        printed = ("Syntax: %s -getgroups -l login -p password\n"
                   "NOTE: If an option is more than one word, please use quotes.\n"
                   "      If not you will only get the first word!!!\n" % AGENT)
    assert out == printed


def test_sas_switches_the_policy(home):
    assert home.run("-sas", "-on") == "SAS has been turned on.\n"
    assert home.reg("get", SAS_KEY, "SoftwareSASGeneration") == "1"
    assert home.run("-sas") == "SAS is on.\n"
    assert home.run("-sas", "-off") == "SAS has been turned off.\n"
    assert home.run("-sas") == "SAS is off.\n"


def test_locale_failure_is_printed_and_kept(home):
    out = home.run("-v", env={"ZM_LOCALE": "de_DE.UTF-8"})
    assert out.startswith("Could not set program locale to English.\nCurrent Locale: '") or \
        out == "Could not get locale. Exiting.\n"
    assert (home.dir / "log" / "agent.dbg").read_text() == out


# ------------------------------------------------------------------ service

def test_service_install_start_stop_and_remove(home, peer):
    home.reg("set", KEY, "AgentID", "id-svc", "expand")
    home.reg("set", KEY, "AgentSS", SECRET, "expand")
    home.reg("set", KEY, "AgentURL", base(peer), "expand")
    exe = home.dir / "tdwlagent"
    shutil.copy(AGENT, exe)
    p = subprocess.run([str(exe), "-install"], cwd=home.dir, env=home.env, capture_output=True, text=True)
    assert p.stdout == "Tidewell Agent installed.\n"
    p = subprocess.run([str(exe), "-install"], cwd=home.dir, env=home.env, capture_output=True, text=True)
    assert p.stdout == "Service 'Tidewell Agent' is already installed.\n" and p.returncode == 0
    services = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tidewell Agent"
    assert int(home.reg("get", services, "Type")) == 0x110
    assert home.reg("get", services, "Start") == "2"
    assert subprocess.run([ZMSC, "start", "Tidewell Agent"], env=home.env, capture_output=True).returncode == 0
    home.wait_log("main(): Entering main loop.")
    for folder in ("production", "tmp", "tmp/download", "tmp/install", "log", "override", "state"):
        assert (home.dir / folder).is_dir(), folder
    lines = home.log()
    order = ["main(): Version: '2.0.0021'", "main(): OSID: '", "main(): OS Major: '", "main(): Locale = '",
             "main(): Win Dir = 'C:\\WINDOWS'.", "main(): Initializing Windows socket...",
             "main(): Initializing Windows socket was Success.",
             "main(): zmServiceChangeAllowInteractWithDesktop() Success.",
             "zmGetProxySettings(): Proxy Enabled: False", "zmAgentInit(): Agent ID: 'id-svc'.",
             "main(): Use Encryption: True", "main(): URL Base:      '%s'." % base(peer),
             "main(): Entering main loop."]
    at = 0
    for want in order:
        found = [i for i, line in enumerate(lines) if line.startswith(want) and i >= at]
        assert found, (want, lines)
        at = found[0] + 1
    out = subprocess.run([str(exe), "-remove"], cwd=home.dir, env=home.env, capture_output=True, text=True).stdout
    assert out.startswith("Stopping Tidewell Agent.") and out.endswith("Tidewell Agent removed.\n"), out
    assert "ServiceStop(): We are being stopped via the SMC." in home.log()
    status = (home.root / "scm" / "log" / "Tidewell Agent.status").read_text()
    states = [s for s in ("START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED") if s in status]
    assert states == ["START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"], status
    p = subprocess.run([str(exe), "-remove"], cwd=home.dir, env=home.env, capture_output=True, text=True)
    assert p.stdout == "Service 'Tidewell Agent' does not exist.\n" and p.returncode == 0


# ------------------------------------------------------------------ identity at start-up

def test_overrides_win_over_registry_and_sason_is_acted_on(home, peer):
    home.reg("set", KEY, "AgentID", "reg-id", "expand")
    home.reg("set", KEY, "AgentSS", "reg-secret", "expand")
    home.override("agentaid.txt", "over-id\n")
    home.override("sason", "")
    p = home.start("-n", "-u", base(peer))
    home.wait_log("main(): Entering main loop.")
    assert "zmAgentInit(): Agent ID: 'over-id'." in home.log()
    home.wait_log("zmCheckSAS(): Turning SAS on.")
    assert not (home.dir / "override" / "sason").exists()
    # The agent logs the switch before it writes the policy: wait for the value.
    wait_until(lambda: home.reg("get", SAS_KEY, "SoftwareSASGeneration") == "1", what="SAS on", timeout=30)
    home.override("sasoff.txt", "")
    home.wait_log("zmCheckSAS(): Turning SAS off.")
    assert not (home.dir / "override" / "sasoff.txt").exists()
    wait_until(lambda: home.reg("get", SAS_KEY, "SoftwareSASGeneration") == "0", what="SAS off", timeout=30)
    assert home.stop(p) == 0
    assert "signal_handler(): Caught SIGINT. Shutting down!!!" in home.log()


def test_migration_from_the_portable_edition(home, peer):
    home.reg("set", OLD_KEY, "RobotID", "old-id")
    home.reg("set", OLD_KEY, "RobotSS", SECRET)
    home.reg("set", OLD_KEY, "RobotURL", base(peer) + "/remotews3/tdwl_ws.asmx")
    home.reg("set", OLD_KEY, "ProxyServer", "127.0.0.1")
    home.reg("set", OLD_KEY, "ProxyPort", "3128")
    home.reg("set", OLD_KEY, "ProxyAuth", "123456789")
    p = home.start("-n")
    home.wait_log("main(): Entering main loop.")
    assert home.stop(p) == 0
    assert home.reg("get", KEY, "AgentID") == "old-id"
    assert home.reg("get", KEY, "AgentURL") == base(peer)
    assert home.reg("get", KEY, "ProxyAuth") == "123456789"
    assert "zmAgentInit(): Failed to get keys. Trying again in 10 seconds..." in home.log()


def test_register_file_registers_and_is_deleted(home, peer):
    peer.script("m8", ["error:Unknown account", "keys:new-id:%s" % SECRET])
    home.override("register", "login=Someone@Example\r\nPWD=%s\r\nCOMPUTER=%s\r\nGroup=%s\r\nDEBUG\r\n"
                  % (PASSWORD, COMPUTER, GROUP))
    p = home.start("-n", "-u", base(peer))
    home.wait_log("main(): Entering main loop.", timeout=60)
    assert home.stop(p) == 0
    posts = peer.posts("m8")
    assert len(posts) == 2
    fields = dict(posts[-1]["fields"])
    assert fields["p3"] == "Someone@Example" and fields["p4"] == PASSWORD
    assert fields["p1"] == COMPUTER and fields["p5"] == GROUP
    assert not (home.dir / "override" / "register").exists()
    assert home.reg("get", KEY, "AgentID") == "new-id"
    log = home.log()
    assert "zmAgentInit(): Failed to get keys. Trying again in 10 seconds..." in log
    assert "Reason: Unknown account" in log
    assert "   Pwd = 'xxxxxxxxxxxx'" in log and "PWD=xxxxxxxxxxxx" in log
    assert any(line.startswith("Sending: '") for line in log)


# ------------------------------------------------------------------ registration from the console

def register(home, peer, *extra, login="Someone@Example", password=PASSWORD, option="-register", timeout=60):
    return home.run(option, "-u", base(peer), "-l", login, "-p", password, "-c", COMPUTER, "-h", "host.test",
                    "-g", GROUP, "-t", "tag 1", "-d", DESCRIPTION, *extra, timeout=timeout)


def test_registration_posts_every_field_encoded_in_order(home, peer):
    peer.script("m8", ["keys:id-1:%s" % SECRET])
    out = register(home, peer, "-debug")
    post = peer.posts("m8")[0]
    assert post["path"] == "/remotews3/tdwl_agent_ws.asmx/m8"
    assert post["headers"]["Content-Type"] == "application/x-www-form-urlencoded"
    assert post["headers"]["User-Agent"] == "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)"
    names = [n for n, _ in post["fields"]]
    assert names == ["p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"]
    values = dict(post["fields"])
    assert [values["p%d" % i] for i in range(1, 9)] == [COMPUTER, "host.test", "Someone@Example", PASSWORD, GROUP,
                                                         "tag 1", DESCRIPTION, "2.0.0021"]
    assert values["p9"]
    assert out.startswith("Agent Version: 2.0.0021\n\nRegistering with the following:\n  URL = '%s'\n"
                          "  User ID = 'Someone@Example'\n  Password = xxxxxxxxxxxx\n  Computer = '%s'\n"
                          % (base(peer), COMPUTER)), out
    assert "  Use Proxy = False\n\n" in out
    assert "Sending: 'p1=" in out and "&p4=xxxxxxxxxxxx&" in out
    assert "Return Page: '\n" in out and "<RobotSecret>xxxxxxxxxxxx</RobotSecret>" in out
    assert out.endswith("Final Result: Success.\n")
    exported = home.export()
    assert '"AgentID"=hex(2):' in exported and '"AgentSS"=hex(2):' in exported
    assert home.reg("get", KEY, "AgentID") == "id-1"
    assert home.reg("get", KEY, "AgentSS") == SECRET
    assert home.reg("get", KEY, "AgentURL") == base(peer)
    assert home.reg("get", KEY, "ProxyServer") == ""


def test_deploy_id_registration(home, peer):
    out = register(home, peer, login="#DEPLOYID#", password="deploy-" + PASSWORD)
    assert "  Deploy ID = 'xxxxxxxxxxxx'\n" in out and "User ID" not in out
    assert dict(peer.posts("m8")[0]["fields"])["p4"] == "deploy-" + PASSWORD


@pytest.mark.parametrize("reply, tail, stored", [
    ("keys:id-7:%s" % SECRET, "Final Result: Success.\n", "id-7"),
    # The robot reads these keys too and takes at most 99 characters: the two programs never disagree.
    ("keys:%s:%s" % ("i" * 99, SECRET), "Final Result: Success.\n", "i" * 99),
    ("keys:%s:%s" % ("i" * 120, SECRET), "Final Result: FAILED.\nReason: RobotId is longer than 99 characters.\n",
     None),
    ("keys:id-8:%s" % ("s" * 110), "Final Result: FAILED.\nReason: RobotSecret is longer than 99 characters.\n",
     None),
    ("error:Bad login", "Final Result: FAILED.\nReason: Bad login\n", None),
    ("noid", "Final Result: FAILED.\nReason: Could not find tag 'RobotId'.\n", None),
    ("nosecret", "Final Result: FAILED.\nReason: Could not find tag 'RobotSecret'.\n", None),
    ("500:<html>Server down</html>", "Final Result: FAILED.\nReason: <html>Server down</html>\n", None),
    ("fault:Service closed", "Final Result: FAILED.\nReason: <html>", None),
    ("reset", "Final Result: FAILED.\nReason: FAILED (", None),
])
def test_registration_replies(home, peer, reply, tail, stored):
    peer.script("m8", [reply])
    out = register(home, peer)
    if reply.startswith("fault"):
        assert "Final Result: FAILED.\nReason: " in out and "Service closed" in out
    else:
        assert tail in out, out
    assert home.reg("get", KEY, "AgentID") == stored
    if reply == "reset":
        assert len(peer.posts("m8")) == 2


def test_reglocal_writes_one_owner_only_file_and_leaves_the_registry(home, peer):
    # An older registration's two files go once the pair is in place.
    (home.dir / "override").mkdir(exist_ok=True)
    for name in ("tdwlaid.txt", "tdwlsec.txt"):
        (home.dir / "override" / name).write_text("old\n")
    peer.script("m8", ["keys:local-id:%s" % SECRET, "keys:%s:%s" % ("i" * 100, SECRET)])
    out = register(home, peer, option="-reglocal")
    assert out.endswith("Final Result: Success.\n")
    keys = home.dir / "override" / "tdwlkeys.txt"
    assert keys.read_text() == "local-id\n%s\n" % SECRET
    assert stat.S_IMODE(keys.stat().st_mode) == 0o600
    assert sorted(p.name for p in (home.dir / "override").iterdir()) == ["tdwlkeys.txt"]
    assert home.reg("get", KEY, "AgentID") is None
    out = register(home, peer, option="-reglocal")
    assert out.endswith("Final Result: FAILED.\nReason: RobotId is longer than 99 characters.\n")
    assert keys.read_text() == "local-id\n%s\n" % SECRET


def test_register_does_not_read_the_stored_url(home, peer):
    home.reg("set", KEY, "AgentURL", base(peer), "expand")
    out = home.run("-register", "-l", "a", "-p", PASSWORD, "-f", "out.txt")
    assert out == ""
    text = (home.dir / "out.txt").read_text()
    assert "URL = " not in text and "Final Result: FAILED." in text
    assert peer.posts() == []


def test_getgroups(home, peer):
    peer.script("m9", ["string:Sales\nSupport", "string:Error: No such account", "500:down"])
    out = home.run("-getgroups", "-u", base(peer), "-l", "someone", "-p", PASSWORD, "-debug")
    assert out.startswith("Return Page [200]: '") and out.endswith("Group List:\nSales\nSupport")
    assert dict(peer.posts("m9")[0]["fields"]) == {"p1": "someone", "p2": PASSWORD}
    assert home.run("-getgroups", "-u", base(peer), "-l", "someone", "-p", PASSWORD) == "No such account"


# ------------------------------------------------------------------ proxy

def start_tinyproxy(tmp_path, user, password):
    if not os.access(TINYPROXY, os.X_OK):
        pytest.skip("tinyproxy is not installed")
    port = free_port()
    conf = tmp_path / "tinyproxy.conf"
    conf.write_text("Port %d\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nLogFile \"%s\"\nAllow 127.0.0.1\n"
                    "BasicAuth %s %s\n" % (port, tmp_path / "tinyproxy.log", user, password))
    out = open(tmp_path / "tinyproxy.out", "w")
    p = subprocess.Popen([TINYPROXY, "-d", "-c", str(conf)], stdout=out, stderr=out)
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return p, port
        except OSError:
            time.sleep(0.01)
    p.kill()
    pytest.fail("tinyproxy did not come up: " + (tmp_path / "tinyproxy.out").read_text())


def test_registration_and_later_posts_go_through_the_proxy(home, peer, tmp_path):
    # tinyproxy's BasicAuth takes letters, digits and a few marks only.
    proxy, port = start_tinyproxy(tmp_path, "puser", "Pr0xy-pw")
    try:
        out = register(home, peer, "-ps", "127.0.0.1", "-pp", str(port), "-pa", "puser:Pr0xy-pw")
        assert ("  Use Proxy = True\n  Proxy Server = '127.0.0.1'\n  Proxy Port = %d\n  Proxy User = 'puser'\n"
                "  Proxy Password = xxxxxxxx\n" % port) in out
        assert out.endswith("Final Result: Success.\n"), out
        assert "Via" in peer.posts("m8")[0]["headers"]
        assert home.reg("get", KEY, "ProxyServer") == "127.0.0.1"
        assert home.reg("get", KEY, "ProxyPort") == str(port)
        assert "Pr0xy-pw" not in home.reg("get", KEY, "ProxyAuth")
        p = home.start("-n", "-u", base(peer))
        home.wait_log("main(): Entering main loop.")
        assert home.stop(p) == 0
        log = home.log()
        assert "zmGetProxySettings(): Proxy Enabled: True" in log
        assert "zmGetProxySettings():    Auth:   'xxxxxxxx'" in log
        # The stored proxy carries every later post and GET.
        out = home.run("-url", "-u", base(peer) + "/page", "-ps", "127.0.0.1", "-pp", str(port), "-pa",
                       "puser:Pr0xy-pw", "-debug")
        assert "      Auth: 'puser:xxxxxxxx'\n" in out
    finally:
        proxy.terminate()
        proxy.wait()


# ------------------------------------------------------------------ -url

def test_url_tool(home):
    with httppeer.HttpPeer() as web:
        web.set_route("/stall", 200, b"")
        out = home.run("-url", "-u", web.url("/page"), "-debug")
        assert out.startswith("URL: '%s'\nTimeout: 10\nUse Proxy: False\nGOOD\nRetrieval Time:  " % web.url("/page"))
        assert "User-Agent" not in str(web.requests("/page")[0]) or web.requests("/page")[0]["user_agent"] == ""
        assert home.run("-url", "-u", web.url("/status/404")) == "FAILED\nErrorCode: 404\n"
        assert home.run("-url", "-u", web.url("/slow/3000"), "-t", "1") == "TIMEOUT"
        home.run("-url", "-u", web.url("/page"), "-f", "url.txt")
        assert (home.dir / "url.txt").read_text().startswith("GOOD\n")


def test_registration_times_out_after_two_tries(home, peer):
    # The registration waits 25 s per try (real time): this test takes about 50 s.
    peer.script("m8", ["stall:40"])
    started = time.monotonic()
    out = register(home, peer, timeout=120)
    assert out.endswith("Final Result: FAILED.\nReason: TIMEOUT\n"), out
    assert len(peer.posts("m8")) == 2
    assert time.monotonic() - started >= 50
    assert home.reg("get", KEY, "AgentID") is None
