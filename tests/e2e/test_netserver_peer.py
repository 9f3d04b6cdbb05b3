"""Self-test of the NetServer stand-in: its codec against bytes worked out by hand, and the
server's main answers, scripted replies and program mode."""

import json
import os
import signal
import socket
import subprocess
import sys
import time
import zlib

import pytest

import netserver as ns


def test_frame_golden_bytes():
    # 'A' 0x41 ^ 'K' 0x4B = 0x0A, 'B' 0x42 ^ '7' 0x37 = 0x75; the header stays clear.
    assert ns.encode_frame("C", b"AB") == b"C\x00\x02\x0a\x75"
    assert ns.decode_frame(b"C\x00\x02\x0a\x75") == ("C", b"AB", 5)
    assert ns.decode_frame(b"C\x00\x02\x0a") is None
    # 15 bytes: the key (14 bytes) wraps, byte 14 meets key byte 0 again.
    assert ns.encode_frame("A", b"\0" * 15)[3:] == b"K7s!Qm2#Tz9&LpK"
    # Password of "AB": "ABBA" ^ "Rv4$".
    assert ns.session_password("AB") == b"\x13\x34\x76\x65"


def test_key_restarts_at_each_frame():
    # Zero bytes show the key itself: the second frame starts again with 'K', not key[4095 % 14].
    wire = ns.encode_message("T", b"\0" * (ns.FRAME_FULL + 1))
    first, second = wire[: 3 + ns.FRAME_FULL], wire[3 + ns.FRAME_FULL :]
    assert first[:3] == b"T\x0f\xff"
    assert second == b"T\x00\x01K"


def _recv_all_frames(sock, count):
    buf, frames = b"", []
    while len(frames) < count:
        got = ns.decode_frame(buf)
        if got is None:
            chunk = sock.recv(65536)
            assert chunk, "server closed early"
            buf += chunk
            continue
        frames.append(got[:2])
        buf = buf[got[2] :]
    return frames


def test_exact_multiple_of_frame_ends_with_empty_frame(netserver_factory):
    text = (b"HB:10\n" + b"#" * 8200)[: 2 * ns.FRAME_FULL]
    server = netserver_factory(config=text)
    big = bytes(range(256)) * 32
    big = big[: 2 * ns.FRAME_FULL]
    wire = ns.encode_message("A", big)
    assert len(wire) == 3 * 3 + len(big)  # two full frames and the empty end frame
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(ns.encode_message("L", ns.build_login("C1", "V", "CU", "1", "StandardServer")))
        assert _recv_all_frames(s, 1)[0][0] == "B"
        s.sendall(wire)
        assert _recv_all_frames(s, 1) == [("O", b"")]
        # A configuration of two full frames comes back the same way.
        s.sendall(ns.encode_frame("C", b"C1\x000"))
        frames = _recv_all_frames(s, 3)
    assert [(c, len(p)) for c, p in frames] == [("B", 4095), ("B", 4095), ("B", 0)]
    assert b"".join(p for _, p in frames) == text
    (dp,) = server.messages("A")
    assert dp.raw == big and dp.frames == 3


def test_login_and_exchanges(netserver_factory):
    cfg = b"HB:10\nCC:180\n"
    server = netserver_factory(config=cfg, time_offset=3600)
    with ns.NetClient("127.0.0.1", server.port) as c:
        assert c.request("A", "x") == ("E", b"Not logged in.")
        assert c.login("CLIENT7", password=ns.session_password("CLIENT8")[:14]) == ("E", b"Invalid password.")
        # "Rv" meets the key's own first bytes, so the password starts with two NUL bytes.
        assert ns.session_password("Rv7")[:2] == b"\0\0"
        assert c.login("Rv7")[0] == "B"
        cmd, stamp = c.login("CLIENT7", var_id="VAR9", customer_id="ACME")
        assert cmd == "B" and len(stamp) == 14 and stamp.isdigit()
        assert c.request("C", b"CLIENT7\x00%d" % zlib.crc32(cfg)) == ("O", b"")
        assert c.request("C", b"CLIENT7\x00123") == ("B", cfg)
        assert c.request("h") == ("O", b"")
        assert c.request("!", b"VAR9\x00ACME") == ("O", b"Success")
        assert c.request("I")[0] == "I"
        c.send(".")
        assert c.request("S", ns.lf_to_nul("CLIENT7\nVAR9\n")) == ("O", b"")
        c.send("X")
    server.wait_for(lambda: server.connections()[0].closed, what="close after X")
    logins = server.logins()
    seen = [(f["client_id"], f["password_ok"]) for f in logins]
    assert seen == [("CLIENT7", False), ("Rv7", True), ("CLIENT7", True)]
    assert logins[2]["var_id"] == "VAR9" and logins[2]["agent_type"] == "StandardServer"
    assert [m.cmd for m in server.messages()] == list("ALLLCCh!I.SX")
    assert server.messages("S")[0].lines[:2] == ["CLIENT7", "VAR9"]
    assert server.errors() == []


def test_scripted_busy_then_normal(netserver):
    netserver.busy(4.5)
    with ns.NetClient("127.0.0.1", netserver.port) as c:
        assert c.login("C1") == ("*", b"4500")
        assert c.login("C1")[0] == "B"


def test_drop_mid_frame(netserver):
    netserver.drop(match=ns.DATA_POINTS)
    with ns.NetClient("127.0.0.1", netserver.port) as c:
        c.login("C1")
        c.send("A", b"alarm")
        with pytest.raises(ns.ProtocolError, match="middle of a frame payload"):
            c.read()
    assert netserver.messages("A")[0].reply == "drop"


def test_program_mode(tmp_path):
    port_file, record = tmp_path / "port", tmp_path / "record.jsonl"
    proc = subprocess.Popen(
        [sys.executable, ns.__file__, "--port-file", str(port_file), "--record", str(record), "--summary",
         "--script", "dp f x1"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        deadline = time.monotonic() + 10
        while not port_file.exists():
            assert proc.poll() is None and time.monotonic() < deadline, "no port file"
            time.sleep(0.05)
        port = int(port_file.read_text())
        with ns.NetClient("127.0.0.1", port) as c:
            c.login("C1")
            assert c.request("A", "a") == ("f", b"")
            assert c.request("A", "a") == ("O", b"")
    finally:
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=10)
    assert proc.returncode == 0, err
    assert "login: client 'C1'" in out and "'A' 2" in out
    events = [json.loads(line) for line in record.read_text().splitlines()]
    assert [e["reply"] for e in events if e["event"] == "message"] == ["B", "f", "O"]
