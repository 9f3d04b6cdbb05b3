"""An SNMP device for tests: Debian's snmpd on loopback and a free UDP port, with only the
configuration written here (-C -c) and its persistent folder in the test's folder.

What it serves:
- the read communities COMMUNITY (the whole tree) and LIMITED (only the table subtree
  TABLE_ROOT, so that a walk of it in version 1 ends with noSuchName), for versions 1 and 2c;
- the version-3 users MD5_USER (MD5, authNoPriv) and SHA_USER (SHA with DES privacy, authPriv);
- the system group with the values of SYSTEM;
- below TABLE_ROOT the rows of a table file that a test may rewrite at any time
  (set_table), served by the pass_persist script snmppass.py;
- below each of the extra roots (interface table, bridge table, ...) the rows of the same table
  file under that root, ahead of what snmpd itself serves there.

As a module: SnmpPeer(folder, max_message=None).start() ... stop().
As a program (for the C++ tests): snmppeer.py --dir D --port-file F [--max-message N]
[--table FILE] [--pass-root OID ...]; it writes "<port> <des>\n" to F once snmpd answers, below
every pass_persist root too (des: 1 when the DES privacy protocol was accepted) and stops snmpd
on SIGTERM.
"""

import argparse
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import snmpstub
from testports import free_port

SNMPD = shutil.which("snmpd") or "/usr/sbin/snmpd"
PR_SET_PDEATHSIG = 1


def _end_with_parent():
    """In the child before the exec: snmpd ends with this peer, even one killed before its stop()
    (a loaded machine can keep that stop past the time its starter grants it)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
PASS_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "snmppass.py")

COMMUNITY = "zm-public"
LIMITED = "zm-limited"
MD5_USER, MD5_PASS = "zmmd5user", "md5 pass phrase"
SHA_USER, SHA_PASS, DES_PASS = "zmshauser", "sha pass phrase", "des pass phrase"
TABLE_ROOT = ".1.3.6.1.4.1.99999"
SYSTEM = {
    "sysDescr": "zm test device",
    "sysContact": "ops@example.test",
    "sysName": "zm-test-device",
    "sysLocation": "Lab rack 3",
}


def write_table(path, rows):
    """Rows of (oid, type, value); types as snmpd's pass scripts name them (string, integer,
    counter, gauge, timeticks, ipaddress, objectid, octet: hex bytes apart by blanks)."""
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        for oid, kind, value in rows:
            f.write("%s\t%s\t%s\n" % (oid, kind, value))
    os.replace(tmp, path)


def _get_request(oid, request_id):
    """A version-2c GET of one OID with COMMUNITY."""
    enc = snmpstub.encode
    binds = enc(0x30, enc(0x30, enc(0x06, snmpstub.oid_bytes(oid)) + b"\x05\x00"))
    pdu = enc(0x02, request_id.to_bytes(4, "big")) + enc(0x02, b"\x00") + enc(0x02, b"\x00") + binds
    return enc(0x30, enc(0x02, b"\x01") + enc(0x04, COMMUNITY.encode()) + enc(0xA0, pdu))


def _request_id_of(answer):
    """The request id of an SNMP answer, or None for anything else."""
    try:
        (_, message), = snmpstub.elements(answer)[:1]
        pdu = snmpstub.elements(message)[2]
        return int.from_bytes(snmpstub.elements(pdu[1])[0][1], "big")
    except (ValueError, IndexError):
        return None


class SnmpPeer:
    def __init__(self, folder, max_message=None, table=None, extra_roots=()):
        self.folder = os.path.abspath(str(folder))
        self.extra_roots = list(extra_roots)
        os.makedirs(self.folder, exist_ok=True)
        self.max_message = max_message
        self.table_path = table or os.path.join(self.folder, "table.tsv")
        if not os.path.exists(self.table_path):
            write_table(self.table_path, [])
        self.conf = os.path.join(self.folder, "snmpd.conf")
        self.log = os.path.join(self.folder, "snmpd.log")
        self.persist = os.path.join(self.folder, "persist")
        self.port = None
        self.proc = None
        self.des_ok = False

    def set_table(self, rows):
        write_table(self.table_path, rows)

    def _config(self):
        lines = [
            "rocommunity %s 127.0.0.1" % COMMUNITY,
            "rocommunity %s 127.0.0.1 %s" % (LIMITED, TABLE_ROOT),
            'createUser %s MD5 "%s"' % (MD5_USER, MD5_PASS),
            'createUser %s SHA "%s" DES "%s"' % (SHA_USER, SHA_PASS, DES_PASS),
            "rouser %s auth" % MD5_USER,
            "rouser %s priv" % SHA_USER,
        ]
        lines += ["%s %s" % (k, v) for k, v in SYSTEM.items()]
        lines.append("pass_persist %s %s %s %s" % (TABLE_ROOT, sys.executable, PASS_SCRIPT, self.table_path))
        for root in self.extra_roots:
            lines.append("pass_persist -p 1 %s %s %s %s %s" % (root, sys.executable, PASS_SCRIPT, self.table_path,
                                                                root))
        if self.max_message:
            lines.append("[snmp] sendMessageMaxSize %d" % self.max_message)
        return "\n".join(lines) + "\n"

    def start(self, timeout=15.0):
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write(self._config())
        os.makedirs(self.persist, exist_ok=True)
        env = dict(os.environ, SNMP_PERSISTENT_DIR=self.persist, MIBS="")
        for _ in range(5):
            port = self.port or free_port()
            if os.path.exists(self.log):
                os.remove(self.log)
            self.proc = subprocess.Popen(
                [SNMPD, "-f", "-Lf", self.log, "-C", "-c", self.conf, "udp:127.0.0.1:%d" % port],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=_end_with_parent)
            state = self._wait_ready(timeout)
            if state == "ready" and not self._wait_answering(port, timeout):
                self._end()
                raise RuntimeError("snmpd did not answer below its pass_persist roots")
            if state == "ready":
                self.port = port
                # A build without DES refuses the user's privacy protocol.
                self.des_ok = "unknown privProtocol" not in self._log_text()
                return self
            self._end()
            if state != "busy":
                raise RuntimeError("snmpd did not start: %s" % self._log_text()[-500:])
            self.port = None
        raise RuntimeError("snmpd found no free UDP port")

    def _log_text(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self._log_text()
            if "Error opening specified endpoint" in text:
                return "busy"
            if "NET-SNMP version" in text:
                return "ready"
            if self.proc.poll() is not None:
                return "ended"
            time.sleep(0.05)
        return "late"

    def _wait_answering(self, port, timeout):
        """Whether a GET below every pass_persist root is answered. snmpd starts a root's script
        at the first request there, which on a loaded machine may outlast a test's time-out."""
        deadline = time.monotonic() + timeout
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for n, root in enumerate([TABLE_ROOT] + self.extra_roots):
                request_id = 0x10000000 + n
                answered = False
                while not answered:
                    left = deadline - time.monotonic()
                    if left <= 0 or self.proc.poll() is not None:
                        return False
                    s.sendto(_get_request(root, request_id), ("127.0.0.1", port))
                    s.settimeout(min(1.0, left))
                    try:
                        while not answered:
                            answered = _request_id_of(s.recv(65535)) == request_id
                    except socket.timeout:
                        pass  # asked again: a request may be lost while snmpd is busy
        return True

    def _end(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def stop(self):
        """Ends snmpd; the port stays, so that start() brings the same device back."""
        self._end()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    p = argparse.ArgumentParser(description="snmpd for tests")
    p.add_argument("--dir", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--max-message", type=int)
    p.add_argument("--table")
    p.add_argument("--pass-root", action="append", default=[])
    a = p.parse_args(argv)
    peer = SnmpPeer(a.dir, a.max_message, a.table, a.pass_root)
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    try:
        peer.start()
    except RuntimeError as e:
        print("snmppeer: %s" % e, file=sys.stderr)
        return 2
    tmp = a.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("%d %d\n" % (peer.port, 1 if peer.des_ok else 0))
    os.replace(tmp, a.port_file)
    while not done.wait(0.5):
        if peer.proc.poll() is not None:
            break
    peer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
