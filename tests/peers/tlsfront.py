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


def _reset(writer):
    """Ends the stream of writer with a reset instead of an orderly end."""
    sock = writer.get_extra_info("socket")
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    writer.transport.abort()


async def _pipe(reader, writer, end):
    """Copies reader to writer until reader ends (then end(writer)) or is reset (then writer is)."""
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
        end(writer)
    except (ConnectionError, ssl.SSLError):
        _reset(writer)
    except OSError:
        writer.transport.abort()


async def _relay(port, client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        client_writer.transport.abort()
        return
    # The client's end is passed on as a half close; the server's ends the TLS stream.
    await asyncio.gather(_pipe(client_reader, server_writer, lambda w: w.write_eof()),
                         _pipe(server_reader, client_writer, lambda w: w.close()))


async def _serve(a):
    pki = httppeer.make_pki(a.pki)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*pki["good"])
    server = await asyncio.start_server(lambda r, w: _relay(a.to, r, w), "127.0.0.1", 0, ssl=ctx)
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
