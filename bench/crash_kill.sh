#!/usr/bin/env bash
# crash_kill.sh [ROUNDS] [INSTANCES]
#
# The stress workload (default 4 instances on one data root) killed with SIGKILL at a random
# moment, ROUNDS times (default 50), on a data root that grows from round to round. After each
# kill: the database opens, integrity_check holds, no file row lacks its file, no stored file
# was overwritten or left cut short under its stored name, every journalled success is there,
# every status change has its log row and its timeline event (they commit together), every
# incident its creation event.
# A copy killed before its row was written may remain as a complete file without a row, or as
# a hidden temporary file; these are counted, not failed. Last line: the totals, as
# "lost=N duplicates=N orphans=N lost_updates=N" plus any other finding.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_args "bench/crash_kill.sh [ROUNDS] [INSTANCES]" 2 "$@"

rounds=${1:-50}
instances=${2:-4}
bench_build stress_workload
tool="$build/bin/stress_workload"

work=$(mktemp -d "${TMPDIR:-/tmp}/crash_kill.XXXXXX")
trap 'rm -rf "$work"' EXIT
data="$work/data"
"$tool" init "$data"

RANDOM=20261215
bad_rounds=0
for round in $(seq 1 "$rounds"); do
  pids=()
  for i in $(seq 1 "$instances"); do
    "$tool" run "$data" "w$i" 100000 "$((round * 100 + i))" >/dev/null 2>>"$work/w$i.log" &
    pids+=($!)
  done
  # A random moment between 0.2 s and 3 s into the round.
  sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", 0.2 + 2.8 * r / 32767 }')"
  kill -KILL "${pids[@]}" 2>/dev/null || true
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if ! out=$("$tool" check "$data" --allow-orphans); then
    bad_rounds=$((bad_rounds + 1))
    echo "round $round:"
    echo "$out"
  fi
  echo "$out" | tail -n 1 >>"$work/verdicts"
done

"$tool" check "$data" --allow-orphans | tail -n 2 | head -n 1
echo "rounds=$rounds bad_rounds=$bad_rounds"
awk '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[2] > max[kv[1]]) max[kv[1]] = kv[2]; seen[kv[1]] = 1 } }
     END { printf "largest after any round:"; for (k in seen) printf " %s=%d", k, max[k]; printf "\n" }' "$work/verdicts"
"$tool" check "$data" --allow-orphans | tail -n 1
[[ $bad_rounds -eq 0 ]]
