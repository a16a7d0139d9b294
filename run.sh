#!/usr/bin/env bash
# Installs what is missing, builds the Release binary and starts cvpos with the given arguments.
#
# The program runs in a working directory that holds Calibration/, Cal_Images/ and favicon.ico:
# workdir/ for a real camera, workdir-demo/ for "--camera demo" (it ships the demo camera's
# calibration). CVPOS_WORKDIR=/some/folder runs it in another folder instead.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
caller=$(pwd)
cd "$root"
source tools/deps.sh
cvpos_install_deps

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target cvpos

# A camera file or image sequence named relative to where run.sh was called from keeps
# pointing there, although the program runs in its working directory.
absolute_source() {
  local s="$1"
  case "$s" in
    /* | demo | demo:* | *://*) echo "$s"; return ;;
  esac
  if [[ "$s" =~ ^[0-9]+$ ]]; then echo "$s"; return; fi
  if [ -e "$caller/$s" ] || [ -d "$caller/$(dirname "$s")" ]; then
    echo "$caller/$s"
  else
    echo "$s"
  fi
}

workdir="$root/workdir"
args=()
while [ $# -gt 0 ]; do
  a="$1"
  shift
  if [ "$a" = "--camera" ] && [ $# -gt 0 ]; then
    a="--camera=$1"
    shift
  fi
  case "$a" in
    --camera=demo | --camera=demo:*) workdir="$root/workdir-demo" ;;
    --camera=*) a="--camera=$(absolute_source "${a#--camera=}")" ;;
  esac
  args+=("$a")
done
workdir="${CVPOS_WORKDIR:-$workdir}"
# The program never creates these folders itself; a fresh clone gets them here.
mkdir -p "$workdir/Calibration" "$workdir/Cal_Images"
[ -f "$workdir/favicon.ico" ] || cp "$root/workdir/favicon.ico" "$workdir/" 2>/dev/null || true
cd "$workdir"
exec "$root/build/src/app/cvpos" "${args[@]}"
