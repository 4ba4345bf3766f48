#!/usr/bin/env bash
# Builds the Debian packages: scripts/package.sh [build-dir]   (default build-pkg)
#
#   libvframe1      the shared libraries (the framework and the platform libraries)
#   libvframe-dev   headers, CMake package (find_package(vframe 1)), the example module's source
#   vframe-client   vclient, the trade module, the skins, the system database, desktop entry
#   vframe-server   vserver as the systemd service vframe-server
#   *-dbgsym        the debug symbols of each
#
# A release build with Debian's hardening flags and only what the packages ship (packaging/debian,
# run by debhelper from a copy in the build folder), then lintian, which must find no error and no
# warning, then packaging/test-packages.sh, which installs the packages into a throw-away root and
# runs them. The packages land in <build-dir>/debs. Installs what it needs first (Debian packages).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-pkg}")
debs=$build/debs

"$root/scripts/setup.sh"
# debhelper builds the packages, lintian judges them, man-db checks the manual pages and systemd's
# systemd-analyze the unit.
missing=()
for p in dpkg-dev debhelper file lintian man-db systemd adduser; do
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

# The package's version is the project's.
project_version=$(sed -n 's/^project(vframe VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
package_version=$(dpkg-parsechangelog -l "$root/packaging/debian/changelog" -S Version)
if [ "${package_version%%-*}" != "$project_version" ]; then
    echo "package: packaging/debian/changelog is at $package_version, the project at $project_version:" \
        "add a changelog entry" >&2
    exit 1
fi

# debhelper builds the source tree it stands in, with debian/ at its top: a fresh copy of the tree
# (the files git knows or would take) each time, the CMake build folder kept between runs. The copy
# is dated now, so everything is compiled again (the compiler cache, when there, makes that quick):
# a file's own date could be older than an object built from its previous content.
work=$build/source
rm -rf "$work" "$debs"
mkdir -p "$work" "$debs"
git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 tar -cf - --no-recursion --ignore-failed-read) | tar -xmf - -C "$work"
cp -r "$root/packaging/debian" "$work/debian"
cmake_options=""
if command -v ccache >/dev/null; then
    cmake_options="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
(
    cd "$work"
    dpkg-checkbuilddeps
    export VFRAME_CMAKE_BUILD="$build/cmake" VFRAME_DEBS="$debs" \
        VFRAME_CMAKE_OPTIONS="$cmake_options"
    export DEB_BUILD_OPTIONS="parallel=${VFRAME_JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}"
    debian/rules build
    debian/rules binary
)

# No error and no warning; what is left as information is overridden beside its reason
# (packaging/debian/*.lintian-overrides).
echo "package: lintian"
lintian --info --display-experimental --pedantic --show-overrides --fail-on error,warning "$debs"/*.deb

"$root/packaging/test-packages.sh" "$debs"

echo "package: the packages are in $debs:"
for deb in "$debs"/*.deb; do
    printf '  %-48s %s KiB installed\n' "$(basename "$deb")" "$(dpkg-deb -f "$deb" Installed-Size)"
done
echo "install: apt-get install $debs/{libvframe1,vframe-client,vframe-server}_*.deb"
