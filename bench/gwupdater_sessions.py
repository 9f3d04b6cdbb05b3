"""The gateway updater's update server against nginx, both as a share of loopback TCP; see
gwupdater_sessions.sh."""

import os
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

SIZES_MB = [int(v) for v in os.environ.get("ZM_BENCH_BUNDLE_MB", "10,100").split(",")]
CLIENTS = [int(v) for v in os.environ.get("ZM_BENCH_CLIENTS", "1,10").split(",")]
BUNDLES = ["agent-Win32_7", "gateway-Win32_7", "agent-Win32_8", "gateway-Win32_8"]  # one a size


def make_bundle(path, size):
    """size bytes that do not compress, the same for every contender; their CRC-32."""
    block = os.urandom(1 << 20)
    crc = 0
    with open(path, "wb") as f:
        for i in range(0, size, len(block)):
            chunk = block[: min(len(block), size - i)]
            f.write(chunk)
            crc = zlib.crc32(chunk, crc)
    return crc


def gwupdater(home, names):
    """ksgwupdater -n serving the bundles of its home; its update port. A client slot stays taken
    a moment after its session has ended, so there are slots for two rounds of clients."""
    port = b.free_port()
    with open(os.path.join(home, "gateway.ini"), "wb") as f:
        f.write(("gatewayid=GW-BENCH\r\nvarid=BENCHVAR\r\ncustomerid=BENCHCUST\r\nupdateport=%d\r\nlistenport=%d\r\n"
                 "updatethreads=%d\r\n" % (port, b.free_port(), 2 * max(CLIENTS) + 2)).encode())
    with open(os.path.join(home, "state", "bundle.sta"), "w") as f:
        f.write("".join(n + "\n" for n in names))
    env = dict(os.environ, ZM_PLATFORM_ROOT=b.folder("gwupdater-root"))
    p = b.start("gwupdater", [os.path.join(b.BIN, "ksgwupdater"), "-n"], cwd=home, env=env)
    b.wait_until(lambda: b.listening(port), "the update server on port %d" % port, proc=p)
    return port


def nginx(root):
    """nginx serving root on a free port, as its package is set up (sendfile on), its log off."""
    port = b.free_port()
    conf = b.work("nginx.conf")
    with open(conf, "w") as f:
        f.write("daemon off;\nmaster_process on;\nuser root;\nworker_processes auto;\npid %s;\nerror_log %s;\n"
                "events { worker_connections 1024; }\n"
                "http { access_log off; sendfile on; tcp_nopush on; default_type application/octet-stream;\n"
                "  server { listen 127.0.0.1:%d; root %s; } }\n"
                % (b.work("nginx.pid"), b.work("nginx-error.log"), port, root))
    p = b.start("nginx", ["nginx", "-c", conf, "-p", b.WORK])
    b.wait_until(lambda: b.listening(port), "nginx on port %d" % port, proc=p)
    return port


def main():
    missing = b.anchors_missing("nginx")
    if missing:
        raise SystemExit("bench: %s missing: scripts/setup.sh bench installs it" % " ".join(missing))
    home = b.folder("gateway")
    for sub in ("bundle", "state", "log"):
        b.folder("gateway", sub)
    cells, raw_ports = [], {}
    for name, mb in zip(BUNDLES, SIZES_MB):
        path = os.path.join(home, "bundle", name + ".zip")
        crc = make_bundle(path, mb * 1024 * 1024)
        _, raw_ports[name] = b.serve("sendfile", path)
        cells += [(name, mb, crc, clients) for clients in CLIENTS]
    upd_port = gwupdater(home, [c[0] for c in cells[:: len(CLIENTS)]])
    # Right after its start the server checks its web site and answers every login busy.
    name, mb, crc, _ = cells[0]
    for _ in range(120):
        if b.peer("fetch", "update", upd_port, 1, mb * 1024 * 1024, name, crc)["whole"] == 1:
            break
        time.sleep(1)
    else:
        raise SystemExit("bench: the update server sent no bundle in two minutes")
    web_port = nginx(os.path.join(home, "bundle"))

    def fetch(mode, name, mb, crc, clients):
        size = mb * 1024 * 1024
        args = {"raw": (raw_ports[name], clients, size),
                "http": (web_port, clients, size, "/%s.zip" % name),
                "update": (upd_port, clients, size, name, crc)}[mode]
        return lambda: b.peer("fetch", mode, *args)

    steps = []
    for name, mb, crc, clients in cells:
        for mode in ("raw", "http", "update"):
            steps.append(((mode, mb, clients), fetch(mode, name, mb, crc, clients)))
    b.header("Update server sessions: ksgwupdater -n and nginx against loopback TCP (sendfile)",
             "; clients at once fetch the whole bundle, each its own session")
    res = b.rounds(steps)

    contender = {"raw": "loopback TCP (sendfile)", "http": "nginx", "update": "ksgwupdater"}
    print("Session throughput, mean of the round's sessions (MB/s):")
    for (mode, mb, clients), runs in res.items():
        broken = sum(r["sessions"] - r["whole"] for r in runs)
        busy = sum(r.get("busy", 0) for r in runs)
        note = "  (%d of %d sessions incomplete, %d of them answered busy)" % (broken, clients * len(runs), busy)
        b.show("%d MB, %2d client%s, %s" % (mb, clients, " " if clients == 1 else "s", contender[mode]),
               [r["session_MBps_mean"] for r in runs], "MB/s" + (note if broken else ""), "%.1f")

    print("Of which the update server's answer to the login (connect to reply, median of the sessions):")
    for _, mb, _, clients in cells:
        b.show("%d MB, %2d client%s" % (mb, clients, " " if clients == 1 else "s"),
               [r.get("login_median_ms", 0) for r in res["update", mb, clients]], "ms", "%.1f")

    print("Ratios to loopback TCP, round by round, and goals:")
    for _, mb, _, clients in cells:
        raw = [r["session_MBps_mean"] for r in res["raw", mb, clients]]
        for mode in ("http", "update"):
            got = [r["session_MBps_mean"] for r in res[mode, mb, clients]]
            b.show("row 5 %d MB, %2d client%s: %s / loopback TCP" % (mb, clients, " " if clients == 1 else "s",
                                                                    contender[mode]),
                   b.per_round(lambda g, r: g / r if r else 0, got, raw),
                   "  goal: ksgwupdater >= 0.30" if mode == "update" else "", "%.3f")


if __name__ == "__main__":
    main()
