#!/usr/bin/env bash
# proxy.sh start|stop DIR
#
# Two private tinyproxy HTTP proxies on 127.0.0.1 (or NVX_SERVER_ADDR, see
# lib.sh) for the proxy tests: an open one, and one that asks for Basic
# credentials (407 without them). Both forward plain http requests and open
# CONNECT tunnels to any port; their config, pid files and logs live in DIR.
# Each log has one "Request (file descriptor N): METHOD TARGET HTTP/1.1"
# line per request the proxy took (tinyproxy serves one request per client
# connection), which the tests count.
# start writes DIR/env:
#   NVX_TEST_PROXY_URL=http://ADDRESS:PORT          the open proxy
#   NVX_TEST_PROXY_LOG=DIR/open/tinyproxy.log
#   NVX_TEST_PROXY_AUTH_URL=http://ADDRESS:PORT     the one with credentials
#   NVX_TEST_PROXY_AUTH_LOG=DIR/auth/tinyproxy.log
#   NVX_TEST_PROXY_USER=...  NVX_TEST_PROXY_PASSWORD=...
# start is safe to repeat: running proxies in DIR are kept.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
NVX_SERVER_NAME=proxy
# shellcheck source=lib.sh
source "$here/lib.sh"

readonly PROXY_USER=nvxproxyuser
readonly PROXY_PASSWORD=Pr0xyPassw0rd-never-shown

find_tinyproxy() {
  nvx_find_program /usr/bin/tinyproxy /usr/sbin/tinyproxy "$(command -v tinyproxy 2>/dev/null || true)" ||
    nvx_die "tinyproxy not found (install tinyproxy, e.g. scripts/install_deps.sh)"
}

# write_config DIR PORT [BasicAuth line]
write_config() {
  local dir=$1 port=$2 auth=${3:-}
  cat >"$dir/tinyproxy.conf" <<CONF
Port $port
Listen $NVX_SERVER_ADDR
Timeout 120
MaxClients 200
Allow $NVX_SERVER_ADDR
LogFile "$dir/tinyproxy.log"
LogLevel Connect
PidFile "$dir/tinyproxy.pid"
$auth
CONF
}

# launch PORT: the proxy of $dir on PORT (see nvx_start_on_free_port).
launch() {
  local port=$1
  write_config "$dir" "$port" "$auth"
  : >"$dir/tinyproxy.log"
  # -d: in the foreground, so that the pid is ours to stop. A direct
  # request gets tinyproxy's own error page: it speaks HTTP.
  nvx_launch "$dir/proxy.pid" "$dir/stdout.log" "$tinyproxy" -d -c "$dir/tinyproxy.conf"
}

# start_one DIR [BasicAuth line]: prints the proxy's URL.
start_one() {
  local dir=$1 auth=${2:-} tinyproxy port
  tinyproxy=$(find_tinyproxy)
  mkdir -p "$dir"
  port=$(nvx_start_on_free_port "$dir/proxy.pid" launch) || {
    nvx_show_logs "$dir/tinyproxy.log" "$dir/stdout.log"
    nvx_die "tinyproxy did not start"
  }
  echo "http://$NVX_SERVER_ADDR:$port"
}

start() {
  local dir=$1 open auth
  if nvx_pidfile_alive "$dir/open/proxy.pid" && nvx_pidfile_alive "$dir/auth/proxy.pid" &&
    [[ -f "$dir/env" ]]; then
    nvx_log "already running ($dir/env)"
    return 0
  fi
  stop "$dir"
  open=$(start_one "$dir/open")
  auth=$(start_one "$dir/auth" "BasicAuth $PROXY_USER $PROXY_PASSWORD")
  {
    echo "NVX_TEST_PROXY_URL=$open"
    echo "NVX_TEST_PROXY_LOG=$dir/open/tinyproxy.log"
    echo "NVX_TEST_PROXY_AUTH_URL=$auth"
    echo "NVX_TEST_PROXY_AUTH_LOG=$dir/auth/tinyproxy.log"
    echo "NVX_TEST_PROXY_USER=$PROXY_USER"
    echo "NVX_TEST_PROXY_PASSWORD=$PROXY_PASSWORD"
  } >"$dir/env"
  nvx_log "running at $open and $auth (with credentials)"
}

stop() {
  nvx_stop_server "$1" 10 "$1/open/proxy.pid" "$1/auth/proxy.pid"
}

nvx_server_main "$@"
