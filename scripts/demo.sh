#!/usr/bin/env bash
# Builds the system and runs the monitoring agent on its embedded default, on
# this machine only: the NetServer stand-in on loopback, a temporary agent
# home whose remote.cfg points at it, `ksagent -n` for about half a minute,
# then what the server really received.
#   DEMO_SECONDS=N   run the agent for N seconds instead of 30
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

BIN="$PWD/build/bin"
WORK="$(mktemp -d /tmp/zmdemo-XXXXXX)"
SERVER_PID=""
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
step() { printf '\n== %s\n' "$*"; }

export ZM_PLATFORM_ROOT="$WORK/platform"
HOME_DIR="$WORK/agent"
mkdir -p "$HOME_DIR"

step "NetServer stand-in on 127.0.0.1"
python3 tests/peers/netserver.py --port-file "$WORK/port" --record "$WORK/record.jsonl" --summary \
    >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT="$(cat "$WORK/port")"
echo "listening on port $PORT"

step "Agent home $HOME_DIR with remote.cfg"
cat >"$HOME_DIR/remote.cfg" <<EOF
ID:DEMO-AGENT-01
CN:demo-host
DE:DEMOVAR
SV:127.0.0.1
SP:$PORT
AD:FALSE
CU:DEMOCUSTOMER
EOF
sed 's/^/  /' "$HOME_DIR/remote.cfg"
# An installed agent carries its type in its service key.
"$BIN/zmreg" set 'HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent' agent_type StandardServer

SECONDS_TO_RUN="${DEMO_SECONDS:-30}"
step "ksagent -n for $SECONDS_TO_RUN seconds (then Ctrl-C, as a user would)"
(cd "$HOME_DIR" && timeout -s INT "$SECONDS_TO_RUN" "$BIN/ksagent" -n) || true
echo "agent ended; the last lines of its log/agent.dbg:"
grep -E 'main\(\)|spawnThreads|signal_handler|zmCheckTdwlRc' "$HOME_DIR/log/agent.dbg" | tail -n 12 | sed 's/^/  /'

kill -INT "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""

step "What the server received"
python3 - "$WORK/record.jsonl" <<'EOF'
import json, sys, collections

names = {"L": "login", "C": "configuration check", "b": "virtual-agent list", ".": "heartbeat",
         "h": "gateway ping", "S": "status data point", "m": "meta data point", "X": "close notice"}
events = [json.loads(line) for line in open(sys.argv[1])]
for e in events:
    if e["event"] == "login":
        print("login: client %s, VAR ID %s, customer %s, version %s, type %s, password %s"
              % (e["client_id"], e["var_id"], e["customer_id"], e["version"], e["agent_type"],
                 "ok" if e["password_ok"] else "WRONG"))
messages = [e for e in events if e["event"] == "message"]
counts = collections.Counter(m["cmd"] for m in messages)
print("messages: " + ", ".join("%s %d" % (names.get(c, "'%s'" % c), n) for c, n in sorted(counts.items())))
for m in messages:
    lines = m["text"].split("\n")
    if m["cmd"] == "S" and len(lines) > 2 and lines[2] == "NOT_SET":
        blocks = [l for l in lines[5:] if l]
        print("start status: client %s, VAR ID %s, id NOT_SET, time %s, empty blocks %s -> reply %s"
              % (lines[0], lines[1], lines[3], "".join(blocks), m["reply"]))
    elif m["cmd"] == "C":
        print("configuration check: client %s, CRC %s -> reply %s" % (lines[0], lines[1], m["reply"]))
    elif m["cmd"] == "m":
        # Column and value lines, in pairs, after the client id and the VAR ID.
        body = lines[2:-1] if lines[-1] == "" else lines[2:]
        pairs = ["%s=%r" % (body[i], body[i + 1] if i + 1 < len(body) else "") for i in range(0, len(body), 2)]
        print("meta data point: %s -> reply %s" % (", ".join(pairs), m["reply"]))
EOF

step "The server's own summary"
sed 's/^/  /' "$WORK/server.out"
