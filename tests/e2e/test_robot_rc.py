"""Remote control end to end: tdwlrmr -n takes rc-start and rc-stop from the command web-service peer and
drives the package's tvnserver under the platform service manager (x11vnc on Xvfb) and its proxy (the argument
recorder, and the real fernclient)."""

import os
import shutil
import socket
import subprocess
import time

import pytest

from test_robot import BIN_DIR, ROBOT, ZMREG, entries, peer, wait_for  # noqa: F401 (peer: a fixture)
from vncport import reserve_vnc_port

ZMSC = os.path.join(BIN_DIR, "zmsc")
VNC_KEY = "HKLM\\SOFTWARE\\TightVNC\\Server"
PASSWORD = "Rc0ntr0l"

pytestmark = pytest.mark.skipif(
    not all(shutil.which(p) for p in ("Xvfb", "x11vnc", "vncsnapshot")),
    reason="Xvfb, x11vnc and vncsnapshot come from scripts/setup.sh")


def stored_form(password, tmp_path):
    """The 8 stored bytes as x11vnc's own encoder writes them."""
    f = tmp_path / "stored"
    subprocess.run(["x11vnc", "-storepasswd", password, str(f)], check=True, capture_output=True, timeout=20)
    return f


def x_answers(number):
    """An X connection set-up over the abstract socket, where X clients look first, succeeds."""
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect("\0/tmp/.X11-unix/X%d" % number)
            s.sendall(b"l\0\x0b\0\0\0\0\0\0\0\0\0")
            return s.recv(1) == b"\x01"
    except OSError:
        return False


@pytest.fixture
def display():
    # Xvfb picks a free display itself and names it on the pipe, so parallel
    # tests never share or lose one another's server. Without -noreset it
    # resets whenever its last client leaves (as after x_answers), and a client
    # that connects meanwhile is turned away: a desktop with a session never does.
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "320x200x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 32)
        if not chunk:
            break
        number += chunk
    os.close(read)
    number = number.decode().strip()
    # A heavily loaded machine may take a while to let the first client in.
    end = time.monotonic() + 60
    while number.isdigit() and not x_answers(int(number)) and time.monotonic() < end:
        time.sleep(0.1)
    if not number.isdigit() or not x_answers(int(number)):
        xvfb.kill()
        xvfb.wait()
        pytest.fail("no Xvfb display came up")
    yield ":" + number
    xvfb.kill()
    xvfb.wait()


@pytest.fixture
def sister(tmp_path, display):
    """A sister home with the robot in products/C1 and the remote-control package in products/C6."""
    robot = tmp_path / "sister" / "products" / "C1"
    c6 = tmp_path / "sister" / "products" / "C6"
    robot.mkdir(parents=True)
    c6.mkdir()
    (tmp_path / "sister" / "tmp" / "install").mkdir(parents=True)
    shutil.copy(os.path.join(BIN_DIR, "tvnserver"), c6 / "tvnserver")
    shutil.copy(os.path.join(BIN_DIR, "zmargsrecord"), c6 / "fernclient")
    reserved = reserve_vnc_port()
    port = reserved.port
    stored = stored_form(PASSWORD, tmp_path).read_bytes()
    (robot / "ksvncservice.reg").write_bytes(
        ("REGEDIT4\r\n\r\n[%s]\r\n\"Password\"=hex:%s\r\n\"RfbPort\"=dword:%08x\r\n"
         % (VNC_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE"), ",".join("%02x" % b for b in stored), port)).encode())
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"), WINDIR="C:\\WINDOWS", ZM_CLOCK_SPEED="20",
               DISPLAY=display)
    env.pop("ZM_LOCALE", None)
    yield robot, c6, port, env
    subprocess.run([os.path.join(c6, "tvnserver"), "-remove", "-silent"], env=env, capture_output=True, timeout=60)
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and os.readlink("/proc/%s/exe" % pid).startswith(str(c6)):
                os.kill(int(pid), 9)
        except OSError:
            pass
    reserved.release()


def start_robot(robot, env, peer):
    subprocess.run([ZMREG, "set", "HKLM\\SOFTWARE\\Tidewell\\Settings", "TimestampURL",
                    peer.url("/tdwlws3/getcmdts.php")], env=env, check=True)
    subprocess.run([ZMREG, "set", "HKLM\\SOFTWARE\\Tidewell\\Settings", "ReflectorAddress", "10.9.8.7"], env=env,
                   check=True)
    (robot / "override").mkdir(exist_ok=True)
    (robot / "override" / "tdwlaid").write_text("robot-9\n")
    (robot / "override" / "tdwlsec").write_text("sesame\n")
    return subprocess.Popen([ROBOT, "-n", "-u", peer.url("/remotews3/tdwl_ws.asmx")], cwd=robot, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def result_of(peer, cid, timeout=90):
    wait_for(lambda: any(r["id"] == cid and r["returned"] for r in peer.returned()), "the result of " + cid,
             timeout=timeout)
    r = [r for r in peer.returned() if r["id"] == cid][-1]
    assert r["status"] == "SUCCESS" and r["client_auth_ok"], r
    return r["result"]


def recorded_runs(c6):
    runs, cur = [], []
    path = c6 / "fernclient.args"
    for line in (path.read_text().splitlines() if path.exists() else []):
        if line == "--end--":
            runs.append(cur)
            cur = []
        else:
            cur.append(line)
    return runs


def proxy_pids(c6):
    pids = []
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and os.readlink("/proc/%s/exe" % pid) == str(c6 / "fernclient"):
                with open("/proc/%s/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        pids.append(int(pid))
        except OSError:
            pass
    return pids


def service_state(env):
    return subprocess.run([ZMSC, "query", "tvnserver"], env=env, capture_output=True, text=True).stdout


def snapshot(port, password_file, tmp_path):
    picture = tmp_path / "screen.jpg"
    return subprocess.run(["vncsnapshot", "-allowblank", "-quiet", "-passwd", str(password_file),
                           "127.0.0.1:%d" % (port - 5900), str(picture)], capture_output=True, timeout=60)


def test_start_and_stop_through_the_command_service(sister, peer, tmp_path):
    robot, c6, port, env = sister
    # What earlier runs of the server's x11vnc printed, past the cap of a run's output file.
    output = tmp_path / "root" / "scm" / "log" / "tvnserver-x11vnc.out"
    output.parent.mkdir(parents=True)
    output.write_bytes(b"~" * 5000000 + b"\n")
    proc = start_robot(robot, env, peer)
    try:
        assert result_of(peer, peer.add_command("robot-9", "rc-start", [("SID", "sess 1")])) == "OK"
        # The server: installed by its own command line, manual start, running, SAS on.
        state = service_state(env)
        assert "RUNNING" in state, state
        assert output.with_name(output.name + ".1").stat().st_size == 5000001, "moved aside at x11vnc's start"
        assert b"~" not in output.read_bytes()
        start = subprocess.run([ZMREG, "get", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\tvnserver", "Start"],
                               env=env, capture_output=True, text=True).stdout.strip()
        assert start == "3"
        sas = subprocess.run([ZMREG, "get", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                              "SoftwareSASGeneration"], env=env, capture_output=True, text=True).stdout.strip()
        assert sas == "1"
        worker = "".join("\n".join(entries(p)) + "\n" for p in sorted((robot / "log").glob("robotWorker*.dbg")))
        steps = ["zmRcStart(): Checking RemoteCommand software...", "zmRcStart(): Found.",
                 "zmRcStart(): Checking for registry entries...", "zmRcStart(): Missing registry entries, setting now.",
                 "zmRcStart(): Enabling SAS if needed.", "zmRcStart(): Installing VNC service if needed.",
                 "zmRcStart(): Setting VNC service startup type to manual.",
                 "zmRcStart(): Starting VNC service if needed.", "zmRcStart(): Getting local listening port for vnc...",
                 "zmRcStart(): VNC listening port: %d" % port, "zmRcStart(): Launching reflector client."]
        assert "\n".join(steps) in worker
        assert PASSWORD not in worker
        # The proxy: one argument vector, the SID one argument, in the package's folder.
        wait_for(lambda: recorded_runs(c6), "the proxy's arguments")
        assert recorded_runs(c6) == [["cwd=" + str(c6), "-rp", "8080", "-ra", "10.9.8.7", "-la", "127.0.0.1",
                                      "-lp", str(port), "-sid", "sess 1"]]
        pids = proxy_pids(c6)
        assert len(pids) == 1
        rc_log = entries(robot / "log" / "remotecontrol.dbg")
        assert rc_log[0] == "zmCmdRemoteControlInit(): Start of RemoteControl Log."
        assert rc_log[-4:] == ["zmRemoteControlLog(): Active RemoteControl List (zmRcStart):",
                               "zmRemoteControlLog():   Entry: 1", "zmRemoteControlLog():      SID: 'sess 1'",
                               "zmRemoteControlLog():      PID: %d" % pids[0]]
        # The VNC server takes the password on its port, and no other.
        run = snapshot(port, stored_form(PASSWORD, tmp_path), tmp_path)
        assert run.returncode == 0, run.stderr
        wrong = snapshot(port, stored_form("wrong", tmp_path), tmp_path)
        assert wrong.returncode != 0
        # rc-stop ends its proxy only; shutdown stops the server.
        assert result_of(peer, peer.add_command("robot-9", "rc-stop", [("SID", "sess 1")])) == ""
        wait_for(lambda: not proxy_pids(c6), "the proxy's end", 20)
        assert "RUNNING" in service_state(env)
        assert result_of(peer, peer.add_command("robot-9", "rc-stop", [("SID", "x"), ("OPTION", "shutdown")])) == ""
        wait_for(lambda: "STOPPED" in service_state(env), "the server's stop", 30)
        with socket.socket() as s:
            assert s.connect_ex(("127.0.0.1", port)) != 0
    finally:
        proc.terminate()
        proc.wait(10)


def test_the_real_proxy_takes_the_argument_vector(sister, peer):
    robot, c6, port, env = sister
    shutil.copy(os.path.join(BIN_DIR, "fernclient"), c6 / "fernclient")
    proc = start_robot(robot, env, peer)
    try:
        assert result_of(peer, peer.add_command("robot-9", "rc-start", [("SID", "s-42")])) == "OK"
        log = c6 / "serverproxy.dbg"
        wait_for(lambda: log.exists() and "with sessionid:'s-42'" in log.read_text(encoding="latin-1"),
                 "the proxy's start lines", 30)
        text = log.read_text(encoding="latin-1")
        assert "connecting to:127.0.0.1 on port:%d" % port in text
        assert "Connecting to Reflector Server to:10.9.8.7 on port:8080 with sessionid:'s-42'" in text
        assert result_of(peer, peer.add_command("robot-9", "rc-stop", [("SID", "s-42")])) == ""
        wait_for(lambda: not proxy_pids(c6), "the proxy's end", 20)
    finally:
        proc.terminate()
        proc.wait(10)


def test_setup_file_sets_the_password_and_stops_the_server(sister, peer, tmp_path):
    robot, c6, port, env = sister
    proc = start_robot(robot, env, peer)
    try:
        assert result_of(peer, peer.add_command("robot-9", "rc-start", [("SID", "a")])) == "OK"
        setup = robot.parent.parent / "tmp" / "install" / "vncsetup.cfg"
        setup.write_bytes(b"PWD=Fresh123\r\n")
        wait_for(lambda: not setup.exists(), "the pickup", 30)
        wait_for(lambda: "STOPPED" in service_state(env), "the server's stop", 30)
        assert not proxy_pids(c6)
        assert "Fresh123" not in "".join(p.read_text(encoding="latin-1") for p in (robot / "log").iterdir())
        # The next session's server holds the new password.
        assert result_of(peer, peer.add_command("robot-9", "rc-start", [("SID", "b")])) == "OK"
        run = snapshot(port, stored_form("Fresh123", tmp_path), tmp_path)
        assert run.returncode == 0, run.stderr
    finally:
        proc.terminate()
        proc.wait(10)
