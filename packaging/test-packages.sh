#!/usr/bin/env bash
# Tests the built packages as installed, without touching the system: each package is unpacked
# into a throw-away root (dpkg -x) and run from its own paths there.
#   - vserver --version; the unit as systemd-analyze verify sees it, and its command line (ExecStart
#     with the shipped settings) starting a server on an empty store
#   - a server with demo data and a headless client against it, both the installed programs
#   - the example module built with find_package(vframe 1) from libvframe-dev and libvframe1
#     alone, then loaded by the installed client
# Usage: packaging/test-packages.sh DEB-DIR     (scripts/package.sh runs it)
set -euo pipefail
debs=$(realpath "$1")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vframe-packages.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "test-packages: FAIL: $*" >&2
    exit 1
}
deb() { # the package file of $1 (not its -dbgsym)
    local f
    for f in "$debs/$1"_*.deb; do
        [ -f "$f" ] && echo "$f" && return 0
    done
    fail "no package $1 in $debs"
}

root=$tmp/root
for p in libvframe1 vframe-client vframe-server; do
    dpkg -x "$(deb "$p")" "$root"
done
version=$(dpkg-deb -f "$(deb vframe-server)" Version)

# Starts a server (its arguments), waits for the line saying where it listens and sets $port.
start_server() {
    local out=$tmp/server.$#.$RANDOM
    "$@" >"$out" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 300); do
        if grep -q "^vserver listening on" "$out"; then
            port=$(sed -n 's/^vserver listening on .*:\([0-9]*\).*/\1/p' "$out")
            return 0
        fi
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.2
    done
    cat "$out" >&2
    fail "the server did not start: $*"
}

echo "test-packages: vserver --version"
[ "$("$root/usr/bin/vserver" --version)" = "vserver ${version%%-*}" ] || fail "vserver --version"

echo "test-packages: the service's command line with the shipped settings"
unit=""
for dir in lib/systemd/system usr/lib/systemd/system; do
    [ -f "$root/$dir/vframe-server.service" ] && unit=$root/$dir/vframe-server.service
done
[ -n "$unit" ] || fail "no systemd unit in vframe-server"
# systemd's own check of the unit, the program taken from the throw-away root.
sed "s|^ExecStart=/usr/bin/vserver|ExecStart=$root/usr/bin/vserver|" "$unit" >"$tmp/vframe-server.service"
systemd-analyze verify --man=no "$tmp/vframe-server.service" || fail "systemd-analyze verify of the unit"
conf=$root/etc/vframe-server/vserver.conf
[ -f "$conf" ] || fail "no /etc/vframe-server/vserver.conf"
# The settings as systemd reads them: NAME=value lines.
declare -A setting
while IFS='=' read -r name value; do
    setting[$name]=$value
done < <(grep -E '^[A-Z_]+=' "$conf")
# The command line as systemd builds it: ${NAME} is one word (empty included), $NAME as many as
# its value has. The data folder and the address are then moved into the throw-away root.
command=()
read -ra words <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
for word in "${words[@]}"; do
    if [[ $word =~ ^\$\{([A-Z_]+)\}$ ]]; then
        command+=("${setting[${BASH_REMATCH[1]}]-}")
    elif [[ $word =~ ^\$([A-Z_]+)$ ]]; then
        # shellcheck disable=SC2206
        command+=(${setting[${BASH_REMATCH[1]}]-})
    else
        command+=("$word")
    fi
done
[ "${command[0]}" = /usr/bin/vserver ] || fail "ExecStart runs ${command[0]}"
command[0]=$root/usr/bin/vserver
start_server "${command[@]}" --data "$tmp/service" --listen 127.0.0.1:0
[ -f "$tmp/service/log/vframe.log" ] || fail "the service's server wrote no log"
[ ! -e "$tmp/service/demo-password" ] || fail "the service's server made demo data unasked"

echo "test-packages: a headless client against the installed server"
password='Pkg#2026test'
VSERVER_DEMO_PASSWORD=$password start_server "$root/usr/bin/vserver" --data "$tmp/store" \
    --listen 127.0.0.1:0 --init-demo --securities 200
# As a user at a terminal: no display, no runtime folder, the user's own data folder.
client() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM -u VFRAME_HOME \
        -u XDG_DATA_HOME HOME="$tmp/home" VCLIENT_PASSWORD="$password" \
        "$root/usr/bin/vclient" --headless --server "127.0.0.1:$port" --user 1001 --run-seconds 1 "$@"
}
mkdir -p "$tmp/home"
status=0
client --dump @stkhold >"$tmp/client.out" 2>"$tmp/client.err" || status=$?
if [ "$status" -ne 0 ]; then
    cat "$tmp/client.out" "$tmp/client.err" >&2
    fail "vclient --headless exited $status"
fi
grep '"event":"login"' "$tmp/client.out" | grep -q '"code":0' ||
    fail "no successful login: $(cat "$tmp/client.out")"
grep -q '"cache":"@stkhold"' "$tmp/client.out" || fail "no holdings dumped"
[ ! -s "$tmp/client.err" ] || fail "vclient wrote to standard error: $(cat "$tmp/client.err")"
[ -f "$tmp/home/.local/share/vframe/vclient/data/Localdb.db" ] || fail "no local database in the user's data folder"

echo "test-packages: the example module from libvframe-dev alone"
dev=$tmp/dev
for p in libvframe1 libvframe-dev; do
    dpkg -x "$(deb "$p")" "$dev"
done
cp -r "$dev/usr/share/vframe/examples/hellomodule" "$tmp/hellomodule"
if ! cmake -S "$tmp/hellomodule" -B "$tmp/hellomodule/build" -G Ninja -DCMAKE_PREFIX_PATH="$dev/usr" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/module.log" 2>&1 ||
    ! cmake --build "$tmp/hellomodule/build" >>"$tmp/module.log" 2>&1; then
    cat "$tmp/module.log" >&2
    fail "the example module does not build against libvframe-dev"
fi
grep -q "vframe_DIR:PATH=$dev/usr/lib/" "$tmp/hellomodule/build/CMakeCache.txt" ||
    fail "the module found another vframe: $(grep vframe_DIR "$tmp/hellomodule/build/CMakeCache.txt")"
modules=$tmp/home/.local/share/vframe/modules/hellomodule
mkdir -p "$modules"
cp "$tmp/hellomodule/build/libhellomodule.so" "$tmp/hellomodule/module.json" "$modules/"
status=0
client >"$tmp/client2.out" 2>"$tmp/client2.err" || status=$?
[ "$status" -eq 0 ] || fail "vclient with the module exited $status: $(cat "$tmp/client2.err")"
grep '"event":"summary"' "$tmp/client2.out" | grep -q '"hello.view"' ||
    fail "the installed client does not offer hello.view: $(grep summary "$tmp/client2.out")"

echo "test-packages: passed"
