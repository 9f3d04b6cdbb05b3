#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the peers need.
# Idempotent: runs apt-get only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the programs link
  libssl-dev libcurl4-openssl-dev libsnmp-dev libpcre2-dev libpng-dev zlib1g-dev
  libzip-dev libx11-dev qt6-base-dev
  # peers and end-to-end tests
  python3 python3-pytest dnsmasq-base python3-pyftpdlib python3-openssl xvfb iproute2 openssl snmpd tinyproxy-bin
  x11vnc vncsnapshot
  iputils-ping traceroute net-tools
)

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
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
