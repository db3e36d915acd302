#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -DTESSARY_FUZZ=ON, build folder build-fuzz) and runs each
# for the given seconds (default 600), one after the other at low priority. Seeds: the public
# mail corpus (TESSARY_CORPUS, default ../shared/corpus/mail), the test fixtures and fuzz/seeds.
# Findings land in build-fuzz/findings/<target>/; each target's last status line is printed.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARY_FUZZ_BUILD_DIR:-$root/build-fuzz}"
corpus="${TESSARY_CORPUS:-$root/../shared/corpus/mail}"
seconds="${1:-600}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_eml fuzz_msg fuzz_cfb fuzz_config fuzz_consent fuzz_drop fuzz_tnef fuzz_rtf fuzz_office fuzz_text_encoding)
cc="${CC:-$(command -v clang-14 || command -v clang)}"
cxx="${CXX:-$(command -v clang++-14 || command -v clang++)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_FUZZ=ON \
  -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
nice -n 10 cmake --build "$build" -j "${TESSARY_FUZZ_JOBS:-2}" --target "${targets[@]}"

seeds_for() {
  case "$1" in
    fuzz_eml) echo "$corpus/eml" "$root/tests/data/mail" ;;
    fuzz_msg) echo "$corpus/msg" "$root/tests/data/mail" ;;
    fuzz_cfb) echo "$corpus/msg" "$root/tests/data/mail" ;;
    fuzz_config) echo "$root/fuzz/seeds/config" ;;
    fuzz_consent) echo "$root/fuzz/seeds/consent" ;;
    fuzz_drop) echo "$root/fuzz/seeds/drop" ;;
    fuzz_tnef) echo "$corpus/../tnef" "$root/fuzz/seeds/tnef" ;;
    fuzz_rtf) echo "$root/fuzz/seeds/rtf" ;;
    fuzz_office | fuzz_text_encoding) echo "$root/tests/data/documents" ;;
  esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  seeds=()
  for s in $(seeds_for "$t"); do
    [ -d "$s" ] && seeds+=("$s")
  done
  echo "== $t: ${seconds}s"
  # A mail of a few megabytes is normal input; time and memory bound every single run.
  if ! (cd "$findings" && nice -n 10 "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 \
        -rss_limit_mb=2048 -max_len=1048576 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$work" "${seeds[@]}" > "$build/$t.log" 2>&1); then
    status=1
    echo "   FOUND: see $build/$t.log and $findings/"
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+ +DONE' "$build/$t.log" | tr '\n' ' '
  echo
done
exit $status
