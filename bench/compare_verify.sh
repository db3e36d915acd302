#!/usr/bin/env bash
# Compares the stored-file integrity check (IncidentService::verify_files: every stored file of an
# incident re-read, hashed and compared, the outcome recorded) with sha256sum over the same files.
#
#   bench/compare_verify.sh [size_mb] [runs]     defaults: 1024 5   (build folder: TESSARY_BUILD_DIR)
#
# The files (size_mb in all, over 8 files) are written once; both sides read them from the file
# cache, one warm-up read first. The last line is ratio=<ours/peer> of the medians.
# Goal (the same as in bench/README.md): ratio <= 1.3.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args "bench/compare_verify.sh [SIZE_MB] [RUNS]" 2 "$@"
SIZE_MB=${1:-1024}
RUNS=${2:-5}
BIN="$build/bin"
bench_build bench_verify

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BIN/bench_verify" setup "$WORK" "$SIZE_MB" > "$WORK/setup.txt"
INCIDENT=$(sed -n 's/^incident=//p' "$WORK/setup.txt")
mapfile -t FILES < <(sed -n 's/^path=//p' "$WORK/setup.txt")
cat "${FILES[@]}" > /dev/null

ours=()
peer=()
for ((i = 1; i <= RUNS; i++)); do
    ours+=("$("$BIN/bench_verify" run "$WORK" "$INCIDENT" | sed -n 's/^seconds=//p')")
    start=$(now_ns)
    sha256sum "${FILES[@]}" > /dev/null
    end=$(now_ns)
    peer+=("$(seconds_between "$start" "$end")")
    echo "run $i: ours=${ours[-1]}s peer=${peer[-1]}s"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
peer_median=$(printf '%s\n' "${peer[@]}" | median)
echo "size=${SIZE_MB}MB files=${#FILES[@]} ours_median=${ours_median}s peer_median=${peer_median}s"
print_ratio "$ours_median" "$peer_median"
