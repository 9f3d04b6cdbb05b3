"""A real remote-control session: x11vnc on Xvfb, a server proxy started with
the robot's arguments, the reflector, a client proxy and a real viewer
(vncsnapshot) through the client proxy's port."""

import os
import shutil
import socket
import struct
import subprocess
import time

import pytest

import fern_proxy as fp
from reflector import Reflector
from testports import free_port
from vncport import reserve_vnc_port

WIDTH, HEIGHT = 640, 480

pytestmark = pytest.mark.skipif(
    not all(shutil.which(p) for p in ("Xvfb", "x11vnc", "vncsnapshot")),
    reason="Xvfb, x11vnc and vncsnapshot come from scripts/setup.sh")


def jpeg_size(data):
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xC3:
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    return None


def start_screen(tmp_path):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT),
                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    display = ":" + os.read(read, 32).decode().strip()
    os.close(read)
    vnc_port = free_port()
    x11vnc = subprocess.Popen(["x11vnc", "-display", display, "-rfbport", str(vnc_port), "-localhost", "-nopw",
                               "-forever", "-shared", "-quiet", "-noshm"],
                              stdout=subprocess.DEVNULL, stderr=open(tmp_path / "x11vnc.txt", "wb"))
    end = time.monotonic() + 20
    while x11vnc.poll() is None and time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", vnc_port), timeout=1).close()
            return xvfb, x11vnc, vnc_port
        except OSError:
            time.sleep(0.1)
    x11vnc.kill()
    x11vnc.wait()
    xvfb.kill()
    xvfb.wait()
    return None


@pytest.fixture
def screen(tmp_path):
    # Under a loaded parallel suite an X server now and then refuses its
    # first client: the pair is started again on a new display.
    for attempt in range(5):
        started = start_screen(tmp_path)
        if started:
            break
        time.sleep(0.5)
    assert started, (tmp_path / "x11vnc.txt").read_text()[:1500]
    xvfb, x11vnc, vnc_port = started
    yield vnc_port
    x11vnc.kill()
    x11vnc.wait()
    xvfb.kill()
    xvfb.wait()


def client_proxy(tmp_path, reflector_port):
    # vncsnapshot names the port as a display number (5900 + n); a port that
    # another program took meanwhile makes the proxy end, and another is tried.
    # The caller releases the port's reservation once the proxy is gone.
    tried = []
    try:
        while True:
            reserved = reserve_vnc_port()
            tried.append(reserved)
            proxy = fp.FernProxy(tmp_path / ("cp%d" % reserved.port),
                                 fp.client_args(reflector_port, reserved.port, "session-1"))
            try:
                proxy.wait_log("Waiting for local client to connect...")
                tried.pop()
                return proxy, reserved
            except AssertionError:
                proxy.stop()
    finally:
        for r in tried:
            r.release()


def test_viewer_through_both_proxies_gets_picture_of_screen_size(tmp_path, screen):
    r = Reflector().start()
    sp = fp.FernProxy(tmp_path / "sp", fp.server_args(r.port, screen, "session-1"))
    cp, viewer = client_proxy(tmp_path, r.port)
    viewer_port = viewer.port
    try:
        picture = tmp_path / "screen.jpg"
        run = subprocess.run(["vncsnapshot", "-allowblank", "-quiet", "127.0.0.1:%d" % (viewer_port - 5900),
                              str(picture)], capture_output=True, timeout=60)
        assert run.returncode == 0, run.stderr
        assert jpeg_size(picture.read_bytes()) == (WIDTH, HEIGHT)
        sp.wait_log("Successfully Connected to local server")
        assert b"RFB 003." in bytes(r.of_role("SP")[0].up)
    finally:
        sp.stop()
        cp.stop()
        viewer.release()
        r.stop()
