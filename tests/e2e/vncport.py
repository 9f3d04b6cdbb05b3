"""VNC ports for the end-to-end tests: a port that vncsnapshot can name as a display (5900 + n).

Tests of every worktree on the machine take them from the same short range, and a test that
stops its server and starts another on the same port leaves the port free in between; so a
port is reserved for as long as its holder lives, by a lock file that every taker honours.
"""

import socket

import pytest

from testports import reserve


class VncPort:
    def __init__(self, port, lock):
        self.port = port
        self._lock = lock

    def release(self):
        if self._lock:
            self._lock.close()
            self._lock = None


def reserve_vnc_port():
    """A port free now and kept from the other tests until release()."""
    got = reserve(range(5990, 5900, -1), "/tmp/zm-test-vnc-port-%d.lock", kinds=(socket.SOCK_STREAM,))
    if got is None:
        pytest.fail("no free port in 5901..5990")
    return VncPort(*got)
