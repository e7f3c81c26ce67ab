#!/usr/bin/env bash
# Runs the read_range example as a host would. Without a server it must fail
# cleanly; with the test nginx it must print the bytes asked for.
set -euo pipefail
bin=$1
export NVX_LOG_DESTINATION=none

if "$bin" "http://127.0.0.1:9/none.bin" 0 16 >/dev/null 2>&1; then
  echo "read_range succeeded against a closed port"; exit 1
fi
rc=0; "$bin" >/dev/null 2>&1 || rc=$?
[ "$rc" = 64 ] || { echo "usage error gave $rc"; exit 1; }

if [ -z "${NVX_TEST_NGINX_URL:-}" ] || [ -z "${NVX_TEST_NGINX_ROOT:-}" ]; then
  [ "${NVX_REQUIRE_SERVERS:-0}" = 1 ] && { echo "nginx variables missing"; exit 1; }
  echo "skipped: no test nginx"; exit 0
fi
sample="$NVX_TEST_NGINX_ROOT/example-read-range.txt"
printf 'abcdefghijklmnopqrstuvwxyz' > "$sample"
out=$("$bin" "$NVX_TEST_NGINX_URL/example-read-range.txt" 3 5)
rm -f "$sample"
expected=$'size: 26 bytes\ndefgh'
[ "$out" = "$expected" ] || { echo "unexpected output: $out"; exit 1; }
echo "read_range ok"
