#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its hot path beside its baseline measured in the
# same run: medians with their spread (min-max), and goals judged by the median. A benchmark that
# did less work than asked fails, and so does this script.
# Usage: scripts/bench.sh [build-dir]; GUI_BENCH_SECONDS=600 for the ten-minute client run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVFRAME_BUILD_BENCH=ON >/dev/null
benches=(bench_decode bench_net bench_load bench_stkhold bench_cache bench_table bench_search bench_tablelayout)
cmake --build "$build" -j "$(nproc)" --target "${benches[@]}" bench_gui bench_coldstart vserver
export VFRAME_HOME=$(mktemp -d) VFRAME_LOG_LEVEL=3 QT_QPA_PLATFORM=offscreen
trap 'rm -rf "$VFRAME_HOME"' EXIT
for b in "${benches[@]}"; do
    echo "== $b"
    "$build/bin/$b"
done
# The client under a simulating server with 10,000 positions.
echo "== bench_gui"
"$build/bin/bench_gui" --seconds "${GUI_BENCH_SECONDS:-20}"
# Cold start: a fresh client logging in until its 10,000 holdings show (50,000 securities on the
# server), beside the same answers received raw.
echo "== bench_coldstart"
"$build/bin/bench_coldstart"
