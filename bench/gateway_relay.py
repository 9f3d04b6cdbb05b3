"""The gateway's relay on loopback against a proxy hop (haproxy, TCP mode); see gateway_relay.sh."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

LOGINS = int(os.environ.get("ZM_BENCH_LOGINS", "30"))
DATA_POINTS = int(os.environ.get("ZM_BENCH_DATA_POINTS", "3000"))
# Through the Python stand-ins an exchange takes up to 50 ms: fewer there, which still gives
# medians, while the CPU per exchange comes from the null roads' longer runs.
STANDIN_DATA_POINTS = int(os.environ.get("ZM_BENCH_STANDIN_DATA_POINTS", "300"))


def gateway(name, servlet_port):
    """ksgateway -n in a home of its own, relaying to the servlet at servlet_port; (process, port)."""
    home, port = b.folder(name, "home"), b.free_port()
    with open(os.path.join(home, "gateway.ini"), "wb") as f:
        f.write(("serverurl=http://127.0.0.1:%d/tunnel\r\nlistenport=%d\r\nsocktimeout=90000\r\ndebug=n\r\n"
                 "gatewayid=GW-BENCH\r\nvarid=BENCHVAR\r\ncustomerid=BENCHCUST\r\nupdateserver=127.0.0.1\r\n"
                 % (servlet_port, port)).encode())
    env = dict(os.environ, ZM_PLATFORM_ROOT=b.folder(name, "root"))
    p = b.start(name, [os.path.join(b.BIN, "ksgateway"), "-n"], cwd=home, env=env)
    # Agents are served once the gateway has its answer to '#' from the servlet.
    b.wait_until(lambda: b.listening(port) and b.peer("login", port, 1).get("exchanges") == 1,
                 "login through %s" % name, proc=p)
    return p, port


def servlet(name, netserver_port, *args):
    """The bundled tunnel servlet stand-in relaying to the NetServer stand-in; its port."""
    ports = b.work(name + ".json")
    p = b.start(name, [sys.executable, os.path.join(b.PEERS, "tunnel_servlet.py"), "--port-file", ports,
                       "--netserver", "127.0.0.1:%d" % netserver_port, "--reply-timeout", "5", *args])
    return b.read_port_file(ports, p)["http"]


def ratios(num, den):
    """num / den round by round, for the rounds whose anchor figure is above zero."""
    return [n / d for n, d in zip(num, den) if d > 0]


def main():
    missing = b.anchors_missing("haproxy")
    if missing:
        raise SystemExit("bench: %s missing: scripts/setup.sh bench installs it" % " ".join(missing))
    # The bundled stand-ins: NetServer and tunnel servlet (Python), a gateway before them.
    ns_port_file = b.work("netserver.port")
    ns = b.start("netserver", [sys.executable, os.path.join(b.PEERS, "netserver.py"), "--port-file", ns_port_file])
    ns_port = b.read_port_file(ns_port_file, ns)
    gw_standin, gw_standin_port = gateway("gateway-standin", servlet("servlet", ns_port))
    # The gateway alone: peers that cost nothing on both sides.
    _, null_frames_port = b.serve("frames")
    _, null_tunnel_port = b.serve("tunnel")
    gw_alone, gw_alone_port = gateway("gateway-alone", null_tunnel_port)
    # The anchor: one proxy hop in front of each server.
    hp_standin_port, hp_null_port = b.free_port(), b.free_port()
    hp = b.haproxy([(hp_standin_port, ns_port), (hp_null_port, null_frames_port)])

    roads = {  # name: (port, relay process or None)
        "direct-standin": (ns_port, None), "gateway-standin": (gw_standin_port, gw_standin),
        "haproxy-standin": (hp_standin_port, hp),
        "direct-null": (null_frames_port, None), "gateway-null": (gw_alone_port, gw_alone),
        "haproxy-null": (hp_null_port, hp)}

    def login(road):
        return lambda: b.peer("login", roads[road][0], LOGINS)

    def data_points(road):
        port, relay = roads[road]
        count = DATA_POINTS if road.endswith("-null") else STANDIN_DATA_POINTS
        return lambda: b.peer("datapoint", port, count, relay.pid if relay else 0)

    steps = [("login " + r, login(r)) for r in roads] + [("dp " + r, data_points(r)) for r in roads]
    b.header("Gateway relay: ksgateway -n against haproxy (TCP mode)",
             "; %d logins and %d data points of 100 bytes a road a round, %d through the stand-ins"
             % (LOGINS, DATA_POINTS, STANDIN_DATA_POINTS))
    res = b.rounds(steps)
    for name, runs in res.items():
        failed = sum(r.get("failed", 0) for r in runs)
        if failed or any(not r.get("exchanges") for r in runs):
            print("  WARNING: %s: %d exchanges failed" % (name, failed))

    def med_ms(name):
        return [r["latency_median_us"] / 1000 for r in res[name]]

    def extra(kind, road, backend):
        return b.per_round(lambda a, d: a - d, med_ms("%s %s-%s" % (kind, road, backend)),
                           med_ms("%s direct-%s" % (kind, backend)))

    print("Latency, median of each round's exchanges (ms):")
    for kind in ("login", "dp"):
        for road in roads:
            b.show("%s %s" % ("login (connect to reply)" if kind == "login" else "data point", road),
                   med_ms("%s %s" % (kind, road)), "ms")
    print("Extra over direct (ms):")
    extras = {}
    for kind, what in (("login", "login"), ("dp", "data point")):
        for backend, where in (("standin", "bundled stand-ins"), ("null", "servlet that costs nothing")):
            for road in ("gateway", "haproxy"):
                extras[kind, road, backend] = extra(kind, road, backend)
                b.show("%s, %s, %s" % (what, road, where), extras[kind, road, backend], "ms", "%+.3f")
    print("Relay CPU per data point exchange (us):")
    cpu = {}
    for road in ("gateway-null", "haproxy-null", "gateway-standin", "haproxy-standin"):
        cpu[road] = [r["cpu_us_per_exchange"] for r in res["dp " + road]]
        b.show(road, cpu[road], "us", "%.1f")

    print("Ratios to the anchor, round by round, and goals:")
    for kind, backend, goal, row in (("login", "standin", "extra <= +1 ms", 1),
                                     ("dp", "standin", "extra <= +1 ms", 2),
                                     ("dp", "null", "extra <= +0.05 ms", 2)):
        ratio = ratios(extras[kind, "gateway", backend], extras[kind, "haproxy", backend])
        if not ratio:
            print("  row %d: no round whose haproxy extra is above zero" % row)
            continue
        b.show("row %d %s (%s): gateway extra / haproxy extra" % (row, "login" if kind == "login" else "data point",
                                                                 backend), ratio, "  goal: " + goal, "%.2f")
    b.show("row 3 CPU per exchange: gateway / haproxy",
           ratios(cpu["gateway-null"], cpu["haproxy-null"]),
           "  goal: gateway <= 60 us", "%.2f")


if __name__ == "__main__":
    main()
