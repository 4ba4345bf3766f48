#!/usr/bin/env bash
# Installs the system packages vframe needs. Idempotent and quiet when everything is present.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format
    qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5network5 libqt5test5
    libsqlite3-dev sqlite3 libssl-dev openssl
    fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
