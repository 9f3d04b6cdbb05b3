"""The desktop managers, the tunnel client proxy and the layer's tools set the
safe file-creation mask first, as every program does: started under the common
mask 022, the managers run with 027, and what the proxy and the tools make is
closed to other users. The registry's hives hold secrets (the VNC password, the
desktop agent's key) and are owner-only whoever makes them first."""

import os
import shutil
import struct
import subprocess
import tempfile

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


def tool(name):
    return os.path.join(BIN_DIR, name)


def utmp_of_this_process(path):
    # One login (struct utmp of glibc on Linux) of a live process, without a terminal.
    record = struct.pack("<hhi32s4s32s256shhiii4i20s", 7, 0, os.getpid(), b"", b"", b"ann", b"", 0, 0, 0, 0, 0,
                         0, 0, 0, 0, b"")
    path.write_bytes(record)
    return str(path)


@pytest.mark.parametrize("argv, made", [
    (["zmreg", "set", "HKLM\\SOFTWARE\\Probe", "v", "1"], "registry"),
    (["zmsc", "create", "S", "/bin/true", "demand"], "registry"),
    (["tvnserver", "-install", "-silent"], "registry"),
    (["zmevent", "write", "Application", "Probe", "information", "1"], "eventlog"),
    (["zmmsg", "/utmp:{utmp}", "ann", "hi"], "msg.log"),
], ids=lambda v: v[0] if isinstance(v, list) else None)
def test_a_layer_tool_started_under_022_makes_nothing_for_other_users(tmp_path, argv, made):
    root = tmp_path / "root"
    root.mkdir()
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(root))
    argv = [a.format(utmp=utmp_of_this_process(tmp_path / "utmp")) for a in argv]
    p = subprocess.run([tool(argv[0]), *argv[1:]], env=env, umask=0o022, capture_output=True, text=True,
                       timeout=60)
    assert p.returncode == 0, p
    mode = (root / made).stat().st_mode
    assert mode & 0o007 == 0, "%s is %o" % (made, mode & 0o777)


@pytest.fixture
def shared_root():
    # A root every user may pass through, as /var/lib is: only the modes of
    # what the tools make there keep other users out.
    top = tempfile.mkdtemp(prefix="zmroot-", dir="/tmp")
    os.chmod(top, 0o711)
    root = os.path.join(top, "root")
    os.makedirs(os.path.join(root, "registry"))
    for folder in (root, os.path.join(root, "registry")):
        os.chmod(folder, 0o755)
    yield root
    shutil.rmtree(top)


def as_nobody(*argv):
    return subprocess.run(list(argv), user=65534, group=65534, extra_groups=[], capture_output=True, text=True,
                          timeout=30)


@pytest.mark.parametrize("first", [
    ["zmsc", "create", "S", "/bin/true", "demand"],
    ["zmreg", "set", "HKLM\\SOFTWARE\\Probe", "v", "1"],
    ["tvnserver", "-install", "-silent"],
], ids=lambda v: v[0])
def test_the_vnc_password_stays_in_an_owner_only_hive(tmp_path, shared_root, first):
    env = dict(os.environ, ZM_PLATFORM_ROOT=shared_root, WINDIR="C:\\WINDOWS")
    env.pop("ZM_LOCALE", None)
    assert subprocess.run([tool(first[0]), *first[1:]], env=env, umask=0o022, capture_output=True).returncode == 0
    robot = tmp_path / "C1"
    robot.mkdir()
    p = subprocess.run([tool("tdwlrmr"), "-vnc", "-pwd", "S3cr3tPw"], cwd=robot, env=env, umask=0o022,
                       capture_output=True, text=True, timeout=60)
    assert p.returncode == 0 and "Successfully set new password." in p.stdout, p
    registry = os.path.join(shared_root, "registry")
    hive = os.path.join(registry, "HKLM.reg")
    with open(hive) as f:
        text = f.read()
    assert '"Password"=hex:' in text
    for name in ("HKLM.reg", "registry.lock"):
        assert os.stat(os.path.join(registry, name)).st_mode & 0o777 == 0o600, name
    if os.geteuid() == 0:
        read = as_nobody("cat", hive)
        assert read.returncode != 0 and "Password" not in read.stdout
    # Windows has no key of an empty name; none is written.
    assert "[HKEY_LOCAL_MACHINE\\]" not in text
