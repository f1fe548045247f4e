#!/usr/bin/env bash
# Builds Quor Manager's packages: the Debian package and a tarball of the same installed
# tree, in build-package/packages/ (or $QUOR_PACKAGE_DIR/packages/). The build type is the
# one the test suite runs (optimised, with debug information that CPack strips).
#
#   tools/package.sh
#   sudo apt install ./build-package/packages/quor-manager_*.deb
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${QUOR_PACKAGE_DIR:-$root/build-package}"
jobs="${QUOR_JOBS:-$(nproc)}"

"$root/tools/install-deps.sh" --run
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >"$build/cpack.log" ||
    { cat "$build/cpack.log"; exit 1; }
echo "package: built"
ls -l "$build"/packages/quor-manager_*.deb "$build"/packages/quor-manager-*.tar.gz
