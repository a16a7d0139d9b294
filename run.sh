#!/usr/bin/env bash
# Installs what is missing, builds the Release binary and starts cvpos with the given arguments.
#
# The program runs in a working directory that holds Calibration/, Cal_Images/ and favicon.ico:
# workdir/ for a real camera, workdir-demo/ for "--camera demo" (it ships the demo camera's
# calibration). CVPOS_WORKDIR=/some/folder runs it in another folder instead.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
caller=$(pwd)

# Help comes at once: from the program when it is built, else from here; nothing is installed
# or built for it.
for a in "$@"; do
  case "$a" in
    -h | --h | --help)
      if [ -x "$root/build/src/app/cvpos" ]; then
        exec "$root/build/src/app/cvpos" --help
      fi
      cat <<'USAGE'
Usage: ./run.sh [OPTIONS] [FOLDER ENDING ROWS COLUMNS ITERATIONS]

Installs what is missing, builds cvpos (Release) and starts it; the arguments go to cvpos.
cvpos measures a position from a camera picture (visual trackers on a box you draw, or an
ArUco marker's pose) and sends it as an ASCII telegram in a UDP datagram.

  --camera SOURCE      device index (default 0), video file, image sequence, stream URL,
                       recording folder, or demo for the built-in demo scene
  --headless           run without a window (for services and scripts)
  --mode MODE          start in idle, tracking or marker mode
  --box X,Y,W,H        the trackers' start region in frame pixels (tracking mode)
  --rate HZ            telegrams a second, 0.2 to 100 (default 1)
  --host HOST          telegram destination host (default localhost)
  --port N             telegram destination port (default 5433)
  --marker-id N, --marker-size CM, --dictionary NAME
                       the marker to follow (default 1, 10 cm, 4x4_100)
  --quiet-telegrams    send the telegrams without printing them
  --log FILE.csv       append one row per measurement
  --settings FILE, --no-settings
  -h, --help           this text (the full text once cvpos is built: ./run.sh --help)

Example: ./run.sh --camera demo
USAGE
      exit 0
      ;;
  esac
done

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
