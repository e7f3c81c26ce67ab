#!/bin/sh
# The shared library must export exactly the host interface: the factories,
# the one-shot functions, the storage-name functions and the counted-string
# helpers, all as functions. Anything else it exports (C++ symbols, template
# instances of the standard library, the linked libraries' symbols) would
# leak internals into every host and could interpose on their symbols.
#
# Usage: exports_test.sh <path of libNVX_WebFileReader.so>
set -u
library=${1:?usage: exports_test.sh <library>}
[ -f "$library" ] || { echo "no such library: $library"; exit 1; }

expected="CreateWebFileReader CreateWebFileReader2 CreateWebFileWriter CreateWebFileWriter2
CreateWebFileMultiPartWriter WebFileIsExist DeleteWebFile ListWebFiles CreateOssName ParseOssName
CreateCWebFileReader CreateCWebFileWriter CreateCWebFileWriter2 CreateCWebFileMultiPartWriter
SysAllocString SysAllocStringLen SysFreeString SysStringLen"

# Symbols older linkers add to every shared object's dynamic table.
toolchain="_init _fini _edata _end __bss_start"

symbols=$(nm -D --defined-only "$library") || { echo "nm failed on $library"; exit 1; }
failed=0

for name in $expected; do
  # "<address> <type> <name>", the name possibly followed by a version.
  type=$(printf '%s\n' "$symbols" | awk -v n="$name" '{ sub(/@.*/, "", $3) } $3 == n { print $2 }')
  if [ "$type" != "T" ]; then
    echo "missing or not a function: $name (type '${type}')"
    failed=1
  fi
done

unexpected=$(printf '%s\n' "$symbols" | awk -v allowed="$expected $toolchain" '
  BEGIN { n = split(allowed, list, /[ \n]+/); for (i = 1; i <= n; i++) ok[list[i]] = 1 }
  NF >= 3 { name = $3; sub(/@.*/, "", name); if (!(name in ok)) print $2, name }')
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"
  printf '%s\n' "$unexpected" | head -50
  echo "($(printf '%s\n' "$unexpected" | wc -l) in all)"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "exports: exactly the $(echo $expected | wc -w) host functions"
exit "$failed"
