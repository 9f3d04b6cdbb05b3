"""ksagent's collection, configuration and identity against the NetServer peer. The agent's
clock runs ten times faster; whatever the agent prints (a sanitizer's report among it) is
checked when it ends."""

import os
import signal
import subprocess
import sys
import time
import zlib

import pytest
from netserver import nul_to_lf

from test_agent_run import BIN_DIR, KSAGENT, SERVICE_KEY

HUGE = "99999999999999999999"
LONG_MAX = "9223372036854775807"
SPEED = 10
SERVER_STATS = ("\ns\nACT\n1-1.00\n2-1.00\n3-1.00\n4-1.00\n", "\ns\nINA\n1-1.00\n", "\ns\nTOT\n1-1.00\n",
                "\nr\n\n1", "\nF\n\n1", "\nm\n\n1", "\nd\n\n1")


# Sets the host name (bytes, any of them) in a user and UTS namespace of its
# own, then becomes the program: the machine's name stays as it is.
SET_HOST = "import os, socket, sys; socket.sethostname(os.fsencode(sys.argv[1])); os.execv(sys.argv[2], sys.argv[2:])"


def in_host(name, argv):
    return ["unshare", "-r", "-u", sys.executable, "-c", SET_HOST, name, *argv]


def own_host_names():
    """Whether this machine lets a test give a program a host name of its own."""
    try:
        return subprocess.run(in_host("probe", ["/bin/true"]), capture_output=True, timeout=30).returncode == 0
    except OSError:
        return False


class Agent:
    """One agent home with its own platform root, run as `ksagent -n` until stop()."""

    def __init__(self, root, server, client, agent_type="StandardServer", ks_cfg=None, computer="CN:runhost\n",
                 host_name=None):
        self.home = root / "agent"
        self.home.mkdir(parents=True)
        self.client = client
        self.host_name = host_name
        self.env = {k: v for k, v in os.environ.items() if k != "COMPUTERNAME"}
        self.env.update(ZM_PLATFORM_ROOT=str(root / "platform"), ZM_CLOCK_SPEED=str(SPEED))
        subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", SERVICE_KEY, "agent_type", agent_type],
                       env=self.env, check=True, capture_output=True)
        (self.home / "remote.cfg").write_text("ID:%s\n%sDE:runvar\nSV:127.0.0.1\nSP:%d\nAD:FALSE\nCU:runcust\n"
                                              % (client, computer, server.port))
        if ks_cfg is not None:
            (self.home / "ks.cfg").write_text(ks_cfg)
        self.proc = None

    def argv(self, *args):
        """The agent's command line, under its own host name when it has one."""
        return in_host(self.host_name, [KSAGENT, *args]) if self.host_name is not None else [KSAGENT, *args]

    def start(self):
        self.proc = subprocess.Popen(self.argv("-n"), cwd=self.home, env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        return self

    def stop(self):
        """Ends the run; the agent must end cleanly, with nothing reported on its output."""
        self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=60)
        assert self.proc.returncode == 0, out
        for report in ("runtime error", "AddressSanitizer", "LeakSanitizer"):
            assert report not in out, out
        return out

    def log(self, name="agent.dbg"):
        path = self.home / "log" / name
        return path.read_text(errors="replace") if path.exists() else ""

    def wait_log(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in self.log() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert text in self.log(), text

    def sent(self, server, cmd):
        return [m for m in server.messages(cmd) if m.lines[0] == self.client]


def test_rates_beyond_any_time_mean_never(tmp_path, netserver):
    # A polling rate beyond any time: the first pass polls, then none; the trend
    # (60 s) never finds a poll to go out with.
    no_poll = Agent(tmp_path / "cr", netserver, "CID-CR", ks_cfg="CR:%s\nT0:60\nT1:1\n" % HUGE).start()
    # A trend rate beyond any time: the first trend goes out, then none.
    no_trend = Agent(tmp_path / "t0", netserver, "CID-T0", ks_cfg="CR:10\nT0:%s\nT1:1\n" % HUGE).start()
    try:
        netserver.wait_for(lambda: no_trend.sent(netserver, "T"), timeout=90, what="the first trend")
        # The due time is stored after the trend has gone out.
        due = no_trend.home / "state" / "trend.sta"
        deadline = time.monotonic() + 30
        while not (due.exists() and due.read_text().strip()) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert due.read_text().strip() == LONG_MAX
        # Ten polls more (100 s of the agent's clock), and no trend comes with them.
        time.sleep(100 / SPEED)
        assert len(no_trend.sent(netserver, "T")) == 1
        assert no_poll.sent(netserver, "T") == []
        assert no_poll.proc.poll() is None and no_trend.proc.poll() is None
    finally:
        out_cr, out_t0 = no_poll.stop(), no_trend.stop()
    assert "Collection polling rate: %s\n" % LONG_MAX in no_poll.log(), out_cr
    assert "Trend rate: %s\n" % LONG_MAX in no_trend.log(), out_t0
    assert not (no_poll.home / "state" / "trend.sta").exists()


def test_client_agent_sends_the_server_statistics_sections(tmp_path, netserver):
    # A threshold every machine passes raises an alarm at once; its diagnostic and
    # the trend carry the server statistics, with what a client's record holds.
    cfg = "A0:1\nCR:10\nA3:1\t0.01\t0\nT0:60\nTs:1\nTr:1\nTF:1\nTm:1\nTd:1\n"
    agent = Agent(tmp_path, netserver, "CID-SC", agent_type="StandardClient", ks_cfg=cfg).start()
    try:
        diag = netserver.wait_for(lambda: [d for d in agent.sent(netserver, "D") if not d.fake_diag], timeout=90,
                                  what="the diagnostic")[0]
        trend = netserver.wait_for(lambda: agent.sent(netserver, "T"), timeout=90, what="the trend")[0]
    finally:
        agent.stop()
    for section in SERVER_STATS:
        assert section in diag.text, (section, diag.text)
        assert section in trend.text, (section, trend.text)


def test_computer_option_prints_the_name_the_agent_reports(tmp_path, netserver):
    # No CN in the connection file and no COMPUTERNAME: the agent takes the
    # machine's name, reports it as its meta value "Computer" and -computer prints it.
    agent = Agent(tmp_path, netserver, "CID-CN", ks_cfg="CR:10\n", computer="")
    printed = subprocess.run([KSAGENT, "-computer"], cwd=agent.home, env=agent.env, capture_output=True,
                             text=True, timeout=60).stdout
    agent.start()
    try:
        meta = netserver.wait_for(lambda: [m for m in agent.sent(netserver, "m") if m.lines[2] == "Computer"],
                                  timeout=60, what="the agent's meta data")[0]
    finally:
        agent.stop()
    assert printed != "UNKNOWN\n"
    assert printed == meta.lines[3] + "\n"
    assert "CN:%s" % printed in (agent.home / "remote.cfg").read_text()


@pytest.mark.skipif(not own_host_names(), reason="no user and UTS namespaces here")
def test_the_computer_name_of_any_host_name_is_one_valid_line(tmp_path, netserver):
    # The NetBIOS form of the host name: fifteen characters however many bytes
    # they take, upper-cased by character, with nothing that would end a line
    # or a field of what carries it. -computer, the meta value "Computer" and
    # the connection file's CN agree.
    cases = {"CID-CN1": ("Überrechnerßäöü.example", "ÜBERRECHNERßÄÖÜ"),
             "CID-CN2": ("tab\tname|x", "TAB_NAME_X"),
             "CID-CN3": ("host\nSV:10.9.9.9", "HOST_SV_10")}
    agents = {cid: Agent(tmp_path / cid, netserver, cid, ks_cfg="CR:10\n", computer="", host_name=host)
              for cid, (host, _) in cases.items()}
    printed = {cid: subprocess.run(a.argv("-computer"), cwd=a.home, env=a.env, capture_output=True,
                                   timeout=60).stdout for cid, a in agents.items()}
    for a in agents.values():
        a.start()
    try:
        metas = {cid: netserver.wait_for(lambda: [m for m in a.sent(netserver, "m") if m.lines[2] == "Computer"],
                                         timeout=60, what="the meta data of %s" % cid)[0]
                 for cid, a in agents.items()}
    finally:
        for a in agents.values():
            a.stop()
    for cid, (host, name) in cases.items():
        assert printed[cid] == (name + "\n").encode(), (host, printed[cid])
        lines = nul_to_lf(metas[cid].raw).decode("utf-8").split("\n")
        assert lines[2:5] == ["Computer", name, "Agent IP"], (host, lines)
        cfg = (agents[cid].home / "remote.cfg").read_bytes().decode("utf-8")
        assert "CN:%s\r\n" % name in cfg or "CN:%s\n" % name in cfg, (host, cfg)


def test_configuration_hand_out_is_logged(tmp_path, netserver):
    new = "CR:10\nCC:600\n// handed out by the server\n"
    agent = Agent(tmp_path, netserver, "CID-CFG", ks_cfg="CR:10\n")
    # Module logs on: the line goes to collection.dbg too.
    (agent.home / "override").mkdir()
    (agent.home / "override" / "advlog").write_text("")
    netserver.set_config(new)
    agent.start()
    try:
        agent.wait_log("New Config Chksum: %d\n" % zlib.crc32(new.encode()))
    finally:
        agent.stop()
    assert (agent.home / "ks.cfg").read_text() == new
    for name in ("agent.dbg", "collection.dbg"):
        log = agent.log(name)
        for line in ("WE RECEIVED A NEW CONFIGURATION...\n", "New Config Chksum: %d\n" % zlib.crc32(new.encode())):
            assert line in log, (name, line)


MODULE_LOGS = ("agentPing.dbg", "poll.dbg", "collection.dbg", "profile.dbg", "trend.dbg", "alarm.dbg",
               "communication.dbg", "url.dbg", "virtualAgent.dbg", "ica.dbg")


def test_module_logs_are_open_while_the_collect_key_la_keeps_its_start_value(tmp_path, netserver):
    # No LA in the configuration and no override: advanced logging is on.
    agent = Agent(tmp_path, netserver, "CID-LOGS", ks_cfg="CR:10\n")
    agent.start()
    try:
        agent.wait_log("collectionThread(): Checking for reboot alarm", timeout=60)
        netserver.wait_messages("C", timeout=30)
        deadline = time.monotonic() + 30
        while not agent.log("communication.dbg") and time.monotonic() < deadline:
            time.sleep(0.1)
    finally:
        agent.stop()
    assert set(MODULE_LOGS) <= set(os.listdir(agent.home / "log"))
    for name in ("communication.dbg", "data.dbg"):
        assert agent.log(name), name
