#!/usr/bin/env bash
# The agent's footprint in a console run: builds ksagent (Release) when it is
# out of date, starts the NetServer stand-in on loopback, runs `ksagent -n`
# in a temporary home for SECONDS (default 60), then prints its proportional
# and resident set size, its CPU time per poll and per data point the server
# received. Not part of the CTest run.
#   bench/footprint.sh [SECONDS]
# ZM_BENCH_BIN: run the ksagent and zmreg of that bin folder, building nothing.
# Polls are counted without the advanced logs (which would cost the agent
# more): each poll writes state/uptime.sta anew, so each new file is a poll.
set -euo pipefail
cd "$(dirname "$0")/.."

RUN_SECONDS="${1:-60}"
BUILD="${ZM_FOOTPRINT_BUILD:-build-release}"
WORK="$(mktemp -d /tmp/zmfootprint-XXXXXX)"
SERVER_PID=""
AGENT_PID=""
cleanup() {
    [ -n "$AGENT_PID" ] && kill "$AGENT_PID" 2>/dev/null || true
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# The build speaks only when it fails; ZM_BENCH_BIN names the bin folder of a build to run as it is.
if [ -n "${ZM_BENCH_BIN:-}" ]; then
    BIN="$(cd "$ZM_BENCH_BIN" && pwd)"
else
    { cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release && cmake --build "$BUILD" -j4 --target ksagent zmreg; } \
        >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log" >&2; exit 1; }
    BIN="$(cd "$BUILD/bin" && pwd)"
fi

export ZM_PLATFORM_ROOT="$WORK/platform"
HOME_DIR="$WORK/agent"
mkdir -p "$HOME_DIR"
# Alarming on and a poll every 10 s; the server hands out the same text, so
# the configuration check keeps it.
printf 'A0:1\nCR:10\n' >"$WORK/ks.cfg"
cp "$WORK/ks.cfg" "$HOME_DIR/ks.cfg"

python3 tests/peers/netserver.py --port-file "$WORK/port" --record "$WORK/record.jsonl" \
    --config "$WORK/ks.cfg" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { echo "footprint: the NetServer stand-in did not start" >&2; cat "$WORK/server.out" >&2; exit 1; }
cat >"$HOME_DIR/remote.cfg" <<EOF
ID:FOOTPRINT-01
CN:footprint-host
DE:FPVAR
SV:127.0.0.1
SP:$(cat "$WORK/port")
AD:FALSE
CU:FPCUSTOMER
EOF
"$BIN/zmreg" set 'HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent' agent_type StandardServer

(cd "$HOME_DIR" && exec "$BIN/ksagent" -n >"$WORK/agent.out" 2>&1) &
AGENT_PID=$!

# Watches the agent for the run, then prints its figures.
python3 - "$AGENT_PID" "$RUN_SECONDS" "$HOME_DIR/state/uptime.sta" "$WORK/record.jsonl" <<'EOF'
import json, os, sys, time

pid, seconds, uptime_sta, record = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
hz = os.sysconf("SC_CLK_TCK")

def cpu_seconds():
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / hz  # utime, stime

polls, seen, first_poll_cpu = 0, None, None
end = time.monotonic() + seconds
while time.monotonic() < end:
    try:
        ino = os.stat(uptime_sta).st_ino
    except FileNotFoundError:
        ino = None
    if ino is not None and ino != seen:
        seen, polls = ino, polls + 1
        if polls == 1:
            first_poll_cpu = cpu_seconds()
    time.sleep(0.2)
cpu = cpu_seconds()
rollup = {}
with open("/proc/%d/smaps_rollup" % pid) as f:
    for line in f:
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
            rollup[parts[0][:-1]] = int(parts[1])
# Every command the server answers itself is no data point.
not_data = set("LCb.XhpI!")
points = 0
with open(record) as f:
    for line in f:
        e = json.loads(line)
        points += e.get("event") == "message" and e.get("cmd") not in not_data

print("ksagent -n for %.0f s (pid %d)" % (seconds, pid))
print("  PSS %.1f MB, RSS %.1f MB" % (rollup.get("Pss", 0) / 1024, rollup.get("Rss", 0) / 1024))
print("  CPU %.3f s in all, %d polls" % (cpu, polls))
if polls:
    print("  CPU per poll: %.2f ms over the whole run" % (cpu / polls * 1000))
if polls > 1:
    print("  CPU per poll: %.2f ms from the first poll on" % ((cpu - first_poll_cpu) / (polls - 1) * 1000))
print("  data points received by the server: %d" % points)
if points:
    print("  CPU per data point: %.2f ms" % (cpu / points * 1000))
EOF

kill -TERM "$AGENT_PID"
wait "$AGENT_PID" 2>/dev/null || true
AGENT_PID=""
