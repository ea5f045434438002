#!/usr/bin/env bash
# What flushing outputs to disk costs: one batch run of the program writes
# COUNT small outputs (16 x 16 Targa inputs, default run), once as built (the
# temporary file flushed before its rename, the folder after it) and once with
# -nosync (outputs put in place without the flushes). The two are interleaved,
# REPS times each, in alternating order; the report gives
# each one's median wall time and the ratio. A benchmark, not a test.
#
#   bash bench/sync_cost.sh [-reps N] [-count N] [-dir FOLDER] [TINTFORM]
#
# FOLDER (default: a fresh folder under the build folder) decides the file
# system measured: a tmpfs ignores flushes, so measure where outputs go.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/install-deps.sh" build test bench
build="${TINTFORM_BENCH_BUILD:-$top/build-bench}"
reps=7
count=1000
base=""
tintform=""
while [ $# -gt 0 ]; do
  case "$1" in
    -reps) reps="$2"; shift 2 ;;
    -count) count="$2"; shift 2 ;;
    -dir) base="$2"; shift 2 ;;
    *) tintform="$1"; shift ;;
  esac
done
if [ -z "$tintform" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTFORM_BENCH=ON >/dev/null
  fi
  ninja -C "$build" tintform >/dev/null
  tintform="$build/tintform"
  base="${base:-$build}"
fi
tintform="$(realpath "$tintform")"
base="${base:-$(dirname "$tintform")}"
work="$(mktemp -d "$base/sync-cost.XXXXXX")"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/in"
# COUNT different 16 x 16 24-bit Targa files.
python3 - "$work/in" "$count" <<'PY'
import struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    head = bytes((0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0)) + struct.pack("<HH", 16, 16) + bytes((24, 0))
    px = bytes(v for p in range(256) for v in ((p * 7 + i) & 255, (p * 13 + i * 3) & 255, (p + i * 5) & 255))
    with open("%s/t%04d.tga" % (folder, i), "wb") as f:
        f.write(head + px)
PY

# Runs the batch into a fresh output folder; prints the wall time in ms.
run_once() {
  local nosync="$1"
  rm -rf "$work/out"
  mkdir "$work/out"
  local start end
  start=$(date +%s%N)
  (cd "$work/in" && "$tintform" '*.tga' ../out/ $nosync >/dev/null)
  end=$(date +%s%N)
  local written
  written=$(find "$work/out" -type f | wc -l)
  if [ "$written" -ne "$count" ]; then
    echo "only $written of $count outputs written" >&2
    exit 1
  fi
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/with.txt"
: >"$work/without.txt"
for ((r = 0; r < reps; ++r)); do
  if ((r % 2 == 0)); then
    run_once "" >>"$work/with.txt"
    run_once -nosync >>"$work/without.txt"
  else
    run_once -nosync >>"$work/without.txt"
    run_once "" >>"$work/with.txt"
  fi
done
with=$(median <"$work/with.txt")
without=$(median <"$work/without.txt")
echo "nproc: $(nproc)   outputs per run: $count   repetitions: $reps   folder: $(df -T "$work" | awk 'NR == 2 { print $2 }') at $base"
echo "with flushes (ms):    $(tr '\n' ' ' <"$work/with.txt")  median $with"
echo "without flushes (ms): $(tr '\n' ' ' <"$work/without.txt")  median $without"
awk -v a="$with" -v b="$without" 'BEGIN { printf "ratio with / without: %.3f (%+.1f%%)\n", a / b, (a / b - 1) * 100 }'
