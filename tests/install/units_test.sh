#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The nightly feed's systemd units, as the package ships them, pass systemd's own check: the
# command is this build's tawqi-admin (where the package puts it is not on this machine).
# Usage: units_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tawqi-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
for unit in tawqi-import.service tawqi-import.timer; do
  sed "s|/usr/bin/tawqi-admin|$build/bin/tawqi-admin|" "$source_dir/data/systemd/$unit" >"$work/$unit"
done
grep -qx "User=tawqi" "$work/tawqi-import.service" || { echo "FAIL: not run as tawqi"; exit 1; }
grep -qE "^ +--shell /usr/sbin/nologin tawqi$" "$source_dir/data/package/postinst" ||
  { echo "FAIL: the package makes no user tawqi for the unit"; exit 1; }
if ! (cd "$work" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no ./tawqi-import.service \
    ./tawqi-import.timer) >"$work/verify.log" 2>&1; then
  cat "$work/verify.log"
  echo "FAIL: systemd-analyze verify"
  exit 1
fi
if grep -v "^$" "$work/verify.log"; then
  echo "FAIL: systemd-analyze verify has remarks"
  exit 1
fi
echo "units: verified"
