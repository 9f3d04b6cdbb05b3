"""The agent's poll, process snapshot, upload and idle memory against node_exporter and
zabbix_agentd; see agent_poll.sh."""

import json
import os
import re
import socket
import struct
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

PROCESSES = 130
SCRAPES = int(os.environ.get("ZM_BENCH_SCRAPES", "20"))
CYCLES = int(os.environ.get("ZM_BENCH_CYCLES", "100"))
IDLE_SECONDS = int(os.environ.get("ZM_BENCH_IDLE_SECONDS", "30"))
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

    b.header("Agent poll: zm_bench and ksagent -n against node_exporter and zabbix_agentd",
             "; %d processes%s; %d scrapes, %d cycles of %d items a round"
             % (processes, " in a PID namespace of its own" if own_namespace else " (machine-wide, not exact)",
                SCRAPES, CYCLES, len(ZABBIX_ITEMS)))
    if unsupported:
        print("  WARNING: zabbix_agentd does not support %s" % ", ".join(unsupported))
    res = b.rounds([("bench", zm_bench),
                    ("floor", lambda: b.peer("procfloor", 200)["cpu_us_per_process"]),
                    ("node", scrapes), ("zabbix", cycles), ("idle", idle)])
    poll = [r["poll_ms"] for r in res["bench"]]
    snapshot = [r["snapshot_us"] for r in res["bench"]]
    upload = [r["upload_us"] for r in res["bench"]]
    pss = [r["pss_mb"] for r in res["idle"]]
    zabbix_pss = [r["zabbix_pss_mb"] for r in res["idle"]]
    print("CPU (ms) of one full poll and its anchors:")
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
