# Sourced by every bench/compare_*.sh, so they all run one way:
#   TESSARY_BUILD_DIR   build folder (default: build/ in the project root)
#   bench/compare_X.sh [--postgresql] [N_INCIDENTS or SIZE] [RUNS]
# and each prints ratio=... (ours / peer) as its last line.
# Provides: $root, $build, bench_build TARGET..., bench_root N (a cached seeded data root),
# median (stdin, one number per line), now_ns, seconds_between START END, best_ms RUNS COMMAND...,
# print_ratio OURS PEER,
# on_exit COMMAND, bench_args (a script's arguments checked), and for the comparisons that read
# the database: $engine, use_engine DATA_ROOT,
# peer_name, peer_run SQL_FILE DATA_ROOT.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${TESSARY_BUILD_DIR:-$root/build}"

# on_exit COMMAND: runs COMMAND when the script ends, after those registered before it.
exit_commands=()
on_exit() {
  exit_commands+=("$1")
  trap 'for c in "${exit_commands[@]}"; do eval "$c"; done' EXIT
}

# --postgresql (first argument): ours reads a PostgreSQL database and the peer is psql running the
# same statements. The server is the one libpq's environment names (PGHOST, PGPORT, PGUSER); the
# comparison seeds a database of its own there and drops it when it ends.
engine=sqlite
if [[ "${1:-}" == --postgresql ]]; then
  engine=postgresql
  shift
fi

# bench_args [--postgresql] USAGE MAX "$@": a script's arguments after its own options are at most
# MAX whole numbers; anything else (an unknown option such as --help, a word, one too many) and
# --postgresql where the script does not pass it on prints the usage and ends the script with 2.
bench_usage() { echo "usage: $1" >&2; exit 2; }
bench_args() {
  local takes_engine=no
  if [[ $1 == --postgresql ]]; then takes_engine=yes; shift; fi
  local usage=$1 max=$2 a
  shift 2
  [[ $engine == sqlite || $takes_engine == yes ]] || bench_usage "$usage"
  (($# <= max)) || bench_usage "$usage"
  for a in "$@"; do [[ $a =~ ^[0-9]+$ ]] || bench_usage "$usage"; done
}

# use_engine DATA_ROOT: with --postgresql, creates the comparison's database, fills it from
# DATA_ROOT's SQLite database with the program's own --copy-database-to, and exports
# TESSARY_BENCH_DB_URL (the bench tools read it) and PGDATABASE (psql reads it).
use_engine() {
  [[ "$engine" == postgresql ]] || return 0
  local data=$1 name="tessary_bench_$$" url conf
  command -v psql >/dev/null || { echo "psql missing (apt-get install postgresql-client)" >&2; exit 1; }
  psql -X -q -d postgres -c "CREATE DATABASE $name" >/dev/null || exit 1
  on_exit "psql -X -q -d postgres -c 'DROP DATABASE IF EXISTS $name' >/dev/null 2>&1"
  if [[ -z "${PGHOST:-}" || "${PGHOST}" == /* ]]; then
    url="postgresql://${PGUSER:-$(id -un)}@/$name?port=${PGPORT:-5432}${PGHOST:+&host=$PGHOST}"
  else
    url="postgresql://${PGUSER:-$(id -un)}@$PGHOST:${PGPORT:-5432}/$name"
  fi
  conf=$(mktemp -d)
  printf 'data_root: "%s"\n' "$data" > "$conf/tessary_config.yaml"
  local start end
  start=$(now_ns)
  (cd "$conf" && "$build/bin/quorin-inbox" --copy-database-to "$url") >&2 || exit 1
  end=$(now_ns)
  rm -rf "$conf"
  echo "PostgreSQL: database $name seeded from $data in $(seconds_between "$start" "$end")s" >&2
  psql -X -q -d "$name" -c "VACUUM ANALYZE" >/dev/null
  export TESSARY_BENCH_DB_URL="$url" PGDATABASE="$name"
}

peer_name() { [[ "$engine" == postgresql ]] && echo psql || echo sqlite3; }

# peer_run SQL_FILE DATA_ROOT: the peer shell runs the statements, every row to /dev/null.
peer_run() {
  if [[ "$engine" == postgresql ]]; then
    psql -X -q -o /dev/null -f "$1"
  else
    sqlite3 "$2/tessary.db" < "$1" > /dev/null
  fi
}

# bench_build TARGET...: configures when needed and builds the targets plus the seeding tool.
bench_build() {
  if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target quorin-inbox seed_incidents "$@" -- -j2 >/dev/null
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now_ns() { date +%s%N; }
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'; }
# best_ms RUNS COMMAND...: the best wall time of RUNS runs of COMMAND (stdout dropped), in ms.
best_ms() {
  local runs=$1 best="" t0 t1 ms
  shift
  for _ in $(seq "$runs"); do
    t0=$(now_ns); "$@" > /dev/null; t1=$(now_ns)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
# print_ratio OURS PEER [NAME]: the line every comparison ends with.
print_ratio() { awk -v a="$1" -v b="$2" -v n="${3:-ratio}" 'BEGIN { printf "%s=%.3f\n", n, a / b }'; }

# seed_data_root DIR N: the project's seeding tool when it is built, else a minimal seeding of
# our own with the same shape (schema applied, incidents spread over two years, files).
seed_data_root() {
  local dir=$1 n=$2
  mkdir -p "$dir"
  if [[ -x "$build/bin/seed_incidents" ]]; then
    "$build/bin/seed_incidents" "$dir" "$n" >/dev/null
    return
  fi
  echo "seed_incidents not built: seeding $n incidents with the minimal seeder" >&2
  /usr/bin/python3 - "$dir/tessary.db" "$n" "$build/bin/schema.sql" <<'PY'
import datetime as dt
import random
import sqlite3
import sys

db, n, schema = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rnd = random.Random(20260513)
con = sqlite3.connect(db)
con.execute("PRAGMA journal_mode = WAL")
con.executescript(open(schema, encoding="utf-8").read())
statuses = (["new"] * 10 + ["checking"] * 5 + ["legal_working"] * 15 + ["requester_waiting"] * 8
            + ["external_waiting"] * 5 + ["internal_waiting"] * 4 + ["on_hold"] * 3
            + ["completed"] * 45 + ["withdrawn"] * 5)
waiting = {"new": "legal", "checking": "legal", "legal_working": "legal",
           "requester_waiting": "requester", "external_waiting": "external",
           "internal_waiting": "internal"}
sources = ["manual", "outlook", "outlook", "outlook", "teams", "slack", "chatwork", "lineworks",
           "google_chat", "other"]
categories = ["契約審査", "法律相談", "社内規程", "機関法務", "知財", "紛争・訴訟", "その他", None]
people = ["佐藤 花子", "鈴木 一郎", "高橋 美咲", "田中 健", "伊藤 真理", "渡辺 翔", None, None]
depts = ["営業部", "購買部", "人事部", "経営企画部", "開発本部", "海外事業部"]
words = ["契約書", "業務委託", "秘密保持", "取引基本契約", "確認", "修正", "依頼", "ご相談",
         "条項", "損害賠償", "準拠法", "期限", "再委託", "個人情報", "検収"]
today = dt.date.today()
start = dt.datetime.combine(today - dt.timedelta(days=730), dt.time(9, 0))
rows, files = [], []
for i in range(1, n + 1):
    received = start + dt.timedelta(minutes=int(730 * 24 * 60 * i / n))
    status = rnd.choice(statuses)
    updated = min(received + dt.timedelta(days=rnd.randint(0, 60), minutes=rnd.randint(0, 600)),
                  dt.datetime.combine(today, dt.time(8, 0)))
    due = (received.date() + dt.timedelta(days=rnd.randint(3, 45))).isoformat() \
        if rnd.random() < 0.8 else None
    completed = updated.isoformat(timespec="seconds") if status == "completed" else None
    title = "【" + rnd.choice(sources) + "】" + "".join(rnd.choice(words) for _ in range(rnd.randint(2, 6)))
    body = "\n".join("、".join(rnd.choice(words) for _ in range(rnd.randint(4, 12))) + "について、ご確認をお願いします。"
                     for _ in range(rnd.randint(2, 8)))
    src = rnd.choice(sources)
    mail = src == "outlook"
    rows.append((f"INQ-{received.year}-{i:06d}", title, src, "依頼者 " + str(i % 300),
                 f"user{i % 300}@example.co.jp", rnd.choice(depts), received.isoformat(timespec="seconds"),
                 "受付 担当", rnd.choice(people), rnd.choice(categories), rnd.choice(["normal", "normal", "high", "urgent"]),
                 due, status, waiting.get(status, "none"), body, "plain",
                 f"<m{i}@example.co.jp>" if mail else None, title if mail else None,
                 f"user{i % 300}@example.co.jp" if mail else None,
                 received.isoformat(timespec="seconds") + "+09:00" if mail else None,
                 received.isoformat(timespec="seconds"), updated.isoformat(timespec="seconds"), completed, 0))
    for k in range(rnd.choice([0, 0, 1, 1, 2, 3])):
        files.append((i, "received", f"doc{k}.pdf", f"doc{k}.pdf", f"/files/{i}/doc{k}.pdf", "pdf",
                      "application/pdf", 1000, "0" * 64, "受付 担当", received.isoformat(timespec="seconds"),
                      "", 1 if rnd.random() < 0.05 else 0))
con.executemany(
    "INSERT INTO incidents (incident_no, title, source_type, requester_name, requester_email,"
    " requester_department, received_at, registered_by, assigned_to, category, priority, due_date,"
    " status, waiting_on, body_text, body_text_format, source_message_id, source_subject,"
    " source_sender, source_received_at, created_at, updated_at, completed_at, is_deleted)"
    " VALUES (" + ",".join("?" * 24) + ")", rows)
con.executemany(
    "INSERT INTO incident_files (incident_id, file_kind, original_filename, stored_filename,"
    " stored_path, file_ext, mime_type, size_bytes, sha256, uploaded_by, uploaded_at, note,"
    " is_hidden) VALUES (" + ",".join("?" * 13) + ")", files)
con.commit()
con.close()
PY
}

# bench_root N: a data root with N seeded incidents, kept under the build folder between runs
# (a comparison that changes the data copies it first).
bench_root() {
  local n=$1
  local dir="$build/bench_data/incidents_$n"
  if [[ ! -f "$dir/tessary.db" ]]; then
    rm -rf "$dir"
    seed_data_root "$dir" "$n"
  fi
  echo "$dir"
}
