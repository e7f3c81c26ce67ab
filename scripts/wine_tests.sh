#!/usr/bin/env bash
# wine_tests.sh BUILD [CTEST-ARGS...]: runs the test programs of a mingw-w64
# build (BUILD, configured with cmake/mingw-w64.cmake) under Wine, headless.
# CTEST-ARGS (e.g. -R 'platform|secrets') choose which of them run.
#
# One wineserver is started, detached, in a fresh prefix that lives only for
# this run; ctest then runs every registered program once, as a whole (Wine
# starts slowly, so never once per test case). The servers the storage
# suites talk to must already run (test.sh starts them): the programs read
# the same NVX_TEST_* variables as on Linux and never start servers (the
# service suite's fault servers come from a CTest fixture on the Linux side).
#
# Every program writes its GoogleTest report; the last line counts test cases
# across the programs: "wine tests: N passed, M failed". A program that
# ends without a report (a crash) counts as one failure.
#
# Environment: NVX_TEST_JOBS (default 2), NVX_TEST_TIMEOUT (default 300).
set -uo pipefail

build=$(cd "$1" && pwd)
shift
jobs=${NVX_TEST_JOBS:-2}
test_timeout=${NVX_TEST_TIMEOUT:-300}

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/nvx-wine.XXXXXX")
reports="$WINEPREFIX/reports"
mkdir -p "$reports"
export WINEPREFIX
export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers, no windows: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT

start=$SECONDS
# -p keeps the server up between the programs, so each start is cheap.
wineserver -p
wine wineboot --init >/dev/null 2>&1 || { echo "wine_tests: the Wine prefix could not be made"; exit 1; }
echo "wine_tests: prefix ready in $((SECONDS - start))s"

# The DLLs sit at the top of the build; the programs find them through PATH.
WINEPATH=$(winepath -w "$build")
GTEST_OUTPUT="xml:$(winepath -w "$reports")\\"
export WINEPATH GTEST_OUTPUT

ctest --test-dir "$build" --output-on-failure --timeout "$test_timeout" -j "$jobs" --no-tests=error "$@" 2>&1 |
  tee "$reports/ctest.log"
ctest_rc=${PIPESTATUS[0]}

python3 - "$reports" <<'PY'
import glob, os, re, sys
import xml.etree.ElementTree as ET

reports = sys.argv[1]
passed = failed = 0
seen = set()
for path in sorted(glob.glob(os.path.join(reports, "*.xml"))):
    suite = ET.parse(path).getroot()
    runs = sum(1 for case in suite.iter("testcase") if case.get("result", "completed") == "completed"
               and case.get("status", "run") == "run")
    failures = sum(1 for case in suite.iter("testcase") if case.find("failure") is not None)
    passed += runs - failures
    failed += failures
    seen.add(os.path.splitext(os.path.basename(path))[0])
# Programs that ctest ran but that left no report ended abnormally.
log = open(os.path.join(reports, "ctest.log"), errors="replace").read()
for name in re.findall(r"\d+ - (\S+) \((?:Failed|SEGFAULT|Exception|Timeout|Subprocess aborted|Child aborted)", log):
    if name not in seen:
        failed += 1
print(f"wine tests: {passed} passed, {failed} failed")
PY
echo "wine_tests: $((SECONDS - start))s"
exit "$ctest_rc"
