#!/usr/bin/env bash
# stress_instances.sh [OPERATIONS_PER_INSTANCE] [INSTANCES]
#
# Several instances (default 4 processes x 300 operations) register, note, store files, change
# status, assign, edit and edit from stale copies (screens left open while others change the
# incident) at the same time on one data root, through the services. Afterwards the database
# and the file tree are checked: integrity_check ok, every number unique, every file row has
# its file with the recorded SHA-256, no stored file without its row, every journalled success
# present, every status change with its log row and event, no stale edit replacing a value it
# was not opened with, every refusal a clear message. Prints the counts; the last line is
# "lost=0 duplicates=0 orphans=0 lost_updates=0" or what was found (exit status 1 then).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_args "bench/stress_instances.sh [OPERATIONS] [INSTANCES]" 2 "$@"

ops=${1:-300}
instances=${2:-4}
bench_build stress_workload
tool="$build/bin/stress_workload"

work=$(mktemp -d "${TMPDIR:-/tmp}/stress_instances.XXXXXX")
trap 'rm -rf "$work"' EXIT
data="$work/data"
"$tool" init "$data"

start=$(now_ns)
pids=()
for i in $(seq 1 "$instances"); do
  "$tool" run "$data" "w$i" "$ops" "$((20261215 + i))" >"$work/w$i.out" 2>"$work/w$i.log" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=$((failed + 1))
done
end=$(now_ns)

cat "$work"/w*.out
echo "instances=$instances operations=$((instances * ops)) seconds=$(seconds_between "$start" "$end") crashed_instances=$failed"
echo "lock_retries=$(cat "$work"/w*.log | grep -c 'DB locked' || true)"
if [[ -s "$data/journal/w1.refusals" ]] || compgen -G "$data/journal/*.refusals" >/dev/null; then
  echo "refusals by message:"
  cut -f2 "$data"/journal/*.refusals | sort | uniq -c | sort -rn | head -10
fi
"$tool" check "$data" && status=0 || status=$?
[[ $failed -eq 0 ]] || status=1
exit "$status"
