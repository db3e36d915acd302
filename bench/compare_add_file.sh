#!/usr/bin/env bash
# Compares IncidentService::add_file of one large file with the system's own tools doing the same
# work: cp --preserve=timestamps followed by sha256sum of the copy.
#
#   bench/compare_add_file.sh [size_mb] [runs]     defaults: 100 5   (build folder: TESSARY_BUILD_DIR)
#
# Both sides read a source already in the file cache and write a new file per run (the previous
# copy is removed first). The last line is ratio=<ours/peer> of the medians.
# Goal (the same as in bench/README.md): ratio <= 1.3.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args "bench/compare_add_file.sh [SIZE_MB] [RUNS]" 2 "$@"
SIZE_MB=${1:-100}
RUNS=${2:-5}
BIN="$build/bin"
bench_build bench_add_file

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SOURCE="$WORK/source.bin"
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom > "$SOURCE"
cat "$SOURCE" > /dev/null

ours=()
peer=()
for ((i = 1; i <= RUNS; i++)); do
    ours+=("$("$BIN/bench_add_file" "$SOURCE" "$WORK/ours_$i" 1 2>/dev/null | sed -n 's/^median=//p')")
    rm -rf "$WORK/ours_$i"
    start=$(now_ns)
    cp --preserve=timestamps "$SOURCE" "$WORK/peer_copy.bin"
    sha256sum "$WORK/peer_copy.bin" > /dev/null
    end=$(now_ns)
    rm -f "$WORK/peer_copy.bin"
    peer+=("$(seconds_between "$start" "$end")")
    echo "run $i: ours=${ours[-1]}s peer=${peer[-1]}s"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
peer_median=$(printf '%s\n' "${peer[@]}" | median)
echo "size=${SIZE_MB}MB ours_median=${ours_median}s peer_median=${peer_median}s"
print_ratio "$ours_median" "$peer_median"
