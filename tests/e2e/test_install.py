"""`cmake --install` of the build: the homes and the tools laid out as the programs expect them, with
modes that no one but the owner can write; an install over an older one that keeps what the programs
wrote; the systemd unit, which systemd-analyze accepts; and the unit's own start and stop commands
on the installed tree: the automatic agent started and seen by the server, the demand-start and the
disabled service left alone, and every service stopped through its own stop, with nothing left."""

import filecmp
import os
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile

import pytest

from comm_home import wait_until
from test_service_stops import REPORTS  # the reports of a stop by zmsc stop

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
BUILD_DIR = os.environ.get("ZM_BUILD_DIR") or os.path.dirname(BIN_DIR)
CMAKE = os.environ.get("ZM_CMAKE") or shutil.which("cmake") or "cmake"
UNIT = "lib/systemd/system/zmplatform.service"
HOMES = "lib/zemra"
SERVICES = r"HKLM\SYSTEM\CurrentControlSet\Services"

# Every file the install makes, below the prefix: the folder each program's code takes for its home.
PROGRAMS = {
    "bin": ["zmsc", "zmreg", "zmevent"],
    HOMES + "/agent": ["ksagent", "ksagupdater", "KsAgentManager"],
    HOMES + "/gateway": ["ksgateway", "ksgwupdater", "KsGatewayManager"],
    HOMES + "/tidewell": ["tdwlagent", "tdwlupdater"],
    HOMES + "/tidewell/products/C1": ["tdwlrmr", "zmipconfig", "zmqwinsta", "zmmsg"],
    HOMES + "/tidewell/products/C6": ["tvnserver", "fernclient"],
}


def install(prefix, destdir=None):
    """The build installed as a user does it, one whose umask lets the group write; the tree the
    files are in."""
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = str(destdir)
    p = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", str(prefix)], env=env, capture_output=True,
                       text=True, timeout=600, preexec_fn=lambda: os.umask(0o002))
    assert p.returncode == 0, p.stdout + p.stderr
    return (destdir / str(prefix).lstrip("/")) if destdir else prefix


def unit_settings(path):
    """The [Service] settings of a unit file, each key with its values in order."""
    settings, section = {}, None
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line.strip("[]")
        elif section == "Service":
            key, _, value = line.partition("=")
            settings.setdefault(key, []).append(value)
    return settings


def test_the_install_lays_out_the_homes_and_no_one_but_the_owner_can_write(tmp_path):
    tree = install("/usr/local", tmp_path / "dest")
    want = {os.path.join(d, n): 0o755 for d, names in PROGRAMS.items() for n in names}
    want[UNIT] = 0o644
    found = {}
    for folder, dirs, files in os.walk(tree):
        for d in dirs:
            mode = os.stat(os.path.join(folder, d)).st_mode
            assert stat.S_IMODE(mode) == 0o755, os.path.join(folder, d)
        for f in files:
            path = os.path.join(folder, f)
            mode = os.lstat(path).st_mode
            assert stat.S_ISREG(mode), path
            found[os.path.relpath(path, tree)] = stat.S_IMODE(mode)
    assert found == want
    for d, names in PROGRAMS.items():
        for n in names:
            assert filecmp.cmp(os.path.join(BIN_DIR, n), tree / d / n, shallow=False), n
    service = unit_settings(tree / UNIT)
    assert service["ExecStart"] == ["/usr/local/bin/zmsc boot"]
    assert service["ExecStop"] == ["/usr/local/bin/zmsc shutdown"]
    assert service["Environment"] == ["ZM_PLATFORM_ROOT=/var/lib/zmplatform"]


def test_an_install_over_an_older_one_keeps_what_the_programs_wrote(tmp_path):
    tree = install("/usr/local", tmp_path / "dest")
    homes = tree / HOMES
    written = {
        "agent/remote.cfg": b"ID:C1\nCN:host\nDE:VAR\nSV:10.0.0.1\nSP:29080\nAD:FALSE\nCU:CUST\n",
        "agent/ks.cfg": b"A0:1\nCR:10\n",
        "agent/log/agent.dbg": b"01-01-2024 00:00:00 main(): Working Dir: 'x'.\n",
        "agent/state/uptime.sta": b"12345",
        "agent/data/20240101000000S.dat": b"1700000000\r\nS\r\n2\r\nok",
        "gateway/gateway.ini": b"serverurl=https://server.example/tunnel\r\nlistenport=15000\r\n",
        "tidewell/products/C1/manifest": b"PRODUCT_ID=C1\nPRODUCT_NAME=Robot\nEXE=1|tdwlrmr\n",
        "tidewell/state/product-C1.sta": b"C1.zip",
    }
    for rel, data in written.items():
        (homes / rel).parent.mkdir(parents=True, exist_ok=True)
        (homes / rel).write_bytes(data)
    # An updater has put another build of the agent in place since.
    (homes / "agent/ksagent").write_bytes(b"an older agent")

    install("/usr/local", tmp_path / "dest")
    for rel, data in written.items():
        assert (homes / rel).read_bytes() == data, rel
    assert filecmp.cmp(os.path.join(BIN_DIR, "ksagent"), homes / "agent/ksagent", shallow=False)


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The build installed at a prefix of its own, where the unit's paths are real."""
    prefix = tmp_path_factory.mktemp("install") / "usr"
    install(prefix)
    yield prefix
    for pid in installed_pids(prefix):
        os.kill(pid, signal.SIGKILL)


def installed_pids(prefix):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % pid).startswith(str(prefix) + "/"):
                found.append(int(pid))
        except OSError:
            pass
    return found


def test_systemd_accepts_the_installed_unit(installed):
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        pytest.skip("systemd-analyze is not installed")
    p = subprocess.run([analyze, "verify", str(installed / UNIT)], capture_output=True, text=True, timeout=60)
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")


def test_the_units_start_and_stop_commands_run_the_automatic_services_and_stop_them_cleanly(
        installed, tmp_path, netserver):
    service = unit_settings(installed / UNIT)
    root = tmp_path / "root"
    # The unit's environment and umask as systemd gives them, the private platform root in place
    # of its own.
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}
    env.update(v.split("=", 1) for v in service["Environment"])
    env["ZM_PLATFORM_ROOT"] = str(root)
    env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
    agent_home = installed / HOMES / "agent"
    gateway_home = installed / HOMES / "gateway"

    umask = int(service.get("UMask", ["0022"])[0], 8)

    def run(argv, cwd=None):
        return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=120,
                              preexec_fn=lambda: os.umask(umask))

    def tool(*args):
        return run([str(installed / "bin" / args[0]), *args[1:]])

    (agent_home / "remote.cfg").write_text(
        "ID:BOOT-CID\nCN:boothost\nDE:VAR9\nSV:127.0.0.1\nSP:%d\nAD:FALSE\nCU:CUST9\n" % netserver.port)
    assert run([str(agent_home / "ksagent"), "-install"], agent_home).stdout == "Kestrune Agent installed.\n"
    assert tool("zmreg", "set", SERVICES + r"\Kestrune Agent", "agent_type", "StandardClient").returncode == 0
    assert run([str(agent_home / "ksagupdater"), "-install"], agent_home).returncode == 0
    assert tool("zmsc", "config", "Kestrune Agent Updater", "disabled").returncode == 0
    assert run([str(gateway_home / "ksgateway"), "-install"], gateway_home).returncode == 0
    assert tool("zmsc", "config", "Kestrune Gateway", "demand").returncode == 0

    for command in service["ExecStart"]:
        p = run(shlex.split(command))
        assert p.returncode == 0, p.stdout + p.stderr
    login = netserver.wait_for(netserver.logins, timeout=60, what="the agent's login")[0]
    assert login["client_id"] == "BOOT-CID" and login["password_ok"]
    assert tool("zmsc", "query", "Kestrune Agent").stdout == "RUNNING\n"
    for name in ("Kestrune Agent Updater", "Kestrune Gateway"):
        assert tool("zmsc", "query", name).stdout == "STOPPED\n", name
    running = {os.readlink("/proc/%d/exe" % pid) for pid in installed_pids(installed)}
    assert running == {str(agent_home / "ksagent")}

    for command in service["ExecStop"]:
        p = run(shlex.split(command))
        assert (p.returncode, p.stdout, p.stderr) == (
            0, "Kestrune Agent: STOPPED\nstopped 1 of 1 running services\n", "")
    wait_until(lambda: not installed_pids(installed), 30, what="the end of every installed program")
    log = (agent_home / "log" / "agent.dbg").read_text(errors="replace")
    assert log.count("ServiceStop(): We are being stopped via the SMC.\n") == 1
    assert "Shutting down" not in log
    assert (root / "scm" / "log" / "Kestrune Agent.status").read_text().splitlines() == REPORTS
    assert not (root / "scm" / "log" / "Kestrune Gateway.status").exists()
    assert not (root / "scm" / "log" / "Kestrune Agent Updater.status").exists()


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def unit_takes(service, code):
    """Whether systemd takes an exit code of the unit's commands as a success."""
    return code == 0 or str(code) in " ".join(service.get("SuccessExitStatus", [])).split()


@pytest.fixture
def public(tmp_path):
    """A folder that every user may enter, with the installed zmsc and the test service in it."""
    folder = tempfile.mkdtemp(prefix="zm-unit-")
    os.chmod(folder, 0o755)
    yield folder
    subprocess.run(["chmod", "-R", "u+w", folder])
    shutil.rmtree(folder, ignore_errors=True)


def test_the_unit_takes_a_boot_that_started_all_or_some_and_fails_one_that_started_none(installed, public):
    service = unit_settings(installed / UNIT)
    zmsc = os.path.join(public, "zmsc")
    shutil.copy2(installed / "bin" / "zmsc", zmsc)
    testsvc = os.path.join(public, "zmtestsvc")
    shutil.copy2(os.path.join(BIN_DIR, "zmtestsvc"), testsvc)
    missing = os.path.join(public, "gone", "ksagent")

    def run(root, *args, user=()):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "ZM_PLATFORM_ROOT": root}
        env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        return subprocess.run([*user, zmsc, *args], env=env, capture_output=True, text=True, timeout=120)

    def root_with(name, programs, user=()):
        root = os.path.join(public, name)
        os.mkdir(root)
        if user:
            os.chown(root, 65534, 65534)
        for i, program in enumerate(programs):
            assert run(root, "create", "svc%d" % i, program, "auto", user=user).returncode == 0
        return root

    def garbage():
        root = root_with("garbage", [testsvc])
        with open(os.path.join(root, "registry", "HKLM.reg"), "wb") as f:
            f.write(b"\x7fELF garbage\n")
        return root

    def read_only():
        # A root its user cannot write: every start fails (29), none runs. Without root to be
        # another user here, no start finds its program.
        if os.geteuid() != 0 or not shutil.which(NOBODY[0]):
            return root_with("read-only", [missing, missing])
        root = root_with("read-only", [testsvc, testsvc], user=NOBODY)
        subprocess.run(["chmod", "-R", "a-w", root], check=True)
        return root

    # how the root is made, who boots, whether the unit takes it, the last line
    cases = [
        ("all", lambda: root_with("all", [testsvc, testsvc]), (), True, "started 2 of 2 automatic services"),
        ("some", lambda: root_with("some", [testsvc, testsvc, missing, testsvc, testsvc]), (), True,
         "started 4 of 5 automatic services"),
        ("none", read_only, NOBODY if os.geteuid() == 0 else (), False, "started 0 of 2 automatic services"),
        ("a hive of garbage", garbage, (), False, "zmsc: boot: cannot read the services: "),
        ("no root", lambda: os.path.join(public, "no-root"), (), False, "zmsc: boot: cannot read the services: "),
    ]
    for name, make, user, taken, last in cases:
        root = make()
        p = run(root, "boot", user=user)
        run(root, "shutdown", user=user)
        said = (p.stdout + p.stderr).splitlines()
        assert unit_takes(service, p.returncode) == taken, (name, p.returncode, p.stdout, p.stderr)
        assert p.returncode == (0 if name == "all" else 3 if name == "some" else 1), name
        assert last in (p.stdout.splitlines() or p.stderr.splitlines())[-1], (name, said)
        if name == "none" and user:
            assert any(" failed: 29 " in line for line in said), said
        if name == "some":
            assert ("zmsc: StartService svc2 failed: 2 The system cannot find the file specified. (%s)" % missing
                    in said), said
