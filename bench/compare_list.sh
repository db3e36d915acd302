#!/usr/bin/env bash
# Compares the home list's read (IncidentRepo::list with the default filters plus count_summary)
# with the sqlite3 shell running the very same statements on the same database file.
#
#   bench/compare_list.sh [build_dir] [N] [runs]     defaults: build 100000 5
#
# Seeds a temporary data root with N incidents, then alternates one timed run of each side
# (both with a warm file cache) and prints the medians; the last line is ratio=<ours/sqlite3>.
set -euo pipefail

BUILD=${1:-build}
N=${2:-100000}
RUNS=${3:-5}
BIN="$BUILD/bin"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not installed" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BIN/seed_incidents" "$WORK" "$N" 2>/dev/null
"$BIN/bench_list" "$WORK" --sql 2>/dev/null > "$WORK/list.sql"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Warm the file cache for both sides.
sqlite3 "$WORK/tessary.db" < "$WORK/list.sql" > /dev/null
"$BIN/bench_list" "$WORK" 1 > /dev/null 2>&1

ours=()
peer=()
for ((i = 1; i <= RUNS; i++)); do
    ours+=("$("$BIN/bench_list" "$WORK" 1 2>/dev/null | sed -n 's/^median=//p')")
    start=$(date +%s%N)
    sqlite3 "$WORK/tessary.db" < "$WORK/list.sql" > /dev/null
    end=$(date +%s%N)
    peer+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')")
    echo "run $i: ours=${ours[-1]}s sqlite3=${peer[-1]}s"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
peer_median=$(printf '%s\n' "${peer[@]}" | median)
echo "incidents=$N ours_median=${ours_median}s sqlite3_median=${peer_median}s"
awk -v a="$ours_median" -v b="$peer_median" 'BEGIN { printf "ratio=%.2f\n", a / b }'
