#!/usr/bin/env bash
# Times full-text search through the service (SearchService::search_incidents, default limit,
# in-process) against the sqlite3 shell scanning the same columns of the base tables with
# LIKE '%…%' (same order and limit; the shell's own timer, so no process start is counted).
# 20 queries of three or more characters (through the index) and 20 of one or two (the
# substring fallback); per query the median of RUNS runs, per group the median of those.
# The data: N incidents with varied Japanese bodies, notes and file names (bench_search seed,
# cached under the build folder), whose index is built the way the start-up builds it.
# Prints the index build time and the index's share of the database file.
# Documents' text is seeded as the indexer records it (file_texts) and scanned by the peer too.
# Last lines: ours_median_ms= (3+ characters, goal <= 30), ratio_selective= (20 selective
# queries, ours / LIKE scan, goal <= 0.05), index_share= (index bytes / database file, goal
# <= 0.35), ratio= (3+ characters, ours / LIKE scan, for information).
#
# Then the costliest queries (one character repeated 200 to 32,767 times against a 4 MB run of
# it, added to a copy of the data): worst_case_ms= the slowest median (goal <= 3000).
#
# With --postgresql, ours searches a PostgreSQL copy of the same data (bench/common.sh) and the
# peer is psql running the same LIKE scan (its own \timing). index_share is then the trigram
# index's share of the database (for information); the normal forms' first writing is timed too.
#
# With --ours-only (for sizes where the peer's scans would take hours, such as 1,000,000), only
# our three medians and the index's share are printed.
#
# Usage: bench/compare_search.sh [--postgresql] [--ours-only] [N_INCIDENTS (default 100000)] [RUNS (default 3)]
# Goal (the same as in bench/README.md): ours_median_ms <= 30; ratio_selective <= 0.05; index_share <= 0.35;
# worst_case_ms <= 3000.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ours_only=false
if [[ ${1:-} == --ours-only ]]; then
  ours_only=true
  shift
fi
bench_args --postgresql "bench/compare_search.sh [--postgresql] [--ours-only] [N_INCIDENTS] [RUNS]" 2 "$@"
n=${1:-100000}
runs=${2:-3}

command -v sqlite3 >/dev/null || { echo "sqlite3 shell missing (apt-get install sqlite3)" >&2; exit 1; }
bench_build bench_search
data="$build/bench_data/search_docs_$n"
if [[ ! -f "$data/build_seconds" ]]; then
  rm -rf "$data" && mkdir -p "$(dirname "$data")"
  "$build/bin/bench_search" seed "$data" "$n" | sed -n 's/^build_seconds=//p' > "$data.build_seconds"
  mv "$data.build_seconds" "$data/build_seconds"
fi

long=(業務委託契約 秘密保持 損害賠償条項 準拠法 取締役会議事録 個人情報 反社会的勢力 株主総会 商標出願 輸出管理
      東和商事 みらい物流 佐々木 経営企画部 外部弁護士 押印手続 契約書ドラフト Agreement 電子署名 存在しない語句)
short=(契約 NDA 印紙 下請 覚書 見積 SaaS 佐藤 人事 総務 規程 MOU 修正 期限 英文 債権 内部 林 葵 蓮)
# Found in fewer than 0.1 % of incidents: numbers, addresses, rare names and phrases.
selective=(INQ-2025-000123 INQ-2024-004321 INQ-2025-012345 user1234@example.co.jp user2999@example.co.jp
           user0042@example.co.jp 存在しない語句 架空の固有名詞 競業避止義務違反の疑義 第99条
           過去案件99999 ＸＹＺ商会 特許第1234567号 株式会社ゼータ技研 電子帳簿保存法対応 user77@example.co.jp
           INQ-2023-000001 覚書第7号 秘密保持契約書第15条 契約番号A-0001)

use_engine "$data"
if [[ "$engine" == postgresql ]]; then
  echo "PostgreSQL normal forms written at start: $("$build/bin/bench_search" refresh "$data" 2>/dev/null \
    | sed -n 's/^refresh_seconds=//p')s"
fi

ours_ms() { "$build/bin/bench_search" query "$data" "$runs" "$@" 2>/dev/null | awk -F'\t' '{ print $2 }'; }
peer_ms() {
  local q sql
  for q in "$@"; do
    sql=$("$build/bin/bench_search" like "$q" 2>/dev/null)
    for _ in $(seq "$runs"); do
      if [[ "$engine" == postgresql ]]; then
        printf '\\timing on\n%s\n' "$sql" | psql -X -q -o /dev/null | awk '/^Time:/ { printf "%.3f\n", $2 }'
      else
        printf '.output /dev/null\n.timer on\n%s\n' "$sql" | sqlite3 "$data/tessary.db" \
          | awk '/^Run Time/ { printf "%.3f\n", $4 * 1000 }'
      fi
    done | median
  done
}

# Warm the file cache for both sides.
[[ "$engine" == postgresql ]] || cat "$data/tessary.db" > /dev/null
ours_long=$(ours_ms "${long[@]}" | median)
ours_short=$(ours_ms "${short[@]}" | median)
ours_selective=$(ours_ms "${selective[@]}" | median)
read -r index_bytes file_bytes normal_bytes < <("$build/bin/bench_search" size "$data" 2>/dev/null \
  | sed -n 's/^index_bytes=\([0-9]*\) file_bytes=\([0-9]*\) normal_text_bytes=\([0-9]*\)$/\1 \2 \3/p')
if $ours_only; then
  echo "incidents=$n runs=$runs engine=$engine load=$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "3+ characters: ours=${ours_long}ms; 1-2 characters: ours=${ours_short}ms; selective: ours=${ours_selective}ms"
  echo "ours_median_ms=${ours_long}"
  print_ratio "$index_bytes" "$file_bytes" index_share
  exit 0
fi
peer_long=$(peer_ms "${long[@]}" | median)
peer_short=$(peer_ms "${short[@]}" | median)
peer_selective=$(peer_ms "${selective[@]}" | median)

echo "incidents=$n runs=$runs engine=$engine peer=$(peer_name) load=$(cut -d' ' -f1-3 /proc/loadavg)"
echo "$([[ "$engine" == postgresql ]] && echo "trigram index (SQLite's built in $(cat "$data/build_seconds")s)" \
  || echo "index build: $(cat "$data/build_seconds")s; index") $(awk -v a="$index_bytes" -v b="$file_bytes" \
  'BEGIN { printf "%.1f MB = %.1f%% of the %.1f MB database file", a / 1e6, 100 * a / b, b / 1e6 }')"
echo "3+ characters (median of 20 queries): ours=${ours_long}ms like=${peer_long}ms"
echo "1-2 characters (median of 20 queries): ours=${ours_short}ms like=${peer_short}ms"
echo "selective (median of 20 queries): ours=${ours_selective}ms like=${peer_selective}ms"
echo "normal-form texts the index is built over: $(awk -v a="$normal_bytes" 'BEGIN { printf "%.1f MB", a / 1e6 }')"
print_ratio "$ours_short" "$peer_short" ratio_short
worst="$data-worst"
if [[ "$engine" == postgresql ]]; then
  # The comparison's own database, dropped at the end: the run is added to it.
  mkdir -p "$worst"
elif [[ ! -f "$worst/tessary.db" ]]; then
  rm -rf "$worst" && mkdir -p "$worst" && cp -a "$data"/. "$worst"/
fi
/usr/bin/time -f "worst_case_peak_rss_mb=%M" "$build/bin/bench_search" worst "$worst" "$runs" 2>"$worst/rss" \
  | sed 's/^/  /; s/^  worst_case_ms=/worst_case_ms=/'
awk -F= '/peak_rss/ { printf "worst_case_peak_rss_mb=%.0f\n", $2 / 1024 }' "$worst/rss"
echo "ours_median_ms=${ours_long}"
print_ratio "$ours_selective" "$peer_selective" ratio_selective
print_ratio "$index_bytes" "$file_bytes" index_share
print_ratio "$ours_long" "$peer_long"
