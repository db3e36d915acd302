#!/bin/sh
# Compares one verification at the default count with the same PBKDF2-HMAC-SHA256 derivation in
# a peer (Python's hashlib, timed in-process), and prints the ratio ours / peer. Both figures are
# CPU time, so a busy machine skews neither side.
# Usage: bench/auth_peer.sh [build-dir]
set -eu
case "$#:${1:-}" in
  0:* | 1:[!-]*) ;;
  *) echo "usage: bench/auth_peer.sh [build-dir]" >&2; exit 2 ;;
esac
BUILD=${1:-build}

ours_ms=$("$BUILD/bin/bench_auth" --benchmark_filter='BM_VerifyPasswordDefault' --benchmark_format=csv 2>/dev/null \
  | awk -F, '/BM_VerifyPasswordDefault/ { printf "%.2f", $4 }')
peer_ms=$(python3 -c '
import hashlib, time, timeit
n = 10
t = timeit.timeit(lambda: hashlib.pbkdf2_hmac("sha256", b"bench password 1", b"s" * 16, 200000, 32), number=n, timer=time.process_time)
print("%.2f" % (t / n * 1000))')

echo "PBKDF2-HMAC-SHA256, 200000 iterations: verify_password ${ours_ms} ms, hashlib.pbkdf2_hmac ${peer_ms} ms"
awk -v o="$ours_ms" -v p="$peer_ms" 'BEGIN { printf "ratio ours/peer: %.2f\n", o / p }'
