#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a fresh prefix and checks what an administrator gets: the layout, that
# nothing of the tests or benches comes along, that every library resolves inside the prefix,
# the desktop entry, and that the installed program starts from there and shows its login.
# Usage: install_test.sh CMAKE BUILD_DIR
# Exits 77 (skipped) after the layout checks when there is no X display for the start.
set -euo pipefail

cmake_command=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/windows.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tawqi-install.XXXXXX")
work=$(realpath "$work")
prefix=$work/prefix
program_pid=""
cleanup() {
  if [[ -n "$program_pid" ]]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! "$cmake_command" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi

# The layout: these files, and nothing else (no test programs, benches, fuzzers, static
# libraries or headers).
required=(
  bin/tawqi bin/tawqi-admin bin/components.ini bin/install.ini bin/Setting.ini
  share/tawqi/tawqi.png share/applications/org.tawqi.Tawqi.desktop share/icons/hicolor/64x64/apps/tawqi.png
  share/icons/hicolor/scalable/apps/tawqi.svg share/metainfo/org.tawqi.Tawqi.metainfo.xml
  share/man/man1/tawqi.1 share/man/man1/tawqi-admin.1
  share/doc/tawqi/copyright share/doc/tawqi/changelog share/doc/tawqi/LICENSE
)
for size in 16 32 48 64 128 256; do
  required+=("share/icons/hicolor/${size}x${size}/apps/tawqi.png")
done
for f in "${required[@]}"; do
  [[ -f "$prefix/$f" ]] || fail "missing $f"
done
for f in bin/tawqi bin/tawqi-admin; do
  [[ -x "$prefix/$f" ]] || fail "$f is not executable"
done
while IFS= read -r f; do
  case "$f" in
    bin/tawqi | bin/tawqi-admin | bin/components.ini | bin/install.ini | bin/Setting.ini) ;;
    lib/libtawqi_*.so | lib/tawqi/libtawqi_*.so) ;;
    share/tawqi/tawqi.png | share/applications/org.tawqi.Tawqi.desktop) ;;
    share/icons/hicolor/*/apps/tawqi.png | share/icons/hicolor/scalable/apps/tawqi.svg) ;;
    share/metainfo/org.tawqi.Tawqi.metainfo.xml | share/man/man1/tawqi.1) ;;
    share/man/man1/tawqi-admin.1 | share/doc/tawqi/copyright | share/doc/tawqi/changelog) ;;
    share/doc/tawqi/LICENSE) ;;
    *) fail "installed but not part of the program: $f" ;;
  esac
done < <(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)

# Every component the registry file names is there, relative to the program folder.
components=$(sed -n 's/^[^;[]*=[[:space:]]*\(.*\.so\)[[:space:]]*$/\1/p' \
  "$prefix/bin/components.ini")
[[ -n "$components" ]] || fail "components.ini names no module"
for m in $components; do
  [[ -f "$prefix/bin/$m" ]] || fail "components.ini names $m, not installed"
done

# Every library of ours resolves inside the prefix, for the programs and for the modules they
# load (which find the layers through their own run path).
while IFS= read -r elf; do
  deps=$(ldd "$elf" 2>&1) || { fail "ldd $elf: $deps"; continue; }
  if grep -q "not found" <<<"$deps"; then
    fail "${elf#"$prefix"/} has unresolved libraries:"
    grep "not found" <<<"$deps"
  fi
  while read -r path; do
    [[ "$path" == "$prefix"/* ]] || fail "${elf#"$prefix"/} takes $path from outside the prefix"
  done < <(sed -n 's|^[[:space:]]*libtawqi[^ ]* => \(/[^ ]*\) .*|\1|p' <<<"$deps")
done < <(find "$prefix/bin" "$prefix/lib" -type f \( -name 'tawqi*' -o -name '*.so' \) \
           ! -name '*.ini')

# The desktop entry names the installed program and the icon it installs.
desktop=$prefix/share/applications/org.tawqi.Tawqi.desktop
if [[ -f "$desktop" ]]; then
  grep -qx "Exec=$prefix/bin/tawqi %F" "$desktop" || fail "Exec= does not name $prefix/bin/tawqi %F"
  grep -qx "Icon=tawqi" "$desktop" || fail "Icon= is not tawqi"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects org.tawqi.Tawqi.desktop"
  else
    echo "note: desktop-file-validate not installed (desktop-file-utils); entry not validated"
  fi
fi

if ((failures > 0)); then
  echo "$failures layout check(s) failed"
  exit 1
fi
echo "layout: ok"

if [[ -z "${DISPLAY:-}" ]]; then
  echo "skipped the start of the installed program: DISPLAY is not set (test.sh runs Xvfb)"
  exit 77
fi

# A user of its own, with the demo database where the embedded engine looks for it.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
admin=$prefix/bin/tawqi-admin
"$admin" --database BANKDB_2026 init
head -c 18 /dev/urandom | base64 | "$admin" --database BANKDB_2026 demo >/dev/null

cd "$work"
LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/ld "$prefix/bin/tawqi" >"$work/tawqi.log" 2>&1 &
program_pid=$!
if ! tawqi_wait_for_login "$program_pid" 60; then
  echo "--- program output"
  cat "$work/tawqi.log"
  exit 1
fi

# The components it loaded came from the prefix, through the registry file beside it.
loaded=$(sed -n 's/.*calling init: \(.*libtawqi.*\)/\1/p' "$work/ld.$program_pid")
while read -r path; do
  [[ "$path" == "$prefix"/* ]] || fail "the program loaded $path from outside the prefix"
done <<<"$loaded"
grep -q "^$prefix/lib/tawqi/libtawqi_bank.so\$" <<<"$loaded" ||
  fail "the program did not load the bank component from $prefix/lib/tawqi"

kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=""
if ((failures > 0)); then exit 1; fi
echo "the installed program started and showed its login"
