#!/usr/bin/env bash
# package_windows.sh [BUILD_DIR]: packs the Windows DLLs of a mingw-w64
# build (default build-win, configured as the README's "Windows build"
# shows) into one zip: the three DLLs, their import libraries, the public
# headers, nvxfsdk.ini with every default, and README.md for Windows hosts
# (docs/windows.md). Builds the DLLs first if needed. The zip's path is the
# last line printed: BUILD_DIR/packages/NVX_WebFileReader-<version>-win64.zip.
set -euo pipefail
build=${1:-build-win}
[[ -f $build/CPackConfig.cmake ]] || { echo "package_windows: $build is not a configured build" >&2; exit 64; }
grep -q 'set(CPACK_GENERATOR "ZIP")' "$build/CPackConfig.cmake" ||
  { echo "package_windows: $build is not a Windows build" >&2; exit 64; }
ninja -C "$build" NVX_WebFileReader nvxWebStorageService DodIruzeva webfile >/dev/null
rm -f "$build"/packages/*.zip
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$build/packages" >/dev/null
ls "$build"/packages/*.zip
