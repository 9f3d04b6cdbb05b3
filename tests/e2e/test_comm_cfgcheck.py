"""The configuration check and the virtual-agent check against the NetServer peer."""

import os
import socket
import threading
import time
import zlib

import netserver as ns
from comm_home import AgentHome

NEW_CFG = "// server configuration\nCC:600\nHB:30\nXX:some other setting\n"


def checks(server):
    return server.messages("C")


def test_current_configuration_is_left_alone(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write("ks.cfg", NEW_CFG)
    netserver.set_config(NEW_CFG)
    home.run(passes=1)
    (c,) = checks(netserver)
    assert c.raw == b"CID1\0%d" % zlib.crc32(NEW_CFG.encode()) and c.reply == "O"
    assert home.files("tmp/saveCfg") == []


def test_new_configuration_is_stored_backed_up_and_applied(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write("ks.cfg", "// the old configuration text\n")
    for i in range(12):
        home.write("tmp/saveCfg/ks.202301010000%02d" % i, "old %d\n" % i)
    netserver.set_config(NEW_CFG)
    home.run(passes=2)
    assert home.read("ks.cfg").decode() == NEW_CFG
    backups = home.files("tmp/saveCfg")
    assert len(backups) == 10 and "ks.20230101000000" not in backups and "ks.20230101000002" not in backups
    assert home.read("tmp/saveCfg/" + backups[-1]).decode() == "// the old configuration text\n"
    assert not [f for f in os.listdir(home.root) if f.startswith("ks.cfg") and f != "ks.cfg"]
    crc = zlib.crc32(NEW_CFG.encode())
    metas = [m for m in netserver.messages("m") if "Monitoring Template CRC\n%d\n" % crc in m.text]
    assert metas and metas[0].lines[:2] == ["CID1", "VAR1"]
    # The communication section took effect at once: the rate went to 600 s.
    assert "Config Check Rate: 600" in home.log()


def test_short_configuration_is_damaged(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    netserver.script("C", "B", "CC:600\n")
    home.run(passes=1)
    assert not home.exists("ks.cfg")
    assert "New config is damaged. Skipping." in home.log()


def test_requested_configuration_is_sent_back(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    home.write("ks.cfg", NEW_CFG)
    netserver.script("C", "R")
    home.run(passes=1)
    back = netserver.messages("B")
    assert [m.text for m in back] == [NEW_CFG]


def test_request_without_configuration_takes_the_servers(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    netserver.set_config(NEW_CFG)
    netserver.script("C", "R")
    home.run(passes=1)
    assert home.read("ks.cfg").decode() == NEW_CFG
    assert "New cfg written to disk (2)." in home.log()


class ScriptedServer:
    """A server that answers each request of one connection from a list, for exchanges the
    shared peer answers by itself; other requests get 'O'."""

    def __init__(self, replies):
        self.replies, self.got = dict(replies), []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        conn, _ = self.sock.accept()
        fs = ns.FrameSocket(conn)
        while True:
            try:
                got = fs.read_message()
            except (ns.ProtocolError, OSError):
                return
            if got is None or got[0] == "X":
                return
            self.got.append((got[0], got[1]))
            if got[0] == ".":
                continue
            reply = self.replies.get(got[0], ("O", b""))
            if got[0] == "L":
                reply = ("B", time.strftime("%Y%m%d%H%M%S"))
            fs.send_message(*reply)


def test_request_without_configuration_stores_only_a_configuration_message(tmp_path):
    server = ScriptedServer({"C": ("R", b""), "O": ("E", b"this is an error text and no configuration at all")})
    home = AgentHome(tmp_path, server)
    home.run(passes=1)
    assert ("O", b"") in server.got
    assert not home.exists("ks.cfg")
    assert "Expected a new config, got 'E'" in home.log()


def test_new_var_id_is_kept_and_the_agent_logs_in_again(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    netserver.script("C", "d", "NEWVAR")
    home.run(passes=3)
    assert "DE:NEWVAR" in home.read("remote.cfg").decode()
    logins = netserver.logins()
    assert [x["var_id"] for x in logins[:2]] == ["VAR1", "NEWVAR"]
    netserver.wait_for(lambda: netserver.connections()[0].closed, what="the link closed")


def test_var_id_with_control_characters_is_refused(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    netserver.script("C", "d", b"EVIL\nID:someone-else")
    home.run(passes=1)
    assert "DE:VAR1" in home.read("remote.cfg").decode() and "someone-else" not in home.read("remote.cfg").decode()
    assert "Refusing the new VarID" in home.log()
    assert len(netserver.connections()) == 1


def test_busy_and_virtual_connection_mode(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    netserver.script("C", "*", "100")
    home.run(passes=1)
    assert "NetServer is busy" in home.log()
    netserver.wait_for(lambda: netserver.connections()[0].closed, what="the link closed")
    msgs = [m.cmd for m in netserver.messages(conn=1)]
    assert msgs[-1] == "C"  # no close notice after a busy reply

    home2 = AgentHome(tmp_path / "w", netserver)
    netserver.script("C", "w")
    home2.run(passes=1)
    assert "zmSendConfigCheck(): ENTERING VIRTUAL CONNECTION MODE." in home2.log()


VA_LIST = "VA1\t10.0.0.1\t10.0.0.2\tpublic\nVA2\t10.0.0.3\t10.0.0.4\n../evil\t1.1.1.1\t1.1.1.1\nshort\tx\n"


def test_virtual_agent_list_and_their_configurations(tmp_path, netserver_factory):
    server = netserver_factory(va_list=VA_LIST, va_configs={"VA1": "Va:60\nVb:2\n", "VA2": "Va:120\n"})
    home = AgentHome(tmp_path, server)
    home.run(passes=1, agent_type="StandardServer")
    (b,) = server.messages("b")
    assert b.raw == b"CID1\0VAR1"
    stored = home.read("virtualAgents/agents.dat").decode()
    assert stored.isdigit() and len(stored) == 3 * len(VA_LIST)
    assert home.read("virtualAgents/VA1.va").decode() == "Va:60\nVb:2\n"
    assert home.read("virtualAgents/VA2.va").decode() == "Va:120\n"
    ids = [m.raw.split(b"\0")[0] for m in server.messages("C")]
    assert ids == [b"CID1", b"VA1", b"VA2"]
    assert not os.path.exists(os.path.join(str(tmp_path), "evil.va"))
    assert "Refusing virtual agent id '../evil'" in home.log("agent.dbg")


def test_a_long_virtual_agent_list_replaces_the_stored_one(tmp_path, netserver_factory):
    short = "VA1\t10.0.0.1\t10.0.0.2\nVA2\t10.0.0.3\t10.0.0.4\n"
    long = "".join("VIRTUAL-DEVICE-%d\t10.0.0.%d\t10.0.1.%d\tcommunity-ro\n" % (i, i, i) for i in range(1, 21))
    assert len(long) > 800
    server = netserver_factory(va_list=short)
    home = AgentHome(tmp_path, server)
    for sent in (short, long):
        server.set_va_list(sent)
        home.run(passes=1, agent_type="StandardServer")
        assert server.messages("b")[-1].reply == "B"
        stored = home.read("virtualAgents/agents.dat").decode()
        assert stored.isdigit() and len(stored) == 3 * len(sent)


def test_refused_device_check_leaves_the_others_checked(tmp_path, netserver_factory):
    devices = ("VA1", "VA2", "VA3")
    server = netserver_factory(va_list="".join("%s\t10.0.0.1\t10.0.0.2\n" % d for d in devices),
                               va_configs={d: "Va:60\n" for d in devices})
    server.script(lambda m: m.cmd == "C" and m.raw.startswith(b"VA1\0"), "E", "no such device")
    home = AgentHome(tmp_path, server)
    home.run(passes=1, agent_type="StandardServer")
    ids = [m.raw.split(b"\0")[0] for m in server.messages("C")]
    assert ids[:4] == [b"CID1", b"VA1", b"VA2", b"VA3"]
    assert not home.exists("virtualAgents/VA1.va")
    assert home.read("virtualAgents/VA3.va").decode() == "Va:60\n"
    # The refusal still fails the check: logged, and the link is closed.
    assert "zmSendConfigCheckForVa(): ERROR: '\n" in home.log() and "no such device" in home.log()
    assert "checkCfgWrapper(): zmSendVirtualAgentCheck() failed. Error from backend." in home.log()
    server.wait_for(lambda: server.connections()[0].closed, what="the link closed")



def test_a_dropped_link_leaves_no_device_without_its_configuration(tmp_path, netserver_factory):
    """300 devices, the link drops once at an early device's check; after the new login the list is
    unchanged ('O'), and the pass is finished from the device after the one where it ended."""
    devices = ["VA%03d" % i for i in range(300)]
    server = netserver_factory(va_list="".join("%s\t10.0.0.1\t10.0.0.2\n" % d for d in devices),
                               va_configs={d: "Va:%d\n" % (60 + i) for i, d in enumerate(devices)})
    server.script(lambda m: m.cmd == "C" and m.raw.startswith(b"VA005\0"), "drop")
    home = AgentHome(tmp_path, server)
    home.run(passes=3, agent_type="StandardServer")
    assert [m.reply for m in server.messages("b")] == ["B", "O"]
    for i, d in enumerate(devices):
        assert home.read("virtualAgents/%s.va" % d).decode() == "Va:%d\n" % (60 + i), d
    # The devices that had their check before the drop are not asked again.
    second = [m.raw.split(b"\0")[0].decode() for m in server.messages("C", conn=2)]
    assert second == ["CID1"] + devices[6:] + ["VA005"]

def test_empty_virtual_agent_list_removes_the_stored_one(tmp_path, netserver_factory):
    server = netserver_factory(va_list="")
    home = AgentHome(tmp_path, server)
    home.write("virtualAgents/agents.dat", "065066067")
    home.run(passes=1, agent_type="StandardServer")
    assert server.messages("b")[0].reply == "B"
    assert not home.exists("virtualAgents/agents.dat")


def test_client_agent_never_asks_for_the_list(tmp_path, netserver_factory):
    server = netserver_factory(va_list=VA_LIST)
    home = AgentHome(tmp_path, server)
    home.run(passes=1, agent_type="StandardClient")
    assert server.messages("b") == []
