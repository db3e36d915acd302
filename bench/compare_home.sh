#!/usr/bin/env bash
# Times the home screen's refresh (count_summary + list + filling the model, with the table
# view attached, offscreen, measured inside the program) against the sqlite3 shell running the
# very same statements on the same database file (every row printed to /dev/null). Also prints
# the program's peak memory with the list loaded.
# Last line: ratio=... (ours / sqlite3; target <= 1.5).
#
# Usage: bench/compare_home.sh [N_INCIDENTS (default 100000)] [RUNS (default 5)]
# Goal (the same as in bench/README.md): ratio <= 1.5; peak memory <= 300 MB.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args "bench/compare_home.sh [N_INCIDENTS] [RUNS]" 2 "$@"
n=${1:-100000}
runs=${2:-5}

command -v sqlite3 >/dev/null || { echo "sqlite3 shell missing (apt-get install sqlite3)" >&2; exit 1; }
bench_build bench_home
data=$(bench_root "$n")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/bench_home" "$data" --sql 2>/dev/null > "$work/home.sql"

# Warm the file cache for both sides.
sqlite3 "$data/tessary.db" < "$work/home.sql" > /dev/null

QT_QPA_PLATFORM=offscreen "$build/bin/bench_home" "$data" "$runs" 2>/dev/null > "$work/ours.txt"
ours=$(sed -n 's/^median=//p' "$work/ours.txt")
rows=$(sed -n 's/^rows=//p' "$work/ours.txt")
peak=$(sed -n 's/^peak_rss_mb=//p' "$work/ours.txt")

peer=()
for _ in $(seq "$runs"); do
  start=$(now_ns)
  sqlite3 "$data/tessary.db" < "$work/home.sql" > /dev/null
  end=$(now_ns)
  peer+=("$(seconds_between "$start" "$end")")
done
peer_median=$(printf '%s\n' "${peer[@]}" | median)

echo "incidents=$n listed=$rows runs=$runs (medians)"
echo "home refresh: ours=${ours}s sqlite3=${peer_median}s"
echo "peak_rss_mb=$peak (goal <= 300)"
print_ratio "$ours" "$peer_median"
