# SPDX-License-Identifier: Apache-2.0
# Sourced: starts a private X server on a free display and stops it when the script exits.
# Sets DISPLAY for what follows.
start_xvfb() {
  local n
  for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X${n}-lock && ! -e /tmp/.X11-unix/X${n} ]]; then
      Xvfb ":${n}" -screen 0 1280x1024x24 -nolisten tcp -noreset >/tmp/tawqi-xvfb-${n}.log 2>&1 &
      XVFB_PID=$!
      export DISPLAY=":${n}"
      # Ready when it answers.
      for _ in $(seq 1 50); do
        if xdpyinfo >/dev/null 2>&1; then
          trap stop_xvfb EXIT
          return 0
        fi
        sleep 0.1
      done
      kill "$XVFB_PID" 2>/dev/null || true
    fi
  done
  echo "could not start Xvfb" >&2
  return 1
}
stop_xvfb() {
  stop_wm
  if [[ -n "${XVFB_PID:-}" ]]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
}
# A window manager on that display, for windows with frames and titles as a desk shows them
# (the screenshots); ready when it has announced itself on the root window.
start_wm() {
  openbox --sm-disable >/tmp/tawqi-wm-${DISPLAY#:}.log 2>&1 &
  WM_PID=$!
  for _ in $(seq 1 50); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then return 0; fi
    sleep 0.1
  done
  echo "the window manager did not start" >&2
  return 1
}
stop_wm() {
  if [[ -n "${WM_PID:-}" ]]; then kill "$WM_PID" 2>/dev/null || true; wait "$WM_PID" 2>/dev/null || true; WM_PID=""; fi
}
