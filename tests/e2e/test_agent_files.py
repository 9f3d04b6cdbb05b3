"""ksagent's home under a careless umask, and with what killed writers left in it."""

import os
import signal
import stat
import subprocess
import time

from test_agent_run import KSAGENT, agent_log, home, remote_cfg  # noqa: F401 (home is a fixture)

# Writers of temporary files, as "<pid>-<serial>": no process ever has the first id.
GONE = "99999999-0"
LIVE = "%d-0" % os.getpid()
LEFTOVERS = ("remote.cfg.~%s.tmp", "data/20240101000000A.dat.~%s.tmp", "tmp/ks.cfg.~%s.tmp",
             "ext/e1/data/20240101000000A.dat.~%s.tmp")


def run_until_main_loop(home, **popen):
    """A store-only console run, ended once start-up is through."""
    proc = subprocess.Popen([KSAGENT, "-nd"], cwd=home, env=home.env, stdout=subprocess.DEVNULL, **popen)
    try:
        deadline = time.monotonic() + 30
        while "Entering main loop" not in agent_log(home) and time.monotonic() < deadline:
            time.sleep(0.05)
    finally:
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=30) == 0
    assert "main(): Entering main loop.\n" in agent_log(home)


def test_home_is_closed_to_other_users_whatever_the_inherited_umask(home):
    remote_cfg(home, 29080)
    run_until_main_loop(home, umask=0)
    for folder in ("api", "log", "state", "tmp", "override", "virtualAgents/data"):
        assert stat.S_IMODE(os.stat(home / folder).st_mode) == 0o750, folder
    for name in ("log/agent.dbg", "state/startagent.sta", "state/agentver.sta"):
        assert stat.S_IMODE(os.stat(home / name).st_mode) == 0o640, name


def test_start_up_removes_temporary_files_of_ended_writers_only(home):
    remote_cfg(home, 29080)
    for pattern in LEFTOVERS:
        for writer in (GONE, LIVE):
            path = home / (pattern % writer)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("half")
    run_until_main_loop(home)
    for pattern in LEFTOVERS:
        assert not (home / (pattern % GONE)).exists(), pattern
        assert (home / (pattern % LIVE)).exists(), pattern  # this test's own process still runs
    assert "main(): Removed 4 temporary files left by ended processes.\n" in agent_log(home)
