#!/usr/bin/env bash
# Builds the system and runs the monitoring line on its embedded default, on
# this machine only: the NetServer stand-in on loopback, the tunnel servlet
# stand-in relaying to it over HTTPS (with a test CA made for the run),
# `ksgateway -n` whose serverurl names the servlet, and `ksagent -n` whose
# remote.cfg names the gateway and whose ks.cfg holds a memory threshold that
# every machine passes, so that an alarm and its diagnostic take the whole
# road. Then what the gateway did and what the server received.
#   DEMO_SECONDS=N   run the agent for N seconds instead of 30
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

BIN="$PWD/build/bin"
WORK="$(mktemp -d /tmp/zmdemo-XXXXXX)"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
step() { printf '\n== %s\n' "$*"; }
# Until the file holds the text, at most 30 s.
wait_for() {
    for _ in $(seq 300); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "never came: '$2' in $1" >&2
    return 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

export ZM_PLATFORM_ROOT="$WORK/platform"

step "NetServer stand-in on 127.0.0.1"
python3 tests/peers/netserver.py --port-file "$WORK/port" --record "$WORK/record.jsonl" --summary \
    >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
PIDS+=("$SERVER_PID")
wait_for "$WORK/port" "[0-9]"
PORT="$(cat "$WORK/port")"
echo "listening on port $PORT"

step "Tunnel servlet stand-in relaying to it over HTTPS"
python3 tests/peers/tunnel_servlet.py --pki "$WORK/pki" --port-file "$WORK/servlet.json" \
    --record "$WORK/servlet.jsonl" --netserver "127.0.0.1:$PORT" >"$WORK/servlet.out" 2>&1 &
PIDS+=($!)
wait_for "$WORK/servlet.json" "https"
SERVLET_PORT="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["https"])' "$WORK/servlet.json")"
SERVLET_URL="https://127.0.0.1:$SERVLET_PORT/tunnel"
echo "serving $SERVLET_URL (the gateway trusts the run's test CA)"
"$BIN/zmreg" set 'HKLM\SOFTWARE\Brightfold\Zemra' CaBundle "$WORK/pki/ca.pem"

GW_DIR="$WORK/gateway"
GW_PORT="$(free_port)"
mkdir -p "$GW_DIR"
cp "$BIN/ksgateway" "$GW_DIR/"
step "ksgateway -n in $GW_DIR with gateway.ini"
printf '%s\r\n' "serverurl=$SERVLET_URL" "listenport=$GW_PORT" "socktimeout=5000" "gatewayid=DEMO-GW" \
    "varid=DEMOVAR" "customerid=DEMOCUSTOMER" "updateserver=127.0.0.1" >"$GW_DIR/gateway.ini"
tr -d '\r' <"$GW_DIR/gateway.ini" | sed 's/^/  /'
(cd "$GW_DIR" && exec ./ksgateway -n) >"$GW_DIR/console.out" 2>&1 &
GW_PID=$!
PIDS+=("$GW_PID")
# Agents are taken once the server has answered the gateway and its alarm manager stands.
wait_for "$GW_DIR/gateway.dbg" "Packet remover thread started"
echo "listening on port $GW_PORT"

HOME_DIR="$WORK/agent"
mkdir -p "$HOME_DIR"
step "Agent home $HOME_DIR with remote.cfg (naming the gateway) and ks.cfg"
cat >"$HOME_DIR/remote.cfg" <<CFG
ID:DEMO-AGENT-01
CN:demo-host
DE:DEMOVAR
SV:127.0.0.1
SP:$GW_PORT
AD:FALSE
CU:DEMOCUSTOMER
CFG
# Alarms on, a poll every 10 s, an alarm above 0.01 % of physical memory in use.
printf 'A0:1\nCR:10\nA3:1\t0.01\t0\n' >"$HOME_DIR/ks.cfg"
sed 's/^/  remote.cfg  /' "$HOME_DIR/remote.cfg"
sed 's/\t/<TAB>/g; s/^/  ks.cfg      /' "$HOME_DIR/ks.cfg"
# An installed agent carries its type in its service key.
"$BIN/zmreg" set 'HKLM\SYSTEM\CurrentControlSet\Services\Kestrune Agent' agent_type StandardServer

SECONDS_TO_RUN="${DEMO_SECONDS:-30}"
step "ksagent -n for $SECONDS_TO_RUN seconds on a clock ten times faster (then Ctrl-C, as a user would)"
(cd "$HOME_DIR" && ZM_CLOCK_SPEED=10 timeout -s INT "$SECONDS_TO_RUN" "$BIN/ksagent" -n) || true
echo "agent ended; the last lines of its log/agent.dbg:"
# (Without an installed updater service its babysitting lines would only say so.)
grep -E 'main\(\)|spawnThreads|signal_handler' "$HOME_DIR/log/agent.dbg" | grep -v 'Agent Updater' | tail -n 8 |
    sed 's/^/  /'

step "What the gateway did"
grep -F -- '----->Login packet for' "$GW_DIR/gateway.dbg" | sed -E 's/^.*\t-*>?//; s/^/  /' || true
RELAYED="$(grep -o 'HTTP: send packet, command .' "$GW_DIR/gateway.dbg" | awk '{print $NF}' | sort | uniq -c |
    awk '{printf "%s%s %d", sep, $2, $1; sep = ", "}' || true)"
echo "  packets relayed through the tunnel, by command: ${RELAYED:-none}"
echo "  tunnel requests the servlet answered: $(grep -c '"request"' "$WORK/servlet.jsonl" || true)"

kill -INT "$GW_PID" 2>/dev/null || true
kill -INT "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true

step "What the server received"
python3 - "$WORK/record.jsonl" <<'EOF'
import json, sys, collections

names = {"L": "login", "C": "configuration check", "b": "virtual-agent list", ".": "heartbeat",
         "h": "gateway ping", "S": "status data point", "m": "meta data point", "X": "close notice",
         "A": "alarm data point", "D": "diagnostic data point", "T": "trend data point"}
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
    elif m["cmd"] == "A":
        # Client, VAR ID, the alarm's id and two times, its category, instance and value lines.
        print("alarm data point: client %s, id %s, category %s, instance %r, values %s -> reply %s"
              % (lines[0], lines[2], lines[5], lines[6], " ".join(l for l in lines[7:] if l), m["reply"]))
    elif m["cmd"] == "D":
        sections = sum(1 for l in lines if len(l) == 1 and l.isalpha())
        print("diagnostic data point: client %s, id %s (the alarm's), %d bytes, %d sections -> reply %s"
              % (lines[0], lines[2], len(m["text"]), sections, m["reply"]))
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
