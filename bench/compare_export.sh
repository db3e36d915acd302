#!/usr/bin/env bash
# Times our CSV and workbook exports on the same database as their peers: export_incidents_csv
# against the sqlite3 shell writing the same rows as CSV (`.mode csv`, the export's own SELECT),
# export_management_excel against XlsxWriter writing the same seven sheets (bench/peer_export.py,
# its 待ち時間 sheet counted in Python from the same status logs);
# and our exports with progress reports and a cancel flag, as the dashboard's worker runs them,
# against the same exports without. Python's csv module writing the CSV is printed for
# information (ratio_python). Prints the times, ratio_python=..., ratio_xlsx=... (ours / Python),
# progress_csv=... and progress_xlsx=... (with / without progress), and last ratio=..., the CSV's
# against the sqlite3 shell.
#
# Usage: bench/compare_export.sh [N_INCIDENTS (default 100000)] [RUNS (default 3)]
# Needs python3-xlsxwriter, which the tests and CI do not: install it by hand for benchmarking
# (apt-get install --no-install-recommends python3-xlsxwriter).
# Goal (the same as in bench/README.md): ratio <= 1.0 (CSV against the sqlite3 shell); ratio_xlsx <= 0.33; progress at most 5 % more.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args "bench/compare_export.sh [N_INCIDENTS] [RUNS]" 2 "$@"
n=${1:-100000}
runs=${2:-3}

command -v sqlite3 >/dev/null || { echo "sqlite3 shell missing (apt-get install sqlite3)" >&2; exit 1; }
/usr/bin/python3 -c "import xlsxwriter" 2>/dev/null || {
  echo "python3-xlsxwriter is missing (apt-get install python3-xlsxwriter)" >&2; exit 1; }
bench_build bench_reporting
data=$(bench_root "$n")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours_csv" "$work/ours_xlsx"
"$build/bin/bench_reporting" "$data" sql > "$work/dashboard.sql"
"$build/bin/bench_reporting" "$data" waiting > "$work/waiting.json"

ours_csv=$("$build/bin/bench_reporting" "$data" csv "$work/ours_csv" "$runs" 2>/dev/null)
python_csv=$(/usr/bin/python3 "$root/bench/peer_export.py" "$data/tessary.db" csv "$work/peer.csv" "$runs" "$work/dashboard.sql")
# The shell: the export's statement, every row written as CSV with a header, best of RUNS.
export_sql=$(/usr/bin/python3 -c "import sys; sys.path.insert(0, '$root/bench'); import peer_export; print(peer_export.EXPORT_SQL)")
shell_ms=$(best_ms "$runs" sqlite3 -bail -csv -header "$data/tessary.db" ".output $work/shell.csv" "$export_sql")
shell_csv=$(awk -v m="$shell_ms" 'BEGIN { printf "%.4f", m / 1000 }')
ours_xlsx=$("$build/bin/bench_reporting" "$data" xlsx "$work/ours_xlsx" "$runs" 2>/dev/null)
mkdir -p "$work/progress_csv" "$work/progress_xlsx"
progress_csv=$("$build/bin/bench_reporting" "$data" csv-progress "$work/progress_csv" "$runs" 2>/dev/null)
progress_xlsx=$("$build/bin/bench_reporting" "$data" xlsx-progress "$work/progress_xlsx" "$runs" 2>/dev/null)
peer_xlsx=$(/usr/bin/python3 "$root/bench/peer_export.py" "$data/tessary.db" xlsx "$work/peer.xlsx" "$runs" "$work/dashboard.sql" \
  "$work/waiting.json")

# The same rows and the same quoting give the same bytes.
first_csv=$(ls "$work/ours_csv" | head -n 1)
if cmp -s "$work/ours_csv/$first_csv" "$work/peer.csv"; then same=yes; else same=no; fi
if cmp -s "$work/ours_csv/$first_csv" "$work/progress_csv/$(ls "$work/progress_csv" | head -n 1)"; then
  same_progress=yes; else same_progress=no; fi

echo "incidents=$n runs=$runs (best of)"
echo "csv: ours=${ours_csv}s sqlite3=${shell_csv}s python=${python_csv}s identical_bytes_with_python=$same"
echo "xlsx: ours=${ours_xlsx}s python=${peer_xlsx}s sizes: ours=$(stat -c %s "$work/ours_xlsx/$(ls "$work/ours_xlsx" | head -n 1)") python=$(stat -c %s "$work/peer.xlsx")"
echo "with progress: csv=${progress_csv}s xlsx=${progress_xlsx}s identical_bytes=$same_progress"
print_ratio "$ours_csv" "$python_csv" ratio_python
print_ratio "$ours_xlsx" "$peer_xlsx" ratio_xlsx
print_ratio "$progress_csv" "$ours_csv" progress_csv
print_ratio "$progress_xlsx" "$ours_xlsx" progress_xlsx
print_ratio "$ours_csv" "$shell_csv"
