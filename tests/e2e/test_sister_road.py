"""The road of a sister update, both programs as services on the platform service manager against
the agent web-service and web files stand-ins: map file, m4 true, m5, the download list, the
updater's download into tmp/install, the agent's install into production, then m4 false; and the
desktop agent's own update, which ends in the updater replacing the agent's executable."""

import io
import os
import re
import shutil
import subprocess
import time
import zipfile
import zlib

import pytest

import agentws
import httppeer
import webfiles

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
ZMREG = os.path.join(BIN_DIR, "zmreg")
ZMSC = os.path.join(BIN_DIR, "zmsc")
KEY = "HKLM\\SOFTWARE\\Tidewell\\Agent"
ZEMRA_KEY = "HKLM\\SOFTWARE\\Brightfold\\Zemra"
PREFIX = re.compile(r"^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d ")
OSID = "Win32_XP"


def package(files, product="C1", name="Robot"):
    """A product package: the manifest with each file's CRC-32, and the files (programs 0755)."""
    out = io.BytesIO()
    manifest = "PRODUCT_ID=%s\nPRODUCT_NAME=%s\n" % (product, name) + "".join(
        "FILE=%d|%s\n" % (zlib.crc32(data), f) for f, data in files.items())
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("manifest", manifest)
        for f, data in files.items():
            info = zipfile.ZipInfo(f)
            info.external_attr = 0o755 << 16
            z.writestr(info, data)
    return out.getvalue()


class Road:
    def __init__(self, tmp_path):
        self.dir = tmp_path / "sister"
        self.dir.mkdir()
        self.root = tmp_path / "root"
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(self.root), WINDIR="C:\\WINDOWS", ZM_CLOCK_SPEED="20")
        self.env.pop("ZM_LOCALE", None)
        for exe in ("tdwlagent", "tdwlupdater"):
            shutil.copy(os.path.join(BIN_DIR, exe), self.dir / exe)
        (self.dir / "override").mkdir()
        (self.dir / "override" / "osid").write_text(OSID + "\n")

    def tool(self, *args):
        p = subprocess.run(list(args), env=self.env, capture_output=True, text=True, cwd=self.dir)
        assert p.returncode == 0, p
        return p.stdout

    def log(self, name):
        path = self.dir / "log" / name
        if not path.exists():
            return []
        return [PREFIX.sub("", line, count=1) for line in path.read_text("latin-1").splitlines()]

    def wait(self, pred, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if pred():
                return
            time.sleep(0.1)
        raise AssertionError("%s never came:\n%s\n%s" % (what, "\n".join(self.log("communication.dbg")),
                                                          "\n".join(self.log("updaterMain.dbg"))))


    def start(self, ws, pki, product):
        self.tool(ZMREG, "set", ZEMRA_KEY, "CaBundle", httppeer.make_pki(pki)["ca"])
        self.tool(ZMREG, "set", KEY, "AgentID", "id-road", "expand")
        self.tool(ZMREG, "set", KEY, "AgentSS", "road-secret", "expand")
        self.tool(ZMREG, "set", KEY, "AgentURL", ws.url("", "https", "localhost"), "expand")
        (self.dir / "products" / product).mkdir(parents=True)
        (self.dir / "products" / product / "manifest").write_text("PRODUCT_ID=%s\nPRODUCT_NAME=P\n" % product)
        self.tool(str(self.dir / "tdwlagent"), "-install")
        self.tool(str(self.dir / "tdwlupdater"), "-install")
        self.tool(ZMSC, "start", "Tidewell Agent")
        self.tool(ZMSC, "start", "Tidewell Updater")


@pytest.fixture
def road(tmp_path):
    r = Road(tmp_path)
    yield r
    for name in ("Tidewell Updater", "Tidewell Agent"):
        subprocess.run([ZMSC, "stop", name], env=r.env, capture_output=True)


def test_a_package_goes_from_the_map_file_into_production(road, tmp_path):
    robot = b"robot program, version 2\n"
    zip_bytes = package({"robot.txt": robot})
    web_root = tmp_path / "web"
    (web_root / "c1").mkdir(parents=True)
    (web_root / "c1" / "c1-xp.zip").write_bytes(zip_bytes)
    pki = str(tmp_path / "pki")
    with webfiles.WebFiles(str(web_root), pki=pki) as web, agentws.AgentWsPeer(pki=pki) as ws:
        link = web.url("/c1", "https", "localhost")
        (web_root / "c1" / "c1.map").write_text(
            "TDWL_MAP\r\nWin32_XP_SP2\t1\tother.zip\r\n%s\t%d\tc1-xp.zip\r\n" % (OSID, zlib.crc32(zip_bytes)))
        ws.script("m2", ["string:%s/c1.map" % link])
        ws.script("m5", ["page:<ArrayOfNV><NV><N>C1</N><V>1</V></NV></ArrayOfNV>"])
        road.start(ws, pki, "C1")

        def m4():
            return [dict(r["fields"]).get("p3") for r in ws.posts("m4") if dict(r["fields"]).get("p2") == "C1"]

        road.wait(lambda: m4()[:1] == ["true"], "m4 true")
        road.wait(lambda: (road.dir / "production" / "c1-xp.zip").exists(), "the package in production", 120)
        assert (road.dir / "products" / "C1" / "robot.txt").read_bytes() == robot
        assert (road.dir / "production" / "c1-xp.zip").read_bytes() == zip_bytes
        # The next update check finds production current.
        (road.dir / "override" / "updateneededchk").write_text("")
        road.wait(lambda: m4() == ["true", "false"], "m4 false")
        assert len(ws.posts("m2")) == 1
        assert [dict(r["fields"]).get("p2") for r in ws.posts("m6")].count("C1") == 1
        assert web.count("/c1/c1-xp.zip") == 1
        updater = road.log("updaterMain.dbg")
        assert "zmDownloadCheck():    Download finished and chksum is correct." in updater
        assert "zmDownloadCheck():    Copy successful." in updater
        assert not (road.dir / "tmp" / "download" / "list.txt").exists()
        assert not list((road.dir / "tmp" / "install").glob("*.zip*"))
        assert "zmUpdateAllowedParser(): Writing download list file..." in road.log("communication.dbg")


def test_the_agents_own_update_replaces_its_executable(road, tmp_path):
    agent = open(os.path.join(BIN_DIR, "tdwlagent"), "rb").read() + b"\0agent build 2\0"
    updater = open(os.path.join(BIN_DIR, "tdwlupdater"), "rb").read() + b"\0updater build 2\0"
    zip_bytes = package({"tdwlagent": agent, "tdwlupdater": updater}, "A1", "Agent")
    web_root = tmp_path / "web"
    (web_root / "a1").mkdir(parents=True)
    (web_root / "a1" / "a1-xp.zip").write_bytes(zip_bytes)
    (web_root / "a1" / "a1.map").write_text("TDWL_MAP\n%s\t%d\ta1-xp.zip\n" % (OSID, zlib.crc32(zip_bytes)))
    pki = str(tmp_path / "pki")
    with webfiles.WebFiles(str(web_root), pki=pki) as web, agentws.AgentWsPeer(pki=pki) as ws:
        ws.script("m2", ["string:%s/a1.map" % web.url("/a1", "https", "localhost")])
        ws.script("m5", ["page:<ArrayOfNV><NV><N>A1</N><V>1</V></NV></ArrayOfNV>"])
        road.start(ws, pki, "A1")

        def a1_versions():
            return [r for r in ws.posts("m6") if dict(r["fields"]).get("p2") == "A1"]

        road.wait(lambda: a1_versions(), "the first version report")
        road.wait(lambda: (road.dir / "tdwlagent").read_bytes() == agent, "the new agent executable", 120)
        assert (road.dir / "tdwlupdater").read_bytes() == updater
        assert os.stat(road.dir / "tdwlagent").st_mode & 0o111
        # The agent runs again from the new file and reports its version once more.
        road.wait(lambda: len(a1_versions()) >= 2, "the restarted agent's version report", 60)
        assert dict(a1_versions()[-1]["fields"]).get("p3") == "2.0.0021"
        assert "zmUpdateCheck(): Updating agent now..." in road.log("updaterMain.dbg")
        assert not (road.dir / "override" / "updateagent").exists()
        running = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                running.append(os.readlink("/proc/%s/exe" % pid))
            except OSError:
                pass
        assert str(road.dir / "tdwlagent") in running
        assert str(road.dir / "tdwlagent") + " (deleted)" not in running
