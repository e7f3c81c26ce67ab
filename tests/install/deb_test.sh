#!/usr/bin/env bash
# The Debian packages made by cpack from this build: their control data and
# contents (dpkg-deb -I / -c), whether apt could install them on this system
# (simulated), and a real install with dpkg into a scratch root with a
# database of its own (never the machine's), where the installed webfile
# runs and a host builds against the -dev package. Then both are removed
# and nothing may be left.
#
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1 source=$2 cxx=$3
unset LD_LIBRARY_PATH
export NVX_LOG_DESTINATION=none

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nvx-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
runtime=$(ls "$scratch"/packages/libnvx-webfilereader_*.deb)
dev=$(ls "$scratch"/packages/libnvx-webfilereader-dev_*.deb)
version=$(dpkg-deb -f "$runtime" Version)

# --- control data -------------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
[[ $(field "$runtime" Package) == libnvx-webfilereader ]] || fail "runtime package name"
[[ $(field "$dev" Package) == libnvx-webfilereader-dev ]] || fail "dev package name"
[[ $(field "$runtime" Architecture) == "$(dpkg --print-architecture)" ]] || fail "architecture"
depends=$(field "$runtime" Depends)
for needed in libc6 libstdc++6 libcurl4 libssl3 libpugixml1v5; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
    fail "runtime Depends lacks $needed: $depends"
done
[[ $(field "$dev" Description) == *"development files"* ]] || fail "dev description"
[[ $(field "$dev" Depends) == *"libnvx-webfilereader (= $version)"* ]] ||
  fail "dev does not depend on this runtime: $(field "$dev" Depends)"
# grep reads to the end: with pipefail, -q would stop early and tar's SIGPIPE fail the check.
dpkg-deb --ctrl-tarfile "$runtime" | tar -t | grep -x './shlibs' >/dev/null || fail "runtime package has no shlibs file"

# --- contents -------------------------------------------------------------------
list() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
list "$runtime" >"$scratch/runtime.txt"
list "$dev" >"$scratch/dev.txt"
has() { grep -Eq "^$2\$" "$1" || fail "$(basename "$1" .txt) package lacks $2"; }
lacks() { ! grep -Eq "^$2\$" "$1" || fail "$(basename "$1" .txt) package holds $2"; }
for name in NVX_WebFileReader nvxWebStorageService DodIruzeva; do
  has "$scratch/runtime.txt" "/usr/lib/(.*/)?lib$name\\.so\\.1\\.0\\.0"
  has "$scratch/runtime.txt" "/usr/lib/(.*/)?lib$name\\.so\\.1"
  lacks "$scratch/runtime.txt" "/usr/lib/(.*/)?lib$name\\.so"
  has "$scratch/dev.txt" "/usr/lib/(.*/)?lib$name\\.so"
done
has "$scratch/runtime.txt" /usr/bin/webfile
has "$scratch/dev.txt" /usr/include/nvx-webfilereader/NVX_WebFileReader.h
has "$scratch/dev.txt" /usr/include/nvx-webfilereader/WebStorageService.h
has "$scratch/dev.txt" "/usr/lib/(.*/)?pkgconfig/nvx-webfilereader\\.pc"
has "$scratch/dev.txt" "/usr/lib/(.*/)?cmake/NVXWebFileReader/NVXWebFileReaderConfig\\.cmake"
lacks "$scratch/dev.txt" "/usr/lib/.*\\.so\\.1\\.0\\.0"

# --- apt's view: would both install here? (simulation, nothing changes) ----------
apt-get install --simulate -q "$runtime" "$dev" >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log"; fail "apt-get cannot install the packages"; }

# --- a real install into a scratch root -----------------------------------------
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scratch root holds no libc6 and friends (the system's serve the
# programs); maintainer scripts run outside a chroot, with DPKG_ROOT set.
# Their ldconfig would rebuild the machine's cache: a stand-in records the
# call instead.
mkdir -p "$scratch/stand-ins"
printf '#!/bin/sh\necho "ldconfig $*" >>"%s"\n' "$scratch/ldconfig.calls" >"$scratch/stand-ins/ldconfig"
chmod +x "$scratch/stand-ins/ldconfig"
scratch_dpkg() {
  PATH="$scratch/stand-ins:$PATH" dpkg --root="$root" --force-not-root --force-depends \
    --force-script-chrootless --log=/dev/null "$@" >>"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log"; fail "dpkg $*"; }
}
scratch_dpkg --install "$runtime"
[[ -s $scratch/ldconfig.calls ]] || fail "installing the libraries did not run ldconfig"
"$root/usr/bin/webfile" --help >"$scratch/help.txt" 2>&1 || { cat "$scratch/help.txt"; fail "webfile --help"; }
scratch_dpkg --install "$dev"
for p in libnvx-webfilereader libnvx-webfilereader-dev; do
  [[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' "$p") == "ii " ]] ||
    fail "$p is not installed in the scratch root"
done
pc=$(find "$root/usr/lib" -name nvx-webfilereader.pc)
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$scratch/host" "$source/examples/installed_host/installed_host.cc" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs nvx-webfilereader) \
  -Wl,-rpath,"$(dirname "$(dirname "$pc")")" || fail "host against the -dev package"
printf 'OTHERKEY other-secret\n' >"$scratch/secret_keys"
chmod 600 "$scratch/secret_keys"
got=$(NVX_SECRETS_FILE="$scratch/secret_keys" "$scratch/host") || fail "host exited with $?"
[[ $got == *$'\nopen without secret -54' ]] || fail "host on the installed packages printed: $got"
scratch_dpkg --purge libnvx-webfilereader-dev libnvx-webfilereader
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[[ -z $left ]] || fail "left after purge: $left"
echo "deb ok: $(basename "$runtime") $(basename "$dev")"
