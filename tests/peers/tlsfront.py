#!/usr/bin/python3
"""A TLS front for the unit tests' scripted HTTP server (platform/linux/httpscript_fixture.h).

Each connection it accepts over TLS, with the good certificate of httppeer's test PKI, is relayed
byte for byte to a plain connection of its own to the server behind it; so each connection's
answers, stalls, closes and resets reach the client over TLS as the scripted server gives them:
an end of the server's stream ends the TLS stream (close_notify), a reset resets it.

Run as httppeer's program mode is run: --pki FOLDER, --port-file FILE (JSON {"https": port}),
--record FILE (taken, not written), and --to PORT, the plain server on 127.0.0.1.
"""

import argparse
import asyncio
import json
import os
import socket
import ssl
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import httppeer  # noqa: E402


class _Side(asyncio.Protocol):
    """One end of a relayed connection: what comes in goes out at the other end, whose
    back-pressure pauses this end's reading."""

    def __init__(self, on_end):
        self.other = None  # the _Side of the other end
        self.transport = None
        self.on_end = on_end  # what the other end does when this one ends: "close" or "eof"

    def connection_made(self, transport):
        self.transport = transport

    def data_received(self, data):
        self.other.transport.write(data)

    def eof_received(self):
        if self.on_end == "eof":
            self.other.transport.write_eof()
            return True  # keep the transport open for the other direction
        self.other.transport.close()  # TLS: close_notify after what was written
        return False

    def connection_lost(self, exc):
        if isinstance(exc, ConnectionResetError):
            asyncio.get_running_loop().create_task(_reset(self.other.transport))
        elif not self.other.transport.is_closing():
            self.other.transport.close()

    def pause_writing(self):
        self.other.transport.pause_reading()

    def resume_writing(self):
        self.other.transport.resume_reading()


async def _reset(transport):
    """Ends a stream with a reset, once what was written to it has gone out, as the reset of
    a server that answered and then closed comes after its answer."""
    for _ in range(100):
        if transport.is_closing() or not transport.get_write_buffer_size():
            break
        await asyncio.sleep(0.01)
    try:
        transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                      struct.pack("ii", 1, 0))
    except OSError:
        pass
    transport.abort()


async def _serve(a):
    pki = httppeer.make_pki(a.pki)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*pki["good"])
    loop = asyncio.get_running_loop()

    def client_side():
        # The client's end is passed on as a half close; the server's ends the TLS stream.
        client = _Side("eof")

        async def connect():
            try:
                _, server = await loop.create_connection(lambda: _Side("close"), "127.0.0.1", a.to)
            except OSError:
                client.transport.abort()
                return
            server.other, client.other = client, server
            client.transport.resume_reading()

        def made(transport):
            client.transport = transport
            transport.pause_reading()  # until the server's end is there
            loop.create_task(connect())

        client.connection_made = made
        return client

    server = await loop.create_server(client_side, "127.0.0.1", 0, ssl=ctx)
    httppeer._write_atomic(a.port_file, json.dumps({"https": server.sockets[0].getsockname()[1]}) + "\n")
    await server.serve_forever()


def main(argv=None):
    p = argparse.ArgumentParser(description="TLS front of a plain test server.")
    p.add_argument("--pki", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--record")
    p.add_argument("--to", type=int, required=True)
    asyncio.run(_serve(p.parse_args(argv)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
