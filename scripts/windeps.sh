#!/usr/bin/env bash
# windeps.sh: the third-party libraries of the Windows build, cross-built
# with mingw-w64 from Debian's own (patched) source packages:
#
#   curl     static libcurl over Schannel (the system's TLS and certificate
#            store), HTTP/HTTPS only
#   pugixml  static library
#
# Each is built once and kept in $NVX_WINDEPS_CACHE (default
# /var/cache/nvx-windeps), in a folder named after the source package's
# version and the build options, so a new Debian revision or a changed option
# builds afresh and everything else is reused. Prints the prefix folder
# (include/, lib/) on its last line; the cross-build takes it as
# -DNVX_WINDEPS_PREFIX=...
#
# The sources come from a deb-src entry of the project's own
# (/etc/apt/sources.list.d/nvx-src.sources), written when missing.
set -euo pipefail
shopt -s inherit_errexit

readonly HOST=x86_64-w64-mingw32
readonly CACHE=${NVX_WINDEPS_CACHE:-/var/cache/nvx-windeps}
readonly SOURCES_ENTRY=/etc/apt/sources.list.d/nvx-src.sources
readonly JOBS=${NVX_TEST_JOBS:-2}

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi

log() { printf 'windeps: %s\n' "$*" >&2; }

# The deb-src twin of the system's own Debian entries.
ensure_source_entry() {
  if apt-cache showsrc curl 2>/dev/null | grep '^Package: curl' >/dev/null; then return; fi
  if [[ ! -e $SOURCES_ENTRY ]]; then
    log "writing $SOURCES_ENTRY"
    "${sudo[@]}" tee "$SOURCES_ENTRY" >/dev/null <<'EOF'
# Source packages for the Windows cross-build (scripts/windeps.sh).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  "${sudo[@]}" apt-get update -q >&2
}

# Version of the source package apt would fetch (the one matching the
# installed binaries when there is a choice).
source_version() {
  apt-get source --print-uris "$1" 2>/dev/null |
    awk -v p="$1_" '$2 ~ /\.dsc$/ && index($2, p) == 1 { v = substr($2, length(p) + 1); sub(/\.dsc$/, "", v); print v; exit }'
}

# Unpacks source package $1 (Debian patches applied) into folder $2 and
# prints the unpacked tree's path.
fetch_source() {
  local package=$1 work=$2
  (cd "$work" && apt-get source -q "$package" >&2)
  find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1
}

readonly CURL_OPTIONS=(
  --host="$HOST" --disable-shared --enable-static --with-schannel
  --without-ca-bundle --without-ca-path --without-zlib --without-brotli --without-zstd
  --without-libpsl --without-libidn2 --without-nghttp2 --without-librtmp --without-libssh2
  --without-libgsasl --disable-ldap --disable-ldaps --disable-rtsp --disable-dict
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp
  --disable-gopher --disable-mqtt --disable-ftp --disable-file --disable-manual
  --disable-dependency-tracking --disable-debug --disable-curldebug
)

build_curl() {
  local prefix=$1 work=$2 tree
  tree=$(fetch_source curl "$work")
  log "configuring curl in $tree"
  (cd "$tree" &&
    CC=$HOST-gcc-posix AR=$HOST-ar RANLIB=$HOST-ranlib CFLAGS="-O2" \
      ./configure "${CURL_OPTIONS[@]}" --prefix="$prefix" >"$work/curl-configure.log" 2>&1) ||
    { tail -n 40 "$work/curl-configure.log" >&2; return 1; }
  log "building libcurl"
  make -C "$tree/lib" -j "$JOBS" >"$work/curl-build.log" 2>&1 ||
    { tail -n 40 "$work/curl-build.log" >&2; return 1; }
  mkdir -p "$prefix/lib" "$prefix/include/curl"
  cp "$tree/lib/.libs/libcurl.a" "$prefix/lib/"
  cp "$tree"/include/curl/*.h "$prefix/include/curl/"
}

build_pugixml() {
  local prefix=$1 work=$2 tree
  tree=$(fetch_source pugixml "$work")
  log "building pugixml in $tree"
  mkdir -p "$prefix/lib" "$prefix/include"
  "$HOST-g++-posix" -std=c++17 -O2 -c "$tree/src/pugixml.cpp" -o "$work/pugixml.o"
  "$HOST-ar" rcs "$prefix/lib/libpugixml.a" "$work/pugixml.o"
  cp "$tree/src/pugixml.hpp" "$tree/src/pugiconfig.hpp" "$prefix/include/"
}

# Builds package $1 with function $2 into the cache unless a finished build
# of the same version and options is there; prints the folder.
cached_build() {
  local package=$1 builder=$2 options=$3 version key folder work
  version=$(source_version "$package")
  [[ -n $version ]] || { log "no source version of $package"; return 1; }
  key=$(printf '%s\n' "$options" "$($HOST-gcc-posix -dumpfullversion)" | sha256sum | cut -c1-12)
  folder="$CACHE/$package-$version-$key"
  if [[ -e $folder/.complete ]]; then
    log "$package $version: cached in $folder"
    printf '%s\n' "$folder"
    return
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/nvx-windeps.XXXXXX")
  trap 'rm -rf "$work"' RETURN
  rm -rf "$folder.partial"
  "$builder" "$folder.partial" "$work"
  rm -rf "$folder"
  mv "$folder.partial" "$folder"
  touch "$folder/.complete"
  log "$package $version: built into $folder"
  printf '%s\n' "$folder"
}

main() {
  "${sudo[@]}" mkdir -p "$CACHE"
  ensure_source_entry
  local curl pugixml prefix
  curl=$(cached_build curl build_curl "${CURL_OPTIONS[*]}")
  pugixml=$(cached_build pugixml build_pugixml "pugixml-static")
  # One prefix for the cross-build, assembled from the cached builds.
  prefix="$CACHE/prefix-$(basename "$curl")-$(basename "$pugixml")"
  if [[ ! -e $prefix/.complete ]]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    cp -r "$curl/include" "$curl/lib" "$prefix/"
    cp -r "$pugixml/include" "$pugixml/lib" "$prefix/"
    touch "$prefix/.complete"
  fi
  printf '%s\n' "$prefix"
}

main "$@"
