#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A throwaway PostgreSQL cluster for the tests: start_postgres exports PGHOST, PGPORT, PGUSER,
# TAWQI_TEST_PG=1, TAWQI_PG_DATA (the cluster's folder), TAWQI_PG_BIN (the server's programs,
# so a fault test can stop and start it) and TAWQI_PG_CA (the certificate of the private CA that
# signed the server's); stop_postgres stops it and removes its folder. Both are safe to call
# when nothing was started. Meant to be sourced.
#
# initdb and postgres refuse to run as root, so as root the cluster belongs to the `postgres`
# system user. It listens on 127.0.0.1 only, with its socket inside its own 0700 folder. The
# socket and the postgres role over loopback are trusted, so the tests can seed; every other
# role signs in with its SCRAM password, and a wrong one is answered only after half a second
# (auth_delay), as a bank's server would. TLS is on, with a certificate for `localhost` only
# (PGHOST, with PGSSLROOTCERT naming its CA); plain connections still work.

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

# A private CA and a server certificate for `localhost` (a DNS name only: a client that asks
# for 127.0.0.1 with verify-full is refused), signed by it, in folder $1. The CA's key is
# deleted once it has signed, so nothing else can be signed by it.
_tawqi_pg_make_tls() {
  local tls=$1
  _tawqi_pg_as_owner mkdir -m 0700 "$tls" || return 1
  _tawqi_pg_as_owner tee "$tls/server.ext" >/dev/null <<'EOF' || return 1
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
EOF
  (umask 077 &&
    _tawqi_pg_as_owner openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
      -nodes -keyout "$tls/ca.key" -out "$tls/ca.crt" -days 7 -subj "/CN=Tawqi tests CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    _tawqi_pg_as_owner openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
      -nodes -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=localhost" &&
    _tawqi_pg_as_owner openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" \
      -CAkey "$tls/ca.key" -CAcreateserial -days 7 -extfile "$tls/server.ext" \
      -out "$tls/server.crt") || return 1
  _tawqi_pg_as_owner rm -f "$tls/ca.key" "$tls/ca.srl" "$tls/server.csr" "$tls/server.ext"
  # The server refuses a key that others can read.
  _tawqi_pg_as_owner chmod 0600 "$tls/server.key"
  _tawqi_pg_as_owner chmod 0644 "$tls/ca.crt" "$tls/server.crt"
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
  # The private socket is trusted, and so is the postgres role over loopback TCP, for the
  # tests' seeding; every other role must give its password.
  _tawqi_pg_as_owner tee "$dir/data/pg_hba.conf" >/dev/null <<'EOF'
local all all                   trust
host  all postgres 127.0.0.1/32 trust
host  all all      127.0.0.1/32 scram-sha-256
EOF
  if ! _tawqi_pg_make_tls "$dir/tls" >"$dir/tls.log" 2>&1; then
    echo "postgres.sh: cannot make the server's certificate:" >&2
    cat "$dir/tls.log" >&2
    rm -rf "$dir"
    return 1
  fi
  _tawqi_pg_as_owner tee -a "$dir/data/postgresql.conf" >/dev/null <<EOF

# The tests' cluster: TLS with a private CA, SCRAM passwords, failed sign-ins slowed.
ssl = on
ssl_cert_file = '$dir/tls/server.crt'
ssl_key_file = '$dir/tls/server.key'
password_encryption = 'scram-sha-256'
shared_preload_libraries = 'auth_delay'
auth_delay.milliseconds = 500
EOF

  # fsync off is safe here: the fault tests stop the server, never the machine. Commits stay
  # synchronous, or a stopped server would lose the last ones the tests were told were stored.
  # TAWQI_PG_DURABLE=1 keeps fsync, for benchmarks that stand for a bank's server.
  local durability="-c fsync=off -c full_page_writes=off"
  [[ "${TAWQI_PG_DURABLE:-0}" == 1 ]] && durability=""
  # Pick a free port; if another process takes it first, the start fails and the next is tried.
  local port tries started=0
  for tries in 1 2 3 4 5 6 7 8; do
    port=$(( 20000 + RANDOM % 30000 ))
    _tawqi_pg_port_taken "$port" && continue
    if _tawqi_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir \
            $durability" \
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

  # The cluster has no Kerberos: without this, libpq probes for a ticket at every TCP connection,
  # and the thread-specific data the Kerberos library leaves is more than LeakSanitizer can read.
  export PGGSSENCMODE=disable
  # The name the certificate gives, and its CA: a client with libpq's defaults, or the bank
  # object's (verify-full), reaches the cluster over checked TLS.
  export PGHOST=localhost PGPORT=$port PGUSER=postgres TAWQI_TEST_PG=1
  export TAWQI_PG_DATA=$dir TAWQI_PG_BIN=$bin TAWQI_PG_CA=$dir/tls/ca.crt
  export PGSSLROOTCERT=$TAWQI_PG_CA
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
    unset TAWQI_PG_DATA TAWQI_PG_BIN TAWQI_PG_CA TAWQI_TEST_PG PGHOST PGPORT PGUSER PGGSSENCMODE \
      PGSSLROOTCERT
  fi
  return 0
}
