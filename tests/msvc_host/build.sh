#!/bin/sh
# Builds msvc_host.exe in Microsoft's C++ ABI with clang and lld-link: no
# vendor headers, no vendor libraries, no C runtime. The import libraries of
# kernel32 and oleaut32 are made from the .def files beside this script.
#
# Usage: build.sh <output folder>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh <output folder>}
mkdir -p "$out"
clang=${NVX_MSVC_CLANG:-clang++-14}
lld_link=${NVX_MSVC_LLD_LINK:-lld-link-14}
dlltool=${NVX_MSVC_DLLTOOL:-llvm-dlltool-14}

for lib in kernel32 oleaut32; do
  "$dlltool" -m i386:x86-64 -d "$here/$lib.def" -l "$out/$lib.lib"
done
"$clang" --target=x86_64-pc-windows-msvc -std=c++20 -O1 -ffreestanding -fno-exceptions -fno-rtti \
  -fno-stack-protector -Wall -Wextra -Wpedantic -Werror -nostdinc++ \
  -I "$here/sdk" -I "$here/../../include" -c "$here/msvc_host.cc" -o "$out/msvc_host.obj"
"$lld_link" -nologo -entry:HostMain -subsystem:console -nodefaultlib -out:"$out/msvc_host.exe" \
  "$out/msvc_host.obj" "$out/kernel32.lib" "$out/oleaut32.lib"
