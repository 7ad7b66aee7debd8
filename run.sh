#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Tawqi and starts it. Where there is no display, says how to get one, or starts the
# program under a private Xvfb with --xvfb.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

# A folder of its own: the tests build elsewhere, with options of their own.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAWQI_TESTS=OFF -DTAWQI_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target tawqi tawqi_api tawqi_bank

# ---- demo database (tawqi-admin) ------------------------------------------------------------
# First run: an embedded demo bank BANKDB_2026 (the program turns the name into BANKDB_# and
# opens the newest BANKDB_*) with the operator "demo" and a generated password. The password is
# kept in a file of mode 0600 beside the databases, so that later runs can show it again.
cmake --build build-run -j "$(nproc)" --target tawqi-admin >/dev/null
if [[ "${XDG_DATA_HOME:-}" == /* ]]; then
  tawqi_data="$XDG_DATA_HOME/tawqi"
else
  tawqi_data="$HOME/.local/share/tawqi"
fi
demo_admin=(./build-run/bin/tawqi-admin --database BANKDB_2026)
demo_pw_file="$tawqi_data/demo-password"
if [[ ! -f "$tawqi_data/BANKDB_2026.db" || ! -s "$demo_pw_file" ]]; then
  demo_pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  "${demo_admin[@]}" init >/dev/null
  if ! demo_log=$(printf '%s\n' "$demo_pw" | "${demo_admin[@]}" demo 2>&1); then
    # The bank is there but its password file was lost: the operator gets a new password.
    if ! printf '%s\n' "$demo_pw" | "${demo_admin[@]}" user reset demo >/dev/null 2>&1; then
      echo "$demo_log" >&2
      exit 1
    fi
  fi
  (umask 077 && printf '%s\n' "$demo_pw" >"$demo_pw_file")
  chmod 600 "$demo_pw_file"
  unset demo_pw
fi
echo "demo operator: demo / $(head -n 1 "$demo_pw_file")"
# ---- end of the demo database ---------------------------------------------------------------

# The workstation's settings beside the program name the embedded demo bank, unless an
# administrator has written their own.
[[ -f build-run/bin/Setting.ini ]] || cp config/Setting.ini build-run/bin/Setting.ini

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
