#!/usr/bin/env bash
# Installs what is missing, builds the Release binary and starts cvpos with the given arguments.
#
# The program runs in a working directory that holds Calibration/, Cal_Images/ and favicon.ico:
# workdir/ for a real camera, workdir-demo/ for "--camera demo" (it ships the demo camera's
# calibration). CVPOS_WORKDIR=/some/folder runs it in another folder instead.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
source tools/deps.sh
cvpos_install_deps

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target cvpos

workdir="$root/workdir"
for ((i = 1; i <= $#; i++)); do
  a="${!i}"
  n=$((i + 1))
  if [ "$a" = "--camera" ] && [ $n -le $# ]; then a="--camera=${!n}"; fi
  case "$a" in
    --camera=demo | --camera=demo:*) workdir="$root/workdir-demo" ;;
  esac
done
workdir="${CVPOS_WORKDIR:-$workdir}"
# The program never creates these folders itself; a fresh clone gets them here.
mkdir -p "$workdir/Calibration" "$workdir/Cal_Images"
[ -f "$workdir/favicon.ico" ] || cp "$root/workdir/favicon.ico" "$workdir/" 2>/dev/null || true
cd "$workdir"
exec "$root/build/src/app/cvpos" "$@"
