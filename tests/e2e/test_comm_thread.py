"""The communication thread's run variants and one-shot triggers, meta input files on
their way to the server, and the gateway information query."""

import netserver as ns
from comm_home import AgentHome, wait_until


def test_packets_to_stdout_prints_what_it_would_send(tmp_path):
    home = AgentHome(tmp_path, None)
    home.write_dp("20240101000001A.dat", "A", "CID1\nVAR1\n20240101000001\nx\n")
    home.write_dp("20240101000002S.dat", "S", "CID1\nVAR1\nNOT_SET\nstatus\n")
    out = home.run(passes=2, option="ns").stdout
    assert out.count("==     NEW DATA PACKET     ==") >= 3
    assert "cmd:  A" in out and "cmd:  D" in out and "pkt:  'CID1\nVAR1\nNOT_SET\nstatus\n'" in out
    assert "Config checked.\n" in out
    assert [f for f in home.files() if f.startswith("2024")] == []


def test_packets_to_stdout_without_flush_keeps_the_spool(tmp_path):
    home = AgentHome(tmp_path, None)
    home.write_dp("20240101000002S.dat", "S", "status\n")
    out = home.run(passes=2, option="nsd").stdout
    assert "NEW DATA PACKET" not in out
    assert "20240101000002S.dat" in home.files()


def test_store_only_never_connects(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write_dp("20240101000002S.dat", "S", "status\n")
    home.run(passes=2, option="nd")
    assert netserver.connections() == []
    assert "20240101000002S.dat" in home.files()


def test_qa_mode_sends_no_configuration_check(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write("qa.cfg", "CC:600\n// the qa configuration\n")
    out = home.run(passes=2, option="qa").stdout
    assert "QA New Cfg" in out
    assert netserver.messages("C") == [] and netserver.logins()


def test_sendcfgchk_override_checks_at_once(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.start(speed=5)
    try:
        wait_until(lambda: len(netserver.messages("C")) == 1, what="first check")
        home.write("override/sendcfgchk", "")
        wait_until(lambda: len(netserver.messages("C")) == 2, what="check on the override")
        wait_until(lambda: not home.exists("override/sendcfgchk"), what="override removed")
    finally:
        home.stop()


def test_meta_input_file_reaches_the_server(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write("api/update.mi", "col=Updater Version\nval=2.5.1\n")
    home.run(passes=1)
    texts = [m.text for m in netserver.messages("m")]
    assert "CID1\nVAR1\nUpdater Version\n2.5.1\n" in texts
    assert not home.exists("api/update.mi")


def test_gateway_information_query(tmp_path, netserver_factory):
    good = netserver_factory()
    out = AgentHome(tmp_path / "a", good).run(extra=["--gwinfo", "1"]).stdout
    assert out.strip() == "version=%s fileid=%s var=%s customer=%s" % ns.DEFAULT_INFO

    refusing = netserver_factory(info=("1.0", "F1", "VAR"))
    out = AgentHome(tmp_path / "b", refusing).run(extra=["--gwinfo", "1"]).stdout
    assert out.strip() == "failed: Gateway does not understand infomational protocol."
