#!/usr/bin/env bash
# Builds everything and runs every test (unit and end-to-end) with CTest.
# SANITIZE=ON builds with AddressSanitizer and UBSan into build-sanitize/.
# Then builds the fuzz targets with clang and runs each for FUZZ_SECONDS (3).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

SANITIZE="${SANITIZE:-OFF}"
BUILD_DIR="${BUILD_DIR:-build}"
if [ "$SANITIZE" = "ON" ] && [ "${BUILD_DIR}" = "build" ]; then BUILD_DIR=build-sanitize; fi
JOBS="$(nproc)"

cmake -S . -B "$BUILD_DIR" -DSANITIZE="$SANITIZE" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 900)

# The libFuzzer build (clang) and a few seconds of every fuzz target, so that
# neither breaks unseen. FUZZ_SECONDS=0 leaves them out.
FUZZ_SECONDS="${FUZZ_SECONDS:-3}"
if [ "$FUZZ_SECONDS" != 0 ]; then
  bash scripts/fuzz.sh "$FUZZ_SECONDS" --jobs "$JOBS"
fi
