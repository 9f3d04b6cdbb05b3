"""The programs when the system makes too few threads for them: a 1 GiB default thread stack in a
small address space, as `ulimit -s 1048576` with `ulimit -v 3500000` (three or so threads) or
`ulimit -v 1000000` (none) leave it. Each logs what it could not start, goes on without it, and a
stop signal still ends it with code 0."""

import os
import resource
import signal
import socket
import subprocess
import time

import pytest
from gateway_road import Servlet
from testports import free_port

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
AGENT_SERVICE = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"


def address_space_kb(kb):
    """What a child runs with: the 1 GiB default stack and kb of address space."""
    def limit():
        resource.setrlimit(resource.RLIMIT_STACK, (1 << 30, 1 << 30))
        resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
    return limit


def skip_sanitized(program):
    with open(os.path.join(BIN_DIR, program), "rb") as f:
        if b"__asan_init" in f.read():
            pytest.skip("a sanitizer's shadow memory needs more address space")


def entries(path):
    """A log's lines without their 20-character time prefixes."""
    try:
        with open(path, encoding="latin-1") as f:
            return "".join(line[20:] for line in f.read().splitlines(True))
    except FileNotFoundError:
        return ""


def remote_cfg(home, port=1):
    (home / "remote.cfg").write_text("ID:CID-T\nCN:host\nDE:var\nSV:127.0.0.1\nSP:%d\nAD:FALSE\nCU:cust\n" % port)


def prepare_robot(home):
    (home / "override").mkdir()
    (home / "override" / "tdwlaid").write_text("robot-9\n")
    (home / "override" / "tdwlsec").write_text("sesame\n")


class Run:
    """One program in a home of its own under the limit, until stop()."""

    def __init__(self, tmp_path, argv, kb, prepare=None):
        skip_sanitized(argv[0])
        self.home = tmp_path / "home"
        self.home.mkdir()
        env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "platform"), WINDIR="C:\\WINDOWS")
        subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", AGENT_SERVICE, "agent_type", "StandardServer"],
                       env=env, check=True, capture_output=True)
        if prepare:
            prepare(self.home)
        self.proc = subprocess.Popen([os.path.join(BIN_DIR, argv[0]), *argv[1:]], cwd=self.home, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     preexec_fn=address_space_kb(kb))

    def wait_log(self, log, line, timeout):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline and line not in entries(self.home / log):
            time.sleep(0.05)

    def stop(self):
        """SIGTERM; the program must have run until then and end with code 0, without an abort."""
        running = self.proc.poll() is None
        self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=30)
        assert running, out
        assert self.proc.returncode == 0, out
        assert b"terminate called" not in out, out


def test_the_agent_runs_on_with_the_threads_it_got(tmp_path, netserver):
    run = Run(tmp_path, ["ksagent", "-n"], 3500000, lambda home: remote_cfg(home, netserver.port))
    try:
        # The first threads run: the communication thread logs in.
        netserver.wait_for(netserver.logins, timeout=30, what="login")
        run.wait_log("log/agent.dbg", "Spawning heartbeat thread", 30)
    finally:
        run.stop()
    log = entries(run.home / "log/agent.dbg")
    # The threads that started log to the same file meanwhile: a line of theirs may come between.
    tried = log.find("spawnThreads(): Spawning heartbeat thread...\n")
    assert tried >= 0, log
    assert "spawnThreads(): Spawning heartbeat thread failed: Resource temporarily unavailable.\n" in log[tried:], log
    assert "signal_handler(): Caught SIGTERM. Shutting down!!!\n" in log


# Program and console run, how its home is prepared, and its log with a line that says it came as
# far as its threads (those that start none of their own beyond the stop-signal thread: as far as
# its main loop).
PROGRAMS = [
    (["ksagent", "-nd"], remote_cfg, "log/agent.dbg",
     "spawnThreads(): Spawning heartbeat thread failed: Resource temporarily unavailable.\n"),
    (["tdwlrmr", "-n", "-u", "http://127.0.0.1:1/remotews3/tdwl_ws.asmx"], prepare_robot, "log/main.dbg",
     "zmMainSpawnThreads(): Spawning robot thread failed: Resource temporarily unavailable.\n"),
    (["tdwlagent", "-n"], None, "log/agent.dbg", "main(): Initializing Windows socket was Success.\n"),
    (["ksagupdater", "-n"], None, "log/update.dbg", "main(): The Kestrune Agent was not found in the cwd."),
    (["ksgwupdater", "-n"], None, "log/gwupdate.dbg", "zmCfgRead(): Will try again in 5 minutes.\n"),
    (["tdwlupdater", "-n"], None, "log/updaterMain.dbg", "zmDownloadCheck(): No list available.\n"),
]


@pytest.mark.parametrize("argv, prepare, log, reached", PROGRAMS, ids=[p[0][0] for p in PROGRAMS])
def test_no_thread_at_all(tmp_path, argv, prepare, log, reached):
    run = Run(tmp_path, argv, 1000000, prepare)
    try:
        run.wait_log(log, reached, 30)
    finally:
        run.stop()
    assert reached in entries(run.home / log)


@pytest.fixture
def gateway_home(tmp_path, netserver_factory):
    """The listen port and a home preparer for ksgateway -n on the tunnel servlet stand-in."""
    servlet = Servlet(tmp_path / "servlet", netserver_factory(require_login=False).port)
    port = free_port()

    def prepare(home):
        (home / "gateway.ini").write_bytes(("serverurl=%s\r\nlistenport=%d\r\nsocktimeout=5000\r\ndebug=y\r\n"
                                            % (servlet.url(), port)).encode())
    yield port, prepare
    servlet.stop()


def wait_count(run, log, text, count, timeout=10):
    deadline = time.monotonic() + timeout
    while entries(run.home / log).count(text) < count and time.monotonic() < deadline:
        time.sleep(0.05)


GW_REFUSED = "No thread for the agent at 127.0.0.1 (Resource temporarily unavailable), connection closed"


def test_the_gateway_closes_agents_it_has_no_worker_for_and_goes_on(tmp_path, gateway_home):
    """ksgateway -n without a thread at all: its updater job and packet remover are logged and
    left out, each agent connection is closed and logged, and the listener takes the next one."""
    port, prepare = gateway_home
    run = Run(tmp_path, ["ksgateway", "-n"], 1000000, prepare)
    try:
        run.wait_log("gateway.dbg", "No thread for the packet remover", 30)
        for _ in range(2):
            with socket.create_connection(("127.0.0.1", port), timeout=10) as agent:
                assert agent.recv(1) == b""
        wait_count(run, "gateway.dbg", GW_REFUSED, 2)
    finally:
        run.stop()
    log = entries(run.home / "gateway.dbg")
    assert "No thread for the updater replacement job (Resource temporarily unavailable)" in log, log
    assert "No thread for the packet remover (Resource temporarily unavailable)" in log, log
    assert log.count(GW_REFUSED) == 2, log


def test_the_gateway_serves_again_once_a_worker_thread_is_free(tmp_path, gateway_home):
    """ksgateway -n with threads for a few agents: the agent after them is closed, and once one
    of them leaves, its thread serves the next agent."""
    port, prepare = gateway_home

    def served():
        """A new agent whose 'h' got 'O', or None when the gateway closed it."""
        agent = socket.create_connection(("127.0.0.1", port), timeout=10)
        try:
            agent.sendall(b"h\0\0")
            if agent.recv(3) == b"O\0\0":
                return agent
        except ConnectionError:
            pass
        agent.close()
        return None
    agents = []
    run = Run(tmp_path, ["ksgateway", "-n"], 6500000, prepare)
    try:
        run.wait_log("gateway.dbg", "Packet remover thread started", 30)
        # Agents that stay connected until one finds no thread.
        while len(agents) < 10 and (agent := served()):
            agents.append(agent)
        assert 0 < len(agents) < 10
        # The refused agent's worker and then the one that left are deleted; the thread of the
        # latter waits for the next agent right after.
        agents.pop(0).close()
        wait_count(run, "gateway.dbg", "socket worker removed", 2)
        for _ in range(20):
            if agent := served():
                break
            time.sleep(0.1)
        assert agent
        agents.append(agent)
    finally:
        for agent in agents:
            agent.close()
        run.stop()
    assert GW_REFUSED in entries(run.home / "gateway.dbg")
