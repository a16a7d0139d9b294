#!/usr/bin/env bash
# The real binary refuses a bad command line before anything starts (no display is needed):
# the reason and the usage on standard error, exit status 2. Help and the version exit 0.
# Usage: command_line_exit.sh /path/to/cvpos
set -u
cvpos=$1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failed=0
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

expect() {  # expect STATUS STDOUT_PART STDERR_PART ARGS...
  local status=$1 want_out=$2 want_err=$3
  shift 3
  "$cvpos" "$@" >"$out" 2>"$err" </dev/null
  local rc=$?
  if [ "$rc" -ne "$status" ] || { [ -n "$want_out" ] && ! grep -qF -- "$want_out" "$out"; } ||
    { [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$err"; }; then
    echo "FAILED: cvpos $* -> exit $rc (want $status)"
    echo "--- stdout:"; cat "$out"; echo "--- stderr:"; cat "$err"
    failed=1
  fi
}

expect 2 "" "--rate" --rate 0
expect 2 "" "Usage:" --rate -1
expect 2 "" "--rate" --rate=nan
expect 2 "" "--rate" --rate 1e9
expect 2 "" "unknown option --frobnicate" --frobnicate
expect 2 "" "--box" --headless --box 1,2,3
# Calibration arguments come all five or not at all, and usable.
expect 2 "" "all five or not at all; 3 given (x y z)" x y z
expect 2 "" "rows of inner corners (argument 3)" pics png 1 5 33
expect 2 "" "--marker-size" --headless --marker-size 0
# A window without a display: told so, not aborted inside Qt.
expect 2 "" "no display: use --headless" --camera demo
expect 0 "--replay-fast" "" --help
expect 0 "Usage:" "" -h
expect 0 "cvpos " "" --version
[ -z "$(cat "$out" | sed -n 2p)" ] || { echo "FAILED: --version prints one line"; failed=1; }
# ./run.sh --help answers at once on a fresh clone: from the script, before anything is installed
# or built (a copy without a build beside it).
clone=$(mktemp -d)
cp "$(dirname "$0")/../../run.sh" "$clone/"
if ! timeout 10 "$clone/run.sh" --help >"$out" 2>&1 || ! grep -q '^Usage: ./run.sh' "$out" ||
  [ -e "$clone/build" ]; then
  echo "FAILED: run.sh --help without a build:"; cat "$out"
  failed=1
fi
rm -rf "$clone"
[ "$failed" -eq 0 ] && echo "command line exit statuses: all as expected"
exit "$failed"
