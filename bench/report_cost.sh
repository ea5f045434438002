#!/usr/bin/env bash
# What the run report costs: the whole corpus through one batch run, without
# -report, with -report r.json and with -report r.html, interleaved (the order
# turns each repetition), REPS times each; prints each one's median wall time
# and its ratio to the run without a report, the median of the ratios taken
# within each repetition (steadier on a machine others are using), and nproc.
# A benchmark, not a test.
#
#   bash bench/report_cost.sh [-reps N] [-run "SWITCHES"] [FOLDER] [TINTFORM]
#
# FOLDER defaults to ../shared/corpus beside the clone; SWITCHES (default none:
# the individual run) are added to every run, e.g. -run "-autocommon 3".
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${TINTFORM_BENCH_BUILD:-$top/build-bench}"
reps=9
switches=""
folder=""
tintform=""
while [ $# -gt 0 ]; do
  case "$1" in
    -reps) reps="$2"; shift 2 ;;
    -run) switches="$2"; shift 2 ;;
    *) if [ -z "$folder" ]; then folder="$1"; else tintform="$1"; fi; shift ;;
  esac
done
folder="${folder:-$top/../shared/corpus}"
if [ -z "$tintform" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTFORM_BENCH=ON >/dev/null
  fi
  ninja -C "$build" tintform >/dev/null
  tintform="$build/tintform"
fi
tintform="$(realpath "$tintform")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
find "$(realpath "$folder")" -maxdepth 1 -type f \
  \( -iname '*.tga' -o -iname '*.bmp' -o -iname '*.pcx' -o -iname '*.png' \) -exec cp {} "$work/in/" \;
count=$(ls "$work/in" | wc -l)

# One batch run into a fresh output folder; prints the wall time in ms.
run_once() {
  local report="$1"
  rm -rf "$work/out" "$work"/r.*
  mkdir "$work/out"
  local args=('in/*' out/ -8)
  # shellcheck disable=SC2206
  [ -n "$switches" ] && args+=($switches)
  [ -n "$report" ] && args+=(-report "$report")
  local start end
  start=$(date +%s%N)
  (cd "$work" && "$tintform" "${args[@]}" >/dev/null) || true
  end=$(date +%s%N)
  if [ -n "$report" ] && [ ! -s "$work/$report" ]; then
    echo "no report written" >&2
    exit 1
  fi
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

kinds=("" r.json r.html)
names=(none json html)
for k in 0 1 2; do : >"$work/${names[$k]}.txt"; done
run_once "" >/dev/null  # warm the file cache
for ((r = 0; r < reps; ++r)); do
  for ((j = 0; j < 3; ++j)); do
    k=$(((r + j) % 3))
    run_once "${kinds[$k]}" >>"$work/${names[$k]}.txt"
  done
done
base=$(median <"$work/none.txt")
echo "Report cost: $count textures, run: ${switches:-individual}, $reps repetitions interleaved, nproc $(nproc)"
for k in 0 1 2; do
  m=$(median <"$work/${names[$k]}.txt")
  # The runs of one repetition are next to each other in time: their ratio.
  paired=$(paste "$work/${names[$k]}.txt" "$work/none.txt" | awk '{ print $1 / $2 }' | median)
  awk -v n="${names[$k]}" -v m="$m" -v b="$base" -v p="$paired" \
    'BEGIN { printf "  %-5s median %8.1f ms  ratio %.3f  paired ratio %.3f\n", n, m, m / b, p }'
done
