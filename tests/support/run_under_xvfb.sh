#!/bin/sh
# Runs widget tests in a real X server (Xvfb) instead of the offscreen platform, for what only a
# real window shows: activation handed over late, focus as the window system sees it. Exits 77
# (ctest: skipped) when xvfb-run is not installed.
# Usage: run_under_xvfb.sh TEST_BINARY GTEST_FILTER
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed (Debian package xvfb): the real-window tests are skipped."
  exit 77
fi
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1366x768x24" "$1" --gtest_filter="$2"
