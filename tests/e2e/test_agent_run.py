"""The demo's road: ksagent -n in a temporary home against the NetServer peer, and its end."""

import os
import pathlib
import re
import signal
import subprocess
import time

import pytest

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
KSAGENT = os.path.join(BIN_DIR, "ksagent")
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"
START_BLOCKS = "CDMTElpiohtVbg"


class AgentHome(type(pathlib.Path())):
    """The agent's home folder, with the environment of its private platform root."""


def make_home(folder):
    """A server agent's home below folder, with a platform root of its own."""
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(folder / "platform"))
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", SERVICE_KEY, "agent_type", "StandardServer"],
                   env=env, check=True, capture_output=True)
    h = AgentHome(folder / "agent")
    h.mkdir(parents=True)
    h.env = env
    return h


@pytest.fixture
def home(tmp_path):
    return make_home(tmp_path)


def remote_cfg(home, port, server="127.0.0.1", client="RUN-CID"):
    (home / "remote.cfg").write_text(
        "ID:%s\nCN:runhost\nDE:runvar\nSV:%s\nSP:%d\nAD:FALSE\nCU:runcust\n" % (client, server, port))


def agent_log(home):
    path = home / "log" / "agent.dbg"
    return path.read_text(errors="replace") if path.exists() else ""


def test_console_run_reaches_the_server_and_ends_on_a_signal(home, netserver):
    remote_cfg(home, netserver.port)
    proc = subprocess.Popen([KSAGENT, "-n"], cwd=home, env=home.env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    try:
        login = netserver.wait_for(netserver.logins, timeout=30, what="login")[0]
        assert (login["client_id"], login["var_id"], login["customer_id"]) == ("RUN-CID", "RUNVAR", "RUNCUST")
        assert (login["version"], login["agent_type"], login["password_ok"]) == ("2.1.1046", "StandardServer", True)

        start = netserver.wait_for(lambda: [m for m in netserver.messages("S") if "NOT_SET" in m.text],
                                   timeout=30, what="the start status")[0]
        stamp = start.lines[3]
        assert re.fullmatch(r"\d{14}", stamp)
        assert start.text == "RUN-CID\nRUNVAR\nNOT_SET\n%s\n%s\n%s" % (
            stamp, stamp, "".join(c + "\n\n\n" for c in START_BLOCKS))
        assert start.reply == "O"

        check = netserver.wait_messages("C", timeout=30)[0]
        assert check.lines[0] == "RUN-CID"
        metas = netserver.wait_for(
            lambda: [m.text for m in netserver.messages("m") if "TDWLRC" in m.text], timeout=30, what="TDWLRC")
        assert metas == ["RUN-CID\nRUNVAR\nTDWLRC\nno\n"]
        # Every spooled data point was taken: the spool empties.
        deadline = time.monotonic() + 20
        while os.listdir(home / "data") != ["gateway"] and os.listdir(home / "data") and \
                time.monotonic() < deadline:
            time.sleep(0.1)
        assert [f for f in os.listdir(home / "data") if f.endswith(".dat")] == []
    finally:
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=30)
    assert proc.returncode == 0, out
    log = agent_log(home)
    assert "signal_handler(): Caught SIGTERM. Shutting down!!!\n" in log
    for line in ("main(): Entering main loop.\n", "spawnThreads(): Spawning communication thread was successful.\n",
                 "spawnThreads(): Spawning heartbeat thread was successful.\n"):
        assert line in log
    assert (home / "state" / "startagent.sta").exists()
    assert (home / "state" / "agentver.sta").read_text() == "2.1.1046"


def test_interrupt_ends_the_console_run(home, netserver):
    remote_cfg(home, netserver.port)
    proc = subprocess.Popen([KSAGENT, "-nd"], cwd=home, env=home.env, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while "Entering main loop" not in agent_log(home) and time.monotonic() < deadline:
        time.sleep(0.05)
    proc.send_signal(signal.SIGINT)
    assert proc.wait(timeout=30) == 0
    assert "signal_handler(): Caught SIGINT. Shutting down!!!\n" in agent_log(home)
    # Store only: nothing went to the server, the start status stays spooled.
    assert netserver.logins() == []
    assert any(f.endswith("S.dat") for f in os.listdir(home / "data"))


@pytest.mark.parametrize("cfg, lines", [
    ("ID:CID-X\nSP:29080\nAD:FALSE\n",
     "main(): Configuration is not complete. Check the following:\n"),
    (None, "main(): zmComRemoteCfgRead() FAILED.\n"),
])
def test_start_up_failures_end_the_console_run(home, cfg, lines):
    if cfg is not None:
        (home / "remote.cfg").write_text(cfg)
    p = subprocess.run([KSAGENT, "-n"], cwd=home, env=home.env, capture_output=True, timeout=60)
    assert p.returncode == 0
    log = agent_log(home)
    assert lines in log
    assert "Entering main loop" not in log


def test_every_start_of_a_server_agent_starts_its_virtual_agent_thread(tmp_path, netserver):
    """Four server agents start at once, each with a monitoring configuration without NV: every one
    starts its virtual-agent thread, whichever of its own threads runs first."""
    homes = [make_home(tmp_path / str(i)) for i in range(4)]
    for i, h in enumerate(homes):
        remote_cfg(h, netserver.port, client="RUN-CID%d" % i)
        (h / "ks.cfg").write_text("CC:180\nHB:10\n")
    procs = [subprocess.Popen([KSAGENT, "-n"], cwd=h, env=h.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for h in homes]
    try:
        deadline = time.monotonic() + 60
        # The heartbeat is spawned after the virtual-agent thread was weighed.
        while time.monotonic() < deadline and not all(
                "Spawning heartbeat thread" in agent_log(h) for h in homes):
            time.sleep(0.05)
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
        for p in procs:
            p.communicate(timeout=30)
    for h in homes:
        log = agent_log(h)
        assert "spawnThreads(): Spawning heartbeat thread" in log, log
        assert "spawnThreads(): Spawning virtual agent thread was successful.\n" in log, log

def mapped_libraries(pid):
    """The base names of the shared objects a process has mapped."""
    with open("/proc/%d/maps" % pid) as f:
        return {line.split()[5].rsplit("/", 1)[-1] for line in f if len(line.split()) > 5}


# Loaded on first use only: an idle agent makes no transfer and opens no archive. (OpenSSL's
# libcrypto is also on the runtime library's link line, which only a build that keeps every
# library it is given, as the sanitizer build does, turns into a dependency of the agent.)
LOADED_ON_FIRST_USE = ("libcurl", "libzip", "libssl")


def test_an_idle_agent_maps_neither_libcurl_nor_libzip(home, netserver):
    remote_cfg(home, netserver.port)
    proc = subprocess.Popen([KSAGENT, "-n"], cwd=home, env=home.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.STDOUT)
    try:
        netserver.wait_for(netserver.logins, timeout=30, what="login")
        # A poll has run once its uptime state is written.
        deadline = time.monotonic() + 30
        while not (home / "state" / "uptime.sta").exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert (home / "state" / "uptime.sta").exists()
        libraries = mapped_libraries(proc.pid)
        assert "libc.so.6" in libraries
        assert sorted(n for n in libraries if n.startswith(LOADED_ON_FIRST_USE)) == []
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)


def test_no_program_needs_libcurl_or_libzip_to_start():
    needed = {}
    for name in sorted(os.listdir(BIN_DIR)):
        path = os.path.join(BIN_DIR, name)
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
        needed[name] = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    assert "libc.so.6" in needed["ksagent"]
    assert {name: [n for n in libs if n.startswith(("libcurl", "libzip"))] for name, libs in needed.items()
            if any(n.startswith(("libcurl", "libzip")) for n in libs)} == {}
