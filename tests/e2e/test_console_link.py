"""ksagent's console modes of the server link and the configuration: the texts the agent
manager reads, against the NetServer peer."""

import os
import re
import socket
import subprocess
import threading

import pytest

import netserver as ns
from testports import free_port

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
KSAGENT = os.path.join(BIN_DIR, "ksagent")
VERSION = "2.1.1046"


@pytest.fixture
def home(tmp_path):
    root = tmp_path / "root"
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(root))
    env.pop("COMPUTERNAME", None)

    class Home:
        path = tmp_path

        def write(self, rel, text):
            p = tmp_path / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            (p.write_bytes if isinstance(text, bytes) else p.write_text)(text)
            return str(p)

        def remote_cfg(self, port, var="VAR1", customer="CUST"):
            self.write("remote.cfg", "ID:CID1\nCN:host\nDE:%s\nSV:127.0.0.1\nSP:%d\nAD:0\nCU:%s\n"
                       % (var, port, customer))

        def run(self, *args, stdin=subprocess.DEVNULL, timeout=60):
            p = subprocess.run([KSAGENT, *args], cwd=tmp_path, env=env, capture_output=True, text=True,
                               timeout=timeout, stdin=stdin)
            assert p.returncode == 0, p
            return p.stdout

        def reg(self, *args):
            subprocess.run([os.path.join(BIN_DIR, "zmreg"), *args], env=env, check=True, capture_output=True)

    return Home()


def passed_text(port, var, customer, ms):
    return ("Agent Version:  '%s'\nConnection Parameters:\n   Server:      '127.0.0.1'\n   Port:        '%d'\n"
            "   VAR ID:      '%s'\n   Customer ID: '%s'\n\nStarting tests:\n"
            "   1. Establishing connection........Passed.\n"
            "   2. Sending packet.................Passed.\n"
            "   3. Receiving packet...............Passed.\n"
            "   4. Checking VAR ID and Customer...Passed.\n"
            "   5. Disconnecting..................Passed.\n\nFinal Result: Passed (%s ms).\n"
            % (VERSION, port, var, customer, ms))


def ms_of(out):
    m = re.search(r"Final Result: Passed \((\d+) ms\)", out)
    assert m, out
    return m.group(1)


def test_connect_against_the_peer(home, netserver):
    home.remote_cfg(netserver.port)
    out = home.run("-connect")
    assert out == passed_text(netserver.port, "None", "None", ms_of(out))
    assert netserver.messages("!")[-1].raw == b"None\0None"
    # A host and the port 0 keep the port of remote.cfg; the given VAR ID and customer go out.
    out = home.run("-connect", "127.0.0.1", "0", "V9", "C9", "ignored-type")
    assert out == passed_text(netserver.port, "V9", "C9", ms_of(out))
    assert netserver.messages("!")[-1].raw == b"V9\0C9"
    # -isconnect adds the agent type and writes into its output file.
    assert home.run("-isconnect", "127.0.0.1", str(netserver.port), "V9", "C9", "is.txt", "Gateway") == ""
    text = (home.path / "is.txt").read_text()
    assert text == passed_text(netserver.port, "V9", "C9", ms_of(text))
    assert netserver.messages("!")[-1].raw == b"V9\0C9\0Gateway"


def failed_at_4(reason):
    return ("   3. Receiving packet...............Passed.\n"
            "   4. Checking VAR ID and Customer...FAILED.\nReason: %s\n\nFinal Result: FAILED.\n" % reason)


def test_connect_refusals(home, netserver_factory):
    server = netserver_factory(test_accepts=[("V1", "C1")])
    home.remote_cfg(server.port)
    # An error reply: its first line is the reason.
    server.script("!", "E", "first line\nsecond line")
    assert home.run("-connect", "127.0.0.1", str(server.port)).endswith(failed_at_4("first line"))
    assert home.run("-connect", "127.0.0.1", str(server.port), "V1", "C2").endswith(
        failed_at_4("VAR ID 'V1' or customer 'C2' not known."))
    # A peer that closes: step 3 passes, step 4 names the read's text.
    server.script("!", "close")
    out = home.run("-connect", "127.0.0.1", str(server.port), "V1", "C1")
    assert "   3. Receiving packet...............Passed.\n   4. Checking VAR ID and Customer...FAILED.\nReason: " \
        in out and out.endswith("\n\nFinal Result: FAILED.\n")
    assert "Reason: \n" not in out


def test_connect_without_a_server(home):
    # Nothing listens on the port: three tries, then the connect's reason.
    port = free_port()
    out = home.run("-connect", "127.0.0.1", str(port))
    assert out.endswith("   1. Establishing connection........FAILED.\nReason: %s\n\nFinal Result: FAILED.\n"
                        % out.split("Reason: ")[1].split("\n")[0])
    assert "'%d'" % port in out
    # Without remote.cfg and without a host there is nothing to test.
    assert home.run("-connect") == "Error: No server specified.\n"
    assert not (home.path / "remote.cfg").exists()
    # A name uses 29080 and shows its address.
    out = home.run("-connect", "localhost")
    assert out.startswith("Agent Version:  '%s'\nConnection Parameters:\n   Server:      'localhost'\n"
                          "   Port:        '29080'\n   IP Address:  '127.0.0.1'\n   VAR ID:      'None'\n"
                          "   Customer ID: ''\n" % VERSION)


def test_ids_longer_than_a_packet_are_refused_and_nothing_is_sent(home, netserver):
    # One frame holds 65535 bytes: the VAR ID, the customer id and the type would be cut.
    out = home.run("-connect", "127.0.0.1", str(netserver.port), "V" * 70000, "C9")
    assert out.endswith("   1. Establishing connection........Passed.\n"
                        "   2. Sending packet.................FAILED.\n"
                        "Reason: The VAR ID and customer id are longer than one packet holds.\n"
                        "\nFinal Result: FAILED.\n"), out[-400:]
    assert netserver.messages("!") == []


def test_connect_time_out(home):
    # A peer that takes the test and never answers: the read's time-out fails step 3.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    held = []
    threading.Thread(target=lambda: held.append(listener.accept()), daemon=True).start()
    try:
        out = home.run("-connect", "127.0.0.1", str(listener.getsockname()[1]), timeout=90)
    finally:
        listener.close()
    assert out.endswith("   3. Receiving packet...............FAILED.\nReason: Timeout on reading information.\n"
                        "\nFinal Result: FAILED.\n")


def test_gateway_updater_success_passes(home):
    # The gateway updater answers the test with 'O' "Success" from a plain frame socket.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def serve():
        conn, _ = listener.accept()
        fs = ns.FrameSocket(conn)
        fs.read_frame()
        fs.send_frame("O", b"Success")
        conn.close()

    threading.Thread(target=serve, daemon=True).start()
    out = home.run("-connect", "127.0.0.1", str(listener.getsockname()[1]))
    listener.close()
    assert out.endswith("Final Result: Passed (%s ms).\n" % ms_of(out))


def test_gwinfo(home, netserver_factory):
    server = netserver_factory()
    out = home.run("-gwinfo", "-s", "127.0.0.1", "-p", str(server.port))
    ms = re.search(r"Passed \((\d+) ms\)", out).group(1)
    assert out == ("Connect Info:\n   Server:     127.0.0.1\n   Port:       %d\n   IP Address: 127.0.0.1\n"
                   "\nGateway Info:\n   Version:  1.0.0\n   File ID:  GW-TEST-0001\n   VAR ID:   TESTVAR\n"
                   "   Customer: TESTCUSTOMER\n\nFinal Result: Passed (%s ms)\n\n" % (server.port, ms))
    server.script("I", "O", "no lines")
    assert home.run("-gwinfo", "-s", "127.0.0.1", "-p", str(server.port), "-f", "gw.txt") == ""
    assert (home.path / "gw.txt").read_text().endswith(
        "   File:       gw.txt\n   IP Address: 127.0.0.1\n\nFinal Result: FAILED.\n"
        "Reason: Gateway does not understand infomational protocol.\n")
    assert home.run("-gwinfo", "-x", "1") == "Syntax: %s -gwinfo [-s server] [-p port] [-f outfile]\n" % KSAGENT
    assert len(server.messages("I")) == 2


def test_meta_prints_pairs_and_leaves_the_folder(home):
    assert home.run("-meta") == "No valid meta info files found.\n"
    home.write("api/a.mi", "col=Owner\nval=Ann\ncol=Room\nval=12\n")
    home.write("api/b.mi", "only one line\n")
    home.write("api/c.txt", "col=X\nval=Y\n")
    before = sorted(os.listdir(home.path / "api"))
    assert home.run("-meta") == 'Owner="Ann"\nRoom="12"\n'
    assert sorted(os.listdir(home.path / "api")) == before


# A pattern-free exclude entry of class X: it excludes every alarm.
CFG = "CR:30\nEN:X\tZM_EMPTY\tZM_EMPTY\tZM_EMPTY\tZM_EMPTY\tZM_EMPTY\t0\n"


def test_config_sections_in_order(home):
    assert home.run("-config") == "ERROR: No remote.cfg configuration file was located.\n"
    home.remote_cfg(29080)
    home.write("ks.cfg", CFG)
    out = home.run("-config")
    assert out.startswith("Miscellaneous Settings:\n   Collection polling rate:         30\n")
    assert "   Connection Type:                 Direct\nCommunication Record:\n   ClientID:          CID1\n" \
           "   VarID:             VAR1\n" in out
    heads = ["Miscellaneous Settings:", "Communication Record:", "Profile Cfg Record:", "Trend Cfg Record:", "Alarm Cfg Record:"]
    at = [out.find(h) for h in heads]
    assert -1 not in at and at == sorted(at), at
    # The first write of the run truncates the file, later ones append.
    home.write("cfg.txt", "stale text of an earlier run\n" * 50)
    assert home.run("-config", "-f", "cfg.txt") == ""
    assert (home.path / "cfg.txt").read_text() == out


def test_exclude(home):
    usage = ("Syntax: %s -exclude -t type [-o obj] [-i instance] [-d detail] [-nv newVal] [-ov oldVal]\n"
             % KSAGENT)
    assert home.run("-exclude") == usage
    home.write("ks.cfg", CFG)
    assert home.run("-exclude", "-t", "X", "-o", "anything") == "Match\n"
    assert home.run("-exclude", "-o", "anything", "-t", "B", "-nv", "9") == "Match\n"
    home.write("other.cfg", "CR:30\nEN:A\t^disk$\tZM_EMPTY\tZM_EMPTY\tZM_EMPTY\tZM_EMPTY\t0\n")
    for args, printed in [(["-t", "A", "-o", "DISK"], "Match\n"), (["-o", "disk2", "-t", "A"], "Does not match.\n"),
                          (["-t", "B", "-o", "disk"], "Does not match.\n")]:
        assert home.run("-exclude", "-c", "other.cfg", *args) == printed, args


def test_ext_list_prints_nothing(home):
    assert home.run("-ext", "list") == ""


def test_kuid_and_lmi_from_the_registry(home):
    assert home.run("-kuid") == "KUID not found.\n"
    assert home.run("-lmi") == "LMI not found.\n"
    folder = home.path / "kbox"
    home.write("kbox/kinstaller_kuid", "kuid: ABC-123\n")
    uninstall = str(folder) + "/" + "u" * 25
    home.reg("set", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KACE Networks KBOX Agent",
             "UninstallString", uninstall)
    home.reg("set", "HKLM\\SOFTWARE\\LogMeIn\\V5\\WebSvc", "NumHostID", "4242", "dword")
    assert home.run("-kuid") == "KUID: ABC-123\n"
    assert home.run("-lmi") == "LMI: 4242\n"


def test_pause_waits_only_without_an_output_file(home):
    p = subprocess.run([KSAGENT, "-locale", "-p"], cwd=home.path, input="\n", capture_output=True, text=True,
                       timeout=30, env=dict(os.environ, ZM_PLATFORM_ROOT=str(home.path / "root")))
    assert p.stdout.endswith("'\nPress <enter> to continue...\n")
    assert home.run("-locale", "-p", "-f", "l.txt") == ""
    assert (home.path / "l.txt").read_text().startswith("Program Locale: '")


def test_support_titles_in_order_into_one_file(home, netserver):
    home.remote_cfg(netserver.port)
    home.write("ks.cfg", CFG)
    assert home.run("-support", "-f", "support.txt", timeout=120) == ""
    text = (home.path / "support.txt").read_text()
    assert text.startswith("Date:          ")
    assert "\nAgent Version: %s\n" % VERSION in text
    titles = ["==  Config   ==", "==  Profile  ==", "==   Poll    ==", "==    Disk   ==", "==  Netstat  ==",
              "==  Connect  =="]
    at = [text.find("===============\n%s\n===============\n" % t) for t in titles]
    assert -1 not in at and at == sorted(at), at
    assert "Final Result: Passed (" in text and text.endswith(" ms).\n\n")
