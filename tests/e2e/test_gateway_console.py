"""ksgateway's console tests against the tunnel servlet stand-in: the connection and servlet tests
with gateway.ini or with settings on the command line, their reports line by line (the gateway
manager's verdict is the "Passed" of the last line), the syntax lines, the proxy password that is
written nowhere and cleared from the process's command line, and the traceroute option."""

import re
import socket
import subprocess

import pytest

import tunnel_servlet
from test_gateway_service import GW_KEY, Gateway
from testports import free_port

PASSWORD = "pr0xy-s3cret"


@pytest.fixture
def gw(tmp_path):
    g = Gateway(tmp_path)
    assert g.tool("zmreg", "set", GW_KEY, "pwd", str(g.home)).returncode == 0
    return g


@pytest.fixture
def servlet():
    with tunnel_servlet.TunnelServlet() as s:
        yield s


def header(url_host, port, path, proxy=None, login=""):
    lines = ["Connection parameters:", "   Gateway build:2.1.1045", "   Server host:%s port %d" % (url_host, port),
             "   Servlet path:%s" % path]
    return lines, (["   http proxy:%s" % proxy, "   http proxy login (optional):%s" % login] if proxy
                   else ["   http proxy:no http proxy required."])


def connection_report(servlet, gateway_id="GW-1"):
    params, proxy = header("127.0.0.1", servlet.port, "/tunnel")
    return params + ["   Gateway id:%s" % gateway_id, "   Var ID:VAR-9", "   Customer id:CUST-3"] + proxy + [
        "", "", "Starting tests:Opening http to server.....Passed ",
        "Sending test packet to servlet.....Passed ",
        "Receiving test packet from servlet.....Passed ",
        "Examinating packet received.....Passed (Received: O)"]


SERVLET_STEPS = ["Opening http to server.....Passed ", "Sending test packet to servlet.....Passed ",
                 "Receiving test packet from servlet.....Passed ", "Examinating packet received.....Passed ",
                 "Final Result:Passed "]


@pytest.mark.parametrize("option", ["isconnect", "isconnectagenttype", "isservlet", "connect", "servlet"])
def test_passing_reports_line_by_line(gw, servlet, option):
    url = servlet.url()
    if option in ("connect", "servlet"):
        (gw.home / "gateway.ini").write_bytes(
            ("serverurl=%s\r\ngatewayid=GW-1\r\nvarid=VAR-9\r\ncustomerid=CUST-3\r\n" % url).encode())
        p = gw.run("-" + option)
        report = p.stdout.splitlines()
        # gateway.ini's path comes first, as the settings reader prints it.
        report = report[next(i for i, line in enumerate(report) if line == "Connection parameters:"):]
    else:
        out = gw.home / "report.txt"
        args = [str(out), url] if option == "isservlet" else [str(out), "VAR-9", "CUST-3", "GW-1", url]
        p = gw.run("-" + option, *args)
        assert "Final Result" not in p.stdout
        report = out.read_text().splitlines()
        assert report.pop(0) == "Using URL:" + url
    assert p.returncode == 0
    if "servlet" in option:
        params, proxy = header("127.0.0.1", servlet.port, "/tunnel")
        assert report == params + proxy + SERVLET_STEPS
        (req,) = servlet.requests()
        assert (req["channel"], req["cmd"], req["len"]) == ("testconnection", "T", 0)
    else:
        assert report[:-1] == connection_report(servlet)
        assert re.fullmatch(r"Final Result:Passed \(\d+ms\)", report[-1])
        (req,) = servlet.requests()
        assert (req["channel"], req["cmd"]) == ("sessid", "!")
        tail = "\0GatewayServer" if option == "isconnectagenttype" else ""
        assert req["text"] == "VAR-9\0CUST-3" + tail
    assert "Passed" in report[-1]


def test_a_refusal_shows_its_text_and_fails(gw, servlet):
    servlet.answer("!", "E", b"Customer CUST-3 unknown\0rest")
    servlet.answer("T", "E", b"no")
    out = gw.home / "report.txt"
    gw.run("-isconnect", str(out), "VAR-9", "CUST-3", "GW-1", servlet.url())
    report = out.read_text().splitlines()
    assert report[-3:] == ["Examinating packet received.....FAILED ", "Reason:Customer CUST-3 unknown",
                           "Final Result:FAILED "]

    gw.run("-isservlet", str(out), servlet.url())
    assert out.read_text().splitlines()[-2:] == ["Examinating packet received.....FAILED ", "Final Result:FAILED "]


@pytest.mark.parametrize("option", ["isconnect", "isservlet"])
def test_an_unreachable_proxy_fails_at_the_send_with_its_reason(gw, servlet, option):
    out = gw.home / "report.txt"
    proxy = "127.0.0.1:%d" % free_port()
    values = [servlet.url(), proxy, "puser", PASSWORD]
    if option == "isconnect":
        values = ["VAR-9", "CUST-3", "GW-1"] + values
    gw.run("-" + option, str(out), *values)
    text = out.read_text()
    report = text.splitlines()
    assert "   http proxy:" + proxy in report
    assert "   http proxy login (optional):puser" in report
    assert any(line.endswith("Opening http to server.....Passed ") for line in report)
    i = report.index("Sending test packet to servlet.....FAILED ")
    assert re.fullmatch(r"Reason:120\d\d ", report[i + 1])
    assert report[i + 2].startswith(" Description: ") and len(report[i + 2]) > len(" Description: ")
    assert report[-1] == "Final Result:FAILED "
    assert PASSWORD not in text
    assert servlet.requests() == []


@pytest.mark.parametrize("args", [
    ["VAR", "CUST", "GW", "URL", "proxy:8080", "login"],  # a login without its password
    ["VAR", "CUST", "GW"],
    ["VAR", "CUST", "GW", "URL", "proxy:8080", "login", "pw", "extra"],
])
@pytest.mark.parametrize("option", ["isconnect", "isconnectagenttype"])
def test_wrong_counts_print_the_syntax_and_write_no_file(gw, args, option):
    out = gw.home / "report.txt"
    p = gw.run("-" + option, str(out), *args)
    expected = ("Syntax: %s -" + option + " <outfile> <varid> <customerid> <gatewayid> <url> [<proxyserver:port> "
                "[<proxylogin> <proxypassword>]] \n") % gw.exe
    assert p.stdout == expected
    assert not out.exists()


def test_isservlet_counts(gw):
    out = gw.home / "report.txt"
    for values in ([], ["URL", "proxy:1", "login"], ["URL", "p", "l", "pw", "x"]):
        p = gw.run("-isservlet", str(out), *values)
        assert p.stdout == ("Syntax: %s -isservlet <outfile> <url> [<proxyserver:port> [<proxylogin> "
                            "<proxypassword>]] \n" % gw.exe)
        assert not out.exists()


def test_the_password_leaves_the_command_line_at_once(gw, servlet):
    # A proxy that takes the connection and says nothing holds the test at its send.
    proxy = socket.socket()
    proxy.bind(("127.0.0.1", 0))
    proxy.listen(1)
    proxy.settimeout(30)
    out = gw.home / "report.txt"
    p = subprocess.Popen([str(gw.exe), "-isconnect", str(out), "VAR-9", "CUST-3", "GW-1", servlet.url(),
                          "127.0.0.1:%d" % proxy.getsockname()[1], "puser", PASSWORD], env=gw.env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        conn, _ = proxy.accept()
        with open("/proc/%d/cmdline" % p.pid, "rb") as f:
            cmdline = f.read()
        assert b"puser" in cmdline and b"VAR-9" in cmdline
        assert PASSWORD.encode() not in cmdline
        conn.close()
        p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        proxy.close()
    text = out.read_text()
    assert PASSWORD not in text
    assert text.splitlines()[-1] == "Final Result:FAILED "


def test_connect_without_gateway_ini(gw):
    for option in ("-connect", "-servlet"):
        p = gw.run(option)
        assert p.stdout.endswith("ini file not found!\n Can't read configuration file.\nFinal Result:FAILED \n")


def test_a_gateway_id_too_long_stops_the_report(gw, servlet):
    out = gw.home / "report.txt"
    gw.run("-isconnect", str(out), "VAR-9", "CUST-3", "G" * 255, servlet.url())
    assert out.read_text().splitlines()[-1] == "gatewayid too long"
    assert servlet.requests() == []


def test_tracert(gw):
    p = gw.run("-tracert")
    assert p.stdout == "Syntax: %s -tracert <host>\n" % gw.exe
    p = gw.run("-tracert", "127.0.0.1")
    if "|Error|" in p.stdout and "Cant find icmp.dll" in (gw.home / "gateway.dbg").read_text():
        pytest.skip("this process may open no ICMP socket")
    assert re.fullmatch(r"U\n127\.0\.0\.1\n1127\.0\.0\.1\|Success\|127\.0\.0\.1\|\d+\n", p.stdout)
    log = (gw.home / "gateway.dbg").read_text()
    assert "LOAD DLL:Using iphlpapi.dll" in log and "doTraceRoute(): Done." in log


# A servlet that is silent fails the receive step one 30 s receive time-out after the request,
# one that trickles its answer's head, a byte every 2 s, far below the minimum rate, the pace's
# window of three time-outs after its first byte: the report ends and says so.
@pytest.mark.parametrize("manner", ["stall", "trickle"])
def test_a_slow_servlet_fails_the_receive_within_the_time_out(gw, servlet, manner):
    servlet.script("any", manner, *([] if manner == "stall" else ["2"]), count=None)
    out = gw.home / "report.txt"
    gw.run("-isconnect", str(out), "VAR-9", "CUST-3", "GW-1", servlet.url(), timeout=150)
    report = out.read_text().splitlines()
    assert "Receiving test packet from servlet.....FAILED " in report
    assert report[-1] == "Final Result:FAILED "
