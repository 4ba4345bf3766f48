#!/usr/bin/env bash
# Set up, configure, build and run every test. Usage: scripts/test.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VFRAME_BUILD_TYPE:-RelWithDebInfo} \
    -DVFRAME_SANITIZE=${VFRAME_SANITIZE:-OFF} -DVFRAME_TSAN=${VFRAME_TSAN:-OFF} >/dev/null
cmake --build "$build" -j "$(nproc)"
# Test homes are per test program; start each run from clean ones.
rm -rf "$build/testhome"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "${@:2}"
