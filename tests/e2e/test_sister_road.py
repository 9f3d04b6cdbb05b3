"""The road of a sister update, both programs as services on the platform service manager against
the agent web-service and web files stand-ins: map file, m4 true, m5, the download list, the
updater's download into tmp/install, the agent's install into production, then m4 false."""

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


def package(files):
    """A product package: the manifest with each file's CRC-32, and the files."""
    out = io.BytesIO()
    manifest = "PRODUCT_ID=C1\nPRODUCT_NAME=Robot\n" + "".join(
        "FILE=%d|%s\n" % (zlib.crc32(data), name) for name, data in files.items())
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("manifest", manifest)
        for name, data in files.items():
            z.writestr(name, data)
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
        road.tool(ZMREG, "set", ZEMRA_KEY, "CaBundle", httppeer.make_pki(pki)["ca"])
        road.tool(ZMREG, "set", KEY, "AgentID", "id-road", "expand")
        road.tool(ZMREG, "set", KEY, "AgentSS", "road-secret", "expand")
        road.tool(ZMREG, "set", KEY, "AgentURL", ws.url("", "https", "localhost"), "expand")
        (road.dir / "products" / "C1").mkdir(parents=True)
        (road.dir / "products" / "C1" / "manifest").write_text("PRODUCT_ID=C1\nPRODUCT_NAME=Robot\n")
        road.tool(str(road.dir / "tdwlagent"), "-install")
        road.tool(str(road.dir / "tdwlupdater"), "-install")
        road.tool(ZMSC, "start", "Tidewell Agent")
        road.tool(ZMSC, "start", "Tidewell Updater")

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
