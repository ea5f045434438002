#!/usr/bin/env bash
# The time of the perceptual mode against the default run over one folder of
# textures: the whole folder converted in one run ("in/*" to "out/"), by
# default, with -perceptual and with "-perceptual -refine 8", for one or more
# builds, all interleaved, on all cores and on one core (taskset); the median
# wall and user seconds of each and their ratios to the default run of the
# same build.
#
#   bash bench/perceptual_cost.sh FOLDER REPEATS TINTFORM [TINTFORM...]
#
# The folder is copied to a temporary work folder first; nothing in it is touched.
set -euo pipefail
export LC_ALL=C
if [ $# -lt 3 ]; then
  echo "usage: perceptual_cost.sh FOLDER REPEATS TINTFORM [TINTFORM...]"
  exit 2
fi
folder="$(realpath "$1")"
repeats="$2"
shift 2
builds=()
for b in "$@"; do builds+=("$(realpath "$b")"); done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
find "$folder" -maxdepth 1 -type f \
  \( -iname '*.tga' -o -iname '*.bmp' -o -iname '*.pcx' -o -iname '*.png' \) -exec cp {} "$work/in/" \;
echo "# $(ls "$work/in" | wc -l) textures, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $repeats runs each, interleaved"

configs=("default:" "perceptual:-perceptual" "perceptual-refine8:-perceptual -refine 8")
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# One run of the folder; appends "wall user" to $work/times.BUILD.NAME.CORES.
run_once() {
  local build="$1" name="$2" cores="$3" switches="$4"
  local pin=()
  [ "$cores" = one ] && pin=(taskset -c "$(($(nproc) - 1))")
  rm -rf "$work/out" && mkdir -p "$work/out"
  local start end
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  (cd "$work" && "${pin[@]}" /usr/bin/time -f "%U" -o "$work/time.txt" "${builds[$build]}" "in/*" "out/" -8 $switches \
    >/dev/null 2>&1) || true
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))e-6 $(cat "$work/time.txt")" >>"$work/times.$build.$name.$cores"
}

for cores in all one; do
  for ((r = 0; r < repeats; ++r)); do
    for c in "${configs[@]}"; do
      for b in "${!builds[@]}"; do run_once "$b" "${c%%:*}" "$cores" "${c#*:}"; done
    done
  done
done

printf '%-6s %-20s %-5s %9s %9s %8s %8s\n' build config cores wall_s user_s wall_x user_x
for b in "${!builds[@]}"; do
  for cores in all one; do
    base_wall=$(cut -d' ' -f1 "$work/times.$b.default.$cores" | median)
    base_user=$(cut -d' ' -f2 "$work/times.$b.default.$cores" | median)
    for c in "${configs[@]}"; do
      name="${c%%:*}"
      wall=$(cut -d' ' -f1 "$work/times.$b.$name.$cores" | median)
      user=$(cut -d' ' -f2 "$work/times.$b.$name.$cores" | median)
      printf '%-6s %-20s %-5s %9.3f %9.3f %8.2f %8.2f\n' "$b" "$name" "$cores" "$wall" "$user" \
        "$(awk -v a="$wall" -v b="$base_wall" 'BEGIN {print a / b}')" \
        "$(awk -v a="$user" -v b="$base_user" 'BEGIN {print a / b}')"
    done
  done
done
for b in "${!builds[@]}"; do echo "build $b: ${builds[$b]}"; done
