#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorin Inbox.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARY_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quorin-inbox
exec "$build/bin/quorin-inbox" "$@"
