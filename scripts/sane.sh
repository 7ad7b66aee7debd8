#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SANE's test scanner for the tests: setup_sane_test exports SANE_CONFIG_DIR pointing at a
# private folder that enables only the test backend; cleanup_sane_test removes it. Both may be
# called more than once. The test programs make such a folder themselves when run without it.
TAWQI_SANE_DIR=${TAWQI_SANE_DIR:-}

setup_sane_test() {
  if [[ -n "$TAWQI_SANE_DIR" && -d "$TAWQI_SANE_DIR" ]]; then
    export SANE_CONFIG_DIR="$TAWQI_SANE_DIR"
    return 0
  fi
  TAWQI_SANE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tawqi-sane.XXXXXX")
  echo test > "$TAWQI_SANE_DIR/dll.conf"
  if [[ -f /etc/sane.d/test.conf ]]; then
    cp /etc/sane.d/test.conf "$TAWQI_SANE_DIR/test.conf"
  fi
  # No trailing colon: with one SANE would read the system's folders too, where the test
  # backend is off.
  export SANE_CONFIG_DIR="$TAWQI_SANE_DIR"
}

cleanup_sane_test() {
  if [[ -n "$TAWQI_SANE_DIR" ]]; then
    rm -rf -- "$TAWQI_SANE_DIR"
  fi
  TAWQI_SANE_DIR=
  unset SANE_CONFIG_DIR
}
