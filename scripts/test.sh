#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (widgets offscreen). Ends with ctest's summary.
# The suites that run on both engines get a throw-away PostgreSQL cluster (scripts/pg_cluster.sh)
# when one can be started here; without it their PostgreSQL run is reported as skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARY_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

source "$root/scripts/pg_cluster.sh"
trap pg_cluster_stop EXIT
trap 'exit 130' INT TERM
unset TESSARY_TEST_PG_URL
if [[ "${TESSARY_NO_POSTGRESQL:-0}" != 1 ]] && pg_cluster_start; then
  "$(dirname "$TESSARY_PG_CTL")/psql" -q -d postgres -c "CREATE DATABASE quorin_test" >/dev/null
  export TESSARY_TEST_PG_URL="postgresql://postgres@/quorin_test?host=$TESSARY_PG_DIR"
  echo "PostgreSQL: throw-away cluster on $TESSARY_PG_DIR (Unix socket only)"
else
  echo "PostgreSQL: no server could be started here; the PostgreSQL half of the tests is skipped"
fi

cd "$build"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
if [[ -z "${TESSARY_TEST_PG_URL:-}" ]]; then
  echo "Note: the PostgreSQL half (test_core_postgresql) was skipped: no PostgreSQL server could be started."
fi
exit "$status"
