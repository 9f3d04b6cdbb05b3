"""The running agent's CPU and system calls per poll, the poll in a loop, the process snapshot,
the upload and the idle memory against node_exporter and zabbix_agentd; see agent_poll.sh."""

import collections
import json
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

PROCESSES = 130
SCRAPES = int(os.environ.get("ZM_BENCH_SCRAPES", "20"))
CYCLES = int(os.environ.get("ZM_BENCH_CYCLES", "100"))
IDLE_SECONDS = int(os.environ.get("ZM_BENCH_IDLE_SECONDS", "30"))
# The running agent: its window of polls each round, and the window whose system calls are traced.
WINDOW_SECONDS = int(os.environ.get("ZM_BENCH_WINDOW_SECONDS", "20"))
TRACE_SECONDS = int(os.environ.get("ZM_BENCH_TRACE_SECONDS", "10"))
# What one poll of the agent reads, as zabbix_agentd items: processor, load, memory, swap, the
# disk and its counters, and the process table (count, memory, processor per process).
ZABBIX_ITEMS = ["system.cpu.util[,user]", "system.cpu.util[,system]", "system.cpu.util[,idle]",
                "system.cpu.load[all,avg1]", "vm.memory.size[total]", "vm.memory.size[available]",
                "system.swap.size[,total]", "system.swap.size[,free]", "vfs.fs.size[/,total]",
                "vfs.fs.size[/,used]", "vfs.dev.read[,operations]", "vfs.dev.write[,operations]",
                "proc.num[]", "proc.mem[]", "proc.mem[,,,,rss]", "proc.cpu.util[]"]
BENCHES = {"poll": "BM_PollFull/130/0/process_time", "snapshot": "BM_ProcSnapshot/130/process_time",
           "upload": "BM_UploadDataPoint/1/process_time",
           "upload_floor": "BM_UploadFloor/process_time"}


def fill_process_table():
    """Sleepers up to PROCESSES entries in /proc (in the script's own PID namespace, exact)."""
    have = sum(e.isdigit() for e in os.listdir("/proc"))
    for _ in range(have, PROCESSES):
        b.start("sleepers", ["sleep", "3600"])
    return max(have, PROCESSES)


def node_exporter():
    port = b.free_port()
    p = b.start("node_exporter", ["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % port])
    b.wait_until(lambda: b.listening(port), "node_exporter on port %d" % port, proc=p)
    return p, "http://127.0.0.1:%d/metrics" % port


def zabbix_agentd():
    port = b.free_port(below=32768)  # its highest listen port
    conf = b.work("zabbix_agentd.conf")
    with open(conf, "w") as f:
        f.write("LogType=file\nLogFile=%s\nPidFile=%s\nServer=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\n"
                "Hostname=bench\nAllowRoot=1\n" % (b.work("zabbix_agentd.log"), b.work("zabbix_agentd.pid"), port))
    p = b.start("zabbix_agentd", ["zabbix_agentd", "-f", "-c", conf])
    b.wait_until(lambda: b.listening(port), "zabbix_agentd on port %d" % port, proc=p)
    return p, port


def zabbix_get(port, key):
    """One passive check: the item's value as text."""
    data = key.encode()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"ZBXD\x01" + struct.pack("<Q", len(data)) + data)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    return reply[13:].decode("utf-8", "replace")


def running_agent():
    """ksagent -n polling each second (CR:1, alarming on) against the NetServer stand-in, past its
    warm-up polls; (process, its state/uptime.sta, which each poll writes anew)."""
    home, platform = b.folder("running", "agent"), b.folder("running", "platform")
    cfg = b.work("running", "ks.cfg")
    for path in (cfg, os.path.join(home, "ks.cfg")):
        with open(path, "w") as f:
            f.write("A0:1\nCR:1\n")
    port_file = b.work("running", "port")
    server = b.start("netserver", [sys.executable, os.path.join(b.ROOT, "tests", "peers", "netserver.py"),
                                   "--port-file", port_file, "--config", cfg])
    port = b.read_port_file(port_file, server)
    with open(os.path.join(home, "remote.cfg"), "w") as f:
        f.write("ID:BENCH-01\nCN:bench-host\nDE:BENCHVAR\nSV:127.0.0.1\nSP:%d\nAD:FALSE\nCU:BENCH\n" % port)
    env = dict(os.environ, ZM_PLATFORM_ROOT=platform)
    subprocess.run([os.path.join(b.BIN, "zmreg"), "set", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent",
                    "agent_type", "StandardServer"], env=env, check=True, capture_output=True)
    agent = b.start("ksagent", [os.path.join(b.BIN, "ksagent"), "-n"], cwd=home, env=env)
    sta = os.path.join(home, "state", "uptime.sta")
    # The warm-up polls come 3 s apart; past them two polls come within 1.5 s.
    seen = []
    def steady():
        ino = inode(sta)
        if ino is not None and (not seen or seen[-1][0] != ino):
            seen.append((ino, time.monotonic()))
        return len(seen) >= 3 and seen[-1][1] - seen[-2][1] < 1.5 and seen[-2][1] - seen[-3][1] < 1.5
    b.wait_until(steady, "polls each second from ksagent -n", timeout=120, proc=agent)
    return agent, sta


def inode(path):
    try:
        return os.stat(path).st_ino
    except FileNotFoundError:
        return None


def task_cpu(pid):
    """{thread id: seconds on a processor}, in nanoseconds where the kernel keeps them (schedstat),
    else in clock ticks."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            with open(base + "schedstat") as f:
                out[tid] = int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            try:
                with open(base + "stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                out[tid] = (int(fields[11]) + int(fields[12])) / b.HZ
            except (OSError, IndexError):
                pass
    return out


def running_window(agent, sta, node, metrics_url):
    """One window of the running agent's polls, with node_exporter scraped each second over the
    same window: CPU per poll of the agent's process and of its busiest thread (the collection
    thread), and node_exporter's CPU per scrape."""
    agent0, node0 = task_cpu(agent.pid), sum(task_cpu(node.pid).values())
    polls = scrapes = 0
    last = inode(sta)
    start = time.monotonic()
    next_scrape = start
    while time.monotonic() < start + WINDOW_SECONDS:
        ino = inode(sta)
        if ino is not None and ino != last:
            polls, last = polls + 1, ino
        if time.monotonic() >= next_scrape:
            urllib.request.urlopen(metrics_url, timeout=30).read()
            scrapes, next_scrape = scrapes + 1, next_scrape + 1
        time.sleep(0.02)
    agent1, node1 = task_cpu(agent.pid), sum(task_cpu(node.pid).values())
    if not polls:
        raise SystemExit("bench: ksagent made no poll in %d s" % WINDOW_SECONDS)
    deltas = [agent1[t] - agent0.get(t, 0) for t in agent1]
    return {"process_ms": sum(deltas) / polls * 1000, "thread_ms": max(deltas) / polls * 1000,
            "node_ms": (node1 - node0) / scrapes * 1000, "polls": polls}


READS = {"read", "pread64", "readv", "preadv", "preadv2", "readlinkat", "readlink", "statfs"}
CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)$")
TARGET = re.compile(r"^(?:(?:-?\d+|AT_FDCWD)<([^>]*)>|\"([^\"]*)\")(?:, \"([^\"]*)\")?")
PROCESS_FILE = re.compile(r"^/proc/(\d+)/")


def target(name, args):
    """The file a traced call acts on: its descriptor's path (strace -y), or the path it names, below
    that descriptor for the *at calls."""
    t = TARGET.match(args)
    if not t:
        return None
    path, below = t.group(1) or t.group(2), t.group(3) if name.endswith("at") else None
    if below is None or below == "":
        return path
    return below if below.startswith("/") else path + "/" + below


def poll_syscalls(agent):
    """strace of the running agent over TRACE_SECONDS: the system calls of each whole poll of its
    collection thread (the one that lists /proc; a poll runs from the end of one listing to the end of
    the next), beside the floor of the reads the poll needs: one call per file or link it reads and
    per disk it measures, one per process for its descriptor count, and one listing (two calls)."""
    trace = b.work("poll.strace")
    tracer = subprocess.Popen(["strace", "-f", "-y", "-qq", "-p", str(agent.pid), "-o", trace],
                              stderr=subprocess.DEVNULL)
    time.sleep(TRACE_SECONDS)
    b.stop(tracer, sig=2)
    calls = collections.defaultdict(list)
    with open(trace, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if m:  # "<... resumed>" lines end a call counted when it began
                calls[m.group(1)].append((m.group(2), m.group(3)))
    def listing_end(call):
        return call[0] == "getdents64" and "</proc>," in call[1] and call[1].rstrip().endswith("= 0")
    tid = max(calls, key=lambda t: sum(listing_end(c) for c in calls[t]), default=None)
    ends = [i for i, c in enumerate(calls.get(tid, [])) if listing_end(c)]
    if len(ends) < 2:
        raise SystemExit("bench: strace saw no whole poll of ksagent")
    polls = []
    for a, z in zip(ends, ends[1:]):
        poll = calls[tid][a + 1:z + 1]
        read, processes = set(), set()
        for name, args in poll:
            path = target(name, args)
            if path and PROCESS_FILE.match(path):
                processes.add(PROCESS_FILE.match(path).group(1))
            if name in READS and path:
                read.add(path)
        counts = collections.Counter(name for name, _ in poll)
        polls.append({"calls": len(poll), "floor": len(read) + len(processes) + 2,
                      "processes": len(processes), "counts": counts})
    return polls


def zm_bench():
    """One run of the agent's three benchmarks; their figures."""
    pattern = "^(%s)$" % "|".join(BENCHES.values())
    p = subprocess.run([os.path.join(b.BIN, "zm_bench"), "--benchmark_filter=" + pattern, "--benchmark_format=json"],
                       capture_output=True, text=True, timeout=600)
    if p.returncode != 0:
        raise SystemExit("bench: zm_bench failed:\n" + p.stderr[-2000:])
    got = {r["name"]: r for r in json.loads(p.stdout)["benchmarks"]}
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    poll = got[BENCHES["poll"]]
    return {"poll_ms": poll["cpu_time"] * scale[poll["time_unit"]],
            "processes": poll.get("processes", 0),
            "snapshot_us": got[BENCHES["snapshot"]]["cpu_per_process"] * 1e6,
            "upload_us": got[BENCHES["upload"]]["agent_us"],
            "upload_floor_us": got[BENCHES["upload_floor"]]["agent_us"]}


def footprint():
    """bench/footprint.sh for IDLE_SECONDS: the agent's figures of an idle console run."""
    p = subprocess.run([os.path.join(b.ROOT, "bench", "footprint.sh"), str(IDLE_SECONDS)], capture_output=True,
                       text=True, timeout=IDLE_SECONDS + 600, env=dict(os.environ, ZM_FOOTPRINT_BUILD=b.BUILD))
    pss = re.search(r"PSS ([\d.]+) MB, RSS ([\d.]+) MB", p.stdout)
    if not pss:
        raise SystemExit("bench: footprint.sh gave no PSS:\n" + p.stdout + p.stderr[-2000:])
    return {"pss_mb": float(pss.group(1)), "rss_mb": float(pss.group(2))}


def main():
    missing = b.anchors_missing("prometheus-node-exporter", "zabbix_agentd")
    if missing:
        raise SystemExit("bench: %s missing: scripts/setup.sh bench installs them" % " ".join(missing))
    own_namespace = os.getpid() == 1
    node, metrics_url = node_exporter()
    zabbix, zabbix_port = zabbix_agentd()
    processes = fill_process_table()
    unsupported = [k for k in ZABBIX_ITEMS if "ZBX_NOTSUPPORTED" in zabbix_get(zabbix_port, k)]

    def scrapes():
        before = b.cpu_seconds(node.pid)
        for _ in range(SCRAPES):
            urllib.request.urlopen(metrics_url, timeout=30).read()
        return (b.cpu_seconds(node.pid) - before) / SCRAPES * 1000

    def cycles():
        pids = b.family(zabbix.pid)
        before = b.cpu_seconds(*pids)
        for _ in range(CYCLES):
            for key in ZABBIX_ITEMS:
                zabbix_get(zabbix_port, key)
        return (b.cpu_seconds(*pids) - before) / CYCLES * 1000

    def idle():
        got = footprint()
        got["zabbix_pss_mb"] = b.pss_kb(*b.family(zabbix.pid)) / 1024
        return got

    agent, sta = running_agent()

    b.header("Agent poll: ksagent -n and zm_bench against node_exporter and zabbix_agentd",
             "; %d processes%s; a %d s window of polls each second, %d scrapes, %d cycles of %d items a round"
             % (processes, " in a PID namespace of its own" if own_namespace else " (machine-wide, not exact)",
                WINDOW_SECONDS, SCRAPES, CYCLES, len(ZABBIX_ITEMS)))
    print("  programs of %s" % b.BIN)
    if unsupported:
        print("  WARNING: zabbix_agentd does not support %s" % ", ".join(unsupported))
    res = b.rounds([("running", lambda: running_window(agent, sta, node, metrics_url)),
                    ("bench", zm_bench),
                    ("floor", lambda: b.peer("procfloor", 200)["cpu_us_per_process"]),
                    ("node", scrapes), ("zabbix", cycles), ("idle", idle)])
    traced = poll_syscalls(agent)
    b.stop(agent)
    running = res["running"]
    print("CPU (ms) of the running agent per poll, polling each second (ksagent -n, CR:1), and of "
          "node_exporter per scrape, scraped each second over the same %d s window:" % WINDOW_SECONDS)
    b.show("ksagent process per poll", [r["process_ms"] for r in running], "ms")
    b.show("its busiest thread (the collection thread) per poll", [r["thread_ms"] for r in running], "ms")
    b.show("node_exporter process per scrape", [r["node_ms"] for r in running], "ms")
    b.show("polls in the window", [r["polls"] for r in running], "", "%.0f")
    print("System calls of one poll of the running agent's collection thread (strace, %d whole polls, "
          "%.0f processes):" % (len(traced), statistics.median(p["processes"] for p in traced)))
    b.show("ksagent", [p["calls"] for p in traced], "", "%.0f")
    b.show("floor: one read a file, one count a process, one listing", [p["floor"] for p in traced], "",
           "%.0f")
    total = sum((p["counts"] for p in traced), collections.Counter())
    print("  per poll: " + ", ".join("%s %.0f" % (name, n / len(traced)) for name, n in total.most_common(8)))
    poll = [r["poll_ms"] for r in res["bench"]]
    snapshot = [r["snapshot_us"] for r in res["bench"]]
    upload = [r["upload_us"] for r in res["bench"]]
    pss = [r["pss_mb"] for r in res["idle"]]
    zabbix_pss = [r["zabbix_pss_mb"] for r in res["idle"]]
    print("CPU (ms) of one full poll in a loop (warm caches) and its anchors:")
    b.show("agent full poll (zm_bench %s)" % BENCHES["poll"], poll, "ms")
    b.show("node_exporter scrape", res["node"], "ms")
    b.show("zabbix_agentd cycle of %d items (all its processes)" % len(ZABBIX_ITEMS), res["zabbix"], "ms")
    print("Process snapshot, CPU per process (us):")
    b.show("agent (zm_bench %s)" % BENCHES["snapshot"], snapshot, "us", "%.2f")
    b.show("floor: open/read/close of stat, status, statm, io; fd count", res["floor"], "us", "%.2f")
    print("Upload, CPU per data point (us):")
    b.show("agent's flushing thread (zm_bench %s)" % BENCHES["upload"], upload, "us", "%.1f")
    b.show("floor: the system calls of a data point in a plain loop (zm_bench %s)" % BENCHES["upload_floor"],
           [r["upload_floor_us"] for r in res["bench"]], "us", "%.1f")
    print("Idle memory, ksagent -n with a 10 s poll after %d s (MB):" % IDLE_SECONDS)
    b.show("ksagent PSS", pss, "MB", "%.2f")
    b.show("ksagent RSS", [r["rss_mb"] for r in res["idle"]], "MB", "%.2f")
    b.show("zabbix_agentd PSS (all its processes)", zabbix_pss, "MB", "%.2f")

    print("Ratios to the anchors, round by round, and goals:")
    b.show("running agent poll / node_exporter scrape, each second",
           [r["process_ms"] / r["node_ms"] for r in running], "  goal: <= 0.20", "%.2f")
    b.show("running agent's system calls per poll / floor", [p["calls"] / p["floor"] for p in traced], "",
           "%.2f")
    b.show("row 6 agent poll / node_exporter scrape", b.per_round(lambda a, n: a / n, poll, res["node"]),
           "  goal: <= 0.20", "%.2f")
    b.show("row 6 agent poll / zabbix_agentd cycle", b.per_round(lambda a, z: a / z, poll, res["zabbix"]), "",
           "%.2f")
    b.show("row 7 agent snapshot / floor, per process", b.per_round(lambda a, f: a / f, snapshot, res["floor"]),
           "  goal: agent <= 20 us", "%.2f")
    b.show("row 8 agent CPU per uploaded data point (no anchor)", upload, "us  goal: <= 20 us", "%.1f")
    b.show("row 9 agent PSS / zabbix_agentd PSS", b.per_round(lambda a, z: a / z, pss, zabbix_pss),
           "  goal: <= 1.0", "%.2f")


if __name__ == "__main__":
    main()
