#!/usr/bin/env bash
# Times our TNEF reader unpacking a 20 MB winmail.dat with 10 attachments into the parse result's
# temporary folder (parse_mail_cli on the .dat file: read, checksums, names, files written)
# against Debian's tnef extracting the same file into a temporary folder. Prints ratio=... last
# (ours divided by tnef's; lower is better).
#
#   bench/compare_tnef.sh [size_mb] [runs]     defaults: 20 5   (build folder: TESSARY_BUILD_DIR)
# Goal (the same as in bench/README.md): ratio <= 1.0.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args "bench/compare_tnef.sh [SIZE_MB] [RUNS]" 2 "$@"
HERE="$root/bench"
SIZE_MB=${1:-20}
RUNS=${2:-5}
CLI="$build/bin/parse_mail_cli"
command -v tnef >/dev/null || { echo "tnef missing (apt-get install tnef)" >&2; exit 1; }
bench_build parse_mail_cli

WORK="$(mktemp -d "${TMPDIR:-/tmp}/compare_tnef.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
python3 "$HERE/gen_tnef.py" "$WORK/winmail.dat" "$SIZE_MB" 10

peer() {
  local out="$WORK/peer_out"
  rm -rf "$out" && mkdir "$out"
  tnef --overwrite -C "$out" -f "$WORK/winmail.dat"
  rm -rf "$out"
}

echo "tnef_bytes=$(stat -c %s "$WORK/winmail.dat")"
echo "ours: $("$CLI" --quiet "$WORK/winmail.dat")"
mkdir "$WORK/check" && tnef -C "$WORK/check" -f "$WORK/winmail.dat"
echo "peer: attachments=$(ls "$WORK/check" | wc -l) bytes=$(du -cb "$WORK/check"/* | tail -1 | cut -f1)"
rm -rf "$WORK/check"

ours=$(best_ms "$RUNS" "$CLI" --quiet "$WORK/winmail.dat")
theirs=$(best_ms "$RUNS" peer)
echo "ours_ms=$ours tnef_ms=$theirs"
print_ratio "$ours" "$(( theirs > 0 ? theirs : 1 ))"
