#!/bin/sh
# Runs the suites that work on both engines against the PostgreSQL server named by
# TESSARY_TEST_PG_URL; exits 77 (ctest: skipped) when none is given.
# Usage: run_on_postgresql.sh TEST_BINARY GTEST_FILTER
if [ -z "${TESSARY_TEST_PG_URL:-}" ]; then
  echo "No PostgreSQL server for the tests (TESSARY_TEST_PG_URL unset): the PostgreSQL half is skipped."
  exit 77
fi
TESSARY_TEST_ENGINE=postgresql exec "$1" --gtest_filter="$2"
