#!/usr/bin/env bash
# Times parse_mail (attachments written to its temporary folder) on a 25 MB mail with 10 base64
# attachments against Python's email package and against `base64 -d` of the same payload, and
# measures peak memory on a mail four times that size. Prints ratio_base64=... and, last,
# ratio=... against Python (ours divided by theirs; lower is better).
#
#   bench/compare_mail.sh [size_mb] [runs]     defaults: 25 5   (build folder: TESSARY_BUILD_DIR)
# Goal (the same as in bench/README.md): ratio <= 0.2 (Python); ratio_base64 <= 1.5; peak memory <= 3x the mail.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args "bench/compare_mail.sh [SIZE_MB] [RUNS]" 2 "$@"
HERE="$root/bench"
SIZE_MB=${1:-25}
RUNS=${2:-5}
CLI="$build/bin/parse_mail_cli"
PYTHON=/usr/bin/python3
bench_build parse_mail_cli

WORK="$(mktemp -d "${TMPDIR:-/tmp}/compare_mail.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

"$PYTHON" "$HERE/gen_mail.py" "$WORK/bench25.eml" "$WORK/payload25.b64" "$SIZE_MB" 10
"$PYTHON" "$HERE/gen_mail.py" "$WORK/bench100.eml" "$WORK/payload100.b64" "$((SIZE_MB * 4))" 10

echo "mail_bytes=$(stat -c %s "$WORK/bench25.eml")"
echo "ours: $("$CLI" --quiet "$WORK/bench25.eml")"
echo "peer: $("$PYTHON" "$HERE/peer_email_extract.py" "$WORK/bench25.eml")"

mem_kb=$( { /usr/bin/time -v "$CLI" --quiet "$WORK/bench100.eml" > /dev/null; } 2>&1 | awk -F': ' '/Maximum resident set size/ {print $2}')
mail100_kb=$(( $(stat -c %s "$WORK/bench100.eml") / 1024 ))
echo "peak_rss_large_mail_kb=$mem_kb mail_kb=$mail100_kb rss_ratio=$(awk -v a="$mem_kb" -v b="$mail100_kb" 'BEGIN {printf "%.2f", a / b}')"

ours=$(best_ms "$RUNS" "$CLI" --quiet "$WORK/bench25.eml")
python=$(best_ms "$RUNS" "$PYTHON" "$HERE/peer_email_extract.py" "$WORK/bench25.eml")
b64=$(best_ms "$RUNS" sh -c "base64 -d '$WORK/payload25.b64' > '$WORK/decoded.bin'")
echo "ours_ms=$ours python_ms=$python base64_ms=$b64"
print_ratio "$ours" "$(( b64 > 0 ? b64 : 1 ))" ratio_base64
print_ratio "$ours" "$python"
