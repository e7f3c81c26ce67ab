#!/bin/sh
# No object of the libraries may register a thread_local destructor. Such a
# destructor runs from the C++ runtime's thread-exit hook, and the Windows
# build's runtime (mingw-w64, static) corrupted the heap there. The compiler
# registers one through __cxa_thread_atexit (or a runtime's variant of that
# name) for every thread_local object that has a destructor, so an undefined
# reference to it in an object file is the mark of one.
#
# Usage: thread_exit_hooks_test.sh <nm> <object file>...
set -u
nm_tool=${1:?usage: thread_exit_hooks_test.sh <nm> <object file>...}
shift
[ "$#" -gt 0 ] || { echo "no object files given"; exit 1; }

failed=0
for object in "$@"; do
  [ -f "$object" ] || { echo "no such object file: $object"; failed=1; continue; }
  undefined=$("$nm_tool" --undefined-only "$object") || { echo "nm failed on $object"; failed=1; continue; }
  hooks=$(printf '%s\n' "$undefined" | grep 'cxa_thread_atexit')
  if [ -n "$hooks" ]; then
    echo "$object registers a thread_local destructor: $hooks"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "thread exit hooks: none in $# object files"
exit "$failed"
