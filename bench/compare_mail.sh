#!/usr/bin/env bash
# Times parse_mail (attachments written to its temporary folder) on a 25 MB mail with 10 base64
# attachments against Python's email package and against `base64 -d` of the same payload, and
# measures peak memory on a 100 MB mail. Prints ratio_python=... and, last, ratio_base64=...
# (ours divided by theirs; lower is better).
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../build}"
CLI="$BUILD_DIR/bin/parse_mail_cli"
PYTHON=/usr/bin/python3
RUNS="${RUNS:-5}"
[ -x "$CLI" ] || { echo "missing $CLI: build the target parse_mail_cli first" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/compare_mail.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

"$PYTHON" "$HERE/gen_mail.py" "$WORK/bench25.eml" "$WORK/payload25.b64" 25 10
"$PYTHON" "$HERE/gen_mail.py" "$WORK/bench100.eml" "$WORK/payload100.b64" 100 10

now_ns() { date +%s%N; }
# Best wall time of $RUNS runs, in milliseconds.
best_ms() {
  local best=""
  for _ in $(seq "$RUNS"); do
    local t0 t1 ms
    t0=$(now_ns); "$@" > /dev/null; t1=$(now_ns)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

echo "mail_bytes=$(stat -c %s "$WORK/bench25.eml")"
echo "ours: $("$CLI" --quiet "$WORK/bench25.eml")"
echo "peer: $("$PYTHON" "$HERE/peer_email_extract.py" "$WORK/bench25.eml")"

mem_kb=$( { /usr/bin/time -v "$CLI" --quiet "$WORK/bench100.eml" > /dev/null; } 2>&1 | awk -F': ' '/Maximum resident set size/ {print $2}')
mail100_kb=$(( $(stat -c %s "$WORK/bench100.eml") / 1024 ))
echo "peak_rss_100mb_mail_kb=$mem_kb mail_kb=$mail100_kb rss_ratio=$(awk -v a="$mem_kb" -v b="$mail100_kb" 'BEGIN {printf "%.2f", a / b}')"

ours=$(best_ms "$CLI" --quiet "$WORK/bench25.eml")
python=$(best_ms "$PYTHON" "$HERE/peer_email_extract.py" "$WORK/bench25.eml")
b64=$(best_ms sh -c "base64 -d '$WORK/payload25.b64' > '$WORK/decoded.bin'")
echo "ours_ms=$ours python_ms=$python base64_ms=$b64"
echo "ratio_python=$(awk -v a="$ours" -v b="$python" 'BEGIN {printf "%.3f", a / b}')"
echo "ratio_base64=$(awk -v a="$ours" -v b="$b64" 'BEGIN {printf "%.3f", a / (b > 0 ? b : 1)}')"
