#!/usr/bin/env bash
# Builds Tawqi and starts it. Where there is no display, says how to get one, or starts the
# program under a private Xvfb with --xvfb.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

# A folder of its own: the tests build elsewhere, with options of their own.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAWQI_TESTS=OFF -DTAWQI_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target tawqi tawqi_api

if [[ "${1:-}" == "--xvfb" ]]; then
  ./scripts/setup.sh --test
  source scripts/xvfb.sh
  start_xvfb
  echo "Tawqi runs on the private display $DISPLAY (no window on your screen)."
elif [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<MSG
No display: Tawqi is a desktop program and needs one.
  - on a desktop, run ./run.sh from a terminal of that desktop;
  - over ssh, connect with "ssh -X" (or -Y) so that the window comes to your screen;
  - without any screen, "./run.sh --xvfb" starts it on a private virtual display.
MSG
  exit 1
fi
if [[ -n "${XVFB_PID:-}" ]]; then
  ./build-run/bin/tawqi  # not exec: the private X server goes when the program does
else
  exec ./build-run/bin/tawqi
fi
