"""What the benchmark scripts of bench/ share: a temporary work folder and every process they
start, both gone on exit (normal, error or signal); free loopback ports; the peers and clients
of zm_benchpeer; the anchors' configurations; readers of a process's CPU, memory and
descriptors from /proc; rounds run interleaved and their min/median/max.

A figure is measured in ROUNDS rounds (default 5, ZM_BENCH_ROUNDS), each round running every
contender once in turn, so that a machine whose speed drifts moves them alike; a ratio is taken
round by round, then summarised. Nothing here fails a build: a script reports and exits 0.
"""

import atexit
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ZM_BENCH_BUILD", os.path.join(ROOT, "build-release"))
# ZM_BENCH_BIN: the programs of a given build, timed as they are (common.sh builds nothing then).
BIN = os.environ.get("ZM_BENCH_BIN") or os.path.join(BUILD, "bin")
PEERS = os.path.join(ROOT, "tests", "peers")
ROUNDS = int(os.environ.get("ZM_BENCH_ROUNDS", "5"))
HZ = os.sysconf("SC_CLK_TCK")

_procs = []
WORK = tempfile.mkdtemp(prefix="zmbench-")


def _cleanup():
    # SIGTERM first: a master process (nginx, zabbix_agentd) then ends its workers, which a
    # SIGKILL would leave running.
    for p in reversed(_procs):
        if p.poll() is None:
            p.terminate()
    deadline = time.monotonic() + 10
    for p in _procs:
        try:
            p.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    shutil.rmtree(WORK, ignore_errors=True)


atexit.register(_cleanup)
for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_sig, lambda *_: sys.exit(130))


def work(*parts):
    """A path below the work folder, its parent made."""
    path = os.path.join(WORK, *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def folder(*parts):
    """A folder below the work folder, made."""
    path = os.path.join(WORK, *parts)
    os.makedirs(path, exist_ok=True)
    return path


def free_port(below=None):
    """A loopback port free now; below: one under that number (for programs that take no other)."""
    for _ in range(1000):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", random.randrange(10000, below) if below else 0))
            except OSError:
                continue
            return s.getsockname()[1]
    raise SystemExit("bench: no free port")


def start(name, cmd, **kwargs):
    """A process of the run, its output in WORK/<name>.out; killed on exit."""
    out = open(work(name + ".out"), "ab")
    kwargs.setdefault("stdout", out)
    kwargs.setdefault("stderr", subprocess.STDOUT)
    p = subprocess.Popen(cmd, **kwargs)
    p.bench_name = name
    _procs.append(p)
    return p


def stop(p, sig=signal.SIGTERM, timeout=20):
    if p.poll() is None:
        p.send_signal(sig)
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def output(p):
    with open(work(p.bench_name + ".out"), errors="replace") as f:
        return f.read()


def wait_until(predicate, what, timeout=60, proc=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = predicate()
        if got:
            return got
        if proc is not None and proc.poll() is not None:
            break
        time.sleep(0.05)
    detail = ("\n" + output(proc)[-2000:]) if proc is not None else ""
    raise SystemExit("bench: no %s%s" % (what, detail))


def read_port_file(path, proc):
    wait_until(lambda: os.path.exists(path), "port file %s" % path, proc=proc)
    with open(path) as f:
        text = f.read().strip()
    return json.loads(text) if text.startswith("{") else int(text)


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


# ---------------------------------------------------------------- zm_benchpeer

PEER = os.path.join(BIN, "zm_benchpeer")


def peer(*args, timeout=600, stdin=None):
    """Runs a client of zm_benchpeer; its key=value lines as a dict of numbers."""
    p = subprocess.run([PEER] + [str(a) for a in args], capture_output=True, text=True, timeout=timeout,
                       stdin=stdin)
    if p.returncode != 0:
        raise SystemExit("bench: zm_benchpeer %s failed:\n%s" % (" ".join(map(str, args)), p.stderr))
    return parse_pairs(p.stdout)


def parse_pairs(text):
    out = {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            try:
                out[key] = float(value)
            except ValueError:
                out[key] = value
    return out


def serve(kind, *args):
    """A server of zm_benchpeer (frames, tunnel or sendfile FILE); (process, port)."""
    port_file = work("%s-%d.port" % (kind, len(_procs)))
    p = start("peer-%s-%d" % (kind, len(_procs)), [PEER, "serve", kind, port_file] + list(args))
    return p, read_port_file(port_file, p)


# ---------------------------------------------------------------- the anchors

def haproxy(routes):
    """haproxy in TCP mode, one listener per (listen port, backend port); the process."""
    lines = ["global", "  maxconn 8000", "defaults", "  mode tcp", "  timeout connect 5s",
             "  timeout client 120s", "  timeout server 120s"]
    for i, (listen, backend) in enumerate(routes):
        lines += ["listen route%d" % i, "  bind 127.0.0.1:%d" % listen, "  option tcp-smart-accept",
                  "  server s 127.0.0.1:%d" % backend]
    name = "haproxy-%d" % len(_procs)
    conf = work(name + ".cfg")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    p = start(name, ["haproxy", "-db", "-f", conf])
    for listen, _ in routes:
        wait_until(lambda: listening(listen), "haproxy on port %d" % listen, proc=p)
    return p


def anchors_missing(*programs):
    """Names of anchor programs not installed (scripts/setup.sh bench installs them)."""
    return [p for p in programs if shutil.which(p) is None]


# ---------------------------------------------------------------- /proc

def _stat_fields(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_seconds(*pids):
    """utime + stime of the processes (their ended threads included)."""
    total = 0
    for pid in pids:
        fields = _stat_fields(pid)
        total += int(fields[11]) + int(fields[12])
    return total / HZ


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_kb(pid):
    return status_kb(pid, "VmRSS")


def threads(pid):
    return status_kb(pid, "Threads")


def pss_kb(*pids):
    total = 0
    for pid in pids:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
    return total


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def descriptor_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    return 0


def family(pid):
    """The process and every descendant of it."""
    kids = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                kids.setdefault(int(_stat_fields(int(entry))[1]), []).append(int(entry))
            except (OSError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += kids.get(p, [])
    return out


# ---------------------------------------------------------------- rounds and report

def rounds(steps, n=None):
    """Runs the steps (name, function) in turn, n rounds; {name: [value of each round]}."""
    results = {name: [] for name, _ in steps}
    for r in range(n or ROUNDS):
        for name, fn in steps:
            results[name].append(fn())
        print("  round %d of %d done" % (r + 1, n or ROUNDS), file=sys.stderr, flush=True)
    return results


def spread(values):
    """min / median / max of a list of numbers."""
    return min(values), statistics.median(values), max(values)


def per_round(fn, *lists):
    """fn applied round by round to parallel lists of values."""
    return [fn(*vals) for vals in zip(*lists)]


def show(label, values, unit="", fmt="%.3f"):
    lo, mid, hi = spread(values)
    print(("  %-58s " + fmt + " / " + fmt + " / " + fmt + " %s") % (label, lo, mid, hi, unit))


def header(title, extra=""):
    load = os.getloadavg()
    print("%s (%d rounds, min / median / max; load %.1f %.1f %.1f on %d cores%s)"
          % (title, ROUNDS, load[0], load[1], load[2], os.cpu_count(), extra))
