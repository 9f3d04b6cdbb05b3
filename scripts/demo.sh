#!/usr/bin/env bash
# Builds the system and shows it at work on its embedded default, on this
# machine only: a private platform root, the registry store and the service
# manager driving a small service program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

BIN="$PWD/build/bin"
export ZM_PLATFORM_ROOT="$(mktemp -d /tmp/zmdemo-XXXXXX)"
trap 'rm -rf "$ZM_PLATFORM_ROOT"' EXIT
step() { printf '\n== %s\n' "$*"; }

step "Registry: values of every type"
KEY='HKLM\SYSTEM\CurrentControlSet\Services\Demo Service'
"$BIN/zmreg" set "$KEY" home_dir /opt/demo
"$BIN/zmreg" set "$KEY" agent_type StandardServer
"$BIN/zmreg" set "$KEY" Limit 40000 dword
"$BIN/zmreg" set "$KEY" Names first second multi
echo "home_dir   = $("$BIN/zmreg" get "$KEY" home_dir)"
echo "Limit      = $("$BIN/zmreg" get "$KEY" Limit)"
"$BIN/zmreg" export "$KEY"

step "Service manager: create, start, query, stop, delete"
MARKER="$ZM_PLATFORM_ROOT/stopped.marker"
"$BIN/zmsc" create DemoSvc "$BIN/zmtestsvc --marker $MARKER" demand
"$BIN/zmsc" start DemoSvc
echo "state: $("$BIN/zmsc" query DemoSvc)"
"$BIN/zmsc" list
"$BIN/zmsc" stop DemoSvc
echo "state: $("$BIN/zmsc" query DemoSvc)"
[ -f "$MARKER" ] && echo "the service's stop handler ran"
echo "status reports, in order:"
sed 's/^/  /' "$ZM_PLATFORM_ROOT/scm/log/DemoSvc.status"
"$BIN/zmsc" delete DemoSvc
echo "after delete: $("$BIN/zmsc" query DemoSvc 2>&1 || true)"
