"""One gateway holding many agents, against haproxy holding as many connections; see
gateway_agents.sh."""

import os
import resource
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402
from gateway_relay import gateway  # noqa: E402

AGENTS = int(os.environ.get("ZM_BENCH_AGENTS", "1000"))
MANY = int(os.environ.get("ZM_BENCH_MANY_AGENTS", "5000"))
MONITORED = int(os.environ.get("ZM_BENCH_MONITORED_AGENTS", "4000"))
MONITOR_ROWS = 5
DESCRIPTOR_LIMIT = 20000  # the machine's default (ulimit -n)
UNIT_AGENTS = int(os.environ.get("ZM_BENCH_UNIT_AGENTS", "1500"))
UNIT_SOFT_LIMIT = 1024  # zmplatform.service's LimitNOFILE= soft part


def default_limit():
    """The gateway runs under the default descriptor limit, whatever this shell was given."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(DESCRIPTOR_LIMIT, hard), hard))


def hold(port, relay, agents):
    """agents connections through the relay, each logged in, heartbeat, ping and data point;
    the relay's figures while they are held."""
    client = subprocess.Popen([b.PEER, "hold", str(port), str(agents)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    lines = []
    while not any(line.startswith("seconds=") for line in lines):
        line = client.stdout.readline()
        if not line:
            break
        lines.append(line)
    got = b.parse_pairs("".join(lines))
    got.update(rss_kb=b.rss_kb(relay.pid), fds=b.descriptors(relay.pid), threads=b.threads(relay.pid))
    client.stdin.close()
    client.wait(timeout=120)
    return got


def fresh(kind, null_frames_port):
    """A new relay (no memory of earlier rounds) and its figures before any agent."""
    if kind == "gateway":
        _, tunnel_port = b.serve("tunnel")
        relay, port = gateway("gateway-%d" % len(b._procs), tunnel_port)
    else:
        port = b.free_port()
        relay = b.haproxy([(port, null_frames_port)])
    return relay, port, {"rss_kb": b.rss_kb(relay.pid), "fds": b.descriptors(relay.pid)}


def round_of(kind, null_frames_port, agents):
    def run():
        relay, port, idle = fresh(kind, null_frames_port)
        held = hold(port, relay, agents)
        b.stop(relay)
        held["rss_per_agent_kb"] = (held["rss_kb"] - idle["rss_kb"]) / agents
        held["fds_per_agent"] = (held["fds"] - idle["fds"]) / agents
        return held
    return run


# ------------------------------------------------------------ monitored agents

def signed(crc):
    return crc - (1 << 32) if crc >= 1 << 31 else crc


def monitored_gateway(agents, rows):
    """ksgateway -n whose servlet lists `agents` agents, each with a cached configuration of `rows`
    enabled cc rows (60 s, no retry, 1000 ms) to loopback addresses of its own; (process, port)."""
    name = "gateway-monitored"
    folder = b.folder(name, "home", "agent_cfg")
    triples = []
    for i in range(agents):
        cid = "BENCH-MON-%d" % i
        text = "\n".join("cc:1\t127.%d.%d.%d\t60\t0\t1000" % (1 + i // 250, i % 250, r + 1)
                         for r in range(rows)).encode()
        with open(os.path.join(folder, cid), "wb") as f:
            f.write(text)
        triples += [cid, str(signed(zlib.crc32(text))), "127.0.0.1"]
    agent_list = b.work(name + ".agents")
    with open(agent_list, "wb") as f:
        f.write(b"".join(t.encode() + b"\0" for t in triples))
    _, tunnel_port = b.serve("tunnel", agent_list)
    return gateway(name, tunnel_port)


def monitored_round():
    """One gateway watching MONITORED agents of MONITOR_ROWS cc rows each (a ping monitor a row),
    then holding as many agent connections: its threads and RSS."""
    relay, port = monitored_gateway(MONITORED, MONITOR_ROWS)
    time.sleep(5)  # every monitor has pinged once
    idle = {"threads": b.threads(relay.pid), "rss_kb": b.rss_kb(relay.pid)}
    held = hold(port, relay, MONITORED)
    b.stop(relay)
    print("%d agents of %d cc rows (%d ping monitors) through one gateway (once):"
          % (MONITORED, MONITOR_ROWS, MONITORED * MONITOR_ROWS))
    print("  watching them: threads %d, RSS %.1f MB" % (idle["threads"], idle["rss_kb"] / 1024))
    print("  holding them too: served %d of %d; threads %d, RSS %.1f MB"
          % (held["served"], MONITORED, held["threads"], held["rss_kb"] / 1024))
    return idle, held


# ------------------------------------------------------------ the unit's limit

def unit_limit_round():
    """One gateway started under the unit's soft descriptor limit (the hard one this shell's), holding
    UNIT_AGENTS agents at once; only the gateway runs under it."""
    saved = resource.getrlimit(resource.RLIMIT_NOFILE)
    _, tunnel_port = b.serve("tunnel")
    resource.setrlimit(resource.RLIMIT_NOFILE, (UNIT_SOFT_LIMIT, saved[1]))
    try:
        relay, port = gateway("gateway-unit-%d" % len(b._procs), tunnel_port)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, saved)
    held = hold(port, relay, UNIT_AGENTS)
    held["limit"] = b.descriptor_limit(relay.pid)
    b.stop(relay)
    return held


def show_unit_limit():
    runs = [unit_limit_round() for _ in range(3)]
    print("%d agents at once through a gateway started under a soft descriptor limit of %d (hard %d), 3 runs:"
          % (UNIT_AGENTS, UNIT_SOFT_LIMIT, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    for r in runs:
        print("  served %d of %d in %.1f s; descriptors %d; the gateway's soft limit %d"
              % (r["served"], UNIT_AGENTS, r["seconds"], r["fds"], r["limit"]))
    print("  row 4 under the unit's limit: %s served  goal: all" % "/".join("%d" % r["served"] for r in runs))


def main():
    missing = b.anchors_missing("haproxy")
    if missing:
        raise SystemExit("bench: %s missing: scripts/setup.sh bench installs it" % " ".join(missing))
    default_limit()
    _, null_frames_port = b.serve("frames")
    b.header("Gateway holding %d agents against haproxy holding %d connections" % (AGENTS, AGENTS),
             "; servlet and server that cost nothing; descriptor limit %d" % DESCRIPTOR_LIMIT)
    res = b.rounds([("gateway", round_of("gateway", null_frames_port, AGENTS)),
                    ("haproxy", round_of("haproxy", null_frames_port, AGENTS))])
    for kind in ("gateway", "haproxy"):
        runs = res[kind]
        print("%s:" % kind)
        b.show("agents served (of %d)" % AGENTS, [r["served"] for r in runs], "", "%.0f")
        b.show("seconds to serve them all", [r["seconds"] for r in runs], "s", "%.2f")
        b.show("RSS holding them", [r["rss_kb"] / 1024 for r in runs], "MB", "%.1f")
        b.show("RSS per agent", [r["rss_per_agent_kb"] for r in runs], "KB", "%.1f")
        b.show("descriptors per agent", [r["fds_per_agent"] for r in runs], "", "%.2f")
        b.show("threads", [r["threads"] for r in runs], "", "%.0f")

    print("%d agents at once through one gateway (once):" % MANY)
    relay, port, _ = fresh("gateway", null_frames_port)
    many = hold(port, relay, MANY)
    print("  served %d of %d in %.1f s; descriptors %d of a limit of %d; RSS %.1f MB; threads %d"
          % (many["served"], MANY, many["seconds"], many["fds"], b.descriptor_limit(relay.pid),
             many["rss_kb"] / 1024, many["threads"]))
    b.stop(relay)

    monitored_idle, _ = monitored_round()
    show_unit_limit()

    print("Ratios to the anchor, round by round, and goals:")
    b.show("row 4 gateway RSS holding %d agents" % AGENTS, [r["rss_kb"] / 1024 for r in res["gateway"]],
           "MB  goal: <= 50 MB", "%.1f")
    b.show("row 4 RSS per agent: gateway / haproxy per connection",
           b.per_round(lambda g, h: g["rss_per_agent_kb"] / h["rss_per_agent_kb"], res["gateway"], res["haproxy"]),
           "", "%.1f")
    print("  row 4 %d agents at once: %d served  goal: all, within %d descriptors"
          % (MANY, many["served"], DESCRIPTOR_LIMIT))
    print("  %d monitored agents of %d cc rows: %d threads  goal: not growing with the rows"
          % (MONITORED, MONITOR_ROWS, monitored_idle["threads"]))

if __name__ == "__main__":
    main()
