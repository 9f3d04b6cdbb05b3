"""fernclient against the reflector peer: the session header, the control
bytes, and how server and client proxies recover from every failure."""

import select
import socket
import time

import pytest

import fern_proxy as fp
from reflector import Reflector
from testports import free_port

SPEED = 10  # 5000 ms of platform clock are 0.5 s, 15000 ms are 1.5 s


@pytest.fixture
def run(tmp_path):
    made = []

    def start(args, name, speed=SPEED):
        proxy = fp.FernProxy(tmp_path / name, args, speed=speed)
        made.append(proxy)
        return proxy

    yield start
    for proxy in made:
        proxy.stop()


@pytest.fixture
def reflectors():
    made = []

    def start(script=None):
        r = Reflector(script=script).start()
        made.append(r)
        return r

    yield start
    for r in made:
        r.stop()


def quiet(sock, seconds=0.3):
    readable, _, _ = select.select([sock], [], [], seconds)
    return not readable


def local_server():
    return socket.create_server(("127.0.0.1", 0))


def test_server_proxy_header_then_K_on_same_link_then_O_and_relay(run, reflectors):
    r = reflectors({"SP": ["manual"]})
    port = free_port()
    proxy = run(fp.server_args(r.port, port, "42"), "sp")
    link = r.take()
    assert link.header == b"POST /SP HTTP/1.1\nX-ZMSessionID:42\n\n"
    assert quiet(link.sock)
    link.send(b".")
    assert fp.recv_exact(link.sock, 1) == b"K"
    proxy.wait_log("Connection unsuccessfull sending KO")
    with socket.create_server(("127.0.0.1", port)) as server:
        link.send(b".")
        assert fp.recv_exact(link.sock, 1) == b"O"
        vnc, _ = server.accept()
        vnc.sendall(b"RFB 003.008\n")
        assert fp.recv_exact(link.sock, 12) == b"RFB 003.008\n"
        link.send(b"RFB 003.008\n")
        assert fp.recv_exact(vnc, 12) == b"RFB 003.008\n"
    assert len(r.of_role("SP")) == 1
    assert proxy.count("Tring to Write empty packet to http to initiate session") == 1


def test_client_proxy_links_only_after_viewer_then_one_dot_and_O_with_bytes_reaches_viewer(run, reflectors):
    r = reflectors({"CP": ["manual"]})
    port = free_port()
    proxy = run(fp.client_args(r.port, port, "77"), "cp")
    proxy.wait_log("Waiting for local client to connect...")
    time.sleep(0.3)
    assert r.conns == []
    viewer = fp.connect_viewer(port)
    link = r.take()
    assert link.header == b"POST /CP HTTP/1.1\nX-ZMSessionID:77\n\n"
    assert fp.recv_exact(link.sock, 1) == b"."
    assert quiet(link.sock)
    link.send(b"ORFB 003.008\n")
    assert fp.recv_exact(viewer, 12) == b"RFB 003.008\n"
    viewer.sendall(b"\x01")
    assert fp.recv_exact(link.sock, 1) == b"\x01"


@pytest.mark.parametrize("action,log_line", [
    ("send_o", "Received normal packet, but socket not connected"),
    ("status", "Received normal packet, but socket not connected"),
    ("close", "Error receiving, disconnecting"),
])
def test_server_proxy_ends_a_bad_link_and_relinks_after_5000_ms(run, reflectors, action, log_line):
    r = reflectors({"SP": [action]})
    proxy = run(fp.server_args(r.port, free_port(), "5"), "sp")
    assert r.wait_for(lambda: len(r.of_role("SP")) >= 2)
    first, second = r.of_role("SP")[:2]
    assert second.header == b"POST /SP HTTP/1.1\nX-ZMSessionID:5\n\n"
    assert second.opened_at - first.opened_at >= 0.45
    proxy.wait_log(log_line)
    proxy.wait_log("Remote connection failed")


def test_server_proxy_retries_refused_connect_after_5000_ms(run):
    proxy = run(fp.server_args(free_port(), free_port(), "5"), "sp")
    proxy.wait_log("Failed on connect to httpserver")
    time.sleep(1.2)
    assert 2 <= proxy.count("Failed on connect to httpserver") <= 4
    assert "Error at connect(): 10061" in proxy.log()


def test_client_proxy_without_answer_closes_viewer_after_15_s_and_takes_next(run, reflectors):
    r = reflectors({"CP": ["manual", "manual"]})
    port = free_port()
    proxy = run(fp.client_args(r.port, port, "1"), "cp")
    viewer = fp.connect_viewer(port)
    link = r.take()
    assert fp.recv_exact(link.sock, 1) == b"."
    start = time.monotonic()
    assert fp.recv_exact(viewer, 1) == b""
    assert time.monotonic() - start >= 1.3
    proxy.wait_log("Remote connection failed")
    assert "Waiting for connected event interrupted with result 258" in proxy.log()
    second = fp.connect_viewer(port)
    link2 = r.take()
    assert fp.recv_exact(link2.sock, 1) == b"."
    link2.send(b"O")
    second.sendall(b"hi")
    assert fp.recv_exact(link2.sock, 2) == b"hi"


def test_client_proxy_closes_viewer_on_K(run, reflectors):
    r = reflectors({"CP": ["manual"]})
    port = free_port()
    proxy = run(fp.client_args(r.port, port, "1"), "cp")
    viewer = fp.connect_viewer(port)
    link = r.take()
    assert fp.recv_exact(link.sock, 1) == b"."
    link.send(b"K")
    assert fp.recv_exact(viewer, 1, timeout=5) == b""
    proxy.wait_log("Received KO to connection packet")
    proxy.wait_log("Waiting for local client to connect...", times=2)


def test_viewer_leaving_mid_session_gives_new_link_for_next_viewer(run, reflectors):
    r = reflectors()
    vport = free_port()
    with local_server() as server:
        run(fp.server_args(r.port, server.getsockname()[1], "s1"), "sp")
        cp = run(fp.client_args(r.port, vport, "s1"), "cp")
        for round in range(2):
            viewer = fp.connect_viewer(vport)
            vnc, _ = server.accept()
            vnc.sendall(b"RFB %d\n" % round)
            assert fp.recv_exact(viewer, 6) == b"RFB %d\n" % round
            viewer.close()
            cp.wait_log("Disconnecting all and start from begin", times=round + 1)
            assert fp.recv_exact(vnc, 1, timeout=5) == b""
    assert len(r.of_role("CP")) == 2
    assert all(c.closed for c in r.of_role("CP"))


def test_client_proxy_port_in_use_ends_with_bind_message(run, reflectors):
    with socket.create_server(("127.0.0.1", 0)) as busy:
        port = busy.getsockname()[1]
        proxy = run(fp.client_args(free_port(), port, "1"), "cp")
        assert proxy.proc.wait(timeout=10) == 0
    assert "Error on bind, the port is in use? Exiting." in proxy.stdout()
    assert "bind() failed." in proxy.log()


def test_two_server_proxies_pair_only_with_their_own_client_proxy(run, reflectors):
    r = reflectors()
    servers = [local_server(), local_server()]
    viewers_ports = [free_port(), free_port()]
    for n, sid in enumerate(["alpha", "beta"]):
        run(fp.server_args(r.port, servers[n].getsockname()[1], sid), "sp%d" % n)
        run(fp.client_args(r.port, viewers_ports[n], sid), "cp%d" % n)
    for n in (1, 0):
        viewer = fp.connect_viewer(viewers_ports[n])
        vnc, _ = servers[n].accept()
        vnc.sendall(b"server %d\n" % n)
        assert fp.recv_exact(viewer, 9) == b"server %d\n" % n
        viewer.sendall(b"viewer %d\n" % n)
        assert fp.recv_exact(vnc, 9) == b"viewer %d\n" % n
    for s in servers:
        s.close()


def test_client_proxy_restart_binds_at_once_over_time_wait(run, reflectors):
    r = reflectors({"CP": ["manual"]})
    port = free_port()
    first = run(fp.client_args(r.port, port, "1"), "cp1")
    viewer = fp.connect_viewer(port)
    link = r.take()
    assert fp.recv_exact(link.sock, 1) == b"."
    link.send(b"K")
    # The proxy closes the viewer first, so its side of the port waits.
    assert fp.recv_exact(viewer, 1, timeout=5) == b""
    first.wait_log("Waiting for local client to connect...", times=2)
    first.stop()
    viewer.close()
    second = run(fp.client_args(r.port, port, "1"), "cp2")
    second.wait_log("Waiting for local client to connect...")
    assert "bind() failed." not in second.log()
