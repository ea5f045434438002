#!/usr/bin/env bash
# Builds the whole system and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-sanitize and runs the test suite there.
# Any sanitizer report aborts the test that caused it, so the run fails.
#
# usage: tools/sanitize-tests.sh   (TINTFORM_SANITIZE_BUILD overrides the build folder)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh" build test
build=${TINTFORM_SANITIZE_BUILD:-$root/build-sanitize}

cmake -S "$root" -B "$build" -G Ninja -DTINTFORM_SANITIZE=ON -DTINTFORM_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j"$(nproc)"
