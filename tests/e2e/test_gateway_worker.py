"""The gateway's socket worker with scripted agents (NetClient) through ksgateway -n, the tunnel
servlet stand-in and the NetServer peer: local answers, meta amendment, upload, the busy
pause, virtual connection mode, redirects, agent-updater sessions and hostile servlet replies."""

import socket
import threading
import time
import zlib

import pytest

import netserver as ns
import updateproto
from gateway_road import ZEMRA_KEY, GatewayRun, Servlet, wait_until
from testports import free_port

GW_INFO = "2.1.1045\n32540000\n%s\n%s" % (GatewayRun.VAR, GatewayRun.CUSTOMER)


@pytest.fixture
def server(netserver_factory):
    return netserver_factory(require_login=False)


@pytest.fixture
def servlet(tmp_path, server):
    s = Servlet(tmp_path / "servlet", server.port)
    yield s
    s.stop()


def start_gateway(tmp_path, url, extra=""):
    return GatewayRun(tmp_path / "gw", url, extra=extra).start()


@pytest.fixture
def gateway(tmp_path, servlet, request):
    gw = start_gateway(tmp_path, servlet.url(), getattr(request, "param", ""))
    yield gw
    gw.stop()


def agent(gw, timeout=10.0):
    return ns.NetClient("127.0.0.1", gw.port, timeout=timeout)


def closed(client):
    """True when the gateway closed the connection without sending anything."""
    try:
        return client.sock.recv(1) == b""
    except ConnectionResetError:
        return True


def test_login_data_and_local_answers_through_the_tunnel(gateway, server):
    with agent(gateway) as a:
        assert a.login("CID-A")[0] == "B"
        assert a.request("h") == ("O", b"")
        assert a.request("p") == ("O", b"")
        assert a.request("I") == ("I", GW_INFO.encode())
        assert a.request("S", b"x" * 5000) == ("O", b"")
        assert a.request("S", b"y" * 8190) == ("O", b"")
        a.send(".")
        assert a.request("h") == ("O", b"")  # '.' had no reply in between
    login = server.wait_for(server.logins, what="login")[0]
    assert (login["client_id"], login["kind"], login["password_ok"]) == ("CID-A", "C", True)
    got = server.wait_messages("S", count=2)
    assert [len(m.raw) for m in got] == [5000, 8190]
    assert server.messages("h") == [] and server.messages("I") == []
    server.wait_messages(".")
    log = gateway.log()
    assert "----->Login packet for CID-A of type 'C'" in log


# The amendment "Gateway ID", NUL, GW-77, NUL has 17 bytes; a filled frame and its rest go on
# tunnel requests of their own (an amendment that fills the frame exactly is followed by an
# empty frame).
@pytest.mark.parametrize("size, posted", [(10, [27]), (4078, [4095, 0]), (4080, [4095, 2]), (4090, [4095, 12])])
def test_meta_packets_carry_the_gateway_id(gateway, servlet, server, size, posted):
    text = b"CID-M\0VAR\0" + b"k" * (size - 10)
    with agent(gateway) as a:
        a.login("CID-M")
        assert a.request("m", text) == ("O", b"")  # one reply, whatever the gateway posted
        assert a.request("h") == ("O", b"")
    meta = server.wait_messages("m")[0]
    assert meta.raw == text + b"Gateway ID\0GW-77\0"
    assert [r["len"] for r in servlet.requests() if r.get("cmd") == "m"] == posted


@pytest.mark.parametrize("size, frames", [(0, 1), (100, 1), (8190, 3)])
def test_upload_file_goes_as_b_frames(tmp_path, servlet, size, frames):
    data = bytes((i * 31) % 256 for i in range(size))
    (tmp_path / "upload.bin").write_bytes(data)
    gw = start_gateway(tmp_path, servlet.url(), "uploadfile=%s\r\n" % (tmp_path / "upload.bin"))
    try:
        with agent(gw) as a:
            a.send("v")
            cmd, payload, count = a.frames.read_message()
            assert (cmd, payload, count) == ("B", data, frames)
            assert a.request("h") == ("O", b"")
    finally:
        gw.stop()


def test_missing_upload_file_ends_the_connection(tmp_path, servlet):
    gw = start_gateway(tmp_path, servlet.url(), "uploadfile=%s\r\n" % (tmp_path / "none.bin"))
    try:
        with agent(gw) as a:
            a.send("v")
            assert closed(a)
        assert "File for upload in 'v' packet not found" in gw.log()
    finally:
        gw.stop()


# Scripted agents: what they send, what comes back, and the gateway's reading of the login.
@pytest.mark.parametrize("frames, want, line", [
    (b"D\x10\x00" + b"z" * 4096, "closed", "received  length>4095 from agent, exiting thread"),
    (ns.encode_frame("L") + ns.encode_frame("h"), "E", None),  # an empty 'L' is no login
    (ns.encode_frame("L", b"9") + ns.encode_frame("h"), "E", "----->Login packet for  of type ' '"),
    (ns.encode_frame("L", b"9CNO-NUL") + ns.encode_frame("h"), "E", "----->Login packet for NO-NUL of type 'C'"),
])
def test_scripted_agent_frames(gateway, frames, want, line):
    with agent(gateway) as a:
        a.sock.sendall(frames)
        if want == "closed":
            assert closed(a)
        else:
            assert a.read()[0] == want  # the NetServer refuses the broken login
            assert a.read() == ("O", b"")
    wait_until(lambda: line is None or line in gateway.log(), what=line)
    if line is None:
        assert "Login packet arrived" not in gateway.log()
    assert gateway.alive()


def test_pings_are_answered_with_the_servlet_down(gateway, servlet):
    servlet.stop()
    with agent(gateway) as a:
        for _ in range(2):
            assert a.request("h") == ("O", b"")
        assert a.request("I") == ("I", GW_INFO.encode())


def test_virtual_connection_mode_keeps_the_agent_and_ends_with_the_servlet_back(gateway, servlet, server):
    with agent(gateway) as a:
        assert a.login("CID-V")[0] == "B"
        servlet.stop()
        assert a.request("S", b"status while down") == ("w", b"")
        a.send(".")
        a.send(".")
        assert a.request("h") == ("O", b"")  # the heartbeats were dropped, the link kept
        servlet.restart()
        assert a.login("CID-V")[0] == "B"
        assert a.request("S", b"status after") == ("O", b"")
    assert [m.raw for m in server.messages("S")] == [b"status after"]
    log = gateway.log()
    assert "Entering virtual connection mode for client CID-V" in log
    assert "Leaving the virtual connection mode for client CID-V" in log


def test_updater_login_into_a_virtual_connection_closes(gateway, servlet):
    with agent(gateway) as a:
        a.login("CID-U")
        servlet.stop()
        assert a.request("S", b"x") == ("w", b"")
        a.send("L", ns.build_login("CID-U", "V", "C", "3.0", "StandardServer", kind="u"))
        assert closed(a)
    assert "Agent tried to log in for updater into a virtual connection, dropping." in gateway.log()


def test_busy_reply_pauses_that_worker_only(gateway, server):
    server.script("D", "*", "5000")
    with agent(gateway) as first, agent(gateway) as second:
        first.login("CID-B1")
        assert first.request("D", b"point") == ("*", b"5000")
        started = time.monotonic()
        first.send("h")
        assert second.request("h") == ("O", b"")
        assert time.monotonic() - started < 2
        assert first.read() == ("O", b"")
        assert time.monotonic() - started >= 4.5
    assert "in sleep for 5000" in gateway.log()


@pytest.mark.parametrize("payload", ["99999999999", "abc", "3600001", "0"])
def test_busy_reply_too_great_or_malformed_is_not_slept(gateway, server, payload):
    server.script("D", "*", payload)
    with agent(gateway) as a:
        a.login("CID-B2")
        assert a.request("D", b"point")[0] == "*"
        started = time.monotonic()
        assert a.request("h") == ("O", b"")
        assert time.monotonic() - started < 2
    assert "but packet is bad formatted or too great" in gateway.log()


def test_redirect_moves_the_gateway_and_ends_the_workers_on_the_old_client(tmp_path, server):
    second = Servlet(tmp_path / "second", server.port)
    first = Servlet(tmp_path / "first", server.port, args=["--script", "cmd:D redirect %s" % second.url()])
    gw = start_gateway(tmp_path, first.url())
    try:
        with agent(gw) as a, agent(gw) as b:
            a.login("CID-R1")
            b.login("CID-R2")
            assert a.request("D", b"go") == ("E", b"Close connection because gateway was redirected\0")
            assert closed(a)
            # The other worker on the old client closes at its next reply.
            assert b.request("S", b"late") == ("E", b"Close connection because gateway was redirected\0")
        with agent(gw) as c:
            assert c.login("CID-R3")[0] == "B"
            assert c.request("S", b"moved") == ("O", b"")
        assert [r["cmd"] for r in second.requests()] == ["L", "S"]
        assert "Redirecting to url:%s" % second.url() in gw.log()
    finally:
        gw.stop()
        first.stop()
        second.stop()


def test_failed_redirect_leaves_the_gateway_where_it_was(tmp_path, server):
    first = Servlet(tmp_path / "first", server.port, args=["--script", "cmd:D redirect http://[bad"])
    gw = start_gateway(tmp_path, first.url())
    try:
        with agent(gw) as a:
            a.login("CID-F")
            assert a.request("D", b"go") == ("w", b"")
            assert a.login("CID-F")[0] == "B"
            assert a.request("S", b"stays") == ("O", b"")
        assert "Redirection failed, connect not succesful to the new server" in gw.log()
        assert [r["cmd"] for r in first.requests()][-2:] == ["L", "S"]
    finally:
        gw.stop()
        first.stop()


@pytest.mark.parametrize("status", [307, 308])
def test_a_servlet_url_that_redirects_over_http_is_followed(tmp_path, server, status):
    servlet = Servlet(tmp_path / "servlet", server.port)
    front = Servlet(tmp_path / "front", server.port,
                    args=["--script", "any moved %d %s x*" % (status, servlet.url())])
    gw = start_gateway(tmp_path, front.url())
    try:
        with agent(gw) as a:
            assert a.login("CID-MV")[0] == "B"
            assert a.request("S", b"moved on") == ("O", b"")
        assert [r["cmd"] for r in servlet.requests()] == ["#", "L", "S"]
        assert {(r["cmd"], r["status"]) for r in front.requests()} == {("#", status), ("L", status), ("S", status)}
        assert "taken as an error page" not in gw.log()
    finally:
        gw.stop()
        front.stop()
        servlet.stop()


def test_a_redirect_of_endless_frames_is_refused_and_the_gateway_stays(tmp_path, server):
    second = Servlet(tmp_path / "second", server.port)
    first = Servlet(tmp_path / "first", server.port,
                    args=["--script", "cmd:D redirect %s 10000" % second.url()])
    gw = start_gateway(tmp_path, first.url())
    try:
        with agent(gw, timeout=30) as a:
            a.login("CID-LR")
            a.send("D", b"go")
            assert closed(a)
        assert "bad redirect packet received from http" in gw.log()
        with agent(gw) as b:
            assert b.login("CID-LR2")[0] == "B"
            assert b.request("S", b"stays") == ("O", b"")
        assert second.requests() == []
        assert gw.alive()
    finally:
        gw.stop()
        first.stop()
        second.stop()


@pytest.fixture
def update_server():
    with updateproto.UpdateServer(bundles={"agent-Win32_7": bytes(i % 253 for i in range(3 * 4095 + 10))}) as u:
        yield u


def test_updater_session_passes_frames_unchanged(tmp_path, servlet, update_server):
    gw = start_gateway(tmp_path, servlet.url(), "updateport=%d\r\n" % update_server.port)
    bundle = update_server.bundles["agent-Win32_7"]
    try:
        with updateproto.UpdaterClient("127.0.0.1", gw.port) as u:
            assert u.login("CID-UP") == ("B", b"")
            assert u.check("CID-UP", "Win32_7", "StandardServer", [("agent-Win32_7", 5)]) == \
                ("B", b"agent-Win32_7\n%d\n" % zlib.crc32(bundle))
            u.bye()
        with updateproto.UpdaterClient("127.0.0.1", gw.port) as u2:
            u2.login("CID-UP")
            assert u2.fetch("agent-Win32_7", 5) == ("B", bundle)
            u2.bye()
            assert closed(u2)
        update_server.wait_for(lambda: len(update_server.messages()) == 6, what="six messages")
        # Each session on its own connection; the first's bye may reach the server after the
        # second's login, so the order holds within a connection only.
        frames = {}
        for m in update_server.messages():
            frames.setdefault(m.conn, []).append((m.cmd, m.frames))
        assert frames == {1: [("L", 1), ("8", 1), ("X", 1)], 2: [("L", 1), ("}", 1), ("X", 1)]}
        assert update_server.connections() == 2
        assert [r for r in servlet.requests() if r["cmd"] != "#"] == []
        assert "Closing socket with updater" in gw.log()
    finally:
        gw.stop()


def test_refused_update_server_ends_the_session_without_w(tmp_path, servlet):
    port = free_port()
    gw = start_gateway(tmp_path, servlet.url(), "updateport=%d\r\n" % port)
    try:
        with updateproto.UpdaterClient("127.0.0.1", gw.port) as u:
            u.send("L", ns.build_login("CID-UR", "V", "C", "3.0", "StandardServer", kind="u"))
            assert closed(u)
        assert "Error connecting socket to updater" in gw.log()
    finally:
        gw.stop()


# A servlet that answers the data point badly: the agent gets 'w', 'E' or a closed link, and
# the gateway goes on serving.
@pytest.mark.parametrize("rule, want", [
    ("cmd:D error boom", "w"),
    ("cmd:D doctype", "w"),
    ("cmd:D status 502", "w"),
    ("cmd:D body", "w"),                     # an empty body: no packet
    ("cmd:D body O&0&3&@@@@", "O"),          # bad Base64 counts as zero bits
    ("cmd:D payload 4096", "w"),
    ("cmd:D field 6000", "w"),
    ("cmd:D body O&300&999&", "O"),           # lengths above 255 are taken modulo 256
    ("cmd:D reset x*", "w"),                # every try: a reused connection is tried again once
    ("cmd:D stall 40", "w"),  # past the 30 s receive time-out of the tunnel
])
def test_hostile_servlet_replies(tmp_path, server, rule, want):
    bad = Servlet(tmp_path / "bad", server.port, args=["--script", rule])
    gw = start_gateway(tmp_path, bad.url())
    try:
        with agent(gw, timeout=45) as a:
            assert a.login("CID-H")[0] == "B"
            got = a.request("D", b"point")
            assert got[0] == want, got
        with agent(gw) as b:
            assert b.request("h") == ("O", b"")
            assert b.login("CID-H2")[0] == "B"
            assert b.request("S", b"after") == ("O", b"")
        assert gw.alive()
    finally:
        gw.stop()
        bad.stop()


def test_connections_over_the_cap_are_closed_and_the_served_ones_go_on(tmp_path, servlet, server):
    gw = GatewayRun(tmp_path / "gw", servlet.url())
    gw.tool("zmreg", "set", ZEMRA_KEY, "GatewayMaxConnections", "2", "dword")
    gw.start()
    refusal = "agent connections are served, the most that GatewayMaxConnections allows"
    try:
        with agent(gw) as a, agent(gw) as b:
            assert a.login("CID-C1")[0] == "B"
            assert b.login("CID-C2")[0] == "B"
            for _ in range(3):
                with agent(gw) as over:
                    try:
                        over.send("h")  # never answered: the gateway has closed the connection
                    except OSError:
                        pass
                    assert closed(over)
            assert a.request("S", b"first served") == ("O", b"")
            assert b.request("h") == ("O", b"")
        # One line for the three, and the workers' ends make room again.
        assert gw.log().count(refusal) == 1
        wait_until(lambda: gw.log().count("socket worker removed for channelid") >= 2, what="the workers' ends")
        with agent(gw) as c:
            assert c.login("CID-C3")[0] == "B"
            assert c.request("S", b"after") == ("O", b"")
    finally:
        gw.stop()
    assert [m.raw for m in server.messages("S")] == [b"first served", b"after"]


class TricklingUpdateServer:
    """An update server that reads the first frame of each connection, answers with the header of
    a full frame and then one byte of it every `gap` seconds (or the header alone)."""

    def __init__(self, gap=1.0, trickle=True):
        self.gap, self.trickle, self.stop = gap, trickle, threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.threads = [threading.Thread(target=self.accept, daemon=True)]
        self.threads[0].start()

    def accept(self):
        self.listener.settimeout(0.2)
        while not self.stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            t = threading.Thread(target=self.serve, args=(conn,), daemon=True)
            self.threads.append(t)
            t.start()

    def serve(self, conn):
        with conn:
            try:
                head = conn.recv(3, socket.MSG_WAITALL)
                if len(head) == 3:
                    conn.recv((head[1] << 8) | head[2], socket.MSG_WAITALL)
                conn.sendall(b"B\x0f\xff")
                while self.trickle and not self.stop.wait(self.gap):
                    conn.sendall(b"x")
                self.stop.wait()
            except OSError:
                pass

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=5)
        self.listener.close()


def capped_gateway(tmp_path, url, extra=""):
    """A gateway that serves two agents at a time."""
    gw = GatewayRun(tmp_path / "gw", url, extra=extra)
    gw.tool("zmreg", "set", ZEMRA_KEY, "GatewayMaxConnections", "2", "dword")
    return gw.start()


def assert_the_two_places_free(gw, timeout):
    """The workers of two agents that have gone end within timeout, and the next agent is served."""
    wait_until(lambda: gw.log().count("socket worker removed for channelid") >= 2, timeout=timeout,
               what="the workers' ends")
    with agent(gw) as c:
        assert c.request("h") == ("O", b"")


# An update server that falls silent in its answer holds the worker of an updater session for one
# socket time-out (2 s here); one that trickles it, a byte a second, far below the minimum rate,
# for the pace's window of three time-outs from the answer's first byte: after the agents have
# gone their workers end and free their places under the cap.
@pytest.mark.parametrize("trickle", [False, True])
def test_a_trickling_update_server_frees_the_worker_within_the_time_out(tmp_path, servlet, trickle):
    updater = TricklingUpdateServer(trickle=trickle)
    gw = capped_gateway(tmp_path, servlet.url(), "updateport=%d\r\nsocktimeout=2000\r\n" % updater.port)
    try:
        for cid in ("CID-T1", "CID-T2"):
            with updateproto.UpdaterClient("127.0.0.1", gw.port) as u:
                u.send("L", ns.build_login(cid, "V", "C", "3.0", "StandardServer", kind="u"))
        assert_the_two_places_free(gw, 20)
    finally:
        gw.stop()
        updater.close()


# A servlet that is silent holds a worker only for one 30 s receive time-out; one that trickles
# its answer's head, a byte every 2 s, far below the minimum rate, only for the pace's window of
# three time-outs after its first byte: after the agents have gone their workers end and free
# their places under the cap.
@pytest.mark.parametrize("manner", ["stall", "trickle 2"])
def test_a_trickling_servlet_frees_the_worker_within_the_time_out(tmp_path, server, manner):
    slow = Servlet(tmp_path / "slow", server.port, args=["--script", "cmd:S %s x*" % manner])
    gw = capped_gateway(tmp_path, slow.url())
    try:
        agents = [agent(gw) for _ in range(2)]
        for n, a in enumerate(agents):
            assert a.login("CID-W%d" % n)[0] == "B"
            a.send("S", b"slow")
        time.sleep(3)
        for a in agents:
            a.close()
        assert_the_two_places_free(gw, 60 if manner == "stall" else 150)
    finally:
        gw.stop()
        slow.stop()
