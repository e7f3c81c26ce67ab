#!/usr/bin/env bash
# bench/run.sh [--quick] [--loopback] [webfile_bench flags...]
#
# Builds the benchmark (Release), puts a private nginx and a private Ceph
# S3 gateway in a network namespace of its own behind a delayed link, runs
# webfile_bench against them at each round trip and prints its one table.
# Everything it starts or creates is stopped and removed on exit, also on
# Ctrl-C and on failure.
#
#   1. scripts/install_deps.sh --bench installs whatever is missing
#   2. cmake + ninja: webfile_bench, tundelay and webfile, in NVX_BENCH_BUILD_DIR
#   3. bench/netlink.sh makes the namespace and the link (netem where the
#      kernel has it, else bench/tundelay) on 198.18.N.0/30, and checks it
#   4. scripts/servers/nginx.sh and rgw.sh start inside the namespace, on its
#      address, into the temporary folder
#   5. webfile_bench creates its test objects, sets each round trip through
#      netlink.sh, measures, cleans up
# A machine that cannot make the namespace or the link (no root, no
# /dev/net/tun and no netem) gets the servers on 127.0.0.1 and one round of
# rows without a delay; run.sh says so.
#
#   --quick     16 MiB objects, one pass, fewer random reads and media files
#   --loopback  no namespace, no link: servers on 127.0.0.1, one round
#
# Environment:
#   NVX_BENCH_RTTS          round trips in ms (default 0,20,50)
#   NVX_BENCH_MIB           object size in MiB (default 256)
#   NVX_BENCH_RANDOM_READS  random reads per side at 0 ms (default 300)
#   NVX_BENCH_REPEAT        passes per comparison at 0 ms (default 5; 3 beyond)
#   NVX_BENCH_MEDIA_FILES   media files of the memory row (default 50)
#   NVX_BENCH_BUILD_DIR     build folder (default <repo>/build-bench)
#   NVX_BENCH_JOBS          build parallelism (default 2)
#   NVX_BENCH_KEEP=1        keep the temporary folder (server and library logs)
# Other flags are passed to webfile_bench (e.g. --rows seq,random).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NVX_BENCH_BUILD_DIR:-$root/build-bench}
jobs=${NVX_BENCH_JOBS:-2}
rtts=${NVX_BENCH_RTTS:-0,20,50}

use_link=1
bench_args=()
for arg in "$@"; do
  case $arg in
    --quick)
      export NVX_BENCH_MIB=${NVX_BENCH_MIB:-16} NVX_BENCH_REPEAT=${NVX_BENCH_REPEAT:-1}
      export NVX_BENCH_RANDOM_READS=${NVX_BENCH_RANDOM_READS:-30}
      export NVX_BENCH_MEDIA_FILES=${NVX_BENCH_MEDIA_FILES:-5}
      export NVX_LINK_CHECK_QUICK=1
      ;;
    --loopback) use_link=0 ;;
    *) bench_args+=("$arg") ;;
  esac
done

step() { printf '[run.sh] %s\n' "$*" >&2; }

# shellcheck source=netlink.sh
source "$root/bench/netlink.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/nvx-bench.XXXXXX")
cleanup() {
  bash "$root/scripts/servers/rgw.sh" stop "$tmp/rgw" >/dev/null 2>&1 || true
  bash "$root/scripts/servers/nginx.sh" stop "$tmp/nginx" >/dev/null 2>&1 || true
  nvx_link_down "$tmp/link"
  if [[ "${NVX_BENCH_KEEP:-0}" == 1 ]]; then
    step "kept $tmp"
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "dependencies"
bash "$root/scripts/install_deps.sh" --bench >&2

step "building webfile_bench, tundelay and webfile (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNVX_BUILD_BENCH=ON >"$tmp/configure.log" 2>&1 ||
  { tail -n 40 "$tmp/configure.log" >&2; exit 1; }
ninja -C "$build" -j "$jobs" webfile_bench tundelay webfile >&2

# The servers run inside the namespace when there is one; the library and
# its peers stay outside, on this side of the link.
in_namespace=()
if ((use_link)) && nvx_link_up "$tmp/link" "$build/bench/tundelay"; then
  # shellcheck disable=SC1091
  source "$tmp/link/link.env"
  step "checking the link at 0 ms"
  # On standard output, above the table: what the link moved at the time.
  echo "link: $NVX_LINK_KIND, $NVX_LINK_NEAR (library, peers) <-> $NVX_LINK_FAR (servers, namespace)"
  nvx_link_check "$tmp/link"
  echo
  in_namespace=(ip netns exec "$NVX_LINK_NETNS" env "NVX_SERVER_ADDR=$NVX_LINK_FAR")
  export NVX_BENCH_RTTS=$rtts
  export NVX_BENCH_SET_RTT="bash $root/bench/netlink.sh set-rtt $tmp/link"
else
  if ((use_link)); then
    step "this machine cannot make a network namespace with a delayed link (root, ip netns," \
      "and /dev/net/tun or netem are needed): the rows at 20 and 50 ms are SKIPPED"
  fi
  nvx_link_down "$tmp/link"
  unset NVX_BENCH_RTTS NVX_BENCH_SET_RTT
fi

step "starting nginx and the S3 gateway in $tmp"
"${in_namespace[@]}" bash "$root/scripts/servers/nginx.sh" start "$tmp/nginx" >&2
# Every pass uploads 256 MiB objects over the last ones: the gateway must
# reclaim the old data soon, or its memory store fills up.
NVX_RGW_GC_SECONDS=10 NVX_RGW_MEMSTORE_MIB=4096 \
  "${in_namespace[@]}" bash "$root/scripts/servers/rgw.sh" start "$tmp/rgw" >&2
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
# The peers: GDAL through Debian's Python (python3-gdal), the webfile command.
export NVX_BENCH_GDAL_SCRIPT="$root/bench/gdal_read.py" NVX_BENCH_PYTHON=/usr/bin/python3
export NVX_BENCH_WEBFILE="$build/tools/webfile/webfile"
# The library logs to a file, as a host keeps it; its timing lines are part
# of what is measured.
mkdir -p "$tmp/library-log"
export NVX_LOG_DESTINATION=file NVX_LOG_DIR="$tmp/library-log"

step "running webfile_bench"
"$build/bench/webfile_bench" "${bench_args[@]}"
