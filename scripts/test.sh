#!/usr/bin/env bash
# test.sh: the full test run, as CI does it.
#
#   1. installs what is missing (scripts/install_deps.sh)
#   2. builds build/       warnings as errors, benchmarks included
#            build-asan/  address + undefined-behaviour sanitizers
#            build-tsan/  thread sanitizer, only the *concurrency* test programs
#            build-fuzz/  clang with libFuzzer, only the fuzz programs (fuzz/)
#            build-win/   mingw-w64 cross-build of the DLLs and the Windows test
#                         programs, run under Wine (scripts/wine_tests.sh), and
#                         the Windows zip (scripts/package_windows.sh), checked
#   3. starts a private nginx, S3 gateway and HTTP proxies on 127.0.0.1
#      (stopped on exit)
#   4. runs ctest in each build, with the servers required; in build-fuzz/
#      that is each fuzz program on its seeds (scripts/fuzz.sh runs longer);
#      build/'s includes the install into a scratch prefix and the .deb
#      packages (tests/install/)
# Exits non-zero when any step or test failed; the last line sums up the tests.
#
# Environment: NVX_TEST_JOBS (default 2) build and test parallelism,
# NVX_TEST_TIMEOUT (default 300) seconds per test.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

jobs=${NVX_TEST_JOBS:-2}
test_timeout=${NVX_TEST_TIMEOUT:-300}
failures=()
ctest_prefix=()
total_passed=0
total_failed=0
run_start=$SECONDS
section_start=$SECONDS

section() {
  section_start=$SECONDS
  printf '\n==================== %s ====================\n' "$*"
}

section_done() {
  printf -- '---- %s: %ss (total %ss)\n' "$1" "$((SECONDS - section_start))" "$((SECONDS - run_start))"
}

failed() {
  failures+=("$1")
  printf '!!!! FAILED: %s\n' "$1"
}

configure_and_build() {
  local dir=$1
  shift
  local targets=()
  if [[ "${1:-}" == "--targets" ]]; then
    shift
    while (($#)) && [[ "$1" != "--" ]]; do targets+=("$1"); shift; done
    shift || true
  fi
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$logdir/$(basename "$dir").configure.log" 2>&1 ||
    { tail -n 50 "$logdir/$(basename "$dir").configure.log"; return 1; }
  ninja -C "$dir" -j "$jobs" "${targets[@]}"
}

# Test programs of a configured build whose target name contains `word`.
test_programs_named() {
  local dir=$1 word=$2
  ninja -C "$dir" -t targets all 2>/dev/null |
    sed -n 's/^\([^:]*\): CXX_EXECUTABLE_LINKER.*/\1/p' |
    awk -F/ -v w="$word" '$1 == "tests" && index($NF, w) > 0' | sort -u
}

# ctest's numbers of the tests that run one of `programs` (paths relative to
# the configured build `dir`), as a comma-separated list for ctest -I.
test_numbers_of_programs() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --show-only=json-v1 2>/dev/null | python3 -c '
import json, os, sys
build, programs = sys.argv[1], sys.argv[2:]
wanted = {os.path.realpath(os.path.join(build, p)) for p in programs}
tests = json.load(sys.stdin)["tests"]
print(",".join(str(n) for n, t in enumerate(tests, 1)
               if t.get("command") and os.path.realpath(t["command"][0]) in wanted))
' "$dir" "$@"
}

# Adds the counts of a finished run to the totals, from the last summary line
# in its log: ctest's "N tests failed out of M", or wine_tests.sh's
# "wine tests: P passed, F failed" (which follows its own ctest's line).
# Fails when the log has neither.
add_counts_from_log() {
  local line
  line=$(grep -E '^wine tests: [0-9]+ passed, [0-9]+ failed|[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" |
    tail -n 1)
  if [[ $line =~ ^wine\ tests:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    total_passed=$((total_passed + BASH_REMATCH[1]))
    total_failed=$((total_failed + BASH_REMATCH[2]))
  elif [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    total_passed=$((total_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    total_failed=$((total_failed + BASH_REMATCH[1]))
  else
    return 1
  fi
}

# Runs a command that ends with a test summary, logging it as `name`, and adds
# its counts to the totals. A run that succeeds without a summary ran no test,
# which counts as a failure.
run_counted() {
  local name=$1 log="$logdir/tests-$1.log" rc
  shift
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  if ! add_counts_from_log "$log" && ((rc == 0)); then
    echo "$name: ran no test"
    rc=1
  fi
  return "$rc"
}

# ctest in `dir` with the given extra arguments; adds its counts to the totals.
run_ctest() {
  local name=$1 dir=$2
  shift 2
  run_counted "$name" "${ctest_prefix[@]}" ctest --test-dir "$dir" --output-on-failure \
    --timeout "$test_timeout" -j "$jobs" "$@"
}

logdir=$(mktemp -d "${TMPDIR:-/tmp}/nvx-test.XXXXXX")
servers="$logdir/servers"
stop_servers() {
  bash "$root/scripts/servers/rgw.sh" stop "$servers/rgw" >/dev/null 2>&1 || true
  bash "$root/scripts/servers/nginx.sh" stop "$servers/nginx" >/dev/null 2>&1 || true
  bash "$root/scripts/servers/proxy.sh" stop "$servers/proxy" >/dev/null 2>&1 || true
}
cleanup() {
  stop_servers
  if ((${#failures[@]} == 0)); then
    rm -rf "$logdir"
  else
    echo "logs kept in $logdir"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------------------
section "dependencies"
bash "$root/scripts/install_deps.sh" || failed "install_deps"
section_done "dependencies"

section "build: build/ (warnings as errors)"
build_ok=0
configure_and_build "$root/build" -DNVX_WERROR=ON && build_ok=1 || failed "build build/"
section_done "build/"

section "build: build-asan/ (address,undefined)"
asan_ok=0
configure_and_build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DNVX_WERROR=ON \
  -DNVX_SANITIZE=address,undefined -DNVX_BUILD_BENCH=OFF && asan_ok=1 || failed "build build-asan/"
section_done "build-asan/"

section "build: build-tsan/ (thread; concurrency tests only)"
tsan_ok=0
tsan_programs=()
if cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVX_WERROR=ON \
  -DNVX_SANITIZE=thread -DNVX_BUILD_BENCH=OFF >"$logdir/build-tsan.configure.log" 2>&1; then
  mapfile -t tsan_programs < <(test_programs_named "$root/build-tsan" concurrency)
  if ((${#tsan_programs[@]} == 0)); then
    echo "no concurrency test programs yet; nothing to build"
    tsan_ok=1
  else
    echo "programs: ${tsan_programs[*]}"
    ninja -C "$root/build-tsan" -j "$jobs" "${tsan_programs[@]}" && tsan_ok=1 || failed "build build-tsan/"
  fi
else
  tail -n 50 "$logdir/build-tsan.configure.log"
  failed "configure build-tsan/"
fi
section_done "build-tsan/"

section "build: build-fuzz/ (clang, libFuzzer; fuzz programs only)"
fuzz_ok=0
configure_and_build "$root/build-fuzz" --targets nvx_fuzzers -- -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DNVX_FUZZ=ON -DNVX_WERROR=ON -DNVX_BUILD_TESTS=OFF \
  -DNVX_BUILD_BENCH=OFF && fuzz_ok=1 || failed "build build-fuzz/"
section_done "build-fuzz/"

section "build: build-win/ (mingw-w64 cross-build of the DLLs, for Wine)"
# Only the programs that pass under Wine so far; the other suites join as
# their Windows builds are finished.
win_ok=0
win_service_tests=(service_read_test service_write_test service_client_test service_s3_test
  service_http_test service_concurrency_test service_read_ahead_test service_read_sharing_concurrency_test
  service_retry_clock_test service_hostile_test service_proxy_test service_webfile_test)
# The names program runs once more per secret provider (names_tests_<mode>).
# webfile_windows_tests runs webfile.exe (built with it) through the tool's own
# table of cases against the servers.
win_library_tests=(frame_tests reader_tests reader_model_test reader_concurrency_test reader_alloc_test
  writer_tests names_tests service_protocol_test logging_tests webfile_windows_tests)
# Hosts that live whole lifetimes (tests/lifecycle/): one ctest entry per case.
win_lifecycle_hosts=(lifecycle_host lifecycle_loader)
win_targets=(NVX_WebFileReader nvxWebStorageService DodIruzeva platform_tests secrets_tests
  "${win_service_tests[@]}" "${win_library_tests[@]}" "${win_lifecycle_hosts[@]}")
win_tests="^(platform_tests|secrets_tests|msvc_abi_host|frame_exports|frame_no_thread_exit_hooks|$(
  IFS='|'; echo "${win_service_tests[*]}|${win_library_tests[*]}")|names_tests_.+|lifecycle_.+)\$"
if win_prefix=$(bash "$root/scripts/windeps.sh" | tail -n 1) && [[ -d $win_prefix ]]; then
  configure_and_build "$root/build-win" --targets "${win_targets[@]}" -- \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DNVX_WINDEPS_PREFIX="$win_prefix" \
    -DNVX_WERROR=ON &&
    win_ok=1 || failed "build build-win/"
else
  failed "Windows dependencies (scripts/windeps.sh)"
fi
section_done "build-win/"

section "test servers"
if bash "$root/scripts/servers/nginx.sh" start "$servers/nginx"; then
  set -a
  # shellcheck disable=SC1091
  source "$servers/nginx/env"
  set +a
else
  failed "nginx start"
fi
if bash "$root/scripts/servers/proxy.sh" start "$servers/proxy"; then
  set -a
  # shellcheck disable=SC1091
  source "$servers/proxy/env"
  set +a
else
  failed "proxy start"
fi
rgw_start=$SECONDS
if bash "$root/scripts/servers/rgw.sh" start "$servers/rgw"; then
  set -a
  # shellcheck disable=SC1091
  source "$servers/rgw/env"
  set +a
  echo "S3 gateway ready in $((SECONDS - rgw_start))s"
else
  failed "rgw start"
fi
export NVX_REQUIRE_SERVERS=1
env | grep -E '^NVX_TEST_' | grep -v -e SECRET -e PASSWORD | sort
section_done "servers"

if ((build_ok)); then
  section "tests: build/"
  run_ctest build "$root/build" --no-tests=error || failed "tests in build/"
  section_done "tests build/"
fi

if ((asan_ok)); then
  section "tests: build-asan/"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    run_ctest asan "$root/build-asan" --no-tests=error || failed "tests in build-asan/"
  section_done "tests build-asan/"
fi

if ((tsan_ok)) && ((${#tsan_programs[@]} > 0)); then
  section "tests: build-tsan/ (concurrency)"
  # Only the concurrency programs are built here: run exactly their tests
  # (the others are "<target>_NOT_BUILT" placeholders or need other targets).
  # ASLR off: TSan's fixed shadow layout clashes with the wide mmap
  # randomisation of some kernels.
  tsan_tests=$(test_numbers_of_programs "$root/build-tsan" "${tsan_programs[@]}")
  if [[ -z $tsan_tests ]]; then
    failed "no tests found in the concurrency programs"
  else
    ctest_prefix=(setarch "$(uname -m)" -R)
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
      run_ctest tsan "$root/build-tsan" -I "0,0,0,$tsan_tests" || failed "tests in build-tsan/"
  fi
  ctest_prefix=()
  section_done "tests build-tsan/"
fi

if ((fuzz_ok)); then
  section "tests: build-fuzz/ (each fuzz program on its seeds)"
  run_ctest fuzz "$root/build-fuzz" --no-tests=error || failed "fuzz programs in build-fuzz/"
  section_done "tests build-fuzz/"
fi

if ((win_ok)); then
  section "tests: build-win/ under Wine"
  run_counted wine bash "$root/scripts/wine_tests.sh" "$root/build-win" -R "$win_tests" ||
    failed "tests in build-win/ under Wine"
  section_done "tests build-win/"
fi

if ((win_ok)); then
  section "package: Windows zip (scripts/package_windows.sh)"
  if win_zip=$(bash "$root/scripts/package_windows.sh" "$root/build-win" | tail -n 1) &&
    bash "$root/tests/install/windows_zip_test.sh" "$win_zip" "$root"; then
    total_passed=$((total_passed + 1))
  else
    total_failed=$((total_failed + 1))
    failed "Windows zip"
  fi
  section_done "Windows zip"
fi

section "summary"
echo "total time: $((SECONDS - run_start))s"
if ((${#failures[@]})); then
  printf 'failed: %s\n' "${failures[@]}"
fi
echo "tests: $total_passed passed, $total_failed failed"
((${#failures[@]} == 0))
