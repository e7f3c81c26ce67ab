#!/usr/bin/env bash
# fuzz.sh: runs the libFuzzer programs of fuzz/ for as long as one likes.
#
#   bash scripts/fuzz.sh [--time SECONDS] [TARGET...]
#
# Builds build-fuzz/ (clang, -DNVX_FUZZ=ON: address and undefined-behaviour
# sanitizers), then runs each TARGET (default: every fuzz program) for
# SECONDS (default 600) one after the other. Each program works on
# build-fuzz/fuzz-corpus/TARGET, seeded from fuzz/corpus/TARGET and kept
# between runs. A failing input is written to build-fuzz/fuzz-findings/ and
# libFuzzer prints it; the script then exits 1. A finding becomes a test
# that fails without its fix, and a seed in fuzz/corpus/TARGET/.
#
# scripts/test.sh runs the same programs briefly on their seeds (a fixed
# number of runs each; see fuzz/CMakeLists.txt).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=600
targets=()
while (($#)); do
  case $1 in
    --time) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build=$root/build-fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DNVX_FUZZ=ON -DNVX_BUILD_TESTS=OFF -DNVX_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j "${NVX_TEST_JOBS:-2}" nvx_fuzzers
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(cd "$root/fuzz/corpus" && ls)
fi

mkdir -p "$build/fuzz-findings"
failed=()
for target in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$target
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/$target-" "$corpus" "$root/fuzz/corpus/$target" ||
    failed+=("$target")
done
if ((${#failed[@]})); then
  echo "findings in: ${failed[*]} (inputs in $build/fuzz-findings/)"
  exit 1
fi
echo "no findings"
