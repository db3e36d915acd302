#!/usr/bin/env bash
# Builds the Debian package from a built tree, checks its files and dependencies, unpacks it and
# runs the unpacked program as an installed one: program folder read-only, HOME an empty folder.
# Usage: tests/package/check_deb.sh <build dir> <version>
set -euo pipefail
build=$1
version=$2
arch=$(dpkg --print-architecture)
id=jp.quorin.Inbox
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
deb="$tmp/out/quorin-inbox_${version}_${arch}.deb"
[[ -f $deb ]] || fail "no $(basename "$deb") among: $(ls "$tmp/out")"

# The file list: the program, its read-only files, the desktop entry, the AppStream file and
# every icon; nothing outside /usr and none of the tests or benchmarks.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./##' | sort >"$tmp/files"
expected=(
  usr/bin/quorin-inbox
  usr/share/quorin-inbox/schema.sql
  usr/share/quorin-inbox/schema_pg.sql
  usr/share/quorin-inbox/EULA.txt
  usr/share/doc/quorin-inbox/THIRD_PARTY_NOTICES
  usr/share/quorin-inbox/sample/sample_request.eml
  "usr/share/applications/$id.desktop"
  "usr/share/metainfo/$id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
)
for size in 16 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for f in "${expected[@]}"; do
  grep -qx "$f" "$tmp/files" || fail "missing from the package: $f"
done
for module in documents handoff msg xlsx; do
  grep -qE "^usr/lib/([^/]+/)?quorin-inbox/quorin-inbox-$module\.so\$" "$tmp/files" \
    || fail "missing from the package: the $module module"
done
if grep -v '^usr/' "$tmp/files"; then fail "files outside /usr"; fi
if grep -E '^usr/bin/.' "$tmp/files" | grep -vx usr/bin/quorin-inbox; then fail "more than the program in usr/bin"; fi

# Dependencies: the libraries found by dpkg-shlibdeps and the run-time plug-ins named by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libgmime-3.0 libgsf-1 libxlsxwriter poppler-utils libzip libqt6network6 qt6-qpa-plugins libqt6sql6-sqlite qt6-translations-l10n; do
  [[ $depends == *"$d"* ]] || fail "Depends lacks $d: $depends"
done
# PDF text comes from pdftotext, a program of its own: nothing of poppler is linked.
[[ $depends != *libpoppler* ]] || fail "Depends names poppler's library: $depends"

# Unpacked and read-only, started by a user who cannot write there (root can write anywhere).
root="$tmp/root"
dpkg-deb -x "$deb" "$root"
chmod -R a-w "$root/usr"
mkdir -p "$tmp/home" "$tmp/tmp"
chmod 755 "$tmp"
runner=()
if [[ $(id -u) -eq 0 ]]; then
  chown nobody "$tmp/home" "$tmp/tmp"
  runner=(runuser -u nobody --)
fi
run() {
  (cd "$tmp/home" && "${runner[@]}" env -i PATH=/usr/bin:/bin HOME="$tmp/home" TMPDIR="$tmp/tmp" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen "$root/usr/bin/quorin-inbox" "$@")
}

out=$(run --version 2>"$tmp/err") || fail "--version exited $?: $(cat "$tmp/err")"
[[ $out == "Quorin Inbox $version" ]] || fail "--version printed: $out"

set +e
out=$(run --smoke 2>"$tmp/err")
rc=$?
set -e
[[ $rc -eq 0 ]] || fail "--smoke exited $rc: $out $(cat "$tmp/err")"
data="$tmp/home/.local/share/Quorin_Inbox/Tessary_Data"
grep -qF "[smoke] default_data_root=$data (" <<<"$out" || fail "data root not under HOME: $out"
grep -F "[smoke] default_data_root=$data (" <<<"$out" | grep -qv "作成できません" || fail "data root could not be made: $out"
# The self-check runs before the terms are accepted: it leaves no data folder behind.
[[ ! -e $data ]] || fail "--smoke made the data root: $data"
grep -qF "[smoke] OK  sample_request.eml: ok=True" <<<"$out" || fail "sample not found in share/quorin-inbox: $out"
echo "ok: $(basename "$deb"), $(wc -l <"$tmp/files") files"
