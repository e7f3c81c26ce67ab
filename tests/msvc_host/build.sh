#!/bin/sh
# Builds msvc_host.exe in Microsoft's C++ ABI with clang and lld-link: no
# vendor headers, no vendor libraries, no C runtime. The import libraries of
# kernel32 and oleaut32 are made from the .def files beside this script.
# Built as hosts are that set a packing of their own: without RTTI (/GR-)
# and with structures packed to 1 (/Zp1), so the records that cross by value
# must hold their layout under it; the header's layout checks must also hold
# with the default packing and with /Zp4.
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
compile() {
  "$clang" --target=x86_64-pc-windows-msvc -std=c++20 -O1 -ffreestanding -fno-exceptions -fno-rtti \
    -fno-stack-protector -Wall -Wextra -Wpedantic -Werror -nostdinc++ \
    -I "$here/sdk" -I "$here/../../include" "$@" "$here/msvc_host.cc"
}
compile -fsyntax-only
compile -fsyntax-only -fpack-struct=4
compile -fpack-struct=1 -c -o "$out/msvc_host.obj"
"$lld_link" -nologo -entry:HostMain -subsystem:console -nodefaultlib -out:"$out/msvc_host.exe" \
  "$out/msvc_host.obj" "$out/kernel32.lib" "$out/oleaut32.lib"
