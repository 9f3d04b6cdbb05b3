"""Shared fixtures of the end-to-end tests.

- the peers of tests/peers/ are importable (`import netserver`);
- `netserver`: a started NetServer with the shared defaults, stopped after the test;
- `netserver_factory(**kwargs)`: more servers, or servers with other settings.
"""

import os
import sys

import pytest

PEERS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "peers")
if PEERS not in sys.path:
    sys.path.insert(0, PEERS)

import netserver as _netserver  # noqa: E402


@pytest.fixture
def netserver_factory():
    servers = []

    def make(**kwargs):
        server = _netserver.NetServer(**kwargs).start()
        servers.append(server)
        return server

    yield make
    for server in servers:
        server.stop()


@pytest.fixture
def netserver(netserver_factory):
    return netserver_factory()
