#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Tawqi and runs every test: a warnings-as-errors build and an ASan/UBSan build, each
# with the headless widget tests and the real-window tests under a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh --test

JOBS=$(nproc)
source scripts/xvfb.sh
source scripts/postgres.sh
source scripts/sane.sh
cleanup() { stop_postgres; cleanup_sane_test; stop_xvfb; }
start_xvfb
trap cleanup EXIT
start_postgres
setup_sane_test

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTAWQI_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300
}

echo "== build and tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== address and undefined-behaviour sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTAWQI_SANITIZE=ON -DTAWQI_BENCH=OFF
