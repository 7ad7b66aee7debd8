#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A throwaway PostgreSQL cluster with failover for the tests, run by pg_auto_failover
# (Debian's postgresql-15-auto-failover): a monitor and three nodes on 127.0.0.1, the primary
# committing only once a standby has the commit (synchronous_standby_names ANY 1 of them).
#
# Sourced: start_ha_cluster exports TAWQI_HA_DIR (the cluster's folder), TAWQI_HA_SERVERS
# ("127.0.0.1:p1,127.0.0.1:p2,127.0.0.1:p3", the desks' Server= list) and TAWQI_HA_MONITOR
# (the monitor's port); stop_ha_cluster stops everything and removes the folder.
# Run with a command, for a test that upsets the cluster (TAWQI_HA_DIR set):
#   ha-cluster.sh primary          the port of the node that is primary now (none: exit 1)
#   ha-cluster.sh kill N immediate node N dies: its keeper is killed, then pg_ctl stop -m immediate
#   ha-cluster.sh kill N sigkill   the same with SIGKILL of its postmaster
#   ha-cluster.sh start N          node N's keeper again: it comes back as a standby
#   ha-cluster.sh state            the monitor's view
#   ha-cluster.sh wait-healthy S   waits up to S seconds for one primary and two secondaries
# initdb and postgres refuse to run as root: as root the cluster belongs to `postgres`.

_tawqi_ha_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- env PATH="$TAWQI_HA_BIN:$PATH" XDG_CONFIG_HOME="$TAWQI_HA_DIR/config" \
      XDG_DATA_HOME="$TAWQI_HA_DIR/share" "$@"
  else
    env PATH="$TAWQI_HA_BIN:$PATH" XDG_CONFIG_HOME="$TAWQI_HA_DIR/config" \
      XDG_DATA_HOME="$TAWQI_HA_DIR/share" "$@"
  fi
}

# The same, in place of the shell that runs it.
_tawqi_ha_exec() {
  if [[ $(id -u) -eq 0 ]]; then
    exec runuser -u postgres -- env PATH="$TAWQI_HA_BIN:$PATH" \
      XDG_CONFIG_HOME="$TAWQI_HA_DIR/config" XDG_DATA_HOME="$TAWQI_HA_DIR/share" "$@"
  else
    exec env PATH="$TAWQI_HA_BIN:$PATH" XDG_CONFIG_HOME="$TAWQI_HA_DIR/config" \
      XDG_DATA_HOME="$TAWQI_HA_DIR/share" "$@"
  fi
}

_tawqi_ha_bin() {
  ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1
}

# Four free ports in a row.
_tawqi_ha_ports() {
  local base tries p taken
  for tries in $(seq 1 20); do
    base=$(( 20000 + RANDOM % 30000 ))
    taken=0
    for p in $base $((base + 1)) $((base + 2)) $((base + 3)); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then taken=1; fi
    done
    [[ $taken -eq 0 ]] && { echo "$base"; return 0; }
  done
  return 1
}

# A keeper in a session of its own, so that it and what it started can be killed together.
_tawqi_ha_run() {
  local name=$1
  # exec: no shell stays behind holding the caller's descriptors (a pipe it reads to its end).
  (exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
   _tawqi_ha_exec setsid pg_autoctl run --pgdata "$TAWQI_HA_DIR/$name") \
    >>"$TAWQI_HA_DIR/$name.log" 2>&1 </dev/null &
  # The keeper's session, for killing it with everything it started.
  local i pid
  for i in $(seq 1 50); do
    pid=$(pgrep -o -f "^pg_autoctl run --pgdata $TAWQI_HA_DIR/$name\$")
    if [[ -n "$pid" ]]; then
      ps -o sid= -p "$pid" | tr -d ' ' >"$TAWQI_HA_DIR/$name.keeper"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

_tawqi_ha_psql() {
  local port=$1
  shift
  "$TAWQI_HA_BIN/psql" -X -q -A -t -h 127.0.0.1 -p "$port" -U postgres "$@"
}

_tawqi_ha_primary() {
  local n port
  for n in 1 2 3; do
    port=$((TAWQI_HA_MONITOR + n))
    if [[ $(_tawqi_ha_psql "$port" -d postgres -c "SELECT pg_is_in_recovery()" 2>/dev/null) == f ]]
    then
      echo "$port"
      return 0
    fi
  done
  return 1
}

_tawqi_ha_healthy() {
  local states
  states=$(_tawqi_ha_psql "$TAWQI_HA_MONITOR" -d pg_auto_failover -c \
    "SELECT string_agg(reportedstate || '/' || goalstate, ' ' ORDER BY reportedstate)
     FROM pgautofailover.node" 2>/dev/null)
  [[ "$states" == "primary/primary secondary/secondary secondary/secondary" ]]
}

_tawqi_ha_wait_healthy() {
  local seconds=$1 i
  for i in $(seq 1 $((seconds * 2))); do
    _tawqi_ha_healthy && return 0
    sleep 0.5
  done
  return 1
}

_tawqi_ha_kill() {
  local n=$1 how=$2 keeper pid
  keeper=$(cat "$TAWQI_HA_DIR/node$n.keeper" 2>/dev/null)
  # The keeper first, or it would start its server again at once.
  if [[ -n "$keeper" ]]; then
    for pid in $(pgrep -s "$keeper" pg_autoctl 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  fi
  if [[ "$how" == sigkill ]]; then
    pid=$(head -n 1 "$TAWQI_HA_DIR/node$n/postmaster.pid" 2>/dev/null)
    [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null
  else
    _tawqi_ha_as_owner pg_ctl -D "$TAWQI_HA_DIR/node$n" -m immediate -w stop >/dev/null 2>&1
  fi
  return 0
}

start_ha_cluster() {
  if [[ -n "${TAWQI_HA_DIR:-}" && -d "${TAWQI_HA_DIR}" ]]; then
    return 0
  fi
  if ! command -v pg_autoctl >/dev/null 2>&1; then
    echo "ha-cluster.sh: pg_autoctl is missing (scripts/setup.sh --test installs it)" >&2
    return 1
  fi
  TAWQI_HA_BIN=$(_tawqi_ha_bin)
  local base
  base=$(_tawqi_ha_ports) || { echo "ha-cluster.sh: no free ports" >&2; return 1; }
  TAWQI_HA_DIR=$(mktemp -d /tmp/tawqi-ha.XXXXXX) || return 1
  chmod 0700 "$TAWQI_HA_DIR"
  [[ $(id -u) -eq 0 ]] && chown postgres: "$TAWQI_HA_DIR"
  TAWQI_HA_MONITOR=$base
  export TAWQI_HA_DIR TAWQI_HA_MONITOR TAWQI_HA_BIN

  if ! _tawqi_ha_as_owner pg_autoctl create monitor --pgdata "$TAWQI_HA_DIR/monitor" \
      --pgport "$base" --hostname 127.0.0.1 --listen 127.0.0.1 --auth trust --no-ssl \
      >"$TAWQI_HA_DIR/monitor.create.log" 2>&1; then
    echo "ha-cluster.sh: the monitor was not made:" >&2
    cat "$TAWQI_HA_DIR/monitor.create.log" >&2
    stop_ha_cluster
    return 1
  fi
  _tawqi_ha_run monitor
  local i
  for i in $(seq 1 60); do
    _tawqi_ha_psql "$base" -d pg_auto_failover -c "SELECT 1" >/dev/null 2>&1 && break
    sleep 0.5
  done
  # A node that stops answering is failed over in seconds, not in the default half minute.
  _tawqi_ha_psql "$base" -d pg_auto_failover >/dev/null 2>&1 <<'EOF'
ALTER SYSTEM SET pgautofailover.health_check_period = 1000;
ALTER SYSTEM SET pgautofailover.health_check_timeout = 1000;
ALTER SYSTEM SET pgautofailover.health_check_max_retries = 1;
ALTER SYSTEM SET pgautofailover.health_check_retry_delay = 500;
ALTER SYSTEM SET pgautofailover.node_considered_unhealthy_timeout = 2000;
SELECT pg_reload_conf();
EOF

  local monitor="postgres://autoctl_node@127.0.0.1:$base/pg_auto_failover?sslmode=disable"
  local n
  for n in 1 2 3; do
    if ! _tawqi_ha_as_owner pg_autoctl create postgres --pgdata "$TAWQI_HA_DIR/node$n" \
        --pgport $((base + n)) --hostname 127.0.0.1 --listen 127.0.0.1 --name "node$n" \
        --monitor "$monitor" --auth trust --no-ssl \
        >"$TAWQI_HA_DIR/node$n.create.log" 2>&1; then
      echo "ha-cluster.sh: node $n was not made:" >&2
      cat "$TAWQI_HA_DIR/node$n.create.log" >&2
      stop_ha_cluster
      return 1
    fi
    _tawqi_ha_run "node$n"
    # One node at a time: each standby is cloned from the primary.
    local want=$n
    for i in $(seq 1 240); do
      local ready
      ready=$(_tawqi_ha_psql "$base" -d pg_auto_failover -c \
        "SELECT count(*) FROM pgautofailover.node WHERE reportedstate = goalstate
         AND reportedstate IN ('single', 'primary', 'secondary')" 2>/dev/null)
      [[ "$ready" == "$want" ]] && break
      sleep 0.5
    done
  done
  if ! _tawqi_ha_wait_healthy 120; then
    echo "ha-cluster.sh: the cluster did not come up:" >&2
    _tawqi_ha_psql "$base" -d pg_auto_failover -c "SELECT * FROM pgautofailover.node" >&2
    stop_ha_cluster
    return 1
  fi
  TAWQI_HA_SERVERS="127.0.0.1:$((base + 1)),127.0.0.1:$((base + 2)),127.0.0.1:$((base + 3))"
  export TAWQI_HA_SERVERS
}

stop_ha_cluster() {
  [[ -n "${TAWQI_HA_DIR:-}" && -d "$TAWQI_HA_DIR" ]] || return 0
  local name
  for name in node1 node2 node3 monitor; do
    [[ "$name" == monitor ]] || _tawqi_ha_kill "${name#node}" immediate
  done
  local keeper pid
  for keeper in "$TAWQI_HA_DIR"/*.keeper; do
    [[ -f "$keeper" ]] || continue
    for pid in $(pgrep -s "$(cat "$keeper")" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  done
  for name in node1 node2 node3 monitor; do
    _tawqi_ha_as_owner pg_ctl -D "$TAWQI_HA_DIR/$name" -m immediate -w stop >/dev/null 2>&1
    pid=$(head -n 1 "$TAWQI_HA_DIR/$name/postmaster.pid" 2>/dev/null)
    [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$TAWQI_HA_DIR"
  unset TAWQI_HA_DIR TAWQI_HA_SERVERS TAWQI_HA_MONITOR
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -u
  : "${TAWQI_HA_DIR:?TAWQI_HA_DIR is not set}" "${TAWQI_HA_MONITOR:?}"
  TAWQI_HA_BIN=${TAWQI_HA_BIN:-$(_tawqi_ha_bin)}
  case "${1:-}" in
    primary) _tawqi_ha_primary ;;
    kill) _tawqi_ha_kill "$2" "${3:-immediate}" ;;
    start) _tawqi_ha_run "node$2" ;;
    state) _tawqi_ha_psql "$TAWQI_HA_MONITOR" -d pg_auto_failover -c \
      "SELECT nodename, nodeport, reportedstate, goalstate FROM pgautofailover.node ORDER BY 1" ;;
    wait-healthy) _tawqi_ha_wait_healthy "${2:-60}" ;;
    *) echo "usage: ha-cluster.sh primary | kill N [immediate|sigkill] | start N | state |" \
         "wait-healthy SECONDS" >&2
       exit 2 ;;
  esac
fi
