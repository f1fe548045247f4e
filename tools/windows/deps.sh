#!/usr/bin/env bash
# Builds the Windows libraries that Debian does not ship for MinGW-w64 -
# libpng and libjpeg (the framework's image decoders) and GoogleTest - as
# static libraries into PREFIX, from Debian's own sources:
#
#   tools/windows/deps.sh DIR       libraries in DIR/prefix, work files in DIR
#
# The source packages are fetched with an apt state of this script's own (in
# DIR/apt) holding a deb-src entry, so the machine's apt sources stay as they
# are. Once built, the libraries are reused until this recipe changes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
prefix="$dir/prefix"
jobs="${QUOR_JOBS:-$(nproc)}"
toolchain="$root/cmake/MinGW-w64.cmake"
cc=x86_64-w64-mingw32-gcc-posix

# Bump when anything below changes what is built.
recipe=1
want="recipe $recipe, $($cc -dumpversion), $(dpkg-query -W -f='${Version}' googletest)"
stamp="$prefix/.quor-deps"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    exit 0
fi

rm -rf "$prefix" "$dir/src" "$dir/obj"
mkdir -p "$prefix" "$dir/src" "$dir/obj"

# --- Debian's source packages, through a private apt state -----------------
# The machine's own Debian mirror, as its apt sources name it.
mirror=$(grep -hoE '(URIs:[[:space:]]*|^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?)https?://[^[:space:]]*/debian/?([[:space:]]|$)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE 'https?://[^[:space:]]*' | head -n1 || true)
mirror="${QUOR_DEBIAN_MIRROR:-${mirror:-http://deb.debian.org/debian}}"
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
apt="$dir/apt"
mkdir -p "$apt/lists/partial" "$apt/archives/partial"
cat >"$apt/sources.list" <<SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite-updates main
SOURCES
apt_options=(
    -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State="$apt" -o Dir::State::Lists="$apt/lists" -o Dir::State::status=/var/lib/dpkg/status
    -o Dir::Cache="$apt" -o Dir::Cache::Archives="$apt/archives"
    -o APT::Sandbox::User="$(id -un)" -qq
)
apt-get "${apt_options[@]}" update
(cd "$dir/src" && apt-get "${apt_options[@]}" source libpng1.6 libjpeg-turbo >/dev/null)

configure_and_install() {
    local name=$1 source=$2
    shift 2
    cmake -S "$source" -B "$dir/obj/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
    cmake --build "$dir/obj/$name" -j "$jobs" >/dev/null
    cmake --install "$dir/obj/$name" >/dev/null
}

# zlib comes from Debian's libz-mingw-w64-dev.
configure_and_install libpng "$(echo "$dir"/src/libpng1.6-*/)" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_USE_STATIC_LIBS=ON

jpeg_source=$(echo "$dir"/src/libjpeg-turbo-*/)
configure_and_install libjpeg "$jpeg_source" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
# The framework compiles its decoder with JPEG_INTERNALS, which needs the
# library's internal header, as Debian's libjpeg-dev installs it.
cp "$jpeg_source/jpegint.h" "$prefix/include/"
# jconfig.h leaves out its typedef of boolean once windows.h has made one,
# but the framework's decoder includes jpeglib.h where windows.h's typedef
# is not in scope: the typedef is made unconditional (it is the same type).
python3 - "$prefix/include/jconfig.h" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path).read()
fixed = re.sub(r"#ifndef __RPCNDR_H__[^\n]*\n(typedef unsigned char boolean;[^\n]*\n)#endif[^\n]*\n", r"\1", text)
if "__RPCNDR_H__" in fixed or "typedef unsigned char boolean;" not in fixed:
    sys.exit("deps: jconfig.h does not have the boolean typedef this script expects")
open(path, "w").write(fixed)
PY

configure_and_install googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON

echo "$want" >"$stamp"
echo "deps: built libpng, libjpeg and GoogleTest for Windows in $prefix"
