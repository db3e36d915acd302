#!/usr/bin/env bash
# Times the dashboard screen's refresh against the sqlite3 shell running the very same statements
# on the same database (with --postgresql: against psql, both on a PostgreSQL database; see
# common.sh). Ours: the seven reads (summary, per assignee, per channel, per category,
# overdue list, stale list, the weekly chart's read) with a connection each, and filling every
# table and the chart of the screen, shown offscreen (bench_dashboard_ui). The peer: the shell
# running those statements (from `bench_reporting DATA_ROOT sql`, parameters written in) and
# printing every row to /dev/null. The reads alone are printed too.
# Last line: ratio=... (ours / peer; target <= 1.5).
#
# Usage: bench/compare_dashboard.sh [--postgresql] [N_INCIDENTS (default 100000)] [RUNS (default 5)]
# Goal (the same as in bench/README.md): ratio <= 1.5.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args --postgresql "bench/compare_dashboard.sh [--postgresql] [N_INCIDENTS] [RUNS]" 2 "$@"
n=${1:-100000}
runs=${2:-5}

peer=$(peer_name)
command -v "$peer" >/dev/null || { echo "$peer missing" >&2; exit 1; }
bench_build bench_reporting bench_dashboard_ui
data=$(bench_root "$n")
use_engine "$data"
work=$(mktemp -d)
on_exit 'rm -rf "$work"'
"$build/bin/bench_reporting" "$data" sql > "$work/dashboard.sql"

reads=$("$build/bin/bench_reporting" "$data" dashboard "$runs" 2>/dev/null)
ours=$(QT_QPA_PLATFORM=offscreen "$build/bin/bench_dashboard_ui" "$data" "$runs" 2>/dev/null)
best=""
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  peer_run "$work/dashboard.sql" "$data"
  end=$(date +%s.%N)
  t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
done

echo "engine=$engine incidents=$n runs=$runs (best of)"
echo "dashboard reads: ours=${reads}s"
echo "dashboard refresh (reads + tables + chart): ours=${ours}s $peer=${best}s"
print_ratio "$ours" "$best"
