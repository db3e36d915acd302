#!/usr/bin/env bash
# Compares making one backup generation (quorin-inbox --backup: the database snapshot, every stored
# file copied with its SHA-256, the manifest, the whole generation verified before it is named)
# with sqlite3's .backup + cp -a + sha256sum of the same data; then times a second generation with
# nothing changed (unchanged files become hard links to the first's) against the first.
#
#   bench/compare_backup.sh [N_INCIDENTS] [SIZE_MB] [RUNS]     defaults: 100000 2048 3
#                                                              (build folder: TESSARY_BUILD_DIR)
#
# The seeded data root's file rows are cut to SIZE_MB files of 1 MB, written with random bytes and
# their rows given the right size and digest. Both sides read the same files, warm in the file
# cache after the first run. Medians; the last line is ratio=<ours/peer>.
# Goals (the same as in bench/README.md): ratio <= 1.3; second_share (second / first) <= 0.10.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_args "bench/compare_backup.sh [N_INCIDENTS] [SIZE_MB] [RUNS]" 3 "$@"
N=${1:-100000}
SIZE_MB=${2:-2048}
RUNS=${3:-3}
command -v sqlite3 >/dev/null || { echo "sqlite3 missing (apt-get install sqlite3)" >&2; exit 1; }
bench_build
SEEDED=$(cd "$(bench_root "$N")" && pwd)
BIN=$(cd "$build/bin" && pwd)

WORK=$(mktemp -d)
on_exit "rm -rf '$WORK'"
DATA="$WORK/data"
mkdir -p "$DATA/files" "$WORK/conf"
sqlite3 "$SEEDED/tessary.db" ".backup '$DATA/tessary.db'"
/usr/bin/python3 - "$DATA" "$SEEDED" "$SIZE_MB" <<'PY'
import hashlib, os, sqlite3, sys
data, seeded, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
db = sqlite3.connect(os.path.join(data, "tessary.db"))
old_root = os.path.join(seeded, "files")
new_root = os.path.join(data, "files")
rows = db.execute("SELECT id, stored_path FROM incident_files ORDER BY id LIMIT ?", (size_mb,)).fetchall()
db.execute("DELETE FROM file_texts WHERE file_id NOT IN (SELECT id FROM incident_files ORDER BY id LIMIT ?)", (size_mb,))
db.execute("DELETE FROM incident_files WHERE id NOT IN (SELECT id FROM incident_files ORDER BY id LIMIT ?)", (size_mb,))
for file_id, stored in rows:
    path = new_root + stored[len(old_root):] if stored.startswith(old_root) else os.path.join(new_root, "other", str(file_id))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = os.urandom(1024 * 1024)
    with open(path, "wb") as f:
        f.write(block)
    db.execute("UPDATE incident_files SET stored_path = ?, size_bytes = ?, sha256 = ? WHERE id = ?",
               (path, len(block), hashlib.sha256(block).hexdigest(), file_id))
db.commit()
db.execute("VACUUM")
PY
printf "data_root: '%s'\nbackup_root: '%s'\n" "$DATA" "$WORK/ours" > "$WORK/conf/tessary_config.yaml"
# Once, untimed: the schema and the search texts of the changed rows brought up to date, as any
# start would (a backup applies the schema first).
(cd "$WORK/conf" && "$BIN/quorin-inbox" --backup >/dev/null 2>&1)
rm -rf "$WORK/ours"
cat "$DATA/tessary.db" > /dev/null
find "$DATA/files" -type f -exec cat {} + > /dev/null

time_ours() {
  local start end
  start=$(now_ns)
  (cd "$WORK/conf" && "$BIN/quorin-inbox" --backup >/dev/null 2>"$WORK/ours.log") || { cat "$WORK/ours.log" >&2; exit 1; }
  end=$(now_ns)
  seconds_between "$start" "$end"
}

ours=()
peer=()
second=()
for ((i = 1; i <= RUNS; i++)); do
  rm -rf "$WORK/ours" "$WORK/peer"
  ours+=("$(time_ours)")
  second+=("$(time_ours)")
  mkdir -p "$WORK/peer"
  start=$(now_ns)
  sqlite3 "$DATA/tessary.db" ".backup '$WORK/peer/tessary.db'"
  cp -a "$DATA/files" "$WORK/peer/files"
  (cd "$WORK/peer" && find . -type f -print0 | xargs -0 sha256sum > "$WORK/peer.sha256")
  end=$(now_ns)
  peer+=("$(seconds_between "$start" "$end")")
  echo "run $i: ours=${ours[-1]}s second=${second[-1]}s peer=${peer[-1]}s"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
peer_median=$(printf '%s\n' "${peer[@]}" | median)
second_median=$(printf '%s\n' "${second[@]}" | median)
echo "incidents=$N files=${SIZE_MB}x1MB ours_median=${ours_median}s second_median=${second_median}s peer_median=${peer_median}s"
awk -v s="$second_median" -v f="$ours_median" 'BEGIN { printf "second_share=%.3f\n", s / f }'
print_ratio "$ours_median" "$peer_median"
