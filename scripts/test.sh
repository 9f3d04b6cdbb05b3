#!/usr/bin/env bash
# Builds everything and runs every test (unit and end-to-end) with CTest.
# SANITIZE=ON builds with AddressSanitizer and UBSan into build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

SANITIZE="${SANITIZE:-OFF}"
BUILD_DIR="${BUILD_DIR:-build}"
if [ "$SANITIZE" = "ON" ] && [ "${BUILD_DIR}" = "build" ]; then BUILD_DIR=build-sanitize; fi
JOBS="$(nproc)"

cmake -S . -B "$BUILD_DIR" -DSANITIZE="$SANITIZE" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" --timeout 900
