#!/usr/bin/env bash
# Builds TINTFORM with warnings as errors and runs every test (what the tests
# need is installed first; the benchmarks and fuzzers are not built).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/install-deps.sh" build test
build="$top/build-tests"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTFORM_WERROR=ON >/dev/null
ninja -C "$build"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
