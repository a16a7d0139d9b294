#!/usr/bin/env bash
# Checks the include rules between the folders of src/. The folders are libraries in layers; a
# folder includes only folders of a lower layer (and itself):
#   0 util
#   1 camera pose measurement
#   2 settings log record demo tracking calibration output
#   3 marker monitor sources
#   4 engine
#   5 session
#   6 ui
#   7 app
# So only src/app includes "app/...", nothing below ui includes "ui/...", and src/output (which
# reads a measurement) never includes tracking/ or marker/. A new folder must be given a layer
# here. Exit status 1 on a violation. Usage: tools/check_includes.sh [repository root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A layer=(
  [util]=0
  [camera]=1 [pose]=1 [measurement]=1
  [settings]=2 [log]=2 [record]=2 [demo]=2 [tracking]=2 [calibration]=2 [output]=2
  [marker]=3 [monitor]=3 [sources]=3
  [engine]=4
  [session]=5
  [ui]=6
  [app]=7
)

failed=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [ -z "${layer[$folder]:-}" ]; then
    echo "check_includes: src/$folder has no layer in tools/check_includes.sh"
    failed=1
    continue
  fi
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[^"]*"([a-z_0-9]+)\/.*/\1/' <<<"${rest#*:}")
    [ "$target" = "$folder" ] && continue
    # Headers of a folder that is not ours (a system or library header with a slash) are left alone.
    [ -z "${layer[$target]:-}" ] && continue
    if [ "${layer[$target]}" -ge "${layer[$folder]}" ]; then
      why="src/$folder (layer ${layer[$folder]}) may not include $target/ (layer ${layer[$target]})"
      [ "$folder" = output ] && [[ $target == tracking || $target == marker ]] && why="$why: output reads a measurement, never a tracker or estimator"
      echo "check_includes: $file:$line: $why"
      failed=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_0-9]+/' "$dir" \
             --include='*.h' --include='*.cpp' || true)
done
exit $failed
