#!/usr/bin/env bash
# Builds the client, starts a demo back-end on loopback and runs the client against it.
# GUI when a display exists, headless otherwise. Usage: scripts/demo.sh [extra vclient options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VFRAME_BUILD_DIR:-$root/build}
data=${VFRAME_DEMO_DATA:-$build/demo/server}
port=${VFRAME_DEMO_PORT:-17800}
export VFRAME_HOME=${VFRAME_HOME:-$build/demo/client}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VFRAME_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j "$(nproc)" --target vserver vclient

mkdir -p "$data" "$VFRAME_HOME"
"$build/bin/vserver" --data "$data" --listen "127.0.0.1:$port" --init-demo --simulate &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    kill -0 "$server" 2>/dev/null || { echo "demo: vserver did not start" >&2; exit 1; }
    sleep 0.2
done

# The demo users' password: the one the server was given, else the one it generated.
if [ -z "${VSERVER_DEMO_PASSWORD:-}" ]; then
    VCLIENT_PASSWORD=$(head -n 1 "$data/demo-password")
else
    VCLIENT_PASSWORD=$VSERVER_DEMO_PASSWORD
fi
export VCLIENT_PASSWORD

mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    mode=(--headless --run-seconds "${VFRAME_DEMO_SECONDS:-20}")
fi
"$build/bin/vclient" "${mode[@]}" --server "127.0.0.1:$port" --user 1001 "$@"
