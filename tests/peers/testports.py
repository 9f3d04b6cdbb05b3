"""Loopback ports for tests, each kept from the other tests by a lock file that every taker
honours (the C++ tests' zmTestFreePort() uses the same folder, range and lock).

free_port() gives a port free for TCP and UDP that no other test takes while this process lives.
It lies below the kernel's ephemeral range, so no outgoing connection or bind to port 0 gets it.
"""

import fcntl
import os
import random
import socket

LOCKS = "/tmp/zmtest-ports"
_held = []


def reserve(ports, lock_path, kinds=(socket.SOCK_STREAM, socket.SOCK_DGRAM)):
    """The first of ports whose lock (lock_path % port) this process gets and that binds on
    loopback for each socket kind: (port, the lock's open file, which holds it until closed),
    or None."""
    for port in ports:
        try:
            lock = open(lock_path % port, "a")
        except OSError:
            continue
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            for kind in kinds:
                with socket.socket(socket.AF_INET, kind) as s:
                    s.bind(("127.0.0.1", port))
        except OSError:
            lock.close()
            continue
        return port, lock
    return None


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    os.makedirs(LOCKS, mode=0o777, exist_ok=True)
    high = _ephemeral_low()
    low = max(1024, high - 10000)
    start = random.SystemRandom().randrange(high - low)
    got = reserve((low + (start + i) % (high - low) for i in range(high - low)), LOCKS + "/%d")
    if got is None:
        raise RuntimeError("no free loopback port below %d" % high)
    _held.append(got[1])
    return got[0]
