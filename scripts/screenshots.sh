#!/usr/bin/env bash
# Pictures of the client for the README: starts a demo back-end on loopback, runs the client
# offscreen through a scripted walk (login, workbench, order entry, options, dark skin) and writes
# the PNGs to docs/screenshots/. Usage: scripts/screenshots.sh [output-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VFRAME_BUILD_DIR:-$root/build}
out=${1:-$root/docs/screenshots}
port=${VFRAME_SHOTS_PORT:-17890}
work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VFRAME_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j "$(nproc)" --target vserver vclient

# A password of the run's own, given to the server and to the client through the environment.
VSERVER_DEMO_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')x9
export VSERVER_DEMO_PASSWORD
"$build/bin/vserver" --data "$work/server" --listen "127.0.0.1:$port" --init-demo --simulate \
    --securities "${VFRAME_SHOTS_SECURITIES:-5000}" &
server=$!
for _ in $(seq 1 150); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    kill -0 "$server" 2>/dev/null || { echo "screenshots: vserver did not start" >&2; exit 1; }
    sleep 0.2
done

mkdir -p "$out"
VFRAME_HOME="$work/client" VCLIENT_PASSWORD="$VSERVER_DEMO_PASSWORD" QT_QPA_PLATFORM=offscreen \
    "$build/bin/vclient" --server "127.0.0.1:$port" --user 1001 --shots "$out"
ls -l "$out"/*.png
