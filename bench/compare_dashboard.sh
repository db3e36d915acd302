#!/usr/bin/env bash
# Times the dashboard screen's refresh against the sqlite3 shell running the very same statements
# on the same database. Ours: the seven reads (summary, per assignee, per channel, per category,
# overdue list, stale list, the weekly chart's read) with a connection each, and filling every
# table and the chart of the screen, shown offscreen (bench_dashboard_ui). The peer: the shell
# running those statements (from `bench_reporting DATA_ROOT sql`, parameters written in) and
# printing every row to /dev/null. The reads alone are printed too.
# Last line: ratio=... (ours / sqlite3; target <= 1.5).
#
# Usage: bench/compare_dashboard.sh [N_INCIDENTS (default 100000)] [RUNS (default 5)]
set -euo pipefail
source "$(dirname "$0")/common.sh"
n=${1:-100000}
runs=${2:-5}

command -v sqlite3 >/dev/null || { echo "sqlite3 shell missing (apt-get install sqlite3)" >&2; exit 1; }
bench_build bench_reporting bench_dashboard_ui
data=$(bench_root "$n")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/bench_reporting" "$data" sql > "$work/dashboard.sql"

reads=$("$build/bin/bench_reporting" "$data" dashboard "$runs" 2>/dev/null)
ours=$(QT_QPA_PLATFORM=offscreen "$build/bin/bench_dashboard_ui" "$data" "$runs" 2>/dev/null)
best=""
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  sqlite3 "$data/tessary.db" < "$work/dashboard.sql" > /dev/null
  end=$(date +%s.%N)
  t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
done

echo "incidents=$n runs=$runs (best of)"
echo "dashboard reads: ours=${reads}s"
echo "dashboard refresh (reads + tables + chart): ours=${ours}s sqlite3=${best}s"
print_ratio "$ours" "$best"
