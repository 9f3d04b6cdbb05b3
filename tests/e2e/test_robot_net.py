"""tdwlrmr end to end with its session, power and network commands: screen pictures through the
session program's stand-in, reboot and power off against a recording shutdown program, and a
port check, each answered to the command web-service peer."""

import base64
import json
import os
import socket
import struct
import time
import zlib

import pytest

import vellum
from test_robot import home, peer, start_robot, wait_for  # noqa: F401  (fixtures)

CAP_SYS_BOOT = 22


def bmp24(rows):
    """A bottom-up 24-bit BMP of rows (top row first) of (r, g, b) pixels."""
    width, height = len(rows[0]), len(rows)
    stride = (width * 3 + 3) & ~3
    pixels = b"".join(b"".join(bytes((b, g, r)) for r, g, b in row).ljust(stride, b"\0") for row in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + info + pixels


def png_rgb(data):
    """The pixels of an 8-bit RGB PNG without interlacing, top row first."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a, b, c = line[i - 3] if i >= 3 else 0, prev[i], prev[i - 3] if i >= 3 else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2,
                    a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c)
                    else c][kind]
            line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(width)])
        prev = line
    return rows


def can_shut_down():
    with open("/proc/self/status") as f:
        caps = next(line for line in f if line.startswith("CapEff:"))
    return bool(int(caps.split()[1], 16) & (1 << CAP_SYS_BOOT))


def results_of(peer, cid):
    return [r for r in peer.requests() if r.get("call") == "returnResult" and r.get("command_id") == cid]


def test_capture_screen_on_two_workers_and_a_browser_launch(home, peer):
    robot, _ = home
    picture = [[(255, 0, 0), (0, 255, 0), (0, 0, 255)], [(1, 2, 3), (250, 251, 252), (128, 64, 32)]]
    with vellum.Vellum(str(robot), 0, bmp24(picture)) as session:
        ids = [peer.add_command("robot-9", "capture screen", [("Session ID", "0")]),
               peer.add_command("robot-9", "capture screen", []),
               peer.add_command("robot-9", "launch internet explorer", [("URL", "http://web.test/?a=1&b=2")]),
               peer.add_command("robot-9", "capture screen", [("Session ID", "1/../..")])]
        proc = start_robot(home, peer, env={"ZM_CLOCK_SPEED": "4"})
        try:
            wait_for(lambda: sum(r["returned"] for r in peer.returned()) >= len(ids), "every result", timeout=60)
        finally:
            proc.terminate()
            proc.wait(10)
        got = {r["id"]: r for r in peer.returned()}
        for cid in ids[:2]:
            assert got[cid]["status"] == "SUCCESS", got[cid]
            assert png_rgb(base64.b64decode(got[cid]["result"].replace("\r\n", ""))) == picture
        assert got[ids[2]]["result"] == "Successfully launched Internet Explorer to URL 'http://web.test/?a=1&b=2'."
        assert (got[ids[3]]["status"], got[ids[3]]["result"]) == ("Session ID not being used.", "")
        names = sorted(r["request"] for r in session.requests())
        shots = [n for n in names if n.startswith("capturescreen-")]
        assert len(shots) == 2 and shots[0] != shots[1], names
        assert [r["content"] for r in session.requests() if r["request"].startswith("launch")] == \
            ["http://web.test/?a=1&b=2"]
    assert not os.listdir(robot / "sessions" / "0" / "result")
    assert not (robot / "sessions" / "1").exists()


@pytest.mark.parametrize("op, flag", [("reboot", "-r"), ("power off", "-P")])
def test_shutdown_answers_first_and_then_runs_the_layers_program(home, peer, tmp_path, op, flag):
    robot, env = home
    programs = tmp_path / "root" / "programs"
    programs.mkdir(parents=True)
    stand_in = programs / "shutdown"
    # What the peer had recorded when the machine would go down, and how it was asked.
    stand_in.write_text("#!/bin/sh\ncp '%s' '%s'\nprintf '%%s\\n' \"$@\" > '%s'\n"
                        % (tmp_path / "record.jsonl", tmp_path / "seen.jsonl", tmp_path / "args"))
    stand_in.chmod(0o755)
    assert os.access(stand_in, os.X_OK)  # never the machine's own
    cid = peer.add_command("robot-9", op)
    proc = start_robot(home, peer, env={"PATH": "/usr/bin:/bin"})
    try:
        if can_shut_down():
            wait_for(lambda: (tmp_path / "args").exists() and (tmp_path / "args").read_text(), "the shutdown")
            assert (tmp_path / "args").read_text() == flag + "\nnow\n"
            seen = [json.loads(line) for line in (tmp_path / "seen.jsonl").read_text().splitlines()]
            answered = [r for r in seen if r.get("call") == "returnResult" and r.get("command_id") == cid]
            assert [r["result"] for r in answered] == ["Command received."]
            time.sleep(2)
            assert len(results_of(peer, cid)) == 1  # nothing after
            log = (robot / "log" / "robotWorker00.dbg").read_text()
            assert "zmCmdShutdown(): Windows accepted the command." in log
        else:
            log = robot / "log" / "robotWorker00.dbg"
            wait_for(lambda: log.exists() and "Failed to adjust privileges." in log.read_text(), "the refusal")
            time.sleep(2)
            assert results_of(peer, cid) == [] and not (tmp_path / "args").exists()
    finally:
        proc.terminate()
        proc.wait(10)


def test_port_check_and_wake_on_lan(home, peer):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    ids = {peer.add_command("robot-9", "tcp port check", [("IP Address", "127.0.0.1"), ("Port", str(port))]):
           lambda r: r.endswith(" ms.") and r[:-4].isdigit(),
           peer.add_command("robot-9", "tcp port check", [("IP Address", "127.0.0.1"), ("Port", "70000")]):
           lambda r: r == "Invalid port range (1-65535).",
           peer.add_command("robot-9", "wake on lan", [("mac", "00:11:22")]):
           lambda r: r == "Wake on LAN failed. Invalid MAC Address.\n"}
    proc = start_robot(home, peer)
    try:
        wait_for(lambda: sum(r["returned"] for r in peer.returned()) >= len(ids), "every result")
        got = {r["id"]: r for r in peer.returned()}
        for cid, check in ids.items():
            assert got[cid]["status"] == "SUCCESS" and check(got[cid]["result"]), got[cid]
    finally:
        proc.terminate()
        proc.wait(10)
        listener.close()
