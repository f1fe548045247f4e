#!/usr/bin/env bash
# Checks Quor Manager in its installed form, from a configured and built tree:
#   1. CPack builds the .deb and the tarball; lintian finds no error in the .deb
#      (its warnings are printed);
#   2. the .deb holds the programs, the launcher entry, the icons and the AppStream data;
#   3. the tree installed into a temporary root (DESTDIR) passes the validators, and the
#      installed quor-manager starts under X until its window appears and quits when closed.
#
#   tools/check-package.sh BUILD_DIR [OUTPUT_DIR]
#
# The packages are left in OUTPUT_DIR (default: a temporary directory, removed afterwards).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: check-package.sh BUILD_DIR [OUTPUT_DIR]}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="${2:-$work/packages}"
mkdir -p "$out"
app_id=com.pellmark.QuorManager

fail() {
    echo "check-package: FAIL $*" >&2
    exit 1
}

echo "== packages"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack"
}
debs=("$out"/quor-manager_*.deb)
[[ -f "${debs[0]}" && ${#debs[@]} -eq 1 ]] || fail "expected one .deb in $out"
deb="${debs[0]}"
tarballs=("$out"/quor-manager-*-linux-*.tar.gz)
[[ -f "${tarballs[0]}" ]] || fail "no tarball in $out"
ls -l "$deb" "${tarballs[0]}"

echo "== lintian"
# --fail-on error: warnings are reported, errors fail.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian"

echo "== contents"
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/quor-manager /usr/bin/quor-sim /usr/bin/quor-sim-probe \
    /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/$app_id.svg \
    /usr/share/icons/hicolor/16x16/apps/$app_id.png /usr/share/icons/hicolor/512x512/apps/$app_id.png \
    /usr/share/doc/quor-manager/copyright; do
    grep -qx "$path" "$work/contents" || fail "the .deb has no $path"
done
[[ $(dpkg-deb --field "$deb" Depends) == *libasound2* ]] || fail "the .deb does not depend on libasound2"
tar -tzf "${tarballs[0]}" >"$work/tarball-contents"
grep -q '^[^/]*/bin/quor-manager$' "$work/tarball-contents" || fail "the tarball has no bin/quor-manager"

echo "== installed into a temporary root"
dest="$work/root"
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
desktop-file-validate "$dest/usr/share/applications/$app_id.desktop" || fail "installed desktop entry"
appstreamcli validate --no-net "$dest/usr/share/metainfo/$app_id.metainfo.xml" || fail "installed metainfo"
grep -qx "Exec=quor-manager" "$dest/usr/share/applications/$app_id.desktop" || fail "Exec line"
grep -qx "Icon=$app_id" "$dest/usr/share/applications/$app_id.desktop" || fail "Icon line"

# The installed binary itself, started from the temporary root.
"$root/tools/with-display.sh" python3 "$root/tests/gui/start_and_close.py" "$dest/usr/bin/quor-manager" ||
    fail "the installed quor-manager did not open and close its window"
echo "check-package: ok"
