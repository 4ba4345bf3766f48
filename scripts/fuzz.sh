#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for the given seconds, starting from the seeds in fuzz/seeds/<kind>/ and the kept
# findings in fuzz/regressions/<kind>/.
# Usage: scripts/fuzz.sh [seconds-per-harness (600)] [build-dir] [harness ...]
# Findings land in <build-dir>/findings/<kind>/; keep each as a regression input under
# fuzz/regressions/<kind>/ (the tests replay them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=${2:-$root/build-fuzz}
shift $(( $# > 2 ? 2 : $# ))
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(fuzz_push_message)

"$root/scripts/setup.sh"
if ! command -v clang++ >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends clang >/dev/null
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DVFRAME_FUZZ=ON -DVFRAME_BUILD_TESTS=OFF -DVFRAME_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${harnesses[@]}"

export VFRAME_LOG_LEVEL=4
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
summary=$build/summary.txt
: > "$summary"
for h in "${harnesses[@]}"; do
    case $h in
        # One framework for the whole run keeps its caches between inputs: leaks are not per input.
        # Its framework lives until the process ends: the exit-time leak check would only report it.
        fuzz_push_message) kind=push; extra=(-detect_leaks=0); env=(ASAN_OPTIONS=detect_leaks=0) ;;
        *) kind=${h#fuzz_}; extra=(); env=() ;;
    esac
    corpus=$build/corpus/$kind
    findings=$build/findings/$kind
    mkdir -p "$corpus" "$findings"
    inputs=()
    for d in "$root/fuzz/seeds/$kind" "$root/fuzz/regressions/$kind"; do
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
    ft=$(grep -o 'ft: [0-9]*' "$build/$h.log" | tail -1 || true)
    found=$(find "$findings" -type f | wc -l)
    line="$h: ${execs:-?} executions, $cov, $ft, corpus $(find "$corpus" -type f | wc -l) inputs, $found findings, exit $status"
    echo "$line" | tee -a "$summary"
done
echo "summary in $summary"
