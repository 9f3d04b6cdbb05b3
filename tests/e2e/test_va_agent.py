"""Virtual agents end to end: ksagent -n of type StandardServer (sped-up clock) against the
NetServer peer, which hands out the list of virtual agents ('b') and each device's .va
configuration ('C'). The agent queues each device's initial status on the virtual-agent
queue, keeps agents.dat owner-only, resets the SNMP classes of a device whose SNMP host
changed, purges a device that left the list and reads it anew when it returns, and after a
restart takes list and configurations from its disk."""

import glob
import os
import re
import stat
import subprocess
import zlib

import comm_home

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent"
SPEED = 20
VAR = "VAVAR"
CONFIG = "CC:180\nNV:1\n"
COMMUNITY = "site-secret-ro"
VA1_CFG = "T0:300\nVa:60\n"
VA2_CFG = "T0:600\nVA:0\nVB:0\n"


def va_list(va1_snmp="127.0.0.2", with_va2=True):
    text = "VA1\t127.0.0.1\t%s\t%s\n" % (va1_snmp, COMMUNITY)
    if with_va2:
        text += "VA2\t127.0.0.3\t127.0.0.4\n"
    return text


def wait_until(pred, timeout=40.0, what="condition"):
    return comm_home.wait_until(pred, timeout, what)


def read_log(path):
    """A log's text, "" when it is not there: the agent rotates its logs while a test reads them."""
    try:
        return path.read_text(errors="replace")
    except FileNotFoundError:
        return ""


class VaAgent:
    def __init__(self, tmp_path, server):
        self.home = tmp_path / "agent"
        self.home.mkdir()
        self.env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "platform"), ZM_CLOCK_SPEED=str(SPEED))
        subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set", SERVICE_KEY, "agent_type", "StandardServer"],
                       env=self.env, check=True, capture_output=True)
        (self.home / "remote.cfg").write_text(
            "ID:VA-HOST\nCN:vahost\nDE:%s\nSV:127.0.0.1\nSP:%d\nAD:FALSE\nCU:VACUST\n" % (VAR, server.port))
        (self.home / "override").mkdir()
        (self.home / "override" / "advlog").write_text("")
        self.proc = None

    def path(self, rel):
        return self.home / rel

    def log(self, name="agent.dbg"):
        return read_log(self.path("log/" + name))

    def all_logs(self):
        folder = self.path("log")
        return "".join(read_log(folder / f) for f in os.listdir(folder))

    def check_now(self):
        (self.path("override") / "sendcfgchk").write_text("")

    def start(self):
        self.proc = comm_home.start_agent(self.home, self.env)

    def stop(self):
        comm_home.stop_agent(self.proc)
        self.proc = None


STAMP = r"\d{14}"


def statuses(server, device, classes):
    """The status points of a device whose classes are exactly these."""
    tail = "".join("%s\n\n\n" % c for c in classes)
    pattern = re.compile(r"%s\n%s\nNOT_SET\n%s\n%s\n%s\Z" % (device, VAR, STAMP, STAMP, re.escape(tail)))
    return [m for m in server.messages("S") if pattern.match(m.text)]


def va_checks(server, device):
    """The per-device configuration checks: (CRC sent, reply)."""
    out = []
    for m in server.messages("C"):
        cid, _, crc = m.raw.partition(b"\0")
        if cid.decode() == device:
            out.append((int(crc), m.reply))
    return out


def test_initial_status_list_mode_snmp_reset_and_purge(tmp_path, netserver_factory):
    server = netserver_factory(config=CONFIG, va_list=va_list(), va_configs={"VA1": VA1_CFG, "VA2": VA2_CFG})
    agent = VaAgent(tmp_path, server)
    agent.start()
    try:
        for device in ("VA1", "VA2"):
            server.wait_for(lambda: statuses(server, device, "nNcBe"), timeout=60, what="%s initial status" % device)
        assert stat.S_IMODE(os.stat(agent.path("virtualAgents/agents.dat")).st_mode) == 0o600
        assert agent.path("virtualAgents/VA1.va").read_text() == VA1_CFG

        # A new SNMP host clears n, B and e of that device.
        server.set_va_list(va_list(va1_snmp="127.0.0.9"))
        agent.check_now()
        server.wait_for(lambda: statuses(server, "VA1", "nBe"), timeout=60, what="the SNMP reset")
        assert not statuses(server, "VA1", "Nc")
        assert not statuses(server, "VA2", "nBe")

        # A device that leaves the list loses its files at the next update.
        agent.path("virtualAgents/state/VA2.zmt").write_text("1705400000")
        server.set_va_list(va_list(va1_snmp="127.0.0.9", with_va2=False))
        agent.check_now()
        wait_until(lambda: not agent.path("virtualAgents/VA2.va").exists(), what="VA2 purged")
        wait_until(lambda: not agent.path("virtualAgents/state/VA2.zmt").exists(), what="VA2 state purged")

        # Back in the list, it asks for its configuration again and reads it.
        checks = len(va_checks(server, "VA2"))
        server.set_va_list(va_list(va1_snmp="127.0.0.9"))
        agent.check_now()
        wait_until(lambda: agent.path("virtualAgents/VA2.va").exists(), what="VA2 back")
        assert va_checks(server, "VA2")[checks:][0] == (2 ** 32 - 33, "B")
        crc_line = "      CRC: %d " % zlib.crc32(VA2_CFG.encode())
        wait_until(lambda: crc_line in agent.log().rsplit("Virtual Agent Cfg (zmVaCfgUpdate):", 1)[-1],
                   what="VA2 read anew")
        assert COMMUNITY not in agent.all_logs()

        # An empty list removes every device.
        server.set_va_list("")
        agent.check_now()
        wait_until(lambda: not agent.path("virtualAgents/agents.dat").exists(), what="the list deleted")
        for device in ("VA1", "VA2"):
            wait_until(lambda: not agent.path("virtualAgents/%s.va" % device).exists(), what="%s purged" % device)
    finally:
        agent.stop()


def test_restart_reloads_list_and_configurations_from_disk(tmp_path, netserver_factory):
    server = netserver_factory(config=CONFIG, va_list=va_list(), va_configs={"VA1": VA1_CFG, "VA2": VA2_CFG})
    agent = VaAgent(tmp_path, server)
    agent.start()
    try:
        server.wait_for(lambda: statuses(server, "VA2", "nNcBe"), timeout=60, what="the first run")
        # A stop cuts the exchange in flight and its file is sent again after the restart (at least
        # once, never lost): the first run's statuses are answered before it stops.
        wait_until(lambda: not glob.glob(str(agent.path("virtualAgents/data/*S.dat"))),
                   what="the first run's statuses answered")
    finally:
        agent.stop()
    mtime = os.stat(agent.path("virtualAgents/VA1.va")).st_mtime_ns

    # The server's list is unchanged ('O'): the devices come from agents.dat and the .va files.
    lists = len(server.messages("b"))
    agent.start()
    try:
        for device in ("VA1", "VA2"):
            server.wait_for(lambda: len(statuses(server, device, "nNcBe")) == 2, timeout=60,
                            what="%s status after the restart" % device)
        assert "Virtual Agent Cfg (zmVaLoad):" in agent.log()
        wait_until(lambda: len(server.messages("b")) > lists, what="the list check")
        assert all(m.reply == "O" for m in server.messages("b")[lists:])

        # A new list text: each device's check carries the CRC of its file, which is current.
        checks, checks2 = len(va_checks(server, "VA1")), len(va_checks(server, "VA2"))
        server.set_va_list(va_list() + "short\tline\n")
        agent.check_now()
        wait_until(lambda: len(va_checks(server, "VA1")) > checks, what="the device checks")
        assert va_checks(server, "VA1")[checks:][0] == (zlib.crc32(VA1_CFG.encode()), "O")
        wait_until(lambda: len(va_checks(server, "VA2")) > checks2, what="VA2's check")
        assert va_checks(server, "VA2")[-1] == (zlib.crc32(VA2_CFG.encode()), "O")
        assert os.stat(agent.path("virtualAgents/VA1.va")).st_mtime_ns == mtime
    finally:
        agent.stop()
