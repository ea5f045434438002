#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# in their own build folder and runs each for a bounded time from the seed corpus.
# Fails on any finding; the inputs that failed are left in <build>/artifacts/.
#
# usage: fuzz/run_fuzzers.sh [seconds-per-fuzzer]   (default 60)
#   TINTFORM_FUZZ_BUILD  build folder (default <repo>/build-fuzz)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TINTFORM_FUZZ_BUILD:-$ROOT/build-fuzz}
SECONDS_EACH=${1:-60}
FUZZERS=(fuzz_readers fuzz_switches fuzz_pipeline fuzz_runs)

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DTINTFORM_FUZZ=ON -DTINTFORM_TESTS=OFF -DTINTFORM_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$BUILD" "${FUZZERS[@]}"

# Seeds: our own generator, plus the sample generator's seeds when it is built.
SEEDS="$BUILD/seeds"
rm -rf "$SEEDS"
python3 "$ROOT/fuzz/make_seeds.py" "$SEEDS"
if ninja -C "$BUILD" -t targets all 2>/dev/null | grep -q '^MakeSamples:'; then
  if ninja -C "$BUILD" MakeSamples >/dev/null 2>&1; then
    mkdir -p "$SEEDS/samples"
    "$BUILD/MakeSamples" seeds "$SEEDS/samples" >/dev/null 2>&1 || echo "MakeSamples seeds failed; using our own seeds only"
  fi
fi
# The regression inputs are seeds for the readers as well.
mkdir -p "$SEEDS/crashers"
find "$ROOT/tests/crashers" -maxdepth 1 -type f ! -name '*.sh' ! -name '*.md' ! -name '*.args' \
  -exec cp {} "$SEEDS/crashers/" \;
# Argument vectors of the regression folder seed the switch parser.
find "$ROOT/tests/crashers" -maxdepth 1 -type f -name '*.args' -exec cp {} "$SEEDS/switches/" \;

seed_dirs() {
  case "$1" in
    fuzz_readers) echo "$SEEDS/readers" "$SEEDS/crashers"; [ -d "$SEEDS/samples" ] && echo "$SEEDS/samples" ;;
    fuzz_switches) echo "$SEEDS/switches" ;;
    fuzz_pipeline) echo "$SEEDS/pipeline" ;;
    fuzz_runs) echo "$SEEDS/runs" ;;
  esac
  return 0
}
max_len() {
  case "$1" in
    fuzz_readers) echo 65536 ;;
    fuzz_switches) echo 1024 ;;
    fuzz_pipeline) echo 16384 ;;
    fuzz_runs) echo 16387 ;;
  esac
}

status=0
for f in "${FUZZERS[@]}"; do
  corpus="$BUILD/corpus/$f"
  artifacts="$BUILD/artifacts/$f"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  echo "== $f for ${SECONDS_EACH}s"
  # A map of 2^28 pixels is the largest any reader may allocate (1 GiB of RGBA);
  # anything above the malloc limit is a finding.
  # shellcheck disable=SC2046
  if ! "$BUILD/fuzz/$f" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=4096 \
      -malloc_limit_mb=1100 -max_len="$(max_len "$f")" -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" $(seed_dirs "$f") >"$BUILD/$f.log" 2>&1; then
    status=1
    echo "FINDING in $f (log: $BUILD/$f.log):"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$BUILD/$f.log" | head -20 || true
    ls -l "$artifacts"
  else
    grep -E '^stat::number_of_executed_units' "$BUILD/$f.log" || true
  fi
done
exit $status
