# SPDX-License-Identifier: Apache-2.0
# Sourced: waits until a started Tawqi shows its windows on $DISPLAY. Needs xwininfo and xprop
# (x11-utils). Used by the install test and by scripts/package-check.sh inside the fresh root.

# The mapped top-level windows of process $1, one "id title" a line.
tawqi_mapped_windows() {
  local pid=$1 id title
  xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "\(.*\)": .*/\1 \2/p' |
    while read -r id title; do
      xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= ${pid}\$" || continue
      xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" || continue
      printf '%s %s\n' "$id" "$title"
    done
}

# Waits up to $2 seconds for process $1 to map its main window (titled "Tawqi ...") and the
# login dialog, a top-level window of its own. Returns 1 if the process ends or the time runs out;
# prints what it saw either way.
tawqi_wait_for_login() {
  local pid=$1 limit=$2 seen="" others tries
  for ((tries = 0; tries < limit * 5; tries++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the program ended before its windows appeared"
      echo "${seen:-no windows were mapped}"
      return 1
    fi
    seen=$(tawqi_mapped_windows "$pid")
    others=$(grep -v '^0x[0-9a-f]* Tawqi' <<<"$seen" || true)
    if grep -q '^0x[0-9a-f]* Tawqi' <<<"$seen" && [[ -n "$others" ]]; then
      echo "mapped windows:"
      echo "$seen"
      return 0
    fi
    sleep 0.2
  done
  echo "no main window and login dialog after ${limit} s; mapped windows:"
  echo "${seen:-none}"
  return 1
}
