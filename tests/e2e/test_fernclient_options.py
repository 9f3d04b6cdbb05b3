"""fernclient's command line: the settings, output and exit code of each argument vector."""

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

import fern_proxy as fp
from reflector import Reflector
from testports import free_port

USAGE = (
    "Usage: fernclient -sid sessionid [-connectviewer] [-rp port] [-ra ipaddr] [-lp port] [-la ipaddr]\n"
    "-sid the sessionid to use (mandatory)\n"
    "-connectviewer launches CLIENT PROXY otherwise launches SERVER PROXY\n"
    "-rp port where reflector server is found\n"
    "-ra ip address where reflector server is found\n"
    "-lp port where local serve is found (is this is a server proxy), otherwhise is the bind port for "
    "client proxy \n"
    "-la ip address local server is found\n"
    "-la with -connectviewer: ip address the client proxy listens on, 127.0.0.1 unless given "
    "(0.0.0.0 listens on every local address)\n"
)
BUILD = "fernclient-1.0-100716"


def server_line(addr, port):
    return "Starting SERVER PROXY build '%s' connecting to:%s on port:%d" % (BUILD, addr, port)


def reflector_line(addr, port, sid):
    return "Connecting to Reflector Server to:%s on port:%d with sessionid:'%s'" % (addr, port, sid)


ENDING = [
    (["-sid", "x", "-rp"], "\nBad paremeter:-rp\n\n" + USAGE, 0),
    (["-bogus", "-sid", "x"], "\nBad paremeter:-bogus\n\n" + USAGE, 0),
    (["-?"], USAGE, 0),
    (["-sid", "x", "-?"], USAGE, 0),
    ([], "The sid argument is mandatory\n", 1),
    (["-rp", "81", "-connectviewer"], "The sid argument is mandatory\n", 1),
    (["-ra", "reflector.example", "-sid", "x"], "\nBad paremeter:-ra\n\n" + USAGE, 0),
    (["-la", "10.1", "-sid", "x"], "\nBad paremeter:-la\n\n" + USAGE, 0),
    (["-ra", "1.2.3.256", "-sid", "x"], "\nBad paremeter:-ra\n\n" + USAGE, 0),
    (["-sid", "a\nX-Other:1"], "\nBad paremeter:-sid\n\n" + USAGE, 0),
]


@pytest.mark.parametrize("args,output,code", ENDING)
def test_bad_or_missing_options_end_with_usage_or_sid_message(tmp_path, args, output, code):
    assert fp.run_options(args, tmp_path) == (code, output)


RUNNING = [
    (["-sid", "42"], [server_line("127.0.0.1", 5900), reflector_line("127.0.0.1", 80, "42")]),
    (["-SID", "7", "-RP", "8080", "-Ra", "10.0.0.2", "-LP", "5901", "-LA", "127.0.0.2"],
     [server_line("127.0.0.2", 5901), reflector_line("10.0.0.2", 8080, "7")]),
    (["-rp", "0", "-lp", "0", "-sid", "s"], [server_line("127.0.0.1", 5900), reflector_line("127.0.0.1", 80, "s")]),
    (["-rp", "abc", "-lp", "x1", "-sid", "s"],
     [server_line("127.0.0.1", 5900), reflector_line("127.0.0.1", 80, "s")]),
    (["-rp", "70000", "-lp", "-5", "-sid", "s"],
     [server_line("127.0.0.1", 5900), reflector_line("127.0.0.1", 80, "s")]),
    (["-sid", "a", "-rp", "81", "-sid", "b", "-rp", "82", "-la", "127.0.0.3", "-la", "127.0.0.4"],
     [server_line("127.0.0.4", 5900), reflector_line("127.0.0.1", 82, "b")]),
]


@pytest.mark.parametrize("args,lines", RUNNING)
def test_settings_show_in_start_lines_on_console_and_log(tmp_path, args, lines):
    proxy = fp.FernProxy(tmp_path, args)
    try:
        proxy.wait_log(lines[-1])
        assert proxy.stdout().startswith("".join(line + "\n" for line in lines))
        log = proxy.log()
        for line in lines:
            assert "fernclient:(" in log and "\t" + line + "\n" in log
    finally:
        proxy.stop()


def test_client_proxy_listens_on_local_port_and_logs_to_clientproxy_dbg(tmp_path):
    port = free_port()
    proxy = fp.FernProxy(tmp_path, ["-CONNECTVIEWER", "-lp", str(port), "-sid", "c"])
    try:
        proxy.wait_log("Waiting for local client to connect...")
        assert proxy.logname.endswith("clientproxy.dbg")
        assert proxy.stdout().startswith(
            "Starting CLIENT PROXY build '%s' listening on port:%d\n" % (BUILD, port))
        fp.connect_viewer(port).close()
    finally:
        proxy.stop()


def listeners(port):
    """The dotted IPv4 addresses that listen on the TCP port (/proc/net/tcp)."""
    found = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            address, hexport = local.split(":")
            if state == "0A" and int(hexport, 16) == port:
                found.add(".".join(str(int(address[i:i + 2], 16)) for i in (6, 4, 2, 0)))
    return found


@pytest.mark.parametrize("la,address", [([], "127.0.0.1"), (["-la", "0.0.0.0"], "0.0.0.0")])
def test_client_proxy_listens_on_loopback_unless_la_names_every_address(tmp_path, la, address):
    port = free_port()
    proxy = fp.FernProxy(tmp_path, ["-connectviewer", "-lp", str(port), "-sid", "c"] + la)
    try:
        proxy.wait_log("Waiting for local client to connect...")
        assert listeners(port) == {address}
        fp.connect_viewer(port).close()
    finally:
        proxy.stop()


ENTRY = re.compile(r"^\d\d-\d\d \d\d:\d\d:\d\d:\d\d\d (fernclient|localsocket|httpclient):\(\d+\)\t")


def test_log_entries_and_older_log_moved_to_backup(tmp_path):
    (tmp_path / "serverproxy.dbg").write_text("older run\n")
    (tmp_path / "serverproxy.dbg.1").write_text("oldest run\n")
    proxy = fp.FernProxy(tmp_path, ["-rp", str(free_port()), "-sid", "9"])
    try:
        proxy.wait_log("Failed on connect to httpserver")
    finally:
        proxy.stop()
    assert (tmp_path / "serverproxy.dbg.1").read_text() == "older run\n"
    lines = [line for line in proxy.log().split("\n") if line]
    assert ENTRY.match(lines[0]) and lines[0].endswith(server_line("127.0.0.1", 5900))
    assert all(ENTRY.match(line) for line in lines)
    assert any("Error at connect(): 10061" in line for line in lines)


def test_unwritable_folder_runs_without_log(tmp_path):
    # Root writes anywhere, so as root the proxy runs as another user; that
    # user may reach neither the build nor pytest's folders (a clone in a
    # folder only its owner enters), so it gets a copy in a folder of its own.
    as_root = os.geteuid() == 0
    base = Path(tempfile.mkdtemp(dir="/tmp")) if as_root else tmp_path
    try:
        base.chmod(0o755)
        fern = base / "fernclient"
        shutil.copy(fp.FERN, fern)
        folder = base / "ro"
        folder.mkdir()
        folder.chmod(0o555)
        user = dict(user=65534, group=65534, extra_groups=[]) if as_root else {}
        p = subprocess.Popen([fern, "-rp", str(free_port()), "-sid", "r"], cwd=folder,
                             stdout=subprocess.PIPE, **user)
        try:
            first = p.stdout.readline().decode()
            second = p.stdout.readline().decode()
            assert first.startswith("Starting SERVER PROXY") and second.startswith("Connecting to Reflector")
            assert p.poll() is None
            assert os.listdir(folder) == []
        finally:
            p.kill()
            p.wait()
    finally:
        if as_root:
            shutil.rmtree(base)


def test_unreadable_current_folder_runs_without_log_and_still_links(tmp_path):
    gone = tmp_path / "gone"
    gone.mkdir()
    r = Reflector().start()
    p = subprocess.Popen([fp.FERN, "-rp", str(r.port), "-sid", "g"], cwd=gone, stdout=subprocess.PIPE,
                         preexec_fn=lambda: os.rmdir(gone))
    try:
        assert p.stdout.readline() == b"Current path too long, cant initialize log.\n"
        assert p.stdout.readline().startswith(b"Starting SERVER PROXY")
        assert r.wait_for(lambda: len(r.of_role("SP")) == 1)
    finally:
        p.kill()
        p.wait()
        r.stop()
