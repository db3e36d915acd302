#!/usr/bin/env bash
# Installs the Debian packages needed to build and test Quorin Inbox, only when one is missing.
# Usage: scripts/deps.sh
# The CJK font is for tests too: the rendering tests draw Japanese text to pixels. Xvfb gives
# the real-window tests an X display.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n shared-mime-info
  libgmime-3.0-dev libxlsxwriter-dev libyaml-cpp-dev nlohmann-json3-dev
  libssl-dev libsqlite3-dev libgsf-1-dev libzip-dev poppler-data
  sqlite3 python3 python3-openpyxl python3-reportlab poppler-utils
  postgresql
  fonts-noto-cjk
  desktop-file-utils appstream dpkg-dev
  xvfb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
