#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A throwaway PostgreSQL cluster for the tests: start_postgres exports PGHOST, PGPORT, PGUSER,
# TAWQI_TEST_PG=1, TAWQI_PG_DATA (the cluster's folder) and TAWQI_PG_BIN (the server's
# programs, so a fault test can stop and start it); stop_postgres stops it and removes its
# folder. Both are safe to call when nothing was started. Meant to be sourced.
#
# initdb and postgres refuse to run as root, so as root the cluster belongs to the `postgres`
# system user. It listens on 127.0.0.1 only, with its socket inside its own 0700 folder, and
# trusts every connection: it holds nothing but test data and lives only as long as the run.

_tawqi_pg_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

_tawqi_pg_port_taken() {
  # A connection that succeeds means something listens there already.
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start_postgres() {
  if [[ -n "${TAWQI_PG_DATA:-}" && -d "${TAWQI_PG_DATA}" ]]; then
    return 0
  fi
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [[ -z "$bin" || ! -x "$bin/initdb" ]]; then
    echo "postgres.sh: no PostgreSQL server programs under /usr/lib/postgresql" >&2
    return 1
  fi
  if [[ $(id -u) -eq 0 ]] && ! id postgres >/dev/null 2>&1; then
    echo "postgres.sh: running as root needs the 'postgres' system user" >&2
    return 1
  fi

  local dir
  dir=$(mktemp -d /tmp/tawqi-pg.XXXXXX) || return 1
  chmod 0700 "$dir"
  if [[ $(id -u) -eq 0 ]]; then
    chown postgres: "$dir"
  fi
  if ! _tawqi_pg_as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth=trust \
      --encoding=UTF8 --no-locale --no-sync >"$dir/initdb.log" 2>&1; then
    echo "postgres.sh: initdb failed:" >&2
    cat "$dir/initdb.log" >&2
    rm -rf "$dir"
    return 1
  fi
  # Only the private socket and loopback TCP, both trusted.
  _tawqi_pg_as_owner tee "$dir/data/pg_hba.conf" >/dev/null <<'EOF'
local all all trust
host  all all 127.0.0.1/32 trust
EOF

  # fsync off is safe here: the fault tests stop the server, never the machine. Commits stay
  # synchronous, or a stopped server would lose the last ones the tests were told were stored.
  # Pick a free port; if another process takes it first, the start fails and the next is tried.
  local port tries started=0
  for tries in 1 2 3 4 5 6 7 8; do
    port=$(( 20000 + RANDOM % 30000 ))
    _tawqi_pg_port_taken "$port" && continue
    if _tawqi_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir \
            -c fsync=off -c full_page_writes=off" \
        start >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  if [[ $started -ne 1 ]] || ! "$bin/pg_isready" -q -h 127.0.0.1 -p "$port" -t 30; then
    echo "postgres.sh: the server did not start:" >&2
    cat "$dir/server.log" >&2 2>/dev/null
    _tawqi_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1
    rm -rf "$dir"
    return 1
  fi

  export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres TAWQI_TEST_PG=1
  export TAWQI_PG_DATA=$dir TAWQI_PG_BIN=$bin
}

stop_postgres() {
  local dir=${TAWQI_PG_DATA:-} bin=${TAWQI_PG_BIN:-}
  if [[ -n "$dir" && -d "$dir" ]]; then
    if [[ -n "$bin" && -x "$bin/pg_ctl" && -d "$dir/data" ]]; then
      _tawqi_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    # Only ever a folder this script made.
    case "$dir" in
      /tmp/tawqi-pg.*) rm -rf -- "$dir" ;;
    esac
    unset TAWQI_PG_DATA TAWQI_PG_BIN TAWQI_TEST_PG PGHOST PGPORT PGUSER
  fi
  return 0
}
