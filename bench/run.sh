#!/usr/bin/env bash
# bench/run.sh [webfile_bench flags...]
#
# Builds the benchmark (Release), starts a private nginx and a private Ceph
# S3 gateway on 127.0.0.1 in a temporary folder (both stopped on exit),
# runs webfile_bench against them and prints its one table.
#
#   1. scripts/install_deps.sh installs whatever is missing (nothing else is
#      installed here)
#   2. cmake + ninja, target webfile_bench only, in NVX_BENCH_BUILD_DIR
#   3. scripts/servers/nginx.sh and rgw.sh start into the temporary folder
#   4. webfile_bench creates its test objects, measures, cleans up
#
# Environment:
#   NVX_BENCH_MIB           object size in MiB (default 256; 16 for a quick run)
#   NVX_BENCH_RANDOM_READS  random reads per side (default 300)
#   NVX_BENCH_REPEAT        passes per sequential/cache measurement (default 5)
#   NVX_BENCH_MEDIA_FILES   media files of the memory row (default 50)
#   NVX_BENCH_BUILD_DIR     build folder (default <repo>/build-bench)
#   NVX_BENCH_JOBS          build parallelism (default 2)
#   NVX_BENCH_KEEP=1        keep the temporary folder (server and library logs)
# Flags are passed to webfile_bench (e.g. --rows seq,random --mib 16).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NVX_BENCH_BUILD_DIR:-$root/build-bench}
jobs=${NVX_BENCH_JOBS:-2}

step() { printf '[run.sh] %s\n' "$*" >&2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/nvx-bench.XXXXXX")
cleanup() {
  bash "$root/scripts/servers/rgw.sh" stop "$tmp/rgw" >/dev/null 2>&1 || true
  bash "$root/scripts/servers/nginx.sh" stop "$tmp/nginx" >/dev/null 2>&1 || true
  if [[ "${NVX_BENCH_KEEP:-0}" == 1 ]]; then
    step "kept $tmp"
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "dependencies"
bash "$root/scripts/install_deps.sh" >&2

step "building webfile_bench (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNVX_BUILD_BENCH=ON >"$tmp/configure.log" 2>&1 ||
  { tail -n 40 "$tmp/configure.log" >&2; exit 1; }
ninja -C "$build" -j "$jobs" webfile_bench >&2

step "starting nginx and the S3 gateway in $tmp"
bash "$root/scripts/servers/nginx.sh" start "$tmp/nginx" >&2
bash "$root/scripts/servers/rgw.sh" start "$tmp/rgw" >&2
set -a
# shellcheck disable=SC1091
source "$tmp/nginx/env"
# shellcheck disable=SC1091
source "$tmp/rgw/env"
set +a

# Requests are counted on the server side: nginx's access log, and the
# gateway's own request counter read over its admin socket.
export NVX_BENCH_NGINX_LOG="$tmp/nginx/logs/access.log"
export NVX_BENCH_RGW_SOCKET="$tmp/rgw/run/client.rgw.a.asok"
# The library logs to a file, as a host keeps it; its timing lines are part
# of what is measured.
mkdir -p "$tmp/library-log"
export NVX_LOG_DESTINATION=file NVX_LOG_DIR="$tmp/library-log"

step "running webfile_bench"
"$build/bench/webfile_bench" "$@"
