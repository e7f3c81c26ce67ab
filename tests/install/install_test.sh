#!/usr/bin/env bash
# cmake --install into a scratch prefix, moved elsewhere afterwards (the
# installed tree must be relocatable), then a host from outside the tree
# built against it twice: with pkg-config and with find_package. Both run
# with only the run-time names of the libraries left (the link names are
# development files), an nvxfsdk.ini beside the installed library and a
# secrets file: they must read the ini and reach the installed secret
# provider. The installed webfile must run without any library path.
#
# Usage: install_test.sh BUILD_DIR SOURCE_DIR LIBDIR CXX
set -euo pipefail
build=$1 source=$2 libdir=$3 cxx=$4
unset LD_LIBRARY_PATH
export NVX_LOG_DESTINATION=none

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nvx-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/staged" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
mv "$scratch/staged" "$scratch/prefix"
prefix=$scratch/prefix
lib=$prefix/$libdir

expected=(
  "$libdir/libNVX_WebFileReader.so.1.0.0" "$libdir/libNVX_WebFileReader.so.1" "$libdir/libNVX_WebFileReader.so"
  "$libdir/libnvxWebStorageService.so.1.0.0" "$libdir/libnvxWebStorageService.so.1"
  "$libdir/libDodIruzeva.so.1.0.0" "$libdir/libDodIruzeva.so.1"
  bin/webfile include/nvx-webfilereader/NVX_WebFileReader.h include/nvx-webfilereader/WebStorageService.h
  "$libdir/pkgconfig/nvx-webfilereader.pc"
  "$libdir/cmake/NVXWebFileReader/NVXWebFileReaderConfig.cmake"
  "$libdir/cmake/NVXWebFileReader/NVXWebFileReaderConfigVersion.cmake"
  "$libdir/cmake/NVXWebFileReader/NVXWebFileReaderTargets.cmake"
)
for f in "${expected[@]}"; do
  [[ -e $prefix/$f ]] || fail "not installed: $f"
done
[[ $(readlink "$lib/libNVX_WebFileReader.so.1") == libNVX_WebFileReader.so.1.0.0 ]] ||
  fail "libNVX_WebFileReader.so.1 does not name libNVX_WebFileReader.so.1.0.0"

# The host, once per way of finding the library.
export PKG_CONFIG_PATH=$lib/pkgconfig
[[ $(pkg-config --modversion nvx-webfilereader) == 1.0.0 ]] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$scratch/host-pkgconfig" "$source/examples/installed_host/installed_host.cc" \
  $(pkg-config --cflags --libs nvx-webfilereader) -Wl,-rpath,"$(pkg-config --variable=libdir nvx-webfilereader)" ||
  fail "host with pkg-config"
cmake -S "$source/examples/installed_host" -B "$scratch/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" >"$scratch/host-cmake.log" 2>&1 || { cat "$scratch/host-cmake.log"; fail "find_package"; }
cmake --build "$scratch/host-cmake" >>"$scratch/host-cmake.log" 2>&1 || { cat "$scratch/host-cmake.log"; fail "host with find_package"; }
# A version the package does not offer is refused.
mkdir -p "$scratch/wrong-version"
printf 'cmake_minimum_required(VERSION 3.16)\nproject(p NONE)\nfind_package(NVXWebFileReader 2 REQUIRED)\n' \
  >"$scratch/wrong-version/CMakeLists.txt"
if cmake -S "$scratch/wrong-version" -B "$scratch/wrong-version/b" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  fail "find_package accepted major version 2"
fi

# What a run-time-only install leaves: no link names.
rm "$lib/libNVX_WebFileReader.so" "$lib/libnvxWebStorageService.so" "$lib/libDodIruzeva.so"
printf '[S3]\nAmazonConnectType=1\nAmazonServerURL=http://127.0.0.1:9000\nConnectionTimeOut=4321\n' >"$lib/nvxfsdk.ini"
printf 'OTHERKEY other-secret\n' >"$scratch/secret_keys"
chmod 600 "$scratch/secret_keys"
want=$'compose 1 parse 1 key AKIDHOST bucket bucket object dir/clip.mp4 url http://127.0.0.1:9000 timeout 4321\nopen without secret -54'
for host in "$scratch/host-pkgconfig" "$scratch/host-cmake/installed_host"; do
  got=$(cd "$scratch" && NVX_SECRETS_FILE="$scratch/secret_keys" "$host") || fail "$host exited with $?"
  [[ $got == "$want" ]] || fail "$(basename "$host") printed:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
done

"$prefix/bin/webfile" --help >"$scratch/help.txt" 2>&1 || { cat "$scratch/help.txt"; fail "installed webfile --help"; }
echo "install ok: pkg-config and find_package hosts ran against $prefix"
