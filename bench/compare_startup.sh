#!/usr/bin/env bash
# Times start-up: from process start to the first shown window (the login screen, with the
# consent recorded and the database made by an earlier start), against a minimal Qt Widgets
# program built in the same tree that shows one window. Both end right after their first paint
# (TESSARY_EXIT_ON_FIRST_PAINT), offscreen, and the wall time of each run is taken.
# Last line: ratio=... (ours / peer).
#
# Usage: bench/compare_startup.sh [N_INCIDENTS (default 1000)] [RUNS (default 10)]
# Goal (the same as in bench/README.md): ratio <= 1.3.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args "bench/compare_startup.sh [N_INCIDENTS] [RUNS]" 2 "$@"
n=${1:-1000}
runs=${2:-10}

bench_build startup_peer
command -v sqlite3 >/dev/null || { echo "sqlite3 shell missing (apt-get install sqlite3)" >&2; exit 1; }
seeded=$(bench_root "$n")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the seeded data with one user in it, so the first window is the login screen (a data
# root without users opens on the first administrator's setup instead).
data="$work/data"
cp -a "$seeded" "$data"
sqlite3 "$data/tessary.db" "INSERT INTO users (login_id, display_name, role, password_hash, password_salt,
  password_iterations, is_active, created_at, updated_at) VALUES ('bench', 'ベンチ 太郎', 'admin', 'x', 'x', 1, 1,
  '2026-01-05 09:00:00', '2026-01-05 09:00:00')"

# A user who accepted the terms and a configuration naming the copy.
home="$work/home"
mkdir -p "$home/.config/Quorin_Inbox" "$work/run"
eula=$(sed -n 's/.*EULA_VERSION = "\(.*\)";/\1/p' "$root/src/tessary/core/eula_manager.h")
printf '{"accepted": true, "accepted_at": "2026-01-05 09:00:00", "eula_version": "%s"}' "$eula" \
  > "$home/.config/Quorin_Inbox/eula_consent.json"
printf 'data_root: "%s"\n' "$data" > "$work/run/tessary_config.yaml"

run_one() {
  (cd "$work/run" && env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    QT_QPA_PLATFORM=offscreen TESSARY_EXIT_ON_FIRST_PAINT=1 "$@" >"$work/last.log" 2>&1)
}
time_one() {
  local start end
  start=$(now_ns)
  run_one "$@" || true
  end=$(now_ns)
  seconds_between "$start" "$end"
}

# One unmeasured start each: the file cache, the search index and the log folder. Each must end
# at its first paint (status 0): a start that fails early would look fast.
for program in quorin-inbox startup_peer; do
  run_one "$build/bin/$program" || { echo "$program did not reach its first paint:" >&2; tail -5 "$work/last.log" >&2; exit 1; }
done

ours=() peer=()
for _ in $(seq "$runs"); do
  ours+=("$(time_one "$build/bin/quorin-inbox")")
  peer+=("$(time_one "$build/bin/startup_peer")")
done
ours_median=$(printf '%s\n' "${ours[@]}" | median)
peer_median=$(printf '%s\n' "${peer[@]}" | median)

echo "incidents=$n runs=$runs (medians, process start to first painted window)"
echo "start-up: ours=${ours_median}s minimal Qt Widgets=${peer_median}s"
print_ratio "$ours_median" "$peer_median"
