"""The tunnel servlet stand-in itself, spoken to over plain HTTP with a codec of this test's own:
its sessions relay frames to the NetServer peer unchanged and return the replies as tunnel
packets however they arrive, a full frame is acknowledged, and so is a reply that does not come
in time, its table answers '#' and configuration requests, and every head a client may send is
answered and recorded alike."""

import base64
import socket
import urllib.request

import pytest

import netserver
import tunnel_servlet


def post(servlet, channel, cmd, payload=b""):
    """(status, zmsessionid, [(command, unscrambled payload)]) of one tunnel request."""
    wire = netserver.wire_scramble(payload)
    text = base64.b64encode(wire).decode()
    text = "\n".join(text[i:i + 76] for i in range(0, len(text), 76))
    body = ("%s&%s&%d&%d&%s" % (channel, cmd, len(wire) // 256, len(wire) % 256, text)).encode()
    req = urllib.request.Request(servlet.url(), data=body, method="POST")
    with urllib.request.urlopen(req, timeout=15) as r:
        status, session, reply = r.status, r.headers.get("zmsessionid"), r.read().decode()
    fields = reply.split("&")
    packets = []
    for i in range(0, len(fields) - 3, 4):
        data = base64.b64decode(fields[i + 3].replace("\r", "").replace("\n", ""))
        assert len(data) == int(fields[i + 1]) * 256 + int(fields[i + 2])
        packets.append((fields[i], netserver.wire_scramble(data)))
    return status, session, packets


@pytest.fixture
def servlet(netserver_factory):
    server = netserver_factory(require_login=False)
    with tunnel_servlet.TunnelServlet(netserver_address=("127.0.0.1", server.port)) as s:
        s.netserver = server
        yield s


def test_sessions_relay_frames_to_the_netserver_and_back(servlet):
    login = netserver.build_login("CID-T", "VAR", "CUST", "1.0", "StandardServer")
    status, session, packets = post(servlet, "sessid", "L", login)
    assert status == 200 and session.startswith("S")
    assert packets[0][0] == "B" and len(packets[0][1]) == 14  # the NetServer's login reply: its time
    assert servlet.netserver.logins()[0]["password_ok"]

    # The session's channel keeps its connection; a new "sessid" opens another.
    assert post(servlet, session, "h")[2] == [("O", b"")]
    assert len(servlet.netserver.connections()) == 1
    _, other, _ = post(servlet, "sessid", "h")
    assert other != session and len(servlet.netserver.connections()) == 2

    # A full frame is acknowledged at once; the rest completes the message.
    assert post(servlet, session, "D", b"x" * netserver.FRAME_FULL)[2] == [("O", b"")]
    assert post(servlet, session, "D", b"tail")[2][0][0] == "O"
    message = servlet.netserver.wait_messages("D")[0]
    assert (message.frames, message.raw) == (2, b"x" * netserver.FRAME_FULL + b"tail")
    assert [r["cmd"] for r in servlet.requests(session)] == ["h", "D", "D"]


def test_table_answers_the_gateways_own_requests(servlet):
    servlet.server_time = "20240102030405"
    servlet.agents = [("C1", -17, "10.0.0.5"), ("C2", 99, "")]
    servlet.configs["C1"] = "cc:1\t\t60\n" * 600  # 5400 bytes: two frames
    _, _, packets = post(servlet, "sessid", "#", b"GW1\0VAR")
    assert packets == [("B", b"20240102030405\0C1\0-17\0" + b"10.0.0.5\0C2\x0099\0\0")]
    _, _, packets = post(servlet, "sessid", "B", b"C1")
    assert [len(p) for _, p in packets] == [4095, 5400 - 4095]
    assert b"".join(p for _, p in packets) == servlet.configs["C1"].encode()
    assert post(servlet, "sessid", "T")[2] == [("T", b"")]
    assert servlet.netserver.messages() == []


@pytest.mark.parametrize("dribble", [0, 0.0001])
def test_a_chained_reply_comes_back_whole_however_it_arrives(netserver_factory, dribble):
    server = netserver_factory(require_login=False, dribble=dribble)
    server.script("h", "B", b"c" * 4100)  # a full frame, then the rest
    with tunnel_servlet.TunnelServlet(netserver_address=("127.0.0.1", server.port)) as servlet:
        _, session, packets = post(servlet, "sessid", "h")
        assert packets == [("B", b"c" * 4095), ("B", b"c" * 5)]
        assert post(servlet, session, "h")[2] == [("O", b"")]  # nothing of it was left over


def test_a_reply_past_the_timeout_is_acknowledged_and_answers_the_next_request():
    with socket.create_server(("127.0.0.1", 0)) as silent:
        with tunnel_servlet.TunnelServlet(netserver_address=silent.getsockname(), reply_timeout=0.3) as servlet:
            _, session, packets = post(servlet, "sessid", "h")
            assert packets == [("O", b"")]
            link, _ = silent.accept()
            with link:
                frame = netserver.encode_frame("B", b"late")
                link.sendall(frame[:4])
                assert post(servlet, session, "h")[2] == [("O", b"")]
                link.sendall(frame[4:])
                assert post(servlet, session, "h")[2] == [("B", b"late")]


HEADS = [  # (head with the body's length to fill in, path and headers recorded)
    (b"POST /tunnel HTTP/1.1\r\nHost: x\r\nVia: 1.1 proxy\r\nContent-Length: %d\r\n\r\n",
     "/tunnel", {"host": "x", "via": "1.1 proxy"}),
    (b"POST //tunnel HTTP/1.1\r\nHost: x\r\nX-Folded: a\r\n b\r\nContent-Length: %d\r\n\r\n",
     "/tunnel", {"host": "x", "x-folded": "a\r\n b"}),
    (b"POST  /tunnel  HTTP/1.1\r\nhost:x\r\ncontent-length:  %d\r\n\r\n", "/tunnel", {"host": "x"}),
]


def test_every_head_is_answered_and_recorded_alike(servlet):
    with socket.create_connection(("127.0.0.1", servlet.port)) as c:
        for head, _, _ in HEADS:
            body = b"sessid&h&0&0&"
            c.sendall(head % len(body) + body)
            answer = b""
            while not answer.endswith(b"\r\n\r\nO&0&0&"):
                chunk = c.recv(4096)
                assert chunk, answer
                answer += chunk
            assert answer.startswith(b"HTTP/1.1 200 OK\r\n")
    for req, (_, path, headers) in zip(servlet.requests(), HEADS):
        assert req["path"] == path and req["via"] == headers.get("via", "")
        assert {k: v for k, v in req["headers"].items() if k != "content-length"} == headers
        assert (req["body"], req["cmd"], req["reply"]) == ("sessid&h&0&0&", "h", "O&0&0&")
