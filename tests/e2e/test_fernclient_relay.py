"""Bytes through server proxy, reflector and client proxy arrive whole and in
order; a hundred attempts leave no thread or descriptor behind."""

import os
import random
import socket
import threading
import time

import pytest

import fern_proxy as fp
from reflector import Reflector
from testports import free_port


@pytest.fixture
def session(tmp_path):
    r = Reflector().start()
    server = socket.create_server(("127.0.0.1", 0))
    vport = free_port()
    sp = fp.FernProxy(tmp_path / "sp", fp.server_args(r.port, server.getsockname()[1], "relay"))
    cp = fp.FernProxy(tmp_path / "cp", fp.client_args(r.port, vport, "relay"))
    yield r, server, vport, sp, cp
    sp.stop()
    cp.stop()
    server.close()
    r.stop()


def pump(sock, data, slow=False):
    view = memoryview(data)
    step = 1000 if slow else 1 << 20
    while view:
        n = sock.send(view[:step])
        view = view[n:]


def drain(sock, n, out, slow=False):
    sock.settimeout(60)
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(min(4096 if slow else 1 << 20, n - len(data)))
        if not chunk:
            break
        data += chunk
        if slow:
            time.sleep(0.001)
    out.append(bytes(data))


SHAPES = [
    ("one byte", 1, 1, False),
    ("exactly one buffer", 32000, 32000, False),
    ("one buffer and a byte", 32001, 32001, False),
    ("megabytes both ways at once", 3 << 20, 5 << 20, False),
    ("slowly reading viewer", 0, 1 << 20, True),
]


@pytest.mark.parametrize("name,up,down,slow", SHAPES, ids=[s[0] for s in SHAPES])
def test_every_byte_arrives_in_order(session, name, up, down, slow):
    _, server, vport, _, _ = session
    rnd = random.Random(name)
    to_server = rnd.randbytes(up)
    to_viewer = rnd.randbytes(down)
    viewer = fp.connect_viewer(vport)
    vnc, _ = server.accept()
    got_server, got_viewer = [], []
    threads = [
        threading.Thread(target=pump, args=(viewer, to_server)),
        threading.Thread(target=pump, args=(vnc, to_viewer)),
        threading.Thread(target=drain, args=(vnc, up, got_server)),
        threading.Thread(target=drain, args=(viewer, down, got_viewer, slow)),
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert got_server == [to_server]
    assert got_viewer == [to_viewer]


def resources(pid):
    return len(os.listdir("/proc/%d/fd" % pid)), len(os.listdir("/proc/%d/task" % pid))


def settled(pid, want, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end and resources(pid) != want:
        time.sleep(0.05)
    return resources(pid)


def test_hundred_client_attempts_leave_nothing_behind(tmp_path):
    r = Reflector(script={"CP": ["manual"] * 101}).start()
    port = free_port()
    cp = fp.FernProxy(tmp_path / "cp", fp.client_args(r.port, port, "leak"))
    try:
        cp.wait_log("Waiting for local client to connect...")
        before = resources(cp.proc.pid)
        for n in range(100):
            viewer = fp.connect_viewer(port)
            link = r.take()
            assert fp.recv_exact(link.sock, 1) == b"."
            if n % 2:
                link.send(b"K")
            else:
                link.send(b"O")
                viewer.sendall(b"x")
                assert fp.recv_exact(link.sock, 1) == b"x"
                link.close()
            assert fp.recv_exact(viewer, 1) == b""
            viewer.close()
            cp.wait_log("Waiting for local client to connect...", times=n + 2)
        assert settled(cp.proc.pid, before) == before
    finally:
        cp.stop()
        r.stop()


def test_hundred_server_links_leave_nothing_behind(tmp_path):
    # Links 1..100 are closed at once or sent "O"; the 101st takes the normal
    # course and waits, as the first did when the count was taken.
    r = Reflector(script={"SP": [None] + ["close", "send_o"] * 50}).start()
    sp = fp.FernProxy(tmp_path / "sp", fp.server_args(r.port, free_port(), "leak"), speed=1000)
    try:
        sp.wait_log("Waiting for connection confirmation")
        assert r.wait_for(lambda: len(r.of_role("SP")) == 1)
        before = resources(sp.proc.pid)
        r.of_role("SP")[0].close()
        assert r.wait_for(lambda: len(r.of_role("SP")) == 102, timeout=60)
        sp.wait_log("Waiting for connection confirmation", times=102)
        assert settled(sp.proc.pid, before) == before
    finally:
        sp.stop()
        r.stop()
