#!/usr/bin/env bash
# Demuxes small generated media files through the library, as a media host
# does (media_demux: libavformat reading through avio_adapter.h), from nginx
# and from the S3 gateway, and checks that every way gives the packets that
# libavformat gets from the local file: a whole demux and a scrub (seeks
# with a fixed seed, a few packets after each). Three shapes of MP4: the
# index (moov) at the start, at the end, and fragmented.
set -euo pipefail
bin=$1
export NVX_LOG_DESTINATION=none

rc=0; "$bin" >/dev/null 2>&1 || rc=$?
[ "$rc" = 64 ] || { echo "usage error gave $rc"; exit 1; }

if [ -z "${NVX_TEST_NGINX_URL:-}" ] || [ -z "${NVX_TEST_NGINX_ROOT:-}" ] ||
   [ -z "${NVX_TEST_S3_URL:-}" ] || [ -z "${NVX_TEST_S3_BUCKET:-}" ]; then
  [ "${NVX_REQUIRE_SERVERS:-0}" = 1 ] && { echo "server variables missing"; exit 1; }
  echo "skipped: no test nginx or S3 gateway"; exit 0
fi
command -v ffmpeg >/dev/null || { echo "ffmpeg missing (scripts/install_deps.sh installs it)"; exit 1; }

folder="media-demux-$$-$RANDOM"
work="$NVX_TEST_NGINX_ROOT/$folder"
mkdir -p "$work"
s3_keys=()
# The gateway's keys go to curl on its standard input, not on its command line.
s3_curl() {
  printf 'user = "%s:%s"\n' "$NVX_TEST_S3_KEY_ID" "$NVX_TEST_S3_SECRET" |
    curl -sSf -K - --aws-sigv4 "aws:amz:${NVX_TEST_S3_REGION:-us-east-1}:s3" \
      -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" "$@"
}
cleanup() {
  for key in "${s3_keys[@]}"; do
    s3_curl -X DELETE "$NVX_TEST_S3_URL/$NVX_TEST_S3_BUCKET/$key" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

video=mpeg4
ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 ' && video=libx264
generate() {  # SHAPE FILE: 20 s of test picture and tone, about 2 MB
  local flags=()
  case $1 in
    start) flags=(-movflags +faststart) ;;
    end) flags=() ;;
    fragmented) flags=(-movflags frag_keyframe+empty_moov) ;;
  esac
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i testsrc=size=320x240:rate=25:duration=20 -f lavfi -i sine=frequency=440:duration=20 \
    -c:v "$video" -g 50 -b:v 700k -c:a aac -b:a 64k "${flags[@]}" "$2"
}

gateway_name() {
  echo "oss://extension/osstype=amazon&url=$NVX_TEST_S3_URL&keyid=$NVX_TEST_S3_KEY_ID&secretkey=$NVX_TEST_S3_SECRET&bucketname=$NVX_TEST_S3_BUCKET&filename=$1"
}

failures=0
check() {  # WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1 ($3)"
  else
    echo "FAILED: $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}

for shape in start end fragmented; do
  file="$work/$shape.mp4"
  generate "$shape" "$file"
  key="$folder/$shape.mp4"
  s3_curl -T "$file" "$NVX_TEST_S3_URL/$NVX_TEST_S3_BUCKET/$key" >/dev/null
  s3_keys+=("$key")

  for mode in demux scrub; do
    walk=()
    [ "$mode" = scrub ] && walk=(--scrub 12 20 7)
    expected=$("$bin" --local "${walk[@]}" "$file")
    packets=${expected#packets }
    packets=${packets%% *}
    [ "$packets" -ge 100 ] || { echo "the local $mode of $shape gave only $packets packets"; exit 1; }
    check "$shape, $mode, nginx" "$expected" \
      "$("$bin" "${walk[@]}" "$NVX_TEST_NGINX_URL/$folder/$shape.mp4" || echo failed)"
    check "$shape, $mode, S3 gateway" "$expected" \
      "$("$bin" "${walk[@]}" "$(gateway_name "$key")" || echo failed)"
  done
done
# Given the file's URL, libavformat tunes its buffer for a remote input as it
# does over its own http. A fragmented MP4 with large fragments (a fragment
# per 2 s at 3 Mbit/s): with the tuning it reads each fragment about once;
# taking the input for a local file it jumps back and forth between each
# fragment's video and audio samples and reads its 32 KiB buffer again at
# every jump (about twice the bytes it asks of its own http).
rate=(-b:v 3M -minrate 3M -maxrate 3M -bufsize 2M)
[ "$video" = libx264 ] && rate+=(-x264-params nal-hrd=cbr)
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i testsrc=size=320x240:rate=25:duration=8 -f lavfi -i sine=frequency=440:duration=8 \
  -c:v "$video" -g 50 "${rate[@]}" -c:a aac -b:a 64k -movflags frag_keyframe+empty_moov \
  "$work/large-fragments.mp4"
url="$NVX_TEST_NGINX_URL/$folder/large-fragments.mp4"
through=$("$bin" --asked "$url" || echo failed)
own=$("$bin" --local --asked "$url" || echo failed)
check "large fragments, packets through the library and libavformat's http" "${own% asked *}" \
  "${through% asked *}"
if [ "${through##* asked }" -le $((${own##* asked } * 3 / 2)) ] 2>/dev/null; then
  echo "ok: large fragments, libavformat asked the library ${through##* asked } bytes, its http ${own##* asked }"
else
  echo "FAILED: large fragments: libavformat asked the library for '${through##* asked }' bytes," \
    "more than 1.5 times the '${own##* asked }' it asked its own http"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] || { echo "$failures checks failed"; exit 1; }
echo "media_demux ok"
