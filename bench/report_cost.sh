#!/usr/bin/env bash
# What the run report costs: the whole corpus through one batch run, without
# -report, with -report r.json and with -report r.html, interleaved (the order
# turns each repetition), REPS times each; prints each one's median wall time
# and its ratio to the run without a report, the median of the ratios taken
# within each repetition (steadier on a machine others are using), and nproc.
# A benchmark, not a test.
#
#   bash bench/report_cost.sh [-reps N] [-run "SWITCHES"] [-page | -memory N] [FOLDER] [TINTFORM]
#
# FOLDER defaults to ../shared/corpus beside the clone; SWITCHES (default none:
# the individual run) are added to every run, e.g. -run "-autocommon 3".
# With -page it measures the page instead: over the folder's textures and over
# 3,000 generated tiny ones (8 to 32 pixels a side), the page's bytes (with its
# folder) and the time a headless browser takes to open it and draw it, the
# median of REPS openings less that of an empty page.
# With -memory N it measures the peak memory (maximum resident set, from
# /usr/bin/time -v) of one run over N generated tiny textures (8 to 16 pixels
# a side) without a report, with -report r.json and with -report r.html, with
# the default -threads, and each one's ratio to the run without; N 100000 takes
# about 15 minutes and 400 MB of files.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${TINTFORM_BENCH_BUILD:-$top/build-bench}"
reps=9
page=0
memory=0
switches=""
folder=""
tintform=""
while [ $# -gt 0 ]; do
  case "$1" in
    -reps) reps="$2"; shift 2 ;;
    -run) switches="$2"; shift 2 ;;
    -page) page=1; shift ;;
    -memory) memory="$2"; shift 2 ;;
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

if [ "$memory" -gt 0 ]; then
  [ -x /usr/bin/time ] || { echo "report_cost.sh -memory needs /usr/bin/time (Debian package time)" >&2; exit 1; }
  mkdir -p "$work/many"
  python3 - "$work/many" "$memory" <<'GEN'
import os, random, struct, sys
random.seed(7)
for i in range(int(sys.argv[2])):
    w, h = random.choice([8, 12, 16]), random.choice([8, 16])
    base = [random.randrange(256) for _ in range(3)]
    px = bytearray()
    for y in range(h):
        for x in range(w):
            px += bytes(((base[2] + x * 5 + y) % 256, (base[1] + y * 7) % 256, (base[0] + x * y) % 256,
                         255 if (x + y) % 11 else 128))
    with open(os.path.join(sys.argv[1], f"t{i:06d}.tga"), "wb") as f:
        f.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 8) + px)
GEN
  echo "Report memory: $memory tiny textures, run: ${switches:-individual}, default -threads, nproc $(nproc)"
  base=0
  for kind in none r.json r.html; do
    rm -rf "$work/out" "$work"/r.* "$work"/r_files
    mkdir "$work/out"
    args=('many/*' out/ -8)
    # shellcheck disable=SC2206
    [ -n "$switches" ] && args+=($switches)
    [ "$kind" != none ] && args+=(-report "$kind")
    (cd "$work" && /usr/bin/time -v "$tintform" "${args[@]}" >/dev/null 2>"$work/time.txt") || true
    [ "$kind" = none ] || [ -s "$work/$kind" ] || { echo "no report written" >&2; exit 1; }
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    wall=$(awk -F'): ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
    [ "$kind" = none ] && base=$kb
    bytes=0
    [ "$kind" != none ] && bytes=$(du -cb "$work/$kind" $( [ -d "$work/r_files" ] && echo "$work/r_files") | tail -1 | cut -f1)
    awk -v k="$kind" -v kb="$kb" -v b="$base" -v w="$wall" -v by="$bytes" \
      'BEGIN { printf "  %-6s peak %8.1f MB  ratio %.2f  wall %s  report %.1f MB\n", k, kb / 1024, kb / b, w, by / 1e6 }'
  done
  exit 0
fi

if [ "$page" = 1 ]; then
  browser=$(command -v chromium-headless-shell || command -v chromium || true)
  [ -n "$browser" ] || { echo "report_cost.sh -page needs chromium-headless-shell" >&2; exit 1; }
  # 3,000 tiny Targa files of a few hundred colours each, written without any image library.
  mkdir -p "$work/tiny"
  python3 - "$work/tiny" <<'PY'
import os, random, struct, sys
random.seed(7)
for i in range(3000):
    w, h = random.choice([8, 12, 16, 24, 32]), random.choice([8, 16, 32])
    base = [random.randrange(256) for _ in range(3)]
    px = bytearray()
    for y in range(h):
        for x in range(w):
            px += bytes(((base[2] + x * 5 + y) % 256, (base[1] + y * 7) % 256, (base[0] + x * y) % 256,
                         255 if (x + y) % 11 else 128))
    with open(os.path.join(sys.argv[1], f"t{i:04d}.tga"), "wb") as f:
        f.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 8) + px)
PY
  echo "<!DOCTYPE html><title>empty</title>" >"$work/empty.html"
  # Wall time in ms of one headless opening of the page, to its first screenshot.
  open_once() {
    local profile="$work/profile"
    rm -rf "$profile" "$work/shot.png"
    local sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
    local start end
    start=$(date +%s%N)
    "$browser" "${sandbox[@]}" --headless --disable-gpu --no-first-run --user-data-dir="$profile" \
      --window-size=1200,900 --screenshot="$work/shot.png" "file://$1" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
  }
  echo "Report page: $reps openings each in $(basename "$browser"), nproc $(nproc)"
  for set in in tiny; do
    rm -rf "$work/out" "$work"/r.* "$work"/r_files
    mkdir "$work/out"
    start=$(date +%s%N)
    (cd "$work" && "$tintform" "$set/*" out/ -8 $switches -report r.html >/dev/null) || true
    end=$(date +%s%N)
    bytes=$(du -cb "$work/r.html" $( [ -d "$work/r_files" ] && echo "$work/r_files") | tail -1 | cut -f1)
    : >"$work/open.txt"
    : >"$work/blank.txt"
    for ((r = 0; r < reps; ++r)); do
      open_once "$work/r.html" >>"$work/open.txt"
      open_once "$work/empty.html" >>"$work/blank.txt"
    done
    o=$(median <"$work/open.txt")
    b=$(median <"$work/blank.txt")
    awk -v n="$(ls "$work/$set" | wc -l)" -v s="$set" -v by="$bytes" -v o="$o" -v b="$b" -v run=$(((end - start) / 1000000)) \
      'BEGIN { printf "  %-4s %5d images: run %7.0f ms, page %8.2f MB, opened in %6.0f ms (%6.0f ms less an empty page)\n", s, n, run, by / 1e6, o, o - b }'
  done
  exit 0
fi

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
