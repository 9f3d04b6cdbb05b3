"""Self-test of the HTTP(S) stand-in: its routes, its three certificates and program mode."""

import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import time

import pytest

import httppeer as hp


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return str(tmp_path_factory.mktemp("pki"))


@pytest.fixture
def peer(pki):
    with hp.HttpPeer(pki=pki) as p:
        yield p


def get(port, path, context=None, host="127.0.0.1"):
    """One request to the loopback port; with a context over TLS, checked against host."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    if context:
        sock = context.wrap_socket(sock, server_hostname=host)
    request = b"GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: selftest\r\n\r\n"
    sock.sendall(request % (path.encode(), host.encode()))
    resp = http.client.HTTPResponse(sock)
    resp.begin()
    return sock, resp


@pytest.mark.parametrize("path, status, body, location", [
    ("/page", 200, hp.PAGE_BODY, None),
    ("/status/404", 404, b"status 404\n", None),
    ("/status/503", 503, b"status 503\n", None),
    ("/empty", 200, b"", None),
    ("/nul", 200, hp.NUL_BODY, None),
    ("/redirect?to=file:///etc/passwd", 302, b"moved\n", "file:///etc/passwd"),
    ("/redirect?to=/page", 302, b"moved\n", "/page"),
    ("/loop", 302, b"again\n", "/loop"),
    ("/no/such/route", 404, b"not found\n", None),
])
def test_routes(peer, path, status, body, location):
    conn, resp = get(peer.port, path)
    assert (resp.status, resp.read(), resp.getheader("Location")) == (status, body, location)
    conn.close()
    assert peer.requests()[-1]["path"] == path.split("?")[0]
    assert peer.requests()[-1]["user_agent"] == "selftest"


def test_nul_body_has_its_nul_before_the_pattern():
    assert hp.NUL_BODY.index(b"\0") < hp.NUL_BODY.index(b"pattern")


def test_slow_cut_and_endless(peer):
    start = time.monotonic()
    conn, resp = get(peer.port, "/slow/300")
    assert resp.read() == hp.PAGE_BODY
    assert time.monotonic() - start >= 0.3
    conn.close()

    conn, resp = get(peer.port, "/cut")
    assert resp.getheader("Content-Length") == str(hp.CUT_LENGTH)
    with pytest.raises(http.client.IncompleteRead) as e:
        resp.read()
    assert len(e.value.partial) == 100
    conn.close()

    conn, resp = get(peer.port, "/endless")
    assert resp.getheader("Content-Length") is None
    assert len(resp.read(4 * hp.CHUNK)) == 4 * hp.CHUNK
    conn.close()
    # The peer goes on serving after the client left in the middle.
    conn, resp = get(peer.port, "/page")
    assert resp.status == 200
    conn.close()


def test_routes_set_by_the_test_win_and_can_be_cleared(peer):
    peer.set_route("/page", 500, "down")
    conn, resp = get(peer.port, "/page")
    assert (resp.status, resp.read()) == (500, b"down")
    conn.close()
    peer.clear_route("/page")
    conn, resp = get(peer.port, "/page")
    assert resp.status == 200
    conn.close()
    assert peer.count("/page") == 2


def context_of(cafile, check_hostname=True):
    ctx = ssl.create_default_context(cafile=cafile)
    ctx.check_hostname = check_hostname
    return ctx


@pytest.mark.parametrize("host", ["web.test", "localhost", "127.0.0.1"])
def test_good_certificate_verifies_for_each_name(peer, host):
    conn, resp = get(peer.ports["https"], "/page", context=context_of(peer.pki["ca"]), host=host)
    assert (resp.status, resp.read()) == (200, hp.PAGE_BODY)
    conn.close()


def test_foreign_ca_and_wrong_host_fail_verification(peer):
    with pytest.raises(ssl.SSLCertVerificationError, match="unable to get local issuer"):
        get(peer.ports["https_foreign"], "/page", context=context_of(peer.pki["ca"]), host="web.test")
    with pytest.raises(ssl.SSLCertVerificationError, match="Hostname mismatch"):
        get(peer.ports["https_wronghost"], "/page", context=context_of(peer.pki["ca"]), host="web.test")
    # The same chain without the name check passes: only the name is wrong.
    conn, resp = get(peer.ports["https_wronghost"], "/page", context=context_of(peer.pki["ca"], False),
                     host="web.test")
    assert resp.status == 200
    conn.close()
    # The foreign certificate is sound under its own CA.
    conn, resp = get(peer.ports["https_foreign"], "/page", context=context_of(peer.pki["other_ca"]),
                     host="web.test")
    assert resp.status == 200
    conn.close()


def test_program_mode_writes_ports_and_record(tmp_path, pki):
    port_file, record = tmp_path / "ports.json", tmp_path / "record.jsonl"
    proc = subprocess.Popen([sys.executable, hp.__file__, "--pki", pki, "--port-file", str(port_file),
                             "--record", str(record), "--route", "/switch=503:later"],
                            stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 20
        while not port_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        ports = json.loads(port_file.read_text())
        assert sorted(ports) == ["http", "https", "https_foreign", "https_wronghost"]
        conn, resp = get(ports["http"], "/switch")
        assert (resp.status, resp.read()) == (503, b"later")
        conn.close()
    finally:
        proc.terminate()
        assert proc.wait(timeout=10) == 0
    events = [json.loads(line) for line in record.read_text().splitlines()]
    assert [(e["event"], e["path"], e["method"]) for e in events] == [("request", "/switch", "GET")]


def test_program_mode_refuses_a_bad_route(tmp_path):
    p = subprocess.run([sys.executable, hp.__file__, "--route", "/x=abc"], capture_output=True, text=True,
                       timeout=20)
    assert p.returncode == 2 and "--route wants PATH=STATUS:BODY" in p.stderr
