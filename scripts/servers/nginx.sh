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

find_nginx() {
  nvx_find_program /usr/sbin/nginx "$(command -v nginx 2>/dev/null || true)" ||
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

# launch PORT: the server of $dir on PORT (see nvx_start_on_free_port).
launch() {
  local port=$1
  write_config "$dir" "$port"
  "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" -t \
    >"$dir/logs/configtest.log" 2>&1 ||
    { nvx_show_logs "$dir/logs/configtest.log"; nvx_die "config test failed"; }
  nvx_launch "$dir/nginx.pid" "$dir/logs/stdout.log" \
    "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log"
}

start() {
  local dir=$1 nginx port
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
  port=$(nvx_start_on_free_port "$dir/nginx.pid" launch) || {
    nvx_show_logs "$dir/logs/error.log" "$dir/logs/stdout.log"
    nvx_die "nginx did not start"
  }
  {
    echo "NVX_TEST_NGINX_URL=http://$NVX_SERVER_ADDR:$port"
    echo "NVX_TEST_NGINX_DAV_URL=http://$NVX_SERVER_ADDR:$port/dav"
    echo "NVX_TEST_NGINX_ROOT=$dir/www"
  } >"$dir/env"
  nvx_log "running at http://$NVX_SERVER_ADDR:$port (pid $(cat "$dir/nginx.pid"))"
}

stop() {
  nvx_stop_server "$1" 10 "$1/nginx.pid"
}

nvx_server_main "$@"
