#!/usr/bin/env bash
# Installs what is missing, builds, checks the include rules between folders and runs the whole
# test suite headless; then builds the Debian package and installs, runs and removes it; then
# the unit and widget tests once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# the tests of the threaded parts under ThreadSanitizer, then every fuzz target for a few
# seconds. Each stage says when it starts; a failure names its stage.
#
# CVPOS_FUZZ_SECONDS sets how long each fuzz target runs (default 10).
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh

jobs=$(nproc)
fuzz_seconds=${CVPOS_FUZZ_SECONDS:-10}
stages=(
  "packages"
  "release build"
  "release tests (unit, widget, e2e)"
  "Debian package (cpack, contents, install, run, remove)"
  "sanitizer build (ASan + UBSan, unit and widget tests)"
  "sanitizer tests"
  "thread sanitizer (build and run the tests labelled threads)"
  "fuzz build (clang, libFuzzer + ASan + UBSan)"
  "fuzz runs"
)
stage_index=0
stage_started=$SECONDS
times=()

stage_done() {
  if [ "$stage_index" -gt 0 ]; then
    times+=("$(printf '%4ds  %s' $((SECONDS - stage_started)) "${stages[stage_index - 1]}")")
  fi
}

stage() {
  stage_done
  stage_index=$((stage_index + 1))
  stage_started=$SECONDS
  echo
  echo "==== test.sh stage ${stage_index}/${#stages[@]}: ${stages[stage_index - 1]}"
}

on_exit() {
  local rc=$?
  stage_done
  echo
  echo "==== test.sh stage times"
  printf '%s\n' "${times[@]}"
  if [ "$rc" -ne 0 ]; then
    echo "==== test.sh FAILED in stage ${stage_index}/${#stages[@]}: ${stages[stage_index - 1]}"
  else
    echo "==== test.sh passed (${SECONDS}s)"
  fi
}
trap on_exit EXIT

stage # packages
cvpos_install_deps
cvpos_node_readers

stage # release build
# Compiled objects are cached between runs on this machine (ccache); paths inside the checkout
# are hashed relative to it, so a fresh clone elsewhere finds them too.
export CCACHE_BASEDIR=$PWD
# The debug builds' objects too: their debug info may then name another checkout's folder.
export CCACHE_NOHASHDIR=1
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
command -v ccache >/dev/null || launcher=()
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build build -j "$jobs"

stage # release tests
# The folders' include rules first: seconds, and a broken rule is a design fault, not a flake.
tools/check_includes.sh
# Widget tests run on Qt's offscreen platform (set per test); end-to-end tests start Xvfb.
unset DISPLAY
# Many tests measure timing on a machine that may be busy: a test that fails is run once more,
# and its first failure stays in the log above the second run.
ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2

stage # Debian package
tests/package/check build

stage # sanitizer build
# -Og compiles about twice as fast as -O1 under the sanitizers, and the tests run about as
# fast (OpenCV does the heavy work); -g1 gives reports file and line.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1" -DCVPOS_SANITIZE=ON -DCVPOS_BUILD_BENCH=OFF
# Only the unit and widget test binaries: ctest's "<subsystem>/<name>" is target
# test_<subsystem>_<name> (cvpos_add_test); neither the program nor the benchmarks are needed.
mapfile -t sanitizer_targets < <(ctest --test-dir build-sanitize -N -L 'unit|widget' |
  sed -n 's|^ *Test *#[0-9]*: *\([^/ ]*\)/\([^ ]*\)$|test_\1_\2|p')
if [ ${#sanitizer_targets[@]} -eq 0 ]; then
  echo "no unit or widget tests found in build-sanitize"
  exit 1
fi
cmake --build build-sanitize -j "$jobs" --target "${sanitizer_targets[@]}"

stage # sanitizer tests
# Every report fails its test: UBSan does not recover (-fno-sanitize-recover), ASan halts at
# its first error, LeakSanitizer checks at exit. Leaks of libraries we only call are
# suppressed by library in tools/sanitizers/lsan.supp; a full unwind at each allocation lets
# those suppressions see the library's frames.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-sanitize -L 'unit|widget' --no-tests=error --output-on-failure -j "$jobs"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

stage # thread sanitizer
# Only the test binaries labelled "threads" (frame loop, line writer, recorder, board search,
# calibration job, outputs), at -O1 -g1. Reports from libraries we only call (OpenCV's thread
# pool, Qt's event queue, GStreamer, glib) are suppressed by library in
# tools/sanitizers/tsan.supp; every other report fails its test.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCVPOS_TSAN=ON -DCVPOS_BUILD_BENCH=OFF
mapfile -t tsan_targets < <(ctest --test-dir build-tsan -N -L threads |
  sed -n 's|^ *Test *#[0-9]*: *\([^/ ]*\)/\([^ ]*\)$|test_\1_\2|p')
if [ ${#tsan_targets[@]} -eq 0 ]; then
  echo "no tests labelled threads found in build-tsan"
  exit 1
fi
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/sanitizers/tsan.supp"
ctest --test-dir build-tsan -L threads --no-tests=error --output-on-failure -j "$jobs"
unset TSAN_OPTIONS

stage # fuzz build
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCVPOS_FUZZ=ON
cmake --build build-fuzz -j "$jobs" --target fuzz

stage # fuzz runs
# Each target starts from its seeds in fuzz/corpus/<name>/ plus what earlier runs in this
# folder found (build-fuzz/corpus/<name>/); a failing input is saved under build-fuzz/artifacts/.
# The targets are single-threaded, so one runs per core.
export UBSAN_OPTIONS="print_stacktrace=1"
mkdir -p build-fuzz/artifacts
fuzz_names=()
for f in build-fuzz/fuzz/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] && fuzz_names+=("${f##*/fuzz_}")
done
[ ${#fuzz_names[@]} -gt 0 ] || { echo "no fuzz targets built"; exit 1; }
for name in "${fuzz_names[@]}"; do
  [ -d "fuzz/corpus/$name" ] || { echo "fuzz target $name has no seed corpus in fuzz/corpus/$name"; exit 1; }
done

run_fuzz() {
  local name=$1 rc=0
  mkdir -p "build-fuzz/corpus/$name"
  "build-fuzz/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -timeout=5 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name-" \
    "build-fuzz/corpus/$name" "fuzz/corpus/$name" >"build-fuzz/artifacts/$name.log" 2>&1 || rc=$?
  echo "$rc" >"build-fuzz/artifacts/$name.rc"
}

for name in "${fuzz_names[@]}"; do
  rm -f "build-fuzz/artifacts/$name.rc"
  run_fuzz "$name" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait

fuzz_failed=0
for name in "${fuzz_names[@]}"; do
  log=build-fuzz/artifacts/$name.log
  rc=$(cat "build-fuzz/artifacts/$name.rc" 2>/dev/null || echo "?")
  if [ "$rc" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    printf '%-18s ok, %s inputs in %ss\n' "$name" "${runs:-?}" "$fuzz_seconds"
  else
    printf '%-18s FAILED (exit status %s)\n' "$name" "$rc"
    tail -n 40 "$log"
    echo "full log: $log; run the saved input again with: build-fuzz/fuzz/fuzz_$name <artifact>"
    fuzz_failed=1
  fi
done
[ "$fuzz_failed" -eq 0 ]
