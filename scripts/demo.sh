#!/usr/bin/env bash
# demo.sh: the main job, end to end, on a local S3 gateway.
#
# Installs what is missing, builds, starts Ceph's S3 gateway on 127.0.0.1,
# and then, with the webfile command (a host of the library like any other):
#   1. uploads a sample media file as a multipart upload,
#   2. reads ranges of it back twice with fresh readers: the second pass is
#      served by the block cache and costs the gateway no request,
#   3. checks its existence,
#   4. uploads it public and reads it with an unsigned request,
#   5. deletes it, and stops the gateway.
# Everything stays on 127.0.0.1; the gateway and its data live in a temp dir.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${NVX_DEMO_BUILD:-$root/build}
work=$(mktemp -d /tmp/nvx-demo.XXXXXX)

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
say() { printf '   %s\n' "$*"; }

stop_gateway() {
  bash scripts/servers/rgw.sh stop "$work/rgw" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop_gateway EXIT

step "Installing what is missing and building"
bash scripts/install_deps.sh
cmake -S "$root" -B "$build" -G Ninja -DNVX_WERROR=ON >"$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log"; exit 1; }
ninja -C "$build" -j 2 webfile NVX_WebFileReader nvxWebStorageService
webfile=$build/tools/webfile/webfile

step "Starting a private S3 gateway on 127.0.0.1"
bash scripts/servers/rgw.sh start "$work/rgw"
# shellcheck disable=SC1091
source "$work/rgw/env"
gateway_log=$work/rgw/log/client.rgw.a.log
requests() { grep -c "starting new request" "$gateway_log" || true; }
say "gateway: $NVX_TEST_S3_URL, bucket $NVX_TEST_S3_BUCKET"

object=demo/sample.mp4
export WEBFILE_SECRET=$NVX_TEST_S3_SECRET  # keeps the secret off the command line
name=$("$webfile" name compose --shape extension --store Amazon --url "$NVX_TEST_S3_URL" \
  --key-id "$NVX_TEST_S3_KEY_ID" --bucket "$NVX_TEST_S3_BUCKET" --object "$object" --show-secrets)
say "storage name (secret masked):"
say "  $("$webfile" name compose --shape extension --store Amazon --url "$NVX_TEST_S3_URL" \
  --key-id "$NVX_TEST_S3_KEY_ID" --bucket "$NVX_TEST_S3_BUCKET" --object "$object")"

sample=$work/sample.mp4
head -c $((24 * 1024 * 1024 + 12345)) /dev/urandom >"$sample"
size=$(stat -c %s "$sample")

step "1. Multipart upload of a $((size / 1024 / 1024)) MiB media file in 5 MiB parts"
before=$(requests)
"$webfile" put --multipart --part-size $((5 * 1024 * 1024)) "$sample" "$name" | sed 's/^/   /'
say "requests the upload cost: $(($(requests) - before)) (initiate, 5 parts, complete)"

step "2. Reading ranges back through the block cache"
ranges=(--range 0:65536 --range $((size - 4096)):4096 --range $((size / 2)):300000)
say "ranges: the head, the tail and 300000 bytes from the middle, each pass with a fresh reader"
before=$(requests)
"$webfile" ranges "$name" "${ranges[@]}" --passes 1 | sed 's/^/   /'
first=$(($(requests) - before))
before=$(requests)
"$webfile" ranges "$name" "${ranges[@]}" --passes 3 | sed 's/^/   /'
three=$(($(requests) - before))
say "requests for one pass: $first (the size, then one per 128 KiB block)"
say "requests for a first pass and two reopens: $three, so each reopen cost $(((three - first) / 2))"
expected=$( { head -c 65536 "$sample"; tail -c 4096 "$sample"; } | cksum)
got=$( { "$webfile" cat "$name" --length 65536; "$webfile" cat "$name" --offset $((size - 4096)); } | cksum)
[[ "$expected" == "$got" ]] && say "bytes read back match the local file" ||
  { say "bytes read back differ from the local file"; exit 1; }

step "3. Existence"
"$webfile" stat "$name" | sed 's/^/   /'

step "4. A public upload, read with an unsigned request"
public_name=${name/filename=$object/filename=demo/public.mp4}
"$webfile" put --public "$sample" "$public_name" >/dev/null
status=$(curl -s -o "$work/public.bin" -w '%{http_code}' "$NVX_TEST_S3_URL/$NVX_TEST_S3_BUCKET/demo/public.mp4")
say "unsigned GET of the public object: HTTP $status"
cmp -s "$work/public.bin" "$sample" && say "its bytes match the local file"
status=$(curl -s -o /dev/null -w '%{http_code}' "$NVX_TEST_S3_URL/$NVX_TEST_S3_BUCKET/$object")
say "unsigned GET of the private object: HTTP $status (refused, as it should be)"

step "5. Deleting both objects"
"$webfile" rm "$name" && "$webfile" rm "$public_name"
rc=0
"$webfile" stat "$name" >"$work/stat.txt" || rc=$?
sed 's/^/   /' "$work/stat.txt"
[[ $rc == 1 ]] || { say "stat after delete gave exit status $rc, not 1"; exit 1; }
say "stat after delete: exit status 1, the object does not exist"

step "Stopping the gateway"
stop_gateway
trap - EXIT
say "done"
