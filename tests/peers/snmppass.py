"""snmpd's pass_persist script of the SNMP test peer: serves the rows of a table file (one row a
line: OID, type and value, TAB-separated), read again whenever the file changes; with a ROOT only
the rows below it.
Usage: snmppass.py TABLE_FILE [ROOT] (snmpd runs it)."""

import os
import sys


def _key(oid):
    return [int(p) for p in oid.strip(".").split(".") if p]


class Table:
    def __init__(self, path, root=None):
        self.path = path
        self.root = _key(root) if root else []
        self.stamp = None
        self.rows = []

    def _load(self):
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            self.rows, self.stamp = [], None
            return
        stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        if stamp == self.stamp:
            return
        rows = []
        with open(self.path, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t", 2)
                if len(parts) == 3 and _key(parts[0])[:len(self.root)] == self.root:
                    rows.append((_key(parts[0]), parts[0], parts[1], parts[2]))
        rows.sort()
        self.rows, self.stamp = rows, stamp

    def get(self, oid):
        self._load()
        k = _key(oid)
        for row in self.rows:
            if row[0] == k:
                return row
        return None

    def next(self, oid):
        self._load()
        k = _key(oid)
        for row in self.rows:
            if row[0] > k:
                return row
        return None


def main():
    table = Table(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
    out = sys.stdout
    for line in sys.stdin:
        cmd = line.strip()
        if cmd == "PING":
            out.write("PONG\n")
        elif cmd in ("get", "getnext"):
            oid = sys.stdin.readline().strip()
            row = table.get(oid) if cmd == "get" else table.next(oid)
            out.write("NONE\n" if row is None else "%s\n%s\n%s\n" % row[1:])
        elif cmd == "set":
            sys.stdin.readline()
            sys.stdin.readline()
            out.write("not-writable\n")
        elif not cmd:
            continue
        else:
            out.write("NONE\n")
        out.flush()


if __name__ == "__main__":
    main()
