#!/usr/bin/env bash
# Compares IncidentService::add_file of one large file with the system's own tools doing the same
# work: cp --preserve=timestamps followed by sha256sum of the copy.
#
#   bench/compare_add_file.sh [build_dir] [size_mb] [runs]     defaults: build 100 5
#
# Both sides read a source already in the file cache and write a new file per run (the previous
# copy is removed first). The last line is ratio=<ours/peer> of the medians.
set -euo pipefail

BUILD=${1:-build}
SIZE_MB=${2:-100}
RUNS=${3:-5}
BIN="$BUILD/bin"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SOURCE="$WORK/source.bin"
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom > "$SOURCE"
cat "$SOURCE" > /dev/null

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=()
peer=()
for ((i = 1; i <= RUNS; i++)); do
    ours+=("$("$BIN/bench_add_file" "$SOURCE" "$WORK/ours_$i" 1 2>/dev/null | sed -n 's/^median=//p')")
    rm -rf "$WORK/ours_$i"
    start=$(date +%s%N)
    cp --preserve=timestamps "$SOURCE" "$WORK/peer_copy.bin"
    sha256sum "$WORK/peer_copy.bin" > /dev/null
    end=$(date +%s%N)
    rm -f "$WORK/peer_copy.bin"
    peer+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')")
    echo "run $i: ours=${ours[-1]}s peer=${peer[-1]}s"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
peer_median=$(printf '%s\n' "${peer[@]}" | median)
echo "size=${SIZE_MB}MB ours_median=${ours_median}s peer_median=${peer_median}s"
awk -v a="$ours_median" -v b="$peer_median" 'BEGIN { printf "ratio=%.2f\n", a / b }'
