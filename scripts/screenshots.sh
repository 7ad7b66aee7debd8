#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Takes the documentation's screenshots again (docs/screenshots): the clerk's day in real windows
# and its picture tools on a private X server under a window manager, with a real signature card. Run after ./test.sh
# has built the program (or give the build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
scripts/setup.sh --screenshots
source scripts/xvfb.sh
source scripts/sane.sh
start_xvfb
start_wm
setup_sane_test
TAWQI_SCREENSHOT_DIR="$PWD/docs/screenshots" ctest --test-dir "$build" -R 'RealWindow\.TheClerksDay(WithThePictureTools|WithFourEyes)?$' \
  --output-on-failure
