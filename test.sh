#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
cvpos_install_deps

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
# Widget tests run on Qt's offscreen platform (set per test); end-to-end tests start Xvfb.
unset DISPLAY
ctest --test-dir build --output-on-failure -j "$jobs"
