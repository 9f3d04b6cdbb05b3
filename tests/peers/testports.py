"""Loopback ports for tests: free_port() gives one that is free for TCP and UDP and that no
other test takes while this process lives. It lies below the kernel's ephemeral range, so no
outgoing connection or bind to port 0 gets it, and a lock held until the process ends keeps it
from the other tests (the C++ tests' zmTestFreePort() uses the same folder, range and lock)."""

import fcntl
import os
import random
import socket

LOCKS = "/tmp/zmtest-ports"
_held = []


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def _binds(kind, port):
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port():
    os.makedirs(LOCKS, mode=0o777, exist_ok=True)
    high = _ephemeral_low()
    low = max(1024, high - 10000)
    start = random.SystemRandom().randrange(high - low)
    for i in range(high - low):
        port = low + (start + i) % (high - low)
        try:
            fd = os.open(os.path.join(LOCKS, str(port)), os.O_RDWR | os.O_CREAT, 0o666)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if _binds(socket.SOCK_STREAM, port) and _binds(socket.SOCK_DGRAM, port):
            _held.append(fd)
            return port
        os.close(fd)
    raise RuntimeError("no free loopback port below %d" % high)
