#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# writes the seed corpus with our own encoder, and runs each harness for the given seconds.
# Usage: scripts/fuzz.sh [seconds-per-harness (600)] [build-dir] [harness ...]
# Each harness has a kind (stream, codec, rows, fill, server, push, feed): its seeds come from
# fuzz_corpus, fuzz/seeds/<kind> and fuzz/regressions/<kind>. Findings land in
# <build-dir>/findings/<kind>/ (emptied at each run); keep each as a regression input under
# fuzz/regressions/<kind>/ (tests/wire/tst_fuzzregressions replays them). The summary gives
# executions, edges reached and findings per harness; the script exits 1 when a harness failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=${2:-$root/build-fuzz}
shift $(( $# > 2 ? 2 : $# ))
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(fuzz_wire_stream fuzz_wire_codec fuzz_wire_rows fuzz_answer_fill
    fuzz_server_request fuzz_push_message fuzz_push_feed)

"$root/scripts/setup.sh"
if ! command -v clang++ >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends clang >/dev/null
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DVFRAME_FUZZ=ON -DVFRAME_BUILD_TESTS=OFF -DVFRAME_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_corpus "${harnesses[@]}"

seeds=$build/seeds
rm -rf "$seeds"
"$build/bin/fuzz_corpus" "$seeds"
export VFRAME_HOME=$build/home VFRAME_LOG_LEVEL=4
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
summary=$build/summary.txt
: > "$summary"
failed=0
for h in "${harnesses[@]}"; do
    case $h in
        fuzz_wire_stream) kind=stream; extra=(); env=() ;;
        fuzz_wire_codec) kind=codec; extra=(); env=() ;;
        # One server for the whole run keeps state between inputs: leaks are not per input there.
        fuzz_server_request) kind=server; extra=(-detect_leaks=0); env=() ;;
        # One framework for the whole run keeps its caches between inputs, and it lives until the
        # process ends: the exit-time leak check would only report it.
        fuzz_push_message) kind=push; extra=(-detect_leaks=0); env=(ASAN_OPTIONS=detect_leaks=0) ;;
        fuzz_push_feed) kind=feed; extra=(-detect_leaks=0); env=(ASAN_OPTIONS=detect_leaks=0) ;;
        fuzz_wire_rows) kind=rows; extra=(); env=() ;;
        fuzz_answer_fill) kind=fill; extra=(); env=() ;;
        *) kind=${h#fuzz_}; extra=(); env=() ;;
    esac
    corpus=$build/corpus/$kind
    findings=$build/findings/$kind
    # Findings of earlier runs are kept under fuzz/regressions once looked at; each run starts clean.
    rm -rf "$findings"
    mkdir -p "$corpus" "$findings"
    inputs=()
    for d in "$seeds/$kind" "$root/fuzz/seeds/$kind" "$root/fuzz/regressions/$kind"; do
        [ -d "$d" ] && inputs+=("$d")
    done
    echo "== $h for $seconds s"
    set +e
    env "${env[@]}" "$build/bin/$h" "$corpus" "${inputs[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/" -max_len=65536 -timeout=60 -rss_limit_mb=4096 "${extra[@]}" \
        >"$build/$h.log" 2>&1
    status=$?
    set -e
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$h.log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o 'cov: [0-9]*' "$build/$h.log" | tail -1 || true)
    # Edges reached out of the instrumented edges of every loaded module.
    edges=$(grep -o 'Loaded [0-9]* modules *([0-9]* inline 8-bit counters)' "$build/$h.log" | grep -o '([0-9]*' | tr -d '(' | awk '{s += $1} END {if (s) print s}' || true)
    [ -n "$edges" ] && cov="$cov of $edges edges"
    ft=$(grep -o 'ft: [0-9]*' "$build/$h.log" | tail -1 || true)
    found=$(find "$findings" -type f | wc -l)
    line="$h: ${execs:-?} executions, $cov, $ft, corpus $(find "$corpus" -type f | wc -l) inputs, $found findings, exit $status"
    echo "$line" | tee -a "$summary"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then failed=1; fi
done
echo "summary in $summary"
if [ "$failed" -ne 0 ]; then
    echo "fuzz: a harness failed; keep each finding under fuzz/regressions/<kind>/ and fix it" >&2
    exit 1
fi
