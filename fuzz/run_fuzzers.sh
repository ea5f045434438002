#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# in their own build folder and runs each for a bounded time from the seed corpus.
# Fails on any finding; the inputs that failed are left in <build>/artifacts/.
#
# usage: fuzz/run_fuzzers.sh [seconds-per-fuzzer]   (default 60)
#   TINTFORM_FUZZ_BUILD  build folder (default <repo>/build-fuzz)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh" build fuzz
build=${TINTFORM_FUZZ_BUILD:-$root/build-fuzz}
seconds_each=${1:-60}
fuzzers=(fuzz_readers fuzz_switches fuzz_pipeline fuzz_runs)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DTINTFORM_FUZZ=ON -DTINTFORM_TESTS=OFF -DTINTFORM_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" "${fuzzers[@]}"

# Seeds: our own generator, plus the sample generator's seeds when it is built.
seeds="$build/seeds"
rm -rf "$seeds"
# The JPEG and WebP seeds are written by Pillow, which Debian installs for its
# own interpreter (another python3 may come first on PATH).
python=/usr/bin/python3
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "fuzz seeds: $python cannot import PIL; install Pillow (Debian package python3-pil)" >&2
  exit 1
fi
"$python" "$root/fuzz/make_seeds.py" "$seeds"
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^make_samples:'; then
  if ninja -C "$build" make_samples >/dev/null 2>&1; then
    mkdir -p "$seeds/samples"
    "$build/make_samples" seeds "$seeds/samples" >/dev/null 2>&1 || echo "make_samples seeds failed; using our own seeds only"
  fi
fi
# The regression inputs are seeds for the readers as well.
mkdir -p "$seeds/crashers"
find "$root/tests/crashers" -maxdepth 1 -type f ! -name '*.sh' ! -name '*.md' ! -name '*.args' \
  -exec cp {} "$seeds/crashers/" \;
# Argument vectors of the regression folder seed the switch parser.
find "$root/tests/crashers" -maxdepth 1 -type f -name '*.args' -exec cp {} "$seeds/switches/" \;

seed_dirs() {
  case "$1" in
    fuzz_readers) echo "$seeds/readers" "$seeds/crashers"; [ -d "$seeds/samples" ] && echo "$seeds/samples" ;;
    fuzz_switches) echo "$seeds/switches" ;;
    fuzz_pipeline) echo "$seeds/pipeline" ;;
    fuzz_runs) echo "$seeds/runs" ;;
  esac
  return 0
}
# The readers hold images to 2^24 pixels (fuzz/FuzzReaders.cpp): their largest
# maps take about 150 MiB, so an allocation beyond these limits is a bomb. The
# other harnesses may reach the full 2^28-pixel cap (1 GiB of RGBA).
memory_limits() {
  case "$1" in
    fuzz_readers) echo "-malloc_limit_mb=512 -rss_limit_mb=1024" ;;
    *) echo "-malloc_limit_mb=1100 -rss_limit_mb=4096" ;;
  esac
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
for f in "${fuzzers[@]}"; do
  corpus="$build/corpus/$f"
  artifacts="$build/artifacts/$f"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  echo "== $f for ${seconds_each}s"
  # shellcheck disable=SC2046
  if ! "$build/fuzz/$f" -max_total_time="$seconds_each" -timeout=25 $(memory_limits "$f") \
      -max_len="$(max_len "$f")" -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" $(seed_dirs "$f") >"$build/$f.log" 2>&1; then
    status=1
    echo "FINDING in $f (log: $build/$f.log):"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$build/$f.log" | head -20 || true
    ls -l "$artifacts"
  else
    grep -E '^stat::number_of_executed_units' "$build/$f.log" || true
  fi
done
exit $status
