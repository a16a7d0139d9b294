#!/usr/bin/env bash
# `cvpos --check-calibration FOLDER` in the real binary, without a display: exit status 0 when
# the camera still matches its calibration, 1 when its focal length changed by 3 %, 2 without
# a calibration; one line on standard output each time.
# Usage: check_calibration_exit.sh /path/to/cvpos /path/to/check_fixture
set -u
cvpos=$1 fixture=$2
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

expect() {  # expect DIR STATUS OUTPUT_START
  local dir=$1 status=$2 want=$3 out rc
  out=$(cd "$dir" && "$cvpos" --no-settings --check-calibration Check </dev/null)
  rc=$?
  if [ "$rc" -ne "$status" ] || [ "${out#"$want"}" = "$out" ]; then
    echo "FAILED: in $dir exit $rc (want $status), output: $out"
    failed=1
  fi
}

"$fixture" "$work/same" 1.0 && "$fixture" "$work/longer" 1.03 || { echo "FAILED: fixture"; exit 1; }
mkdir -p "$work/none/Check"
expect "$work/same" 0 "The camera still matches its calibration (error "
expect "$work/longer" 1 "The camera has changed since its calibration ("
expect "$work/none" 2 "No calibration to check: "
[ "$failed" -eq 0 ] && echo PASSED
exit "$failed"
