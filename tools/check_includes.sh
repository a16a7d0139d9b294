#!/usr/bin/env bash
# Checks the include rules between the folders of src/:
#  - src/output reads a measurement: it never includes a tracking/ or marker/ header;
#  - only src/app includes "app/...". The files listed in tools/check_includes.allow still do
#    (the shared context is being taken apart); they are named as a warning, and the list may
#    only shrink: any other file that includes app/ fails the check.
# Exit status 1 on a violation. Usage: tools/check_includes.sh [repository root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
allow_file=tools/check_includes.allow
failed=0
include_of() { grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($1)/" "${@:2}" || true; }

mapfile -t output_files < <(find src/output -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
if [ ${#output_files[@]} -gt 0 ]; then
  bad=$(include_of 'tracking|marker' "${output_files[@]}" /dev/null)
  if [ -n "$bad" ]; then
    echo "check_includes: src/output must not include tracking/ or marker/ (it reads a measurement):"
    echo "$bad"
    failed=1
  fi
fi

declare -A allowed=()
if [ -f "$allow_file" ]; then
  while IFS= read -r line; do
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [ -n "$line" ] && allowed[$line]=1
  done <"$allow_file"
fi
declare -A offending=()
mapfile -t others < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) -not -path 'src/app/*' | sort)
for f in "${others[@]}"; do
  if [ -n "$(include_of 'app' "$f")" ]; then
    if [ -n "${allowed[$f]:-}" ]; then
      offending[$f]=1
    else
      echo "check_includes: $f includes app/ (only src/app may):"
      include_of 'app' "$f"
      failed=1
    fi
  fi
done
if [ ${#offending[@]} -gt 0 ]; then
  echo "check_includes: warning: ${#offending[@]} listed file(s) outside src/app still include app/:"
  printf '  %s\n' "${!offending[@]}" | sort
fi
for f in "${!allowed[@]}"; do
  if [ -z "${offending[$f]:-}" ]; then
    echo "check_includes: note: $f no longer includes app/; take it off $allow_file"
  fi
done
exit $failed
