"""The desktop managers and the tunnel client proxy set the safe file-creation
mask first, as every program does: started under the common mask 022, the
managers run with 027, and what the proxy makes (its log) is closed to other
users."""

import os
import subprocess

import pytest

from comm_home import BIN_DIR, wait_until
from testports import free_port


def umask_of(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Umask:"):
                return int(line.split()[1], 8)
    return None


@pytest.mark.parametrize("program", ["KsAgentManager", "KsGatewayManager"])
def test_a_manager_runs_with_the_safe_mask(tmp_path, program):
    # An empty platform root: the manager stops at its "not installed" box
    # and waits there, with the mask that everything it writes would get.
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"), QT_QPA_PLATFORM="offscreen",
               XDG_RUNTIME_DIR=str(tmp_path))
    proc = subprocess.Popen([os.path.join(BIN_DIR, program)], cwd=tmp_path, env=env, umask=0o022,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: umask_of(proc.pid) == 0o027, timeout=10, what="the mask 027")
        assert proc.poll() is None
    finally:
        proc.kill()
        proc.wait()


def test_the_tunnel_proxys_log_is_closed_to_other_users(tmp_path):
    # Nobody listens at the reflector port: the proxy logs its start and its
    # failed connection, which is all this needs.
    proc = subprocess.Popen([os.path.join(BIN_DIR, "fernclient"), "-rp", str(free_port()), "-sid", "s"],
                            cwd=tmp_path, umask=0o022, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = tmp_path / "serverproxy.dbg"
    try:
        wait_until(log.exists, timeout=10, what="the log")
    finally:
        proc.kill()
        proc.wait()
    assert log.stat().st_mode & 0o777 == 0o640
