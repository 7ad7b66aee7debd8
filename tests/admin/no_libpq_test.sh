#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A machine without PostgreSQL's client library: the embedded engine works as ever, and naming a
# server says what is missing. The library is hidden in a private mount namespace, so the
# machine's own copy is never touched. Skipped (77) where that cannot be had: not root, no
# unshare.
# Usage: no_libpq_test.sh TAWQI_ADMIN
set -euo pipefail
admin=$1
[[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null || { echo "needs root and unshare"; exit 77; }
libpq=$(ldconfig -p | awk '$1 == "libpq.so.5" && !found { print $NF; found = 1 }')
[[ -n "$libpq" ]] || { echo "no libpq.so.5 to hide"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tawqi-nolibpq.XXXXXX")
trap 'rm -rf "$work"' EXIT
unshare -m --propagation private bash -s "$admin" "$libpq" "$work" <<'INSIDE'
set -euo pipefail
admin=$1 libpq=$2 work=$3
: >"$work/empty"
mount --bind "$work/empty" "$(readlink -f "$libpq")"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
if ! "$admin" --database BANKDB_2026 init >"$work/init.log" 2>&1 ||
    ! "$admin" --database BANKDB_2026 demo --accounts 10 <<<"demo-password-1" >>"$work/init.log" 2>&1; then
  cat "$work/init.log"
  echo "FAIL: the embedded engine needs PostgreSQL's client library"
  exit 1
fi
if "$admin" --server 127.0.0.1:1 --database BANKDB_2026 init >"$work/server.log" 2>&1; then
  echo "FAIL: a server was reached without a client library"
  exit 1
fi
grep -q "PostgreSQL's client library cannot be opened" "$work/server.log" &&
  grep -q "libpq5" "$work/server.log" || {
  cat "$work/server.log"
  echo "FAIL: the tool does not say the client library is missing"
  exit 1
}
INSIDE
