#!/usr/bin/env bash
# Time and peak memory of large batches: COUNT tiny Targa files in one folder
# and spread over a tree of folders (100 a folder), queued by a pattern
# ('flat/*.tga', 'tree/**/*.tga'). Each is run twice: queue only (-trans 1 stops
# the run right after the queue is filled and listed) and the whole default run
# into a mirrored output folder (-quiet -nosync). Medians of REPS runs of each,
# wall time and peak resident memory from /usr/bin/time. A benchmark, not a test.
#
#   bash bench/batch_queue.sh [-count N] [-reps N] [-dir FOLDER] [TINTFORM]
#
# With -peers, instead: COUNT small RGBA PNG files (tiles of 32 to 128 pixels
# cut from the real textures of CORPUS), converted on the cores CORES (taskset)
# by each TINTFORM given (-tintform, several to compare builds) as one batch
# call ('in/*.png' out/ -png -o) and as single-file processes (xargs -P, one
# per core), and by pngquant (--nofs --speed 3 256) as single-file processes of
# one thread each and, with -call, as one call. The programs' order is rotated from one repetition to
# the next; it prints each one's median wall time and the median over the
# repetitions of the ratio of each row to the first TINTFORM's batch.
#
#   bash bench/batch_queue.sh -peers [-call] [-count 1000] [-reps 7] [-cores 0-9]
#        [-corpus FOLDER] -tintform A [-tintform B ...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
count=10000
reps=3
base=""
tintform=""
peers=0
call=nocall
count_given=0
reps_given=0
cores=""
corpus="$top/../shared/corpus"
peer_tintforms=()
while [ $# -gt 0 ]; do
  case "$1" in
    -count) count="$2"; count_given=1; shift 2 ;;
    -reps) reps="$2"; reps_given=1; shift 2 ;;
    -dir) base="$2"; shift 2 ;;
    -peers) peers=1; shift ;;
    -call) call=call; shift ;;
    -cores) cores="$2"; shift 2 ;;
    -corpus) corpus="$2"; shift 2 ;;
    -tintform) peer_tintforms+=("$(realpath "$2")"); shift 2 ;;
    *) tintform="$1"; shift ;;
  esac
done
if [ "$peers" = 1 ]; then
  [ "$count_given" = 1 ] || count=1000
  [ "$reps_given" = 1 ] || reps=7
  exec bash "$top/bench/batch_peers.sh" "$count" "$reps" "${cores:-$(taskset -pc $$ | sed 's/.*: //')}" "$corpus" "$call" \
    "${peer_tintforms[@]}"
fi
if [ -z "$tintform" ]; then
  bash "$top/tools/install-deps.sh" build
  build="${TINTFORM_BENCH_BUILD:-$top/build}"
  [ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTFORM_TESTS=OFF >/dev/null
  ninja -C "$build" tintform >/dev/null
  tintform="$build/tintform"
fi
tintform="$(cd "$(dirname "$tintform")" && pwd)/$(basename "$tintform")"
work=$(mktemp -d "${base:-${TMPDIR:-/tmp}}/tintform-batch-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Inputs: 4 x 4 24-bit Targa files, each a little different.
python3 - "$work" "$count" <<'PY'
import os, struct, sys
work, count = sys.argv[1], int(sys.argv[2])
for layout in ("flat", "tree"):
    for i in range(count):
        folder = os.path.join(work, layout) if layout == "flat" else os.path.join(work, layout, "d%03d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 24, 0)
        pixels = bytes(((i * 7 + k * 13) & 255) for k in range(48))
        with open(os.path.join(folder, "t%06d.tga" % i), "wb") as f:
            f.write(header + pixels)
PY

# Runs one command REPS times; prints the median seconds and the median peak kilobytes.
measure() {
  local times=() kbs=() line
  for _ in $(seq "$reps"); do
    rm -rf "$work/out"
    mkdir "$work/out"
    line=$(cd "$work" && /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)
    times+=("${line% *}")
    kbs+=("${line#* }")
  done
  local t k
  t=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((reps + 1) / 2))p")
  k=$(printf '%s\n' "${kbs[@]}" | sort -n | sed -n "$(((reps + 1) / 2))p")
  echo "$t $k"
}

echo "TINTFORM batch of $count files; $(nproc) cores; median of $reps runs"
printf '%-28s %10s %12s %14s\n' "pattern, run" "seconds" "peak MiB" "ms per file"
for pattern in 'flat/*.tga' 'tree/**/*.tga'; do
  for run in queue convert; do
    if [ "$run" = queue ]; then
      result=$(measure "$tintform" "$pattern" out/ -trans 1)
    else
      result=$(measure "$tintform" "$pattern" out/ -quiet -nosync)
      written=$(find "$work/out" -name '*.bmp' | wc -l)
      [ "$written" -eq "$count" ] || echo "  (only $written of $count outputs written)"
    fi
    seconds=${result% *}
    kb=${result#* }
    printf '%-28s %10s %12s %14s\n' "$pattern $run" "$seconds" "$(awk -v k="$kb" 'BEGIN{printf "%.1f", k/1024}')" \
      "$(awk -v s="$seconds" -v n="$count" 'BEGIN{printf "%.3f", s*1000/n}')"
  done
done
