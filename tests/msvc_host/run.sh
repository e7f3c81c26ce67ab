#!/bin/sh
# Builds the MSVC-ABI host and runs it under Wine against the DLLs of a
# Windows build (NVX_WebFileReader.dll and its storage service beside it).
# Reads NVX_TEST_NGINX_DAV_URL (without it: exit 77, skipped, unless
# NVX_REQUIRE_SERVERS=1); uses the caller's WINEPREFIX and wineserver.
#
# Usage: run.sh <folder of the DLLs> <scratch folder>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dlls=$(cd "${1:?usage: run.sh <folder of the DLLs> <scratch folder>}" && pwd)
scratch=${2:?usage: run.sh <folder of the DLLs> <scratch folder>}
[ -f "$dlls/NVX_WebFileReader.dll" ] || { echo "no NVX_WebFileReader.dll in $dlls"; exit 1; }
if [ -z "${NVX_TEST_NGINX_DAV_URL:-}" ]; then
  echo "NVX_TEST_NGINX_DAV_URL is not set: no nginx to write to"
  # Skipped, unless the servers are required.
  [ "${NVX_REQUIRE_SERVERS:-}" = 1 ] && exit 1
  exit 77
fi

sh "$here/build.sh" "$scratch"
# The host loads the library by name: the DLLs' folder is on its PATH.
WINEPATH="$dlls" WINEDEBUG=${WINEDEBUG:--all} NVX_LOG_CHANNELS=${NVX_LOG_CHANNELS:-failure} \
  wine "$scratch/msvc_host.exe"
