#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its hot path beside its baseline and the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVFRAME_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_net bench_load vserver bench_stkhold bench_table bench_search bench_tablelayout bench_gui $(grep -q bench_cache "$build/build.ninja" && echo bench_cache)
cmake --build "$build" -j "$(nproc)" --target bench_decode
export VFRAME_HOME=$(mktemp -d) VFRAME_LOG_LEVEL=3 QT_QPA_PLATFORM=offscreen
trap 'rm -rf "$VFRAME_HOME"' EXIT
echo "== bench_decode"
"$build/bin/bench_decode"
for b in bench_net bench_load bench_stkhold bench_cache bench_table bench_search bench_tablelayout; do
    if [ -x "$build/bin/$b" ]; then
        echo "== $b"
        "$build/bin/$b"
    fi
done
# The client under a simulating server with 10,000 positions; GUI_BENCH_SECONDS=600 for the
# ten-minute memory run.
echo "== bench_gui"
"$build/bin/bench_gui" --seconds "${GUI_BENCH_SECONDS:-20}"
