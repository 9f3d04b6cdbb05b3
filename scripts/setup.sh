#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the peers need.
# Idempotent: runs apt-get only when something is missing.
#   scripts/setup.sh        # build, tests, peers
#   scripts/setup.sh bench  # those, and the anchors the benchmark scripts of bench/ run beside ours
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Unicode's case mappings, made into the layer's tables while building (no program loads it)
  libicu-dev
  # libraries the programs link
  libssl-dev libcurl4-openssl-dev libsnmp-dev libpcre2-dev libpng-dev zlib1g-dev
  libzip-dev libx11-dev qt6-base-dev
  # peers and end-to-end tests
  python3 python3-pytest dnsmasq-base python3-pyftpdlib python3-openssl xvfb iproute2 openssl snmpd tinyproxy-bin
  x11vnc vncsnapshot
  iputils-ping traceroute net-tools
  # systemd-analyze, which checks the installed unit
  systemd
  # kills a writer between its system calls (the robot's key registration)
  strace
  # the locale sources a test compiles a user's locale from (the managers' program locale)
  locales
)
# The anchors: a TCP proxy, a static web server and two monitoring agents. Their services are
# never started by us here; each benchmark runs its own instance on a free loopback port. strace
# counts the system calls of the agent's poll.
BENCH_PACKAGES=(haproxy nginx-light prometheus-node-exporter zabbix-agent strace)
case "${1:-}" in
  "") ;;
  bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
  *) echo "usage: $0 [bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Packages that bring a service would start it where an init system runs; the benchmarks want
# none of them listening, so starts are refused for the install unless a policy exists already.
POLICY=/usr/sbin/policy-rc.d
if [ "${1:-}" = bench ] && [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
  $SUDO chmod 755 "$POLICY"
  trap '$SUDO rm -f "$POLICY"' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
