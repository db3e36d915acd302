#!/usr/bin/env bash
# Every library the program and its modules load (the whole tree, as the dynamic loader resolves
# it) must be under a licence that lets a program under its own terms link it, and be named in
# THIRD_PARTY_NOTICES. Qt's SQL drivers are checked too: the program loads them for its database.
# Usage: check_licences.sh <source>/packaging/third_party.tsv <source>/THIRD_PARTY_NOTICES <program> [<module>...]
set -uo pipefail

table=$1
notices=$2
shift 2

# Licence families a linked library may have. GCC-RLE: the GCC runtime libraries' exception;
# AFL-2.1: D-Bus's permissive licence (it is also offered under the GPL; the AFL is taken).
allowed='^(LGPL|MIT|BSD|Zlib|PublicDomain|Apache-2.0|PostgreSQL|GCC-RLE|AFL-2.1)$'
# Libraries known to be under the GPL alone, named as such rather than as unknown.
gpl='^lib(poppler|poppler-cpp|poppler-qt[56]|Qt6Charts|Qt6ChartsQml|jbig|readline|gs|mysqlclient)[.-]'

files=("$@")
for f in "${files[@]}"; do
  [[ -e $f ]] || { echo "missing: $f" >&2; exit 2; }
done
plugins=$(qtpaths6 --plugin-dir 2>/dev/null || qtpaths --plugin-dir 2>/dev/null || true)
for d in libqsqlite.so libqsqlpsql.so; do
  [[ -n $plugins && -e $plugins/sqldrivers/$d ]] && files+=("$plugins/sqldrivers/$d")
done

# name, family, soname pattern of each row
rows=$(grep -v '^#' "$table" | awk -F'\t' 'NF >= 5 && $5 != "-" { print $1 "\t" $2 "\t" $5 }')

# "soname (Debian package)": the package only for the messages, as dpkg -S is slow.
named() {
  local real pkg
  real=$(readlink -f "$2")
  pkg=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null || true)
  echo "$1 (${pkg%%:*})"
}

failures=0
declare -A seen matched
for f in "${files[@]}"; do
  echo "== $(basename "$f")"
  out=$(ldd "$f" 2>&1) || { echo "  FAIL ldd: $out"; failures=$((failures + 1)); continue; }
  while read -r soname arrow path _; do
    [[ -z $soname ]] && continue
    [[ $arrow != "=>" ]] && path=$soname
    soname=$(basename "$soname")
    if [[ $path == "not" ]]; then
      echo "  FAIL $soname: not found"
      failures=$((failures + 1))
      continue
    fi
    key="$f|$soname"
    [[ -n ${seen[$key]:-} ]] && continue
    seen[$key]=1
    if [[ $soname =~ $gpl ]]; then
      echo "  FAIL $(named "$soname" "$path"): GPL, may not be linked"
      failures=$((failures + 1))
      continue
    fi
    match=${matched[$soname]:-}
    if [[ -z $match ]]; then
      while IFS=$'\t' read -r name family pattern; do
        if [[ $soname =~ $pattern ]]; then match="$name"$'\t'"$family"; break; fi
      done <<< "$rows"
      matched[$soname]=$match
    fi
    if [[ -z $match ]]; then
      echo "  FAIL $(named "$soname" "$path"): licence unknown; add it to packaging/third_party.tsv once checked"
      failures=$((failures + 1))
      continue
    fi
    name=${match%%$'\t'*}
    family=${match#*$'\t'}
    if [[ ! $family =~ $allowed ]]; then
      echo "  FAIL $(named "$soname" "$path"): $name is $family, not allowed in the program"
      failures=$((failures + 1))
    elif ! grep -qF -- "$name" "$notices"; then
      echo "  FAIL $soname: $name is not named in THIRD_PARTY_NOTICES"
      failures=$((failures + 1))
    else
      echo "  ok   $soname: $name ($family)"
    fi
  done <<< "$out"
done

if (( failures )); then
  echo "$failures librar(y/ies) not allowed or not known" >&2
  exit 1
fi
echo "all libraries allowed"
