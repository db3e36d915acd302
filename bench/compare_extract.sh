#!/usr/bin/env bash
# Times reading the text of stored PDFs as the program's indexer does (extract_cli: one pdftotext
# process per file under the indexer's bounds, its output read through a pipe and normalised)
# against poppler-utils' pdftotext alone (one process per file, as a shell loop runs it, writing
# a file) on the same files: N generated PDFs of Japanese contract text
# (gen_pdfs.py, reportlab's CID font HeiseiMin-W3), cached under the build folder. Also checks
# that both read the same characters (blanks aside) from the first file.
# Last line: ratio=... (ours / pdftotext, median of RUNS runs each).
#
# Usage: bench/compare_extract.sh [N_FILES (default 200)] [RUNS (default 3)]
# Goal (the same as in bench/README.md): ratio <= 1.5.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args "bench/compare_extract.sh [N_FILES] [RUNS]" 2 "$@"
n=${1:-200}
runs=${2:-3}

command -v pdftotext >/dev/null || { echo "pdftotext missing (apt-get install poppler-utils)" >&2; exit 1; }
py=/usr/bin/python3
"$py" -c 'import reportlab' 2>/dev/null || py=python3
"$py" -c 'import reportlab' || { echo "reportlab missing (apt-get install python3-reportlab)" >&2; exit 1; }
bench_build extract_cli
data="$build/bench_data/extract_$n"
if [[ ! -f "$data/.done" ]]; then
  rm -rf "$data"
  "$py" "$root/bench/gen_pdfs.py" "$data" "$n"
  touch "$data/.done"
fi
files=("$data"/*.pdf)

ours_once() {
  local a b
  a=$(now_ns)
  "$build/bin/extract_cli" "${files[@]}" 2>/dev/null
  b=$(now_ns)
  # One figure per line for median.
  seconds_between "$a" "$b"
  echo
}
peer_once() {
  local a b f
  a=$(now_ns)
  for f in "${files[@]}"; do pdftotext -q "$f" "$f.peer.txt"; done
  b=$(now_ns)
  seconds_between "$a" "$b"
  echo
}

cat "${files[@]}" > /dev/null
ours=$(for _ in $(seq "$runs"); do ours_once; done | median)
peer=$(for _ in $(seq "$runs"); do peer_once; done | median)
same=$(cmp -s <(tr -d ' \n\f\t' < "${files[0]}.ours.txt") <(tr -d ' \n\f\t' < "${files[0]}.peer.txt") && echo yes || echo no)
echo "files=$n runs=$runs same_text_first_file=$same"
echo "ours=${ours}s pdftotext=${peer}s"
print_ratio "$ours" "$peer"
