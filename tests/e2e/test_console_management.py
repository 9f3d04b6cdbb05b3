"""ksagent -management against the management web-service peer: the ids it finds, the SOAP
calls it makes and the texts it prints."""

import os
import subprocess

import pytest

import httppeer
import mgmtpeer

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
KSAGENT = os.path.join(BIN_DIR, "ksagent")
SETTINGS = "HKLM\\SOFTWARE\\Brightfold\\Zemra"
UNINSTALL = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KACE Networks KBOX Agent"
SERVICE = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent"


class Machine:
    def __init__(self, tmp_path):
        self.path = tmp_path
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"))

    def reg(self, *args):
        subprocess.run([os.path.join(BIN_DIR, "zmreg"), *args], env=self.env, check=True, capture_output=True)

    def install_agent(self, text="ID:CLIENT7\nDE:ORG1\nCU:CUST7\nSV:127.0.0.1\nSP:29080\n"):
        # A home_dir of any length is accepted: this one is short on purpose.
        home = self.path / "a"
        home.mkdir(exist_ok=True)
        (home / "remote.cfg").write_text(text)
        self.reg("set", SERVICE, "home_dir", str(home))

    def install_kbox(self, kuid_file="kuid: KU-1234\n"):
        folder = self.path / "kbox"
        folder.mkdir(exist_ok=True)
        (folder / "kinstaller_kuid").write_text(kuid_file)
        self.reg("set", UNINSTALL, "UninstallString", str(folder) + "/" + "u" * 25)

    def run(self, *args, timeout=60):
        p = subprocess.run([KSAGENT, "-management", *args], cwd=self.path, env=self.env, capture_output=True,
                           text=True, timeout=timeout, stdin=subprocess.DEVNULL)
        assert p.returncode == 0, p
        return p.stdout


@pytest.fixture
def machine(tmp_path):
    return Machine(tmp_path)


@pytest.fixture
def peer(machine):
    with mgmtpeer.MgmtPeer() as p:
        machine.reg("set", SETTINGS, "ManagementHost", p.base())
        yield p


def test_info_and_installer_show_the_ids_found(machine):
    assert machine.run("-info") == ""
    machine.install_agent()
    # Without the outside agent only the ids of remote.cfg.
    assert machine.run("-info") == "ORGID: ORG1\nCUSTID: CUST7\nCLIENTID: CLIENT7\n"
    machine.install_kbox()
    assert machine.run("-installer") == "KID: KU-1234\nOID: ORG1\nCID: CUST7\nLID: CLIENT7\n"
    # InstallId wins over the id file.
    machine.reg("set", "HKLM\\SOFTWARE\\KACE", "InstallId", "FROM-REG")
    assert machine.run("-info", "-f", "ids.txt") == ""
    assert (machine.path / "ids.txt").read_text().startswith("KUID: FROM-REG\n")


def test_ids_go_as_the_connection_file_has_them(machine, peer):
    # The agent reads DE and CU in upper case for itself; this mode sends them as written.
    machine.install_agent("ID:client7\r\nDE:orgabc\r\nCU:cust7\r\nSV:127.0.0.1\r\n")
    assert machine.run("-info") == "ORGID: orgabc\nCUSTID: cust7\nCLIENTID: client7\n"
    machine.install_kbox()
    assert machine.run().startswith("SUCCESS: ")
    assert peer.requests[-1]["fields"] == {"kuid": "KU-1234", "orgid": "orgabc", "custid": "cust7",
                                           "clientid": "client7"}


def test_registration_refusals_without_ids(machine, peer):
    assert machine.run() == "Could not get KUID.\nThe Management Agent might not be installed.\n"
    machine.install_kbox("kuid: Error reading the id\n")
    assert machine.run() == "Could not get KUID.\nThe Management Agent might not be installed.\n"
    machine.install_kbox()
    assert machine.run() == "Could not get ORG ID.\nThe Kestrune Monitor Agent might not be installed.\n"
    assert peer.requests == []


def test_register(machine, peer):
    machine.install_agent()
    machine.install_kbox()
    assert machine.run() == "SUCCESS: KUID 'KU-1234' has been registered.\n"
    r = peer.requests[-1]
    assert r["operation"] == "RegisterKboxAgent"
    assert r["fields"] == {"kuid": "KU-1234", "orgid": "ORG1", "custid": "CUST7", "clientid": "CLIENT7"}
    assert r["content_type"] == "text/xml; charset=utf-8"
    assert b"\n" not in r["raw"]
    # -orgid takes all three ids from the options: no -custid sends an empty one.
    assert machine.run("-orgid", "O<1>&", "-clientid", "L&2").startswith("SUCCESS: ")
    assert peer.requests[-1]["fields"] == {"kuid": "KU-1234", "orgid": "O<1>&", "custid": "", "clientid": "L&2"}
    assert b"<orgid>O&lt;1&gt;&amp;</orgid>" in peer.requests[-1]["raw"]


LONG = "L" * 256


# (where the id over its field comes from, the name it is refused under)
TOO_LONG = [
    ({"remote_cfg": "ID:%s\nDE:ORG1\nCU:CUST7\n" % ("c" * 258)}, "CLIENTID"),
    ({"remote_cfg": "ID:CLIENT7\nDE:%s\nCU:CUST7\n" % LONG}, "ORGID"),
    ({"args": ("-orgid", "ORG1", "-custid", LONG)}, "CUSTID"),
    ({"args": ("-orgid", "ORG1", "-clientid", LONG)}, "CLIENTID"),
    ({"install_id": "K" * 300}, "KUID"),
    ({"kuid_file": "kuid: %s\n" % LONG}, "KUID"),
]


@pytest.mark.parametrize("where,name", TOO_LONG)
def test_an_id_longer_than_its_field_is_refused_and_nothing_is_sent(machine, peer, where, name):
    machine.install_agent(where.get("remote_cfg", "ID:CLIENT7\nDE:ORG1\nCU:CUST7\n"))
    machine.install_kbox(where.get("kuid_file", "kuid: KU-1234\n"))
    if "install_id" in where:
        machine.reg("set", "HKLM\\SOFTWARE\\KACE", "InstallId", where["install_id"])
    out = machine.run(*where.get("args", ()))
    assert out == "FAILED: %s is longer than 255 characters.\n" % name
    assert peer.requests == []


def test_an_id_of_255_characters_goes_whole(machine, peer):
    machine.install_agent("ID:%s\nDE:ORG1\nCU:CUST7\n" % ("c" * 255))
    machine.install_kbox()
    assert machine.run().startswith("SUCCESS: ")
    assert peer.requests[-1]["fields"]["clientid"] == "c" * 255


def test_orgid_test_refuses_an_orgid_longer_than_its_field(machine, peer):
    assert machine.run("-test", "-orgid", LONG) == "FAILED: ORGID is longer than 255 characters.\n"
    machine.install_agent("ID:CLIENT7\nDE:%s\n" % LONG)
    assert machine.run("-test") == "FAILED: ORGID is longer than 255 characters.\n"
    assert peer.requests == []


def test_kuid_folder_written_with_backslashes(machine):
    # The installer's own form of the uninstall command: '\' between the folders.
    folder = machine.path / "kbox"
    folder.mkdir()
    (folder / "kinstaller_kuid").write_text("kuid: KU-1234\n")
    machine.reg("set", UNINSTALL, "UninstallString", str(folder).replace("/", "\\") + "\\" + "u" * 25)
    assert machine.run("-info") == "KUID: KU-1234\n"


def test_orgid_test(machine, peer):
    assert machine.run("-test") == "Syntax: %s -test -orgid <orgid>\n" % KSAGENT
    assert machine.run("-test", "-orgid", "ORG1") == "'ORG1' is a valid ORG ID.\n"
    assert machine.run("-test", "-orgid", "ORG2") == "'ORG2' is NOT a valid ORG ID.\n"
    peer.result = "True"
    assert machine.run("-test", "-orgid", "ORG1") == "'ORG1' is NOT a valid ORG ID.\n"
    peer.result = None
    out = machine.run("-test", "-d", "-orgid", "ORG1")
    assert out.startswith("Return Page: '<?xml ")
    assert out.endswith("</soap:Envelope>'\n\n'ORG1' is a valid ORG ID.\n")
    peer.mode = "noresult"
    assert machine.run("-test", "-orgid", "ORG1") == "FAILED: Could not find tag 'IsValidOrgidResult'.\n"


def test_faults_and_transfer_failures(machine, peer):
    machine.install_agent()
    machine.install_kbox()
    peer.mode = "fault"
    assert machine.run() == "FAILED: %s\n" % mgmtpeer.FAULT_REASON
    assert len(peer.requests) == 2  # two tries
    peer.mode = "ok"
    machine.reg("set", SETTINGS, "ManagementHost", "127.0.0.1:1")
    assert machine.run("-test").startswith("FAILED: FAILED (")
    machine.reg("delete", SETTINGS, "ManagementHost")
    assert machine.run("-test") == "FAILED: No management host is set (ManagementHost under " \
                                   "HKLM\\SOFTWARE\\Brightfold\\Zemra).\n"


def test_https_verifies_against_the_ca_bundle(machine, tmp_path):
    pki = httppeer.make_pki(str(tmp_path / "pki"))
    with mgmtpeer.MgmtPeer(pki=pki) as p:
        machine.reg("set", SETTINGS, "ManagementHost", p.base("https"))
        assert machine.run("-test", "-orgid", "ORG1").startswith("FAILED: FAILED (")
        machine.reg("set", SETTINGS, "CaBundle", pki["ca"])
        assert machine.run("-test", "-orgid", "ORG1") == "'ORG1' is a valid ORG ID.\n"
