#!/usr/bin/env bash
# Peak memory of whole program runs on large RGBA images, in bytes per pixel:
# noisy many-colour squares (make_bench_inputs big) of each side, converted by
# the default run to a BMP and to a PNG (-png). The program's own baseline (a
# run on a 1 x 1 image) is left in, so the figure is what a caller has to
# provide per pixel. A benchmark, not a test.
#
#   bash bench/peak_memory.sh [-tintform BINARY] [SIDE...]   (default side 8192)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/install-deps.sh" build test bench
build="${TINTFORM_BENCH_BUILD:-$top/build-bench}"
tintform=""
sides=()
while [ $# -gt 0 ]; do
  case "$1" in
    -tintform) tintform="$2"; shift 2 ;;
    *) sides+=("$1"); shift ;;
  esac
done
[ ${#sides[@]} -gt 0 ] || sides=(8192)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTFORM_BENCH=ON >/dev/null
fi
ninja -C "$build" tintform make_bench_inputs >/dev/null
tintform="$(realpath "${tintform:-$build/tintform}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "nproc: $(nproc)   tintform: $tintform"
printf '%8s %8s %12s %12s %14s\n' side output Mpixel "peak KiB" "bytes/pixel"
for side in "${sides[@]}"; do
  "$build/bench/make_bench_inputs" big "$work" "$side" >/dev/null
  input="$(ls "$work"/noise_*.png | head -n 1)"
  for output in bmp png; do
    switches=()
    [ "$output" = png ] && switches=(-png)
    (cd "$work" && /usr/bin/time -f "%M" -o time.txt "$tintform" "$(basename "$input")" "out.$output" -o "${switches[@]}" \
      >run.log 2>&1) || true
    if ! grep -q " File written:" "$work/run.log"; then
      echo "tintform did not convert the $side x $side image to $output:" >&2
      tail -n 3 "$work/run.log" >&2
      continue
    fi
    peak=$(tail -n 1 "$work/time.txt")
    awk -v s="$side" -v o="$output" -v p="$peak" \
      'BEGIN { n = s * s; printf "%8d %8s %12.1f %12d %14.2f\n", s, o, n / 1e6, p, p * 1024 / n }'
    rm -f "$work/out.$output"
  done
  rm -f "$input"
done
