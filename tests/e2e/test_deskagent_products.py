"""tdwlagent's products end to end: as its service it installs a remote-control package (C6) that
lies in tmp/install, starts the package's program, and the monitoring agent then reports the
sister line's remote control as present; the service's stop ends the program. A package that found
no room to unpack is installed once the room is there."""

import os
import shutil
import signal
import subprocess
import time
import zipfile
import zlib

import pytest

import hidelib
from test_deskagent import AGENT, BIN_DIR, KEY, SECRET, ZMSC, base, home, peer  # noqa: F401 (fixtures)

KSAGENT = os.path.join(BIN_DIR, "ksagent")
PRODUCT = os.path.join(BIN_DIR, "zmdeskproduct")
KS_SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"


def c6_package(path):
    """The remote-control package with the test program as its VNC server and reflector."""
    program = open(PRODUCT, "rb").read()
    crc = zlib.crc32(program)
    manifest = "PRODUCT_ID=C6\nPRODUCT_NAME=Remote control\nEXE=%d|tvnserver\nFILE=%d|fernclient\n" % (crc, crc)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("manifest", manifest)
        for name in ("tvnserver", "fernclient"):
            info = zipfile.ZipInfo(name)
            info.external_attr = 0o100755 << 16
            z.writestr(info, program)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def test_service_installs_c6_starts_it_and_the_agent_sees_it(home, peer, netserver, tmp_path):
    home.reg("set", KEY, "AgentID", "id-c6", "expand")
    home.reg("set", KEY, "AgentSS", SECRET, "expand")
    home.reg("set", KEY, "AgentURL", base(peer), "expand")
    exe = home.dir / "tdwlagent"
    shutil.copy(AGENT, exe)
    assert subprocess.run([str(exe), "-install"], cwd=home.dir, env=home.env, capture_output=True).returncode == 0
    (home.dir / "tmp" / "install").mkdir(parents=True)
    c6_package(home.dir / "tmp" / "install" / "C6_1.zip")
    assert subprocess.run([ZMSC, "start", "Tidewell Agent"], env=home.env, capture_output=True).returncode == 0

    # Installed by the start-up pass, before the products are loaded.
    home.wait_log("main(): Entering main loop.", timeout=60)
    log = home.log()
    assert log.index("zmInstallSpecialCases(): Special case for product 'C6'.") < \
        log.index("zmLoadProducts(): Checking if any products are currenly installed.")
    assert "zmInstallProduct():    Moving zip into production." in log
    assert (home.dir / "products" / "C6" / "manifest").is_file()
    assert (home.dir / "production" / "C6_1.zip").is_file()
    assert not (home.dir / "tmp" / "install" / "C6_1.zip").exists()
    assert os.stat(home.dir / "products" / "C6" / "tvnserver").st_mode & 0o777 == 0o755
    home.wait_log("CheckProduct(): Started successfully? YES.", name="products.dbg")
    record = home.dir / "products" / "C6" / "tvnserver.calls"
    for _ in range(100):
        if record.exists() and record.read_text().endswith("\n"):
            break
        time.sleep(0.1)
    # The first install had no server to tell to stop: the one call is the product check's start.
    calls = record.read_text().splitlines()
    assert len(calls) == 1, calls
    args, folder, pid = calls[0].split("|")
    assert (args, folder) == ("", str(home.dir / "products" / "C6"))
    assert alive(int(pid))

    # The monitoring agent finds the sister home through the service and its C6 manifest.
    ks = tmp_path / "ksagent"
    ks.mkdir()
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", KS_SERVICE_KEY, "agent_type", "StandardServer"],
                   env=home.env, check=True, capture_output=True)
    (ks / "remote.cfg").write_text("ID:C6-CID\nCN:c6host\nDE:c6var\nSV:127.0.0.1\nSP:%d\nAD:FALSE\nCU:c6cust\n"
                                   % netserver.port)
    agent = subprocess.Popen([KSAGENT, "-n"], cwd=ks, env=home.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        metas = netserver.wait_for(
            lambda: [m.text for m in netserver.messages("m") if "TDWLRC" in m.text], timeout=60, what="TDWLRC")
        assert metas == ["C6-CID\nC6VAR\nTDWLRC\nyes\n"]
    finally:
        agent.send_signal(signal.SIGTERM)
        agent.communicate(timeout=30)

    # The service's stop ends the package's program.
    assert subprocess.run([ZMSC, "stop", "Tidewell Agent"], env=home.env, capture_output=True).returncode == 0
    home.wait_log("zmProductKillAll(): Releasing product list lock.")
    assert "zmProductKillAll(): Processes killed: 1." in home.log()
    for _ in range(100):
        if not alive(int(pid)):
            break
        time.sleep(0.1)
    assert not alive(int(pid))


def test_package_refused_for_want_of_room_is_installed_once_there_is_room(home, peer):
    # tmp/install on a file system of 72 MiB: with 64 MiB kept free, 8 MiB may unpack there; a ballast
    # leaves 2 MiB for a package of 4 MiB (its download and copy fit, its unpacking does not).
    install = home.dir / "tmp" / "install"
    install.mkdir(parents=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=72m", "tmpfs", str(install)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a tmpfs")
    try:
        data = bytes(4 << 20)
        manifest = "PRODUCT_ID=C1\nPRODUCT_NAME=Product one\nFILE=%d|data.bin\n" % zlib.crc32(data)
        with zipfile.ZipFile(install / "c1-new.zip", "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("manifest", manifest)
            z.writestr("data.bin", data)
        vfs = os.statvfs(install)
        with open(install / "ballast", "wb") as f:
            os.posix_fallocate(f.fileno(), 0, vfs.f_bavail * vfs.f_frsize - (66 << 20))
        home.reg("set", KEY, "AgentID", "id-room", "expand")
        home.reg("set", KEY, "AgentSS", SECRET, "expand")
        p = home.start("-n", "-u", base(peer))
        home.wait_log("zmInstallProduct():    Same zip as refused before; not unpacked again.", timeout=60)
        declared = "refused: the entries declare %d bytes" % (len(data) + len(manifest))
        assert any(declared in line and "less 64 MiB" in line for line in home.log())
        assert not (home.dir / "products" / "C1").exists()

        (install / "ballast").unlink()
        home.wait_log("zmInstallProduct():    Moving zip into production.", timeout=60)
        assert (home.dir / "products" / "C1" / "data.bin").read_bytes() == data
        assert (home.dir / "production" / "c1-new.zip").is_file()
        assert home.stop(p) == 0
    finally:
        subprocess.run(["umount", "-l", str(install)], capture_output=True)


def test_package_met_without_the_zip_library_is_kept_and_installed_once_it_loads(home, peer):
    install = home.dir / "tmp" / "install"
    install.mkdir(parents=True)
    data = b"product one\n"
    with zipfile.ZipFile(install / "c1-new.zip", "w") as z:
        z.writestr("manifest", "PRODUCT_ID=C1\nPRODUCT_NAME=Product one\nFILE=%d|data.bin\n" % zlib.crc32(data))
        z.writestr("data.bin", data)
    home.reg("set", KEY, "AgentID", "id-nozip", "expand")
    home.reg("set", KEY, "AgentSS", SECRET, "expand")
    plain = home.env
    home.env = hidelib.without(plain, "libzip.so")
    p = home.start("-n", "-u", base(peer))
    home.wait_log("zmInstallProduct():    Not unzipped now: libzip libzip.so", timeout=60)
    home.wait_log("main(): Entering main loop.", timeout=60)
    assert home.stop(p) == 0
    assert sorted(f.name for f in install.iterdir()) == ["c1-new.zip"]
    assert not (home.dir / "products" / "C1").exists()

    home.env = plain
    p = home.start("-n", "-u", base(peer))
    home.wait_log("zmInstallProduct():    Moving zip into production.", timeout=60)
    assert (home.dir / "products" / "C1" / "data.bin").read_bytes() == data
    assert home.stop(p) == 0
