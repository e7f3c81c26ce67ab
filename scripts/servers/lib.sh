# Helpers shared by the test-server scripts. Sourced, not run.
#
# Every wait here is bounded: a server that does not come up must fail the
# run with its logs shown, never hang it.

# The address the servers listen on: 127.0.0.1 unless NVX_SERVER_ADDR names
# another one of this machine (the benchmarks run the servers inside a
# network namespace of their own, on an address of that namespace).
NVX_SERVER_ADDR=${NVX_SERVER_ADDR:-127.0.0.1}
[[ "$NVX_SERVER_ADDR" =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || {
  printf 'NVX_SERVER_ADDR must be an IPv4 address, not "%s"\n' "$NVX_SERVER_ADDR" >&2
  exit 64
}

nvx_log() { printf '[%s] %s\n' "${NVX_SERVER_NAME:-servers}" "$*" >&2; }

nvx_die() {
  nvx_log "ERROR: $*"
  exit 1
}

# Prints the last lines of each existing file given, for a failure report.
nvx_show_logs() {
  local f
  for f in "$@"; do
    [[ -f "$f" ]] || continue
    printf -- '----- last lines of %s -----\n' "$f" >&2
    tail -n 40 "$f" >&2 || true
  done
}

# Prints a TCP port on NVX_SERVER_ADDR that nobody listens on right now.
# The caller retries with another one when it is taken before it binds.
nvx_free_port() {
  NVX_SERVER_ADDR=$NVX_SERVER_ADDR python3 - <<'EOF'
import os, socket
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind((os.environ["NVX_SERVER_ADDR"], 0))
print(s.getsockname()[1])
s.close()
EOF
}

# Prints the first of the given paths that is an executable program; fails
# when none is. Empty arguments are skipped, so that a `command -v` that
# found nothing may stand in the list.
nvx_find_program() {
  local p
  for p in "$@"; do
    [[ -n "$p" && -x "$p" ]] && { echo "$p"; return 0; }
  done
  return 1
}

# nvx_launch PIDFILE LOG PROGRAM [ARGS...]: starts the program in the
# background, in a session of its own and detached from our terminal and
# pipes (its output appended to LOG), and records its pid in PIDFILE. The
# program must stay in the foreground, so that the pid is the one to stop.
nvx_launch() {
  local pidfile=$1 log=$2
  shift 2
  setsid "$@" </dev/null >>"$log" 2>&1 &
  echo $! >"$pidfile"
}

# nvx_start_on_free_port PIDFILE LAUNCHER: starts an HTTP server on a free
# port of NVX_SERVER_ADDR. `LAUNCHER PORT` writes the server's config for
# PORT and starts it with nvx_launch into PIDFILE; the server is up when
# http://ADDRESS:PORT/ answers and its process lives. A port taken before
# the server binds it costs one of three attempts. Prints the port; fails,
# with nothing left running, after the third attempt.
nvx_start_on_free_port() {
  local pidfile=$1 launcher=$2 port attempt
  for attempt in 1 2 3; do
    port=$(nvx_free_port)
    "$launcher" "$port"
    if nvx_wait_http "http://$NVX_SERVER_ADDR:$port/" 15 && nvx_pidfile_alive "$pidfile"; then
      echo "$port"
      return 0
    fi
    nvx_log "attempt $attempt on port $port failed"
    nvx_stop_pidfile "$pidfile" 5
  done
  return 1
}

# True when the process named in the pid file runs.
nvx_pidfile_alive() {
  local pidfile=$1 pid
  [[ -s "$pidfile" ]] || return 1
  pid=$(cat "$pidfile" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  kill -0 "$pid" 2>/dev/null
}

# Stops the process named in the pid file: TERM, then KILL after `grace`
# seconds. Removes the pid file. Quiet when there is nothing to stop.
nvx_stop_pidfile() {
  local pidfile=$1 grace=${2:-10} pid i
  [[ -f "$pidfile" ]] || return 0
  pid=$(cat "$pidfile" 2>/dev/null || true)
  if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < grace * 10; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      nvx_log "pid $pid did not stop in ${grace}s; killing it"
      kill -KILL "$pid" 2>/dev/null || true
      for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
  fi
  rm -f "$pidfile"
}

# nvx_stop_server DIR GRACE PIDFILE...: stops the processes of the pid files
# in their order (see nvx_stop_pidfile), then removes DIR/env, which names
# a running server only.
nvx_stop_server() {
  local dir=$1 grace=$2 pidfile
  shift 2
  for pidfile in "$@"; do
    nvx_stop_pidfile "$pidfile" "$grace"
  done
  rm -f "$dir/env"
}

# Waits until `url` answers any HTTP status (the server is listening and
# speaking HTTP). Fails after `seconds`.
nvx_wait_http() {
  local url=$1 seconds=$2 deadline
  deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    if curl -s -o /dev/null --max-time 2 "$url"; then
      return 0
    fi
    sleep 0.25
  done
  return 1
}

# Makes DIR absolute and creates it.
nvx_abs_dir() {
  mkdir -p "$1" && (cd "$1" && pwd -P)
}

# nvx_server_main "$@": the command line of a server script, "start DIR" or
# "stop DIR". The script defines start and stop, which receive DIR made
# absolute; start creates DIR, stop of a missing DIR does nothing.
nvx_server_main() {
  [[ $# -eq 2 ]] || nvx_usage
  case $1 in
    start) start "$(nvx_abs_dir "$2")" ;;
    stop) if [[ -d "$2" ]]; then stop "$(cd "$2" && pwd -P)"; fi ;;
    *) nvx_usage ;;
  esac
}

nvx_usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
