#!/usr/bin/env bash
# SANE's test scanner for the tests: setup_sane_test exports SANE_CONFIG_DIR pointing at a
# private folder that enables only the test backend; cleanup_sane_test removes it.
# (being written)
setup_sane_test() { :; }
cleanup_sane_test() { :; }
