#!/bin/sh
# No object of the libraries may register a thread_local destructor. Such a
# destructor runs from the C++ runtime's thread-exit hook, and the Windows
# build's runtime (mingw-w64, static) corrupted the heap there. The compiler
# registers one through __cxa_thread_atexit (or a runtime's variant of that
# name) for every thread_local object that has a destructor, so an undefined
# reference to it in an object file is the mark of one.
#
# Usage: thread_exit_hooks_test.sh <nm> <object file>...
# (CTest passes each target's objects as one ';'-separated argument.)
set -u
nm_tool=${1:?usage: thread_exit_hooks_test.sh <nm> <object file>...}
shift

objects=$(printf '%s\n' "$@" | tr ';' '\n' | grep -v '^$')
count=$(printf '%s\n' "$objects" | grep -c .)
[ "$count" -gt 0 ] || { echo "no object files given"; exit 1; }
missing=$(printf '%s\n' "$objects" | while IFS= read -r object; do [ -f "$object" ] || echo "$object"; done)
[ -z "$missing" ] || { echo "no such object files:"; echo "$missing"; exit 1; }

# -A prefixes every line with its file: "<object>: U __cxa_thread_atexit".
undefined=$(printf '%s\n' "$objects" | tr '\n' '\0' | xargs -0 "$nm_tool" -A --undefined-only) ||
  { echo "$nm_tool failed"; exit 1; }
hooks=$(printf '%s\n' "$undefined" | grep 'cxa_thread_atexit')
if [ -n "$hooks" ]; then
  echo "thread_local objects with a destructor:"
  printf '%s\n' "$hooks"
  exit 1
fi
echo "thread exit hooks: none in $count object files"
