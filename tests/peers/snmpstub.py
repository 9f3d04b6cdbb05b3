"""A misbehaving SNMP device for tests: a UDP server on loopback that answers every version-1 or
2c request with error status 0 but spoils the variables, as a broken device might:
- short: only the first variable of the request comes back;
- reversed: the variables come back in reverse order;
- empty: no variable comes back;
each with the text "stub <oid>" as its OCTET STRING value;
- table: a GETNEXT below --root R is answered with the next rows R.i in a run of up to --run
  variables (1000; INTEGER i, or with --value-bytes B an OCTET STRING of B bytes), from R.1 to R.N
  of --rows N and then one variable past R; --rows 0: rows without end, as a device that keeps
  answering rising OIDs.
The community is not checked.

Usage: snmpstub.py --port-file F [--mode short|reversed|empty|table] [--root R --rows N --run K
--value-bytes B]; writes the
port to F once it listens and answers until SIGTERM. As a module: the BER helpers encode,
elements and oid_bytes."""

import argparse
import os
import signal
import socket
import sys


def _read(data, at):
    """One BER element: (tag, value bytes, index after it)."""
    tag = data[at]
    length = data[at + 1]
    at += 2
    if length & 0x80:
        n = length & 0x7F
        length = int.from_bytes(data[at:at + n], "big")
        at += n
    return tag, data[at:at + length], at + length


def elements(data):
    out, at = [], 0
    while at < len(data):
        tag, value, at = _read(data, at)
        out.append((tag, value))
    return out


def encode(tag, value):
    n = len(value)
    if n < 0x80:
        head = bytes([n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + head + value


def _oid_text(raw):
    first = raw[0]
    parts, value = [first // 40, first % 40], 0
    for b in raw[1:]:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            parts.append(value)
            value = 0
    return "." + ".".join(str(p) for p in parts)


def oid_bytes(oid):
    """The BER contents of an OID in dotted form, or of its list of arcs."""
    arcs = [int(p) for p in oid.strip(".").split(".")] if isinstance(oid, str) else oid
    out = bytes([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return out


def _int_bytes(n):
    return n.to_bytes(n.bit_length() // 8 + 1, "big")


def _table_binds(asked, root, rows, run, value_bytes):
    """The variables after the asked OID: rows of root, then one past it when they end."""
    parts = [int(p) for p in _oid_text(asked).strip(".").split(".")]
    below = len(parts) > len(root) and parts[:len(root)] == root
    first = parts[len(root)] + 1 if below else 1
    last = first + run - 1 if rows == 0 else min(first + run - 1, rows)

    def value(i):
        return encode(0x04, b"v" * value_bytes) if value_bytes else encode(0x02, _int_bytes(i))

    binds = [encode(0x30, encode(0x06, oid_bytes(root + [i])) + value(i)) for i in range(first, last + 1)]
    if rows and last == rows:
        past = root[:-1] + [root[-1] + 1]
        binds.append(encode(0x30, encode(0x06, oid_bytes(past)) + encode(0x02, b"\x00")))
    return b"".join(binds)


def answer(request, mode, root=None, rows=0, run=1000, value_bytes=0):
    (tag, message), = elements(request)[:1]
    version, community, pdu = elements(message)
    request_id, _status, _index, varbinds = elements(pdu[1])
    oids = [elements(vb)[0][1] for _, vb in elements(varbinds[1])]
    if mode == "table" and pdu[0] == 0xA1:
        body = (encode(0x02, request_id[1]) + encode(0x02, b"\x00") + encode(0x02, b"\x00") +
                encode(0x30, _table_binds(oids[0], root, rows, run, value_bytes)))
        return encode(0x30, encode(0x02, version[1]) + encode(0x04, community[1]) + encode(0xA2, body))
    if mode == "short":
        oids = oids[:1]
    elif mode == "reversed":
        oids = oids[::-1]
    elif mode == "empty":
        oids = []
    binds = b"".join(encode(0x30, encode(0x06, o) + encode(0x04, ("stub " + _oid_text(o)).encode()))
                     for o in oids)
    body = (encode(0x02, request_id[1]) + encode(0x02, b"\x00") + encode(0x02, b"\x00") +
            encode(0x30, binds))
    return encode(0x30, encode(0x02, version[1]) + encode(0x04, community[1]) + encode(0xA2, body))


def main(argv=None):
    p = argparse.ArgumentParser(description="misbehaving SNMP device for tests")
    p.add_argument("--port-file", required=True)
    p.add_argument("--mode", choices=("short", "reversed", "empty", "table"), default="short")
    p.add_argument("--root", default=".1.3.6.1.4.1.99999.7")
    p.add_argument("--rows", type=int, default=0)
    p.add_argument("--run", type=int, default=1000)
    p.add_argument("--value-bytes", type=int, default=0)
    a = p.parse_args(argv)
    root = [int(x) for x in a.root.strip(".").split(".")]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(0.2)
    done = []
    signal.signal(signal.SIGTERM, lambda *_: done.append(1))
    tmp = a.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("%d\n" % sock.getsockname()[1])
    os.replace(tmp, a.port_file)
    while not done:
        try:
            data, peer = sock.recvfrom(65535)
        except socket.timeout:
            continue
        except InterruptedError:
            continue
        try:
            sock.sendto(answer(data, a.mode, root, a.rows, a.run, a.value_bytes), peer)
        except (ValueError, IndexError):
            pass  # not a request this stub understands: no answer
    return 0


if __name__ == "__main__":
    sys.exit(main())
