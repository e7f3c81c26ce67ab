#!/usr/bin/env bash
# The Windows zip (scripts/package_windows.sh): exactly the files a Windows
# host needs, under one top folder; 64-bit DLLs and webfile.exe that import nothing but
# Windows' own DLLs and each other (no mingw run-time DLL); the library's
# exports; the shipped nvxfsdk.ini and README as in the source tree.
#
# Usage: windows_zip_test.sh ZIP SOURCE_DIR [OBJDUMP]
set -euo pipefail
zip=$1 source=$2 objdump=${3:-x86_64-w64-mingw32-objdump}
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nvx-zip.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$scratch" ||
  fail "cannot unpack $zip"
top=$scratch/$(basename "$zip" .zip)
[[ -d $top ]] || fail "no top folder $(basename "$top")"

expected=$(printf '%s\n' README.md bin/DodIruzeva.dll bin/NVX_WebFileReader.dll bin/nvxWebStorageService.dll \
  bin/webfile.exe bin/nvxfsdk.ini include/nvx-webfilereader/NVX_WebFileReader.h include/nvx-webfilereader/WebStorageService.h \
  lib/DodIruzeva.lib lib/NVX_WebFileReader.lib lib/nvxWebStorageService.lib)
actual=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[[ $actual == "$(LC_ALL=C sort <<<"$expected")" ]] || fail "zip holds:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"

cmp -s "$top/bin/nvxfsdk.ini" "$source/cmake/package/nvxfsdk.ini" || fail "nvxfsdk.ini differs from the source's"
cmp -s "$top/README.md" "$source/docs/windows.md" || fail "README.md differs from docs/windows.md"
cmp -s "$top/include/nvx-webfilereader/NVX_WebFileReader.h" "$source/include/NVX_WebFileReader.h" ||
  fail "header differs from the source's"

# Windows' own DLLs (any case) and the package's.
allowed='^(kernel32|advapi32|oleaut32|ole32|bcrypt|crypt32|ws2_32|wldap32|normaliz|secur32|iphlpapi|user32|shell32|msvcrt|ntdll|api-ms-win-[a-z0-9-]+|nvxwebstorageservice|nvx_webfilereader)\.dll$'
for program in NVX_WebFileReader.dll nvxWebStorageService.dll DodIruzeva.dll webfile.exe; do
  file=$top/bin/$program
  [[ $("$objdump" -f "$file") == *'file format pei-x86-64'* ]] || fail "$program is not a 64-bit Windows program"
  while read -r imported; do
    [[ ${imported,,} =~ $allowed ]] || fail "$program imports $imported, which the package does not hold"
  done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
exports=$("$objdump" -p "$top/bin/NVX_WebFileReader.dll")
for name in CreateWebFileReader CreateWebFileReader2 CreateWebFileWriter2 WebFileIsExist DeleteWebFile \
            CreateOssName ParseOssName; do
  grep -Eq "[[:space:]]$name\$" <<<"$exports" || fail "NVX_WebFileReader.dll does not export $name"
done
grep -Eq '[[:space:]]GetOssSKEx$' <<<"$("$objdump" -p "$top/bin/DodIruzeva.dll")" || fail "DodIruzeva.dll lacks GetOssSKEx"
echo "windows zip ok: $(basename "$zip")"
