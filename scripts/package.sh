#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [build-dir]   (default build-pkg)
# A release build without tests and benchmarks (and without what only they reach exported),
# installed under /usr (the CMake package in lib/<multiarch>/cmake/vframe); the package lands in the
# build folder as vframe_<version>_<arch>.deb. Install it with: apt-get install ./build-pkg/vframe_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-pkg}

"$root/scripts/setup.sh"
# dpkg-shlibdeps (dpkg-dev) and file derive the package's dependencies from its binaries.
missing=()
for p in dpkg-dev file; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "package: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVFRAME_BUILD_TESTS=OFF -DVFRAME_BUILD_BENCH=OFF -DVFRAME_TESTS_API=OFF -DVFRAME_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/vframe_*.deb
(cd "$build" && cpack -G DEB)
ls "$build"/vframe_*.deb
