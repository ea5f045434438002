#!/usr/bin/env bash
# The default conversion over a folder of textures: Mpixel/s for sampling,
# reduction and remapping separately and in all, and the peak resident size of
# the program per megapixel of input.
#
#   bash bench/run_corpus.sh [FOLDER]
#
# FOLDER defaults to ../shared/corpus beside the clone when it exists, else to
# freshly generated sample textures. The build goes to build-bench/ (or
# $TINTFORM_BENCH_BUILD). A benchmark, not a test: nothing here passes or fails
# on a time.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/install-deps.sh" build test bench
build="${TINTFORM_BENCH_BUILD:-$top/build-bench}"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTFORM_BENCH=ON >/dev/null
fi
ninja -C "$build" tintform make_samples stage_timer >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

folder="${1:-}"
if [ -z "$folder" ]; then
  if [ -d "$top/../shared/corpus" ]; then
    folder="$top/../shared/corpus"
  else
    folder="$work/samples"
    "$build/make_samples" samples "$folder" >/dev/null
  fi
fi
folder="$(realpath "$folder")"
mapfile -t files < <(find "$folder" -maxdepth 1 -type f \
  \( -iname '*.tga' -o -iname '*.bmp' -o -iname '*.pcx' -o -iname '*.png' \) | LC_ALL=C sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "No textures (.tga, .bmp, .pcx, .png) in $folder"
  exit 1
fi
echo "Textures: ${#files[@]} in $folder"
echo

echo "== stage timings (bench/StageTimer.cpp: the default run's calls, nothing written)"
"$build/bench/stage_timer" "${files[@]}" | tee "$work/stages.txt" || true
echo

# Peak resident size of one whole program run per file; the run on a 1x1
# image gives the program's own baseline, which is subtracted. Names are passed
# relative to the work folder: a leading '/' would make them switches.
echo "== peak resident size of tintform (default run, one file per run)"
peak_kib() {
  local rel
  rel="$(realpath --relative-to="$work" "$1")"
  (cd "$work" && /usr/bin/time -f "%M" -o time.txt "$build/tintform" "$rel" out.bmp -8 -o >run.log 2>&1) || true
  if ! grep -q " File written:" "$work/run.log"; then
    echo "tintform did not convert $1:" >&2
    tail -n 3 "$work/run.log" >&2
  fi
  tail -n 1 "$work/time.txt"
}
printf '\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\40\10\10\20\30\377' >"$work/tiny.tga"
base=$(peak_kib "$work/tiny.tga")
echo "baseline (1x1 image): $base KiB"
printf '%-48s %10s %10s %14s\n' file Mpixel "peak KiB" "KiB per Mpixel"
worst=0
worst_file=""
for f in "${files[@]}"; do
  pixels=$(awk -v name="$f" '$1 == name && NF == 6 { print $2 }' "$work/stages.txt")
  [ -n "$pixels" ] || continue
  peak=$(peak_kib "$f")
  per=$(awk -v p="$peak" -v b="$base" -v n="$pixels" 'BEGIN { printf "%.0f", (p - b) / (n / 1e6) }')
  printf '%-48s %10.3f %10s %14s\n' "$f" "$(awk -v n="$pixels" 'BEGIN { print n / 1e6 }')" "$peak" "$per"
  # Files under 0.05 Mpixel are left out of the summary: their growth is within the noise.
  if awk -v n="$pixels" -v per="$per" -v w="$worst" 'BEGIN { exit !(n >= 50000 && per > w) }'; then
    worst=$per
    worst_file=$f
  fi
done
echo
if [ -n "$worst_file" ]; then
  echo "largest growth over the baseline: $worst KiB per Mpixel ($worst_file)"
fi
