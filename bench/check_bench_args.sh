#!/usr/bin/env bash
# Every bench tool and script refuses what it does not know with its usage and status 2, and
# touches nothing: "seed_incidents --help" once made a data folder named "--help" and seeded it.
# Usage: bench/check_bench_args.sh BIN_DIR
set -uo pipefail
[[ $# -eq 1 && -d $1 ]] || { echo "usage: bench/check_bench_args.sh BIN_DIR" >&2; exit 2; }
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0

# expect_usage NAME COMMAND...: status 2, "usage:" on the error stream, the folder still empty.
expect_usage() {
  local name=$1 rc
  shift
  QT_QPA_PLATFORM=offscreen "$@" >"$work/.out" 2>"$work/.err" </dev/null
  rc=$?
  local left
  left=$(ls -A "$work" | grep -v '^\.out$\|^\.err$')
  if [[ $rc -ne 2 ]] || ! grep -q '^usage: ' "$work/.err" || [[ -n $left ]]; then
    echo "FAIL: $name: status $rc, left: ${left:-nothing}, said: $(head -c 300 "$work/.err")" >&2
    failed=1
    find "$work" -mindepth 1 -maxdepth 1 ! -name .out ! -name .err -exec rm -rf {} +
  fi
}

for tool in seed_incidents bench_add_file bench_list bench_home bench_reporting bench_dashboard_ui bench_search \
  bench_verify bench_detail_refresh extract_cli parse_mail_cli stress_workload startup_peer; do
  [[ -x $bin/$tool ]] || { echo "FAIL: $bin/$tool not built" >&2; failed=1; continue; }
  expect_usage "$tool --help" "$bin/$tool" --help
  expect_usage "$tool --bogus" "$bin/$tool" --bogus
done
# A data root followed by an unknown option or a count that is not one.
expect_usage "seed_incidents ROOT --help" "$bin/seed_incidents" data --help
expect_usage "seed_incidents ROOT many" "$bin/seed_incidents" data many
expect_usage "seed_incidents ROOT 0" "$bin/seed_incidents" data 0
expect_usage "bench_list ROOT --bogus" "$bin/bench_list" data --bogus
expect_usage "bench_reporting ROOT csv OUT --bogus" "$bin/bench_reporting" data csv out --bogus
if [[ -x $bin/bench_auth ]]; then expect_usage "bench_auth --help-me" "$bin/bench_auth" --help-me; fi

# The scripts: each stops at its arguments, before building or seeding anything.
for script in "$here"/compare_*.sh "$here"/crash_kill.sh "$here"/stress_instances.sh "$here"/mem_mail.sh; do
  expect_usage "$(basename "$script") --help" env TESSARY_BUILD_DIR="$work/no_build" bash "$script" --help
done
expect_usage "compare_export.sh --postgresql" env TESSARY_BUILD_DIR="$work/no_build" bash "$here/compare_export.sh" --postgresql
expect_usage "compare_list.sh 10 5 7" env TESSARY_BUILD_DIR="$work/no_build" bash "$here/compare_list.sh" 10 5 7
expect_usage "auth_peer.sh --help" sh "$here/auth_peer.sh" --help
for script in gen_hostile_mail.py gen_mail.py gen_tnef.py gen_pdfs.py peer_email_extract.py peer_export.py; do
  expect_usage "$script --help" python3 "$here/$script" --help
done

[[ $failed -eq 0 ]] && echo "ok: every bench tool and script refuses unknown arguments"
exit $failed
