"""The descriptor limit of the programs whose stated bounds need more than a unit's default soft
limit of 1024: each raises its soft limit at start to what those bounds need, within the hard
limit (with a line when the hard limit is lower), and never lowers it."""

import os
import resource
import subprocess

import pytest
from comm_home import wait_until
from gateway_road import ZEMRA_KEY
from test_gateway_service import Gateway
from test_gwupdater import Home as UpdaterHome

GATEWAY_AGENTS = 8192  # GatewayMaxConnections unless set
SOURCE = os.environ.get("ZM_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def unit_open_files():
    """The soft and hard limit of open files that the installed unit gives every service."""
    with open(os.path.join(SOURCE, "platform", "systemd", "zmplatform.service.in")) as f:
        for line in f:
            if line.startswith("LimitNOFILE="):
                soft, _, hard = line.strip().split("=", 1)[1].partition(":")
                return int(soft), int(hard or soft)
    return 1024, 524288  # systemd's default


UNIT_SOFT, UNIT_HARD = unit_open_files()
# The unit's hard limit, or this shell's when lower: only root with CAP_SYS_RESOURCE may raise it.
HARD = min(UNIT_HARD, resource.getrlimit(resource.RLIMIT_NOFILE)[1])


def limited(soft, hard):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def open_files(pid):
    """The soft and hard limit of open files of a process, as /proc shows them."""
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError("no open-files line")


class LimitedGateway(Gateway):
    """ksgateway -n under a descriptor limit, until it listens."""

    def __init__(self, tmp_path, soft, hard, agents=None):
        super().__init__(tmp_path)
        self.write_ini()
        if agents is not None:
            self.tool("zmreg", "set", ZEMRA_KEY, "GatewayMaxConnections", str(agents), "dword")
        self.out = self.home / "console.out"
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen([str(self.exe), "-n"], cwd=self.home, env=self.env, stdout=out,
                                         stderr=subprocess.STDOUT, preexec_fn=limited(soft, hard))
        wait_until(lambda: "listening on port" in self.out.read_text() or self.proc.poll() is not None,
                   what="the listener")
        assert self.proc.poll() is None, self.out.read_text()

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=20)


@pytest.fixture(autouse=True)
def room():
    if HARD < 2 * GATEWAY_AGENTS + 1024:
        pytest.skip("this shell's hard limit of open files (%d) is below a gateway's need" % HARD)


@pytest.mark.parametrize("soft, agents, raised", [
    # the unit's: raised for 8192 agents (an agent's connection and its forward each), not to the hard
    (UNIT_SOFT, None, lambda soft: 2 * GATEWAY_AGENTS <= soft < HARD),
    # 100 agents fit in 1024: left as it is
    (1024, 100, lambda soft: soft == 1024),
    # a soft limit above the need is never lowered
    (HARD - 1, None, lambda soft: soft == HARD - 1),
])
def test_the_gateway_raises_its_soft_limit_to_what_its_agents_need(tmp_path, soft, agents, raised):
    gw = LimitedGateway(tmp_path, soft, HARD, agents)
    try:
        now, kept = open_files(gw.proc.pid)
        log = gw.log()
    finally:
        gw.stop()
    assert raised(now), now
    assert kept == HARD
    assert "hard limit" not in log, log


def test_a_hard_limit_below_the_need_is_taken_whole_with_a_line(tmp_path):
    gw = LimitedGateway(tmp_path, 1024, 4096)
    try:
        now, _ = open_files(gw.proc.pid)
        wait_until(lambda: "hard limit" in gw.log(), what="the line")
        log = gw.log()
    finally:
        gw.stop()
    assert now == 4096
    line = [e for e in log.splitlines() if "hard limit" in e]
    assert len(line) == 1 and "4096" in line[0] and "%d agent connections" % GATEWAY_AGENTS in line[0] \
        and "LimitNOFILE" in line[0], log


@pytest.mark.parametrize("threads, raised", [
    # 256 client slots (a socket, a log and a bundle each), the 256 sockets of the busy queue and
    # the program's own descriptors do not fit in 1024
    (256, lambda soft: 3 * 256 + 256 < soft < HARD),
    # the default 30 do
    (30, lambda soft: soft == UNIT_SOFT),
])
def test_the_gateway_updater_raises_its_soft_limit_for_its_client_slots(tmp_path, threads, raised):
    home = UpdaterHome(tmp_path)
    home.write_ini(updatethreads=threads)
    home.out = open(home.home / "console.out", "w")
    home.proc = subprocess.Popen([str(home.exe), "-n"], cwd=home.home, env=home.env, stdout=home.out,
                                 stderr=subprocess.STDOUT, preexec_fn=limited(UNIT_SOFT, HARD))
    try:
        home.wait_log("Start of Server Thread.", name="gwserver.dbg")
        now, kept = open_files(home.proc.pid)
    finally:
        home.stop()
    assert raised(now), now
    assert kept == HARD
