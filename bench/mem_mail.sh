#!/usr/bin/env bash
# Peak memory and time of parsing hostile mails (parse_mail_cli under /usr/bin/time -v), against
# the goal of at most 64 MB plus the mail's size. Kinds: see bench/gen_hostile_mail.py.
# Usage: bench/mem_mail.sh [kind...]   (default: every kind). Last line: worst=<peak/goal>.
set -euo pipefail
source "$(dirname "$0")/common.sh"
all_kinds=(header200m html32m text32m groups subject1m to150k names10k)
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=("${all_kinds[@]}")
for kind in "${kinds[@]}"; do
  [[ $engine == sqlite && " ${all_kinds[*]} " == *" $kind "* ]] || bench_usage "bench/mem_mail.sh [KIND...] (${all_kinds[*]})"
done
cmake --build "$build" --target parse_mail_cli -- -j2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
worst=0
for kind in "${kinds[@]}"; do
  mail="$work/$kind.eml"
  python3 "$root/bench/gen_hostile_mail.py" "$kind" "$mail"
  size_kb=$(( $(stat -c %s "$mail") / 1024 ))
  /usr/bin/time -v "$build/bin/parse_mail_cli" --quiet "$mail" > /dev/null 2> "$work/time.txt" || true
  peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
  goal_kb=$(( 64 * 1024 + size_kb ))
  ratio=$(awk -v p="$peak_kb" -v g="$goal_kb" 'BEGIN { printf "%.3f", p / g }')
  printf '%-11s mail=%7d KB  peak=%7d KB  goal=%7d KB  peak/goal=%s  wall=%s\n' \
    "$kind" "$size_kb" "$peak_kb" "$goal_kb" "$ratio" "$wall"
  worst=$(awk -v a="$worst" -v b="$ratio" 'BEGIN { print (b > a ? b : a) }')
  rm -f "$mail"
done
echo "worst=$worst"
