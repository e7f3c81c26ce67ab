#!/usr/bin/env bash
# run_seeds.sh PROGRAM SEED_DIR RUNS: the regression run of one fuzz program.
#
# Runs every seed once, then RUNS mutations with a fixed random seed. New
# inputs go to a scratch folder (the committed seeds stay as they are); an
# input that fails is kept in the working folder as PROGRAM-crash-<hash>
# and libFuzzer prints it. Exit status 0 when nothing failed.
set -euo pipefail
program=$1 seeds=$2 runs=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nvx-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
exec_name=$(basename "$program")
"$program" -seed=1 -runs="$runs" -print_final_stats=1 \
  -artifact_prefix="$PWD/$exec_name-" "$scratch" "$seeds"
