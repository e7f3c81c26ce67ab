#!/usr/bin/env bash
# install_deps.sh: installs from Debian (12) whatever the build and the tests
# need and is not installed yet. Does nothing, and asks apt nothing, when all
# of it is present, so that reruns are fast.
#   --bench   also the peers that only bench/run.sh compares against
set -euo pipefail

readonly PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev libcurl4-openssl-dev libssl-dev libpugixml-dev libcli11-dev
  # fuzz programs (scripts/fuzz.sh, build-fuzz/ in scripts/test.sh)
  clang-14 libclang-rt-14-dev
  # the Windows build (cmake/mingw-w64.cmake, scripts/windeps.sh) and its
  # tests under Wine (scripts/wine_tests.sh); zip packs the Windows DLLs
  g++-mingw-w64-x86-64-posix googletest dpkg-dev make wine wine64 zip
  # test servers and the tools the tests drive
  nginx-light python3 curl openssl tinyproxy
  radosgw ceph-mon ceph-osd awscli
  # the media host example (examples/avio_adapter.h) and its test files
  libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  # with clang-14: the host built in Microsoft's C++ ABI that calls the
  # Windows DLLs (lld-link, llvm-dlltool)
  lld-14 llvm-14
)

# Only the benchmarks read through these; the tests never need them.
readonly BENCH_PACKAGES=(rclone gdal-bin python3-gdal iproute2)

wanted=("${PACKAGES[@]}")
if [[ "${1:-}" == --bench ]]; then
  wanted+=("${BENCH_PACKAGES[@]}")
elif (($#)); then
  echo "usage: $0 [--bench]" >&2
  exit 64
fi

is_installed() {
  dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep '^ii' >/dev/null
}

missing=()
for p in "${wanted[@]}"; do
  is_installed "$p" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install_deps: all ${#wanted[@]} packages present"
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install_deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi

echo "install_deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive

# Packages with services (nginx, ceph, tinyproxy) must not start system-wide daemons:
# the tests run their own private instances. A temporary policy says so to
# invoke-rc.d; one that already exists is left as it is.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  made_policy=1
fi
remove_policy() {
  if ((made_policy)); then "${sudo[@]}" rm -f "$policy"; fi
}
trap remove_policy EXIT

"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}"

still=()
for p in "${missing[@]}"; do
  is_installed "$p" || still+=("$p")
done
if ((${#still[@]})); then
  echo "install_deps: still missing after install: ${still[*]}" >&2
  exit 1
fi
echo "install_deps: done"
