#!/usr/bin/env bash
# Builds every gallery program and runs each under the offscreen platform into DIR (default
# build/gallery), so that every window and widget can be looked at as a PNG file, once per delivered
# skin (file names end in the skin name).
# Usage: scripts/gallery.sh [DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VFRAME_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/gallery}")

"$root/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VFRAME_BUILD_TYPE:-RelWithDebInfo} >/dev/null
fi
targets=$(cmake --build "$build" --target help | sed -n 's/^\(gallery_[A-Za-z0-9_]*\):.*/\1/p' |
    grep -v '_autogen' | sort -u || true)
if [ -z "$targets" ]; then
    echo "gallery: no gallery programs" >&2
    exit 1
fi
# shellcheck disable=SC2086
cmake --build "$build" --target $targets

mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-/usr/share/fonts}
# A private home: gallery programs never touch the user's settings.
VFRAME_HOME=$(mktemp -d)
export VFRAME_HOME
trap 'rm -rf "$VFRAME_HOME"' EXIT
for t in $targets; do
    "$build/bin/$t" "$out"
done
echo "gallery: pictures in $out"
