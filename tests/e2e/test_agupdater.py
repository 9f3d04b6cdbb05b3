"""ksagupdater on the command line: the option table, its version and OS id files, and the
connection test against the update-protocol stand-in and against a closed port."""

import os
import re
import shutil
import subprocess

import pytest

import updateproto
from test_gateway_service import BIN_DIR, free_port

VERSION = "2.1.1046"
USAGE = ("Syntax: zmupdate [one of the options below]\n  -install\tInstalls as a service.\n"
         "  -remove\tRemoves the installed service.\n  -n\t\tRun in cmd prompt.\n"
         "  -v\t\tDisplay version.\n  -osid\t\tDisplay OSID\n"
         "  -connect\tTest NetServer connection using settings from remote.cfg.\n"
         "  -connect host/ip port [file]\n\t\tTest NetServer connection using the supplied information.\n"
         "\t\tIf file is given, then the output is written to the file.\n")
PASSED = (r"\n   1\. Establishing connection\.\.\.Passed\.\n   2\. Sending packet\.+Passed\.\n"
          r"   3\. Receiving packet\.+Passed\.\n   3\. Checking returned packet\.\.Passed\.\n\n"
          r"Final Result: Passed \(\d+ ms\)\.\n$")


class Home:
    """An agent home holding a copy of ksagupdater, in a private platform root."""

    def __init__(self, tmp_path):
        self.home = tmp_path / "agent"
        self.home.mkdir()
        self.exe = self.home / "ksagupdater"
        shutil.copy2(os.path.join(BIN_DIR, "ksagupdater"), self.exe)
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"))

    def remote_cfg(self, port, server="127.0.0.1", extra=""):
        (self.home / "remote.cfg").write_bytes(
            ("ID:C-1\r\nCN:host1\r\nDE:VAR1\r\nSV:%s\r\nSP:%d\r\nCU:CUST1\r\n%s" % (server, port, extra)).encode())

    def run(self, *args):
        return subprocess.run([str(self.exe), *args], cwd=self.home, env=self.env, capture_output=True, text=True,
                              timeout=120)


@pytest.fixture
def home(tmp_path):
    return Home(tmp_path)


@pytest.mark.parametrize("args, stdout", [
    (["-v"], VERSION + "\n"),
    (["/v"], VERSION + "\n"),
    (["-V"], USAGE),
    (["-mac"], USAGE),
    (["-isconnect", "127.0.0.1", "1", "VAR", "CUST"], "Wrong parameter count.\n"),
    (["-osid"], "OSID: Win32_7\n"),
])
def test_option_table(home, args, stdout):
    (home.home / "osid").write_text("Win32_7\r\n")
    p = home.run(*args)
    assert p.returncode == 0
    assert p.stdout == stdout
    assert not (home.home / "log").exists()


def test_version_and_os_id_into_files(home):
    (home.home / "osid").write_text("Win32_2008\n")
    assert home.run("-v", "version.txt").stdout == ""
    assert (home.home / "version.txt").read_bytes() == VERSION.encode()
    assert home.run("-osid", "os.txt").stdout == ""
    assert (home.home / "os.txt").read_bytes() == b"Win32_2008"


def test_connection_test_against_the_update_server(home):
    with updateproto.UpdateServer() as server:
        # US and UP name the update server in place of SV and SP.
        home.remote_cfg(free_port(), server="10.255.255.1", extra="US:127.0.0.1\r\nUP:%d\r\n" % server.port)
        p = home.run("-connect")
        assert p.returncode == 0
        lines = p.stdout.splitlines()
        assert lines[:5] == ["Start", "Update Version: '2.1.1046'", "Connection Parameters:",
                             "   Server:     '127.0.0.1'", "   Port:       '%d'" % server.port]
        assert "   VarID:      'VAR1'" in lines and "   CustomerID: 'CUST1'" in lines
        assert re.search(PASSED, p.stdout), p.stdout
        sent = server.messages("L")
        assert [m.payload for m in sent] == [updateproto.TEST_CONNECT]

        # host, port and a third word: the third is the VAR ID, no file is written.
        p = home.run("-connect", "127.0.0.1", str(server.port), "out.txt")
        assert "   VarID:      'out.txt'" in p.stdout and re.search(PASSED, p.stdout), p.stdout
        assert not (home.home / "out.txt").exists()
        # The sixth word names the file.
        p = home.run("-isconnect", "127.0.0.1", str(server.port), "V9", "C9", "out.txt")
        assert p.stdout == "Start\n"
        text = (home.home / "out.txt").read_text()
        assert "   VarID:      'V9'" in text and re.search(PASSED, text), text

        # Another reply fails with its text.
        server.script("L", "E", b"Go away")
        p = home.run("-connect")
        assert p.stdout.endswith("3. Checking returned packet..FAILED.\nReason: Go away\n\nFinal Result: FAILED.\n"), \
            p.stdout


def test_connection_test_against_a_closed_port_and_without_a_server(home):
    p = home.run("-connect", "127.0.0.1", str(free_port()), "V", "C")
    assert re.search(r"1\. Establishing connection\.\.\.FAILED\.\nReason: .+\n\nFinal Result: FAILED\.\n$",
                     p.stdout), p.stdout
    p = home.run("-connect")  # no remote.cfg
    assert p.stdout == "Error: No server.\n"

