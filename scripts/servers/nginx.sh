#!/usr/bin/env bash
# nginx.sh start|stop DIR
#
# A private nginx on 127.0.0.1 (or NVX_SERVER_ADDR, see lib.sh) for the http
# tests: its prefix, config, logs, temp files and document root all live in
# DIR; no system config is read.
#   /       static files from DIR/www (Range and HEAD as nginx serves them)
#   /dav/   the same tree, writable with PUT and DELETE
# start writes DIR/env:
#   NVX_TEST_NGINX_URL=http://ADDRESS:PORT
#   NVX_TEST_NGINX_DAV_URL=http://ADDRESS:PORT/dav
#   NVX_TEST_NGINX_ROOT=DIR/www
# start is safe to repeat: a running server in DIR is kept.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
NVX_SERVER_NAME=nginx
# shellcheck source=lib.sh
source "$here/lib.sh"

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

find_nginx() {
  local n
  for n in /usr/sbin/nginx "$(command -v nginx 2>/dev/null || true)"; do
    [[ -n "$n" && -x "$n" ]] && { echo "$n"; return 0; }
  done
  nvx_die "nginx not found (install nginx-light, e.g. scripts/install_deps.sh)"
}

write_config() {
  local dir=$1 port=$2 user_line=""
  # Workers would otherwise drop to an unprivileged user that cannot write
  # into a private (0700) temp folder owned by root.
  if [[ $(id -u) -eq 0 ]]; then
    user_line="user root root;"
  fi
  cat >"$dir/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log info;

events {
  worker_connections 256;
}

http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log $dir/logs/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  client_max_body_size 0;
  sendfile on;
  keepalive_timeout 30;

  server {
    listen $NVX_SERVER_ADDR:$port;
    server_name localhost;
    root $dir/www;

    location / {
    }

    location /dav/ {
      dav_methods PUT DELETE MKCOL;
      create_full_put_path on;
      dav_access user:rw group:r all:r;
    }
  }
}
EOF
}

start() {
  local dir=$1 nginx port attempt pid
  if nvx_pidfile_alive "$dir/nginx.pid" && [[ -f "$dir/env" ]]; then
    # shellcheck disable=SC1091
    source "$dir/env"
    if curl -s -o /dev/null --max-time 2 "$NVX_TEST_NGINX_URL/"; then
      nvx_log "already running at $NVX_TEST_NGINX_URL"
      return 0
    fi
  fi
  stop "$dir"
  nginx=$(find_nginx)
  mkdir -p "$dir/logs" "$dir/tmp" "$dir/www/dav"
  echo "nginx test server" >"$dir/www/index.html"
  for attempt in 1 2 3; do
    port=$(nvx_free_port)
    write_config "$dir" "$port"
    "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" -t \
      >"$dir/logs/configtest.log" 2>&1 ||
      { nvx_show_logs "$dir/logs/configtest.log"; nvx_die "config test failed"; }
    setsid "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" \
      </dev/null >>"$dir/logs/stdout.log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/nginx.pid"
    if nvx_wait_http "http://$NVX_SERVER_ADDR:$port/" 15 && kill -0 "$pid" 2>/dev/null; then
      {
        echo "NVX_TEST_NGINX_URL=http://$NVX_SERVER_ADDR:$port"
        echo "NVX_TEST_NGINX_DAV_URL=http://$NVX_SERVER_ADDR:$port/dav"
        echo "NVX_TEST_NGINX_ROOT=$dir/www"
      } >"$dir/env"
      nvx_log "running at http://$NVX_SERVER_ADDR:$port (pid $pid)"
      return 0
    fi
    nvx_log "attempt $attempt on port $port failed"
    nvx_stop_pidfile "$dir/nginx.pid" 5
  done
  nvx_show_logs "$dir/logs/error.log" "$dir/logs/stdout.log"
  nvx_die "nginx did not start"
}

stop() {
  local dir=$1
  nvx_stop_pidfile "$dir/nginx.pid" 10
  rm -f "$dir/env"
}

[[ $# -eq 2 ]] || usage
case $1 in
  start) start "$(nvx_abs_dir "$2")" ;;
  stop) if [[ -d "$2" ]]; then stop "$(cd "$2" && pwd -P)"; fi ;;
  *) usage ;;
esac
