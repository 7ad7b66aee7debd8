#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# An event through the system journal's own client, read back with journalctl: a journal of
# the test's own, in a mount namespace whose /run is private, so that the machine's journal (if
# any) is never touched. Skipped (77) where that cannot be had: not root, no journald.
# Usage: journal_test.sh EVENT_PROBE
set -euo pipefail
probe=$1
journald=/lib/systemd/systemd-journald
[[ $(id -u) -eq 0 && -x $journald ]] && command -v unshare >/dev/null && command -v journalctl >/dev/null ||
  { echo "needs root, unshare and systemd-journald"; exit 77; }
id=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
unshare -m --propagation private bash -s "$probe" "$id" "$journald" <<'INSIDE' || exit $?
set -euo pipefail
probe=$1 id=$2 journald=$3
mount -t tmpfs -o mode=755 tmpfs /run
# Never the machine's persistent journal either.
if [[ -d /var/log/journal ]]; then mount -t tmpfs tmpfs /var/log/journal; fi
mkdir -p /run/systemd/journal
"$journald" >/run/journald.log 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -S /run/systemd/journal/socket ]] && break; sleep 0.05; done
[[ -S /run/systemd/journal/socket ]] || { cat /run/journald.log; echo "no private journal"; exit 77; }
sink=$(env -u TAWQI_EVENT_SOCKET "$probe" "$id")
[[ "$sink" == journal ]] || { echo "FAIL: the event went to $sink, not the journal"; exit 1; }
for _ in $(seq 50); do
  json=$(journalctl -o json --no-pager "MESSAGE_ID=$id" 2>/dev/null || true)
  [[ -n "$json" ]] && break
  sleep 0.1
done
echo "$json"
failures=0
for want in '"MESSAGE":"probe event"' '"PRIORITY":"5"' '"SYSLOG_IDENTIFIER":"tawqi"' \
    '"TAWQI_CLERK":"clerk PRIORITY=0"' '"TAWQI_ACCOUNT_ID":"7"' '"_TRANSPORT":"journal"'; do
  grep -qF "$want" <<<"$json" || { echo "FAIL: no $want"; failures=$((failures + 1)); }
done
((failures == 0))
echo "journal: the event read back"
INSIDE
