"""ksagent's one-shot runs of the monitors and checks on the console, against the peers."""

import os
import re
import shutil
import subprocess
import sys
import time

import pytest

import hidelib
import httppeer
import icapeer
import snmppeer

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
KSAGENT = os.path.join(BIN_DIR, "ksagent")
SNMP_KEY = "HKLM\\SOFTWARE\\Brightfold\\Zemra"


class Console:
    def __init__(self, tmp_path):
        self.path = tmp_path
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"))

    def run(self, *args, timeout=90):
        p = subprocess.run([KSAGENT, *args], cwd=self.path, env=self.env, capture_output=True, text=True,
                           timeout=timeout, stdin=subprocess.DEVNULL)
        assert p.returncode == 0, p
        return p.stdout

    def tool(self, name, *args):
        return subprocess.run([os.path.join(BIN_DIR, name), *args], env=self.env, capture_output=True, text=True)


@pytest.fixture
def console(tmp_path):
    return Console(tmp_path)


def test_poll_profile_and_disk(console):
    out = console.run("-poll", "-f", "poll.txt")
    assert out == ""
    text = (console.path / "poll.txt").read_text()
    assert text.index("PROCESS FULL LIST:") < text.rindex("\n\n")
    assert text.endswith("\n\n")
    totals = re.search(r"\n   Handles: +(\d+)\n   Threads: +(\d+)\n", text)
    assert totals and int(totals.group(1)) > 0 and int(totals.group(2)) > 0, text
    (console.path / "osid").write_text("Linux_E2E\n")
    out = console.run("-profile")
    assert out.startswith("OS Type:    'Linux_E2E'\nAgent Type: 'StandardServer'\n")
    out = console.run("-disk")
    lines = out.splitlines()
    assert lines[:2] == ["Drive  Total (mb)  Avail (mb)   %Used", "-----  ----------  ----------  ------"]
    assert any(re.fullmatch(r"/\s+\s+\d+\s+\d+\s+\d+\.\d\d", ln) for ln in lines[2:]), out


def test_disk_reads_as_df(console):
    # Size, Avail and Use% of the root as df shows them, a root reserve left
    # out of what is free; the disk may change a little between the two runs.
    df = subprocess.run(["df", "-P", "-m", "/"], capture_output=True, text=True, check=True).stdout
    size, used, avail = (int(v) for v in df.splitlines()[1].split()[1:4])
    row = next(ln for ln in console.run("-disk").splitlines() if ln.split()[0] == "/")
    total, free, percent = (float(v) for v in row.split()[1:4])
    assert abs(total - size) <= 1, (row, df)
    assert abs(free - avail) <= size / 50, (row, df)
    assert abs(percent - used / (used + avail) * 100) <= 2, (row, df)


def test_timeshift_polls_until_ended_and_pdh_prints_its_tables(console):
    proc = subprocess.Popen([KSAGENT, "-timeshift"], cwd=console.path, env=console.env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        seen = ""
        while seen.count("BUF: '") < 2:
            line = proc.stdout.readline()
            assert line, "timeshift ended on its own"
            seen += line
        assert proc.poll() is None
        # The second record carries the totals of the process list measured
        # by then (any machine runs threads and holds descriptors).
        totals = re.search(r"\n   Handles: +(\d+)\n   Threads: +(\d+)\n", seen.split("BUF: '")[1])
        assert totals and int(totals.group(1)) > 0 and int(totals.group(2)) > 0, seen
    finally:
        proc.kill()
        proc.wait(timeout=10)
    assert console.run("-pdh").strip() != ""


def test_ica_against_the_peer(console):
    with icapeer.IcaPeer() as peer:
        head = ("Running ICA test with the following parameters:\n   Host:               127.0.0.1\n"
                "   Port:               %d\n   Timeout:            5\n   Response Threshold: %d\n\n")
        out = console.run("-ica", "-h", "127.0.0.1", "-p", str(peer.port("greeting")))
        assert re.fullmatch(re.escape(head % (peer.port("greeting"), -1)) + r"Result: Success \(\d+ ms\)\n", out)
        out = console.run("-ica", "-r", "0", "-h", "127.0.0.1", "-p", str(peer.port("delay")))
        ms = int(re.search(r"Success \((\d+) ms\)", out).group(1))
        assert out.endswith("\nALARM: Threshold: %d > 0\n" % ms)
        out = console.run("-ica", "-h", "127.0.0.1", "-p", str(peer.port("close")))
        assert out.startswith(head % (peer.port("close"), -1))
        assert "Result: FAILED\nReason: " in out
    assert console.run("-ica").startswith("Syntax: %s -ica -h host [-p port] [-r ms] [-t timeout]\n" % KSAGENT)


URL_USAGE = "Syntax: %s -url -u url | -l listFile [-p port]" % KSAGENT


def test_url_checks(console):
    with httppeer.HttpPeer() as peer:
        page = peer.url("/page")
        out = console.run("-url", "-u", page, "-m", "quick", "-a", "Status: OK")
        assert out.startswith("Running URL test with the following parameters:\n   URL:                         %s\n"
                              "   Timeout:                     5\n   Response Threshold:          -1\n"
                              "   Pattern:                     quick\n   Pattern Case Sensitive:      0\n"
                              "   Anti-Pattern:                Status: OK\n   Anti-Pattern Case Sensitive: 0\n\n"
                              "Stats for '%s':\n" % (page, page))
        assert re.search(r"  Download Speed: \d+\.\d{3} KB/sec\n  Response Code:  200\n  Get Code:       0\n"
                         r"  Final Result:   Success\nAlarms:\n  ANTI-PATTERN FOUND IN PAGE \(Status: OK\)\.\n$", out)
        # -o prints the page only, -s keeps it.
        assert console.run("-url", "-u", page, "-o", "-s", "saved.html") == httppeer.PAGE_BODY.decode()
        assert (console.path / "saved.html").read_bytes() == httppeer.PAGE_BODY
        # A list: comment lines are skipped, an empty line is an empty URL that fails.
        (console.path / "urls.txt").write_text("# comment\n/also a comment\n\\\\too\n%s\n\n%s\n"
                                               % (page, peer.url("/status/404")))
        out = console.run("-url", "-l", "urls.txt")
        assert "   List File:                   urls.txt\n" in out
        runs = out.split("\n\nStats for '")
        assert len(runs) == 4, out
        assert runs[1].startswith(page + "':\n") and "  Final Result:   Success\nAlarms:\n  None\n" in runs[1]
        assert runs[2].startswith("':\n") and "  FAILED TO RETRIEVE PAGE.\n" in runs[2]
        assert "  Response Code:  404\n" in runs[3] and "  Final Result:   Failed\n" in runs[3]
        # -b downloads byte for byte.
        body = bytes(range(256)) * 64
        peer.set_route("/bin", 200, body)
        assert console.run("-url", "-u", peer.url("/bin"), "-b", "dl/file.bin") == "SUCCESS: dl/file.bin\n"
        assert (console.path / "dl" / "file.bin").read_bytes() == body
    assert console.run("-url", "-u", "x", "-l", "y").startswith("Only one of the -u or -l can be given.\n" + URL_USAGE)
    out = console.run("-url")
    assert out.startswith("The -u or -l must be given.\n" + URL_USAGE)
    assert console.run("-url", "-l", "missing.txt").endswith("List file 'missing.txt' does not exist.\n")


def test_url_check_without_libcurl_says_why_and_tells_nothing_of_the_page(console):
    console.env = hidelib.without(console.env, "libcurl.so")
    with httppeer.HttpPeer() as peer:
        out = console.run("-url", "-u", peer.url("/page"), "-m", "quick")
        assert peer.requests() == []
    assert re.search(r"\n\nError: libcurl libcurl\.so\.4 cannot be loaded: .*\.\n$", out), out
    assert "Stats for" not in out and "Final Result" not in out


EXPORT = ("1/15/2024\t3:00:00 AM\tService Control Manager\tError\tNone\t7034\tN/A\tHOST\tThe Spooler\tgone\r\n"
          "1/15/2024\t3:02:00 AM\tTcpip\tInformation\tNone\t4202\tN/A\tHOST\tnot alarmed\r\n")


def test_eventlog(console):
    usage = "Syntax: %s -eventlog -l logname [-c cfgfile -t testfile]\n" % KSAGENT
    for args in (["-eventlog"], ["-eventlog", "-l", "System", "-t", "export.txt"],
                 ["-eventlog", "-l", "System", "-c", "ks.cfg"]):
        assert console.run(*args) == usage, args
    assert console.run("-eventlog", "-l", "System", "-c", "none.cfg", "-t", "x") == \
        "Config file 'none.cfg' does not exist.\n\n\nFinished successfully.\n"
    (console.path / "ks.cfg").write_text("LC:Service Control Manager|1|7034\n")
    assert console.run("-eventlog", "-l", "System", "-c", "ks.cfg", "-t", "none.txt") == \
        "Test file 'none.txt' does not exist.\n\n\nFinished successfully.\n"
    (console.path / "export.txt").write_text(EXPORT)
    out = console.run("-eventlog", "-l", "System", "-c", "ks.cfg", "-t", "export.txt")
    assert out.startswith("Alarm Pkt: ")
    assert "\nl\nSystem\n?Service Control Manager\n1,7034,1,The Spooler\n" in out
    assert out.endswith("\n\nFinished successfully.\n")
    # -m writes the agent log; without it no log is made.
    assert not (console.path / "log" / "agent.dbg").exists()
    assert console.run("-eventlog", "-l", "System", "-m").endswith("\n\nFinished successfully.\n")
    assert (console.path / "log" / "agent.dbg").exists()
    assert console.run("-drwtsn") == "Dr Watson Logs Found:\n  none\n"


@pytest.mark.skipif(not os.path.exists(snmppeer.SNMPD), reason="snmpd is not installed")
def test_snmp_get_and_walk(console, tmp_path):
    usage = "Syntax: %s -snmp -g|-w [-v version] [-c string] [-t timeout] -h hostname -o oid\n" % KSAGENT
    assert console.run("-snmp", "-g", "-w", "-h", "127.0.0.1", "-o", ".1").startswith(usage)
    peer = snmppeer.SnmpPeer(tmp_path / "snmp").start()
    try:
        console.tool("zmreg", "set", SNMP_KEY, "SnmpPort", str(peer.port), "dword")
        out = console.run("-snmp", "-g", "-h", "127.0.0.1", "-o", ".1.3.6.1.2.1.1.5.0", "-c", snmppeer.COMMUNITY,
                          "-v", "2c", "-t", "2")
        assert out == ("Parameters:\n   Type:       Get\n   Version:    2c\n   Com String: %s\n"
                       "   Host:       127.0.0.1\n   OID:        .1.3.6.1.2.1.1.5.0\n   Timeout:    2\n"
                       "   Retries:    1\n   IP Address: 127.0.0.1\nResults:\n.1.3.6.1.2.1.1.5.0 --> zm-test-device\n"
                       % ("*" * len(snmppeer.COMMUNITY)))
        assert snmppeer.COMMUNITY not in out
        out = console.run("-snmp", "-w", "-h", "127.0.0.1", "-o", ".1.3.6.1.2.1.1", "-c", snmppeer.COMMUNITY)
        assert "   Type:       Walk\n" in out
        assert ".1.3.6.1.2.1.1.6.0 --> Lab rack 3\n" in out
        out = console.run("-snmp", "-g", "-h", "127.0.0.1", "-o", ".1.3.6.1.2.1.1.5.0", "-c", "wrong", "-t", "1")
        assert out.endswith("Results:\nError: SNMP timeout\n")
    finally:
        peer.stop()


@pytest.mark.parametrize("values,cap", [([], "count"), (["--run", "30", "--value-bytes", "2000"], "bytes")])
def test_snmp_walk_of_a_device_without_end_stops_at_its_cap_and_says_so(console, tmp_path, values, cap):
    port_file = tmp_path / "stub.port"
    stub = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(snmppeer.__file__), "snmpstub.py"), "--port-file", str(port_file),
                             "--mode", "table", "--root", ".1.3.6.1.4.1.99999.7", "--rows", "0"] + values)
    try:
        deadline = time.monotonic() + 30
        while not port_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        console.tool("zmreg", "set", SNMP_KEY, "SnmpPort", port_file.read_text().strip(), "dword")
        out = console.run("-snmp", "-w", "-v", "2c", "-h", "127.0.0.1", "-o", ".1.3.6.1.4.1.99999.7")
    finally:
        stub.terminate()
        stub.wait()
    results = out[out.index("Results:\n") + 9:].splitlines()
    entries = len(results) - 1
    if cap == "count":
        assert results[-2] == ".1.3.6.1.4.1.99999.7.262144 --> 262144"
        assert entries == 262144
    else:
        # The walk's text (OIDs and values) stays within its 16 MiB.
        assert results[-2] == ".1.3.6.1.4.1.99999.7.%d --> %s" % (entries, "v" * 2000)
        assert 16 * 1024 * 1024 - 2 * 2030 < sum(len(r) - 5 for r in results[:-1]) <= 16 * 1024 * 1024
    assert results[-1] == "The walk stopped at %d entries." % entries


def test_ping(console):
    out = console.run("-ping", "-h", "127.0.0.1", "-t", "2")
    assert re.fullmatch(r"Parameters:\n   Host:       127\.0\.0\.1\n   Timeout:    2\n   Retries:    1\n"
                        r"   IP Address: 127\.0\.0\.1\nResults:\n  RTT:    \d+ \(ms\)\n", out)
    assert console.run("-ping").startswith("Syntax: %s -ping [-t timeout] -h hostname\n" % KSAGENT)
    # A silent target: loopback in a network namespace of its own that ignores echoes.
    if not shutil.which("unshare") or subprocess.run(["unshare", "-n", "true"]).returncode != 0:
        pytest.skip("no network namespace of its own for this test")
    script = "ip link set lo up && echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all && exec \"$1\" -ping -h 127.0.0.1 -t 1"
    p = subprocess.run(["unshare", "-n", "sh", "-c", script, "sh", KSAGENT], cwd=console.path, env=console.env,
                       capture_output=True, text=True, timeout=60)
    if p.returncode != 0 and not p.stdout:
        pytest.skip("no network namespace of its own for this test: %s" % p.stderr)
    out = p.stdout
    assert out.endswith("Results:\n  ERROR: The request timed out.\n\n")


def test_services(console):
    image = os.path.join(BIN_DIR, "zmtestsvc")
    assert console.tool("zmsc", "create", "ConsoleSvc", image).returncode == 0
    assert "ConsoleSvc" in console.run("-services", "-l")
    assert console.run("-services", "-s", "ConsoleSvc", "-t", "disabled") == \
        "Service 'ConsoleSvc' changed to disabled."
    assert "4" in console.tool("zmreg", "get", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ConsoleSvc",
                               "Start").stdout
    assert console.run("-services", "-s", "ConsoleSvc", "-t", "auto") == \
        "Invalid task. Must be manual, automatic, or disabled.\n"
    assert console.run("-services", "-s", "Nobody", "-t", "manual").startswith(
        "FAILED: Service 'Nobody' could not change to manual.EMSG: ")
    assert console.run("-services").startswith("Syntax: %s -services [-l | -s serviceName -t type] [-f outfile]\n"
                                               % KSAGENT)


LINKAGE = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage]"
IFACES = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\%s]"


def wide_hex(strings):
    data = "".join(s + "\0" for s in strings) + "\0"
    return ",".join("%02x" % b for b in data.encode("utf-16-le"))


def narrow_hex(strings):
    data = "".join(s + "\0" for s in strings) + "\0"
    return ",".join("%02x" % b for b in data.encode())


@pytest.mark.parametrize("form", ["regedit", "regedit4"])
def test_ips_from_a_registry_export(console, form):
    if form == "regedit":
        text = ("Windows Registry Editor Version 5.00\r\n\r\n%s\r\n\"Route\"=hex(7):%s\r\n\r\n%s\r\n"
                "\"IPAddress\"=hex(7):%s\r\n" % (LINKAGE, wide_hex(["{A1}", "{B2}"]), IFACES % "{A1}",
                                                   wide_hex(["10.0.0.5", "10.0.0.6"])))
        data = b"\xff\xfe" + text.encode("utf-16-le")
    else:
        text = ("REGEDIT4\n\n%s\n\"Route\"=hex(7):%s\n\n%s\n\"IPAddress\"=hex(7):%s\n"
                % (LINKAGE, narrow_hex(["{A1}", "{B2}"]), IFACES % "{A1}", narrow_hex(["10.0.0.5", "10.0.0.6"])))
        data = text.encode()
    (console.path / "export.reg").write_bytes(data)
    assert console.run("-ips", "-f", "export.reg") == "Adaptor: {A1}\n10.0.0.5 10.0.0.6\n\nAdaptor: {B2}\n\n"
    assert console.run("-ips", "-f", "none.reg") == "Failed to open registry file 'none.reg'\n"


def test_hostinfo_and_ips(console):
    out = console.run("-hostinfo")
    m = re.fullmatch(r"Hostname:   (\S+)\nIP Address: (\d+\.\d+\.\d+\.\d+)\n", out)
    assert m, out
    assert console.run("-ips") == m.group(2) + "\n"
    out = console.run("-wmi")
    assert out.startswith("Connected to the ROOTS\\CIMV2WMI namespace\npassage: 1\n")
    assert out.endswith("\n\n far ones \nExiting\n")
