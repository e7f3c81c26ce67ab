#!/bin/sh
# Each DLL of the Windows build exports exactly the names hosts look up,
# all as functions: the library its factories, one-shot and storage-name
# functions (the counted-string helpers come from the system's OLE
# Automation library there, never from us), the storage service its one
# factory, the secret provider its one lookup. Anything more (C++ symbols,
# a linked library's functions) would leak internals to every host; a
# missing name fails the host at load time. The Linux twin is
# exports_test.sh.
#
# Usage: exports_windows_test.sh OBJDUMP FILE.dll SERVICE.dll PROVIDER.dll
#   OBJDUMP: the cross toolchain's objdump (x86_64-w64-mingw32-objdump)
set -u
objdump=${1:?usage: exports_windows_test.sh OBJDUMP FILE.dll SERVICE.dll PROVIDER.dll}
[ $# -eq 4 ] || { echo "usage: exports_windows_test.sh OBJDUMP FILE.dll SERVICE.dll PROVIDER.dll"; exit 1; }

file_exports="CreateWebFileReader CreateWebFileReader2 CreateWebFileWriter CreateWebFileWriter2
CreateWebFileMultiPartWriter WebFileIsExist DeleteWebFile ListWebFiles CreateOssName ParseOssName
CreateCWebFileReader CreateCWebFileWriter CreateCWebFileWriter2 CreateCWebFileMultiPartWriter"
service_exports="CreateWebStorageService"
provider_exports="GetOssSKEx"

# Names in the export name table, one a line, sorted.
exported_names() {
  "$objdump" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && NF == 0 { table = 0 }
    table && /^[ \t]*\[/ { print $NF }' | LC_ALL=C sort
}

# Export addresses that do not lie in a code section (data exports), one a
# line; nothing when every export is a function.
exports_outside_code() {
  "$objdump" -p "$1" >"$tmp/p" && "$objdump" -h "$1" >"$tmp/h" || { echo "objdump failed"; return; }
  base=$(awk '$1 == "ImageBase" { print $2 }' "$tmp/p")
  [ -n "$base" ] || { echo "no ImageBase"; return; }
  # "START END" of each code section, as relative addresses.
  awk '/^ *[0-9]+ / { size = $3; vma = $4; next }
       size != "" && /CODE/ { print vma, size } { size = "" }' "$tmp/h" |
    while read -r vma size; do
      echo "$((0x$vma - 0x$base)) $((0x$vma - 0x$base + 0x$size))"
    done >"$tmp/code"
  awk '/Export RVA/ { print $(NF - 2) }' "$tmp/p" | while read -r rva; do
    address=$((0x$rva))
    inside=0
    while read -r start end; do
      [ "$address" -ge "$start" ] && [ "$address" -lt "$end" ] && inside=1
    done <"$tmp/code"
    [ "$inside" -eq 1 ] || echo "0x$rva"
  done
}

check_dll() {
  dll=$1
  shift
  expected=$(printf '%s\n' $* | LC_ALL=C sort)
  [ -f "$dll" ] || { echo "no such DLL: $dll"; failed=1; return; }
  actual=$(exported_names "$dll")
  printf '%s\n' "$actual" >"$tmp/actual"
  missing=$(printf '%s\n' "$expected" | LC_ALL=C comm -23 - "$tmp/actual")
  extra=$(printf '%s\n' "$expected" | LC_ALL=C comm -13 - "$tmp/actual")
  [ -z "$missing" ] || { echo "$(basename "$dll") lacks: $(echo $missing)"; failed=1; }
  [ -z "$extra" ] || { echo "$(basename "$dll") also exports: $(echo $extra | cut -c1-2000)"; failed=1; }
  data=$(exports_outside_code "$dll")
  [ -z "$data" ] || { echo "$(basename "$dll") exports outside code: $(echo $data)"; failed=1; }
  [ -n "$missing$extra$data" ] || echo "$(basename "$dll"): exactly the $(echo $expected | wc -w) expected functions"
}

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0
check_dll "$2" $file_exports
check_dll "$3" $service_exports
check_dll "$4" $provider_exports
exit "$failed"
