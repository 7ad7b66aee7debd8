#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests: start_postgres exports PGHOST, PGPORT, PGUSER
# and TAWQI_TEST_PG=1; stop_postgres stops it and removes its folder.
# (being written)
start_postgres() { :; }
stop_postgres() { :; }
