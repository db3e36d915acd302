#!/usr/bin/env bash
# Compares the home list's read (IncidentRepo::list with the default filters plus count_summary)
# with the sqlite3 shell running the very same statements on the same database file; with
# --postgresql, ours reads a PostgreSQL database (see common.sh) and the peer is psql.
#
#   bench/compare_list.sh [--postgresql] [N] [runs]   defaults: 100000 5   (build folder: TESSARY_BUILD_DIR)
#
# Uses a data root seeded with N incidents, then alternates one timed run of each side
# (both with a warm cache) and prints the medians; the last line is ratio=<ours/peer>.
# Goal (the same as in bench/README.md): ratio <= 1.5.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args --postgresql "bench/compare_list.sh [--postgresql] [N_INCIDENTS] [RUNS]" 2 "$@"
N=${1:-100000}
RUNS=${2:-5}
BIN="$build/bin"
PEER=$(peer_name)
command -v "$PEER" >/dev/null || { echo "$PEER not installed" >&2; exit 1; }

bench_build bench_list
DATA=$(bench_root "$N")
use_engine "$DATA"
WORK=$(mktemp -d)
on_exit 'rm -rf "$WORK"'
"$BIN/bench_list" "$DATA" --sql 2>/dev/null > "$WORK/list.sql"

# Warm the cache for both sides.
peer_run "$WORK/list.sql" "$DATA"
"$BIN/bench_list" "$DATA" 1 > /dev/null 2>&1

ours=()
peer=()
for ((i = 1; i <= RUNS; i++)); do
    ours+=("$("$BIN/bench_list" "$DATA" 1 2>/dev/null | sed -n 's/^median=//p')")
    start=$(now_ns)
    peer_run "$WORK/list.sql" "$DATA"
    end=$(now_ns)
    peer+=("$(seconds_between "$start" "$end")")
    echo "run $i: ours=${ours[-1]}s $PEER=${peer[-1]}s"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
peer_median=$(printf '%s\n' "${peer[@]}" | median)
echo "engine=$engine incidents=$N ours_median=${ours_median}s ${PEER}_median=${peer_median}s"
print_ratio "$ours_median" "$peer_median"
