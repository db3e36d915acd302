#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests and benchmarks: initdb into a temporary folder, the
# server listening only on a Unix socket in that folder (no TCP port). Source this file, then:
#   pg_cluster_start   sets TESSARY_PG_DIR and PGHOST/PGPORT/PGUSER; returns 1 when no server
#                      can be started (binaries missing, initdb refused, ...), saying why
#   pg_cluster_stop    stops the server and removes the folder; safe to call more than once
# The server runs as the invoking user, or as the "postgres" system user when invoked as root
# (initdb refuses root).

pg_cluster_bin() {
  local d
  for d in "${TESSARY_PG_BIN:-}" /usr/lib/postgresql/*/bin; do
    [[ -n "$d" && -x "$d/initdb" && -x "$d/pg_ctl" ]] && { echo "$d"; return 0; }
  done
  command -v initdb >/dev/null 2>&1 && command -v pg_ctl >/dev/null 2>&1 && { dirname "$(command -v initdb)"; return 0; }
  return 1
}

pg_cluster_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_cluster_start() {
  local bin
  if ! bin=$(pg_cluster_bin); then
    echo "PostgreSQL server binaries not found" >&2
    return 1
  fi
  if [[ $(id -u) -eq 0 ]] && ! id postgres >/dev/null 2>&1; then
    echo "no 'postgres' system user to run the server as" >&2
    return 1
  fi
  TESSARY_PG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tessary-pg.XXXXXX")
  export TESSARY_PG_DIR
  if [[ $(id -u) -eq 0 ]]; then
    chown postgres: "$TESSARY_PG_DIR"
  fi
  # Character type C.UTF-8: under C, pg_trgm takes no Japanese character into its trigrams.
  if ! pg_cluster_as_owner "$bin/initdb" -D "$TESSARY_PG_DIR/data" -U postgres -A trust -E UTF8 \
        --locale=C --lc-ctype=C.UTF-8 --no-sync >"$TESSARY_PG_DIR/initdb.log" 2>&1; then
    echo "initdb failed: $(tail -n 3 "$TESSARY_PG_DIR/initdb.log")" >&2
    pg_cluster_stop
    return 1
  fi
  # Durability does not matter for a cluster that lives for one test run.
  if ! pg_cluster_as_owner "$bin/pg_ctl" -D "$TESSARY_PG_DIR/data" -l "$TESSARY_PG_DIR/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $TESSARY_PG_DIR -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
        start >/dev/null 2>&1; then
    echo "the server did not start: $(tail -n 3 "$TESSARY_PG_DIR/server.log" 2>/dev/null)" >&2
    pg_cluster_stop
    return 1
  fi
  TESSARY_PG_CTL="$bin/pg_ctl"
  export PGHOST="$TESSARY_PG_DIR" PGPORT=5432 PGUSER=postgres
  return 0
}

pg_cluster_stop() {
  [[ -n "${TESSARY_PG_DIR:-}" && -d "$TESSARY_PG_DIR" ]] || return 0
  if [[ -f "$TESSARY_PG_DIR/data/postmaster.pid" ]]; then
    local bin
    bin=${TESSARY_PG_CTL:-$(pg_cluster_bin)/pg_ctl}
    pg_cluster_as_owner "$bin" -D "$TESSARY_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$TESSARY_PG_DIR"
  TESSARY_PG_DIR=
}
