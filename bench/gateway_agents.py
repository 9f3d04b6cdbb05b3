"""One gateway holding many agents, against haproxy holding as many connections; see
gateway_agents.sh."""

import os
import resource
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402
from gateway_relay import gateway  # noqa: E402

AGENTS = int(os.environ.get("ZM_BENCH_AGENTS", "1000"))
MANY = int(os.environ.get("ZM_BENCH_MANY_AGENTS", "5000"))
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

    show_unit_limit()

    print("Ratios to the anchor, round by round, and goals:")
    b.show("row 4 gateway RSS holding %d agents" % AGENTS, [r["rss_kb"] / 1024 for r in res["gateway"]],
           "MB  goal: <= 50 MB", "%.1f")
    b.show("row 4 RSS per agent: gateway / haproxy per connection",
           b.per_round(lambda g, h: g["rss_per_agent_kb"] / h["rss_per_agent_kb"], res["gateway"], res["haproxy"]),
           "", "%.1f")
    print("  row 4 %d agents at once: %d served  goal: all, within %d descriptors"
          % (MANY, many["served"], DESCRIPTOR_LIMIT))

if __name__ == "__main__":
    main()
