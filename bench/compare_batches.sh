#!/usr/bin/env bash
# Runs the batch palette runs of two tintform builds side by side over one
# folder of textures, interleaved, and reports for each run the median wall
# time and peak memory of each build and their ratio, after checking that the
# two builds print the same lines and write the same files.
#
#   bash bench/compare_batches.sh OLD NEW FOLDER [REPEATS] [-- EXTRA SWITCHES...]
#
# The folder is copied to a temporary work folder first; nothing in it is touched.
set -euo pipefail
export LC_ALL=C
if [ $# -lt 3 ]; then
  echo "usage: compare_batches.sh OLD NEW FOLDER [REPEATS] [-- SWITCHES...]"
  exit 2
fi
old="$(realpath "$1")"
new="$(realpath "$2")"
folder="$(realpath "$3")"
repeats="${4:-3}"
shift $(( $# < 4 ? $# : 4 ))
[ "${1:-}" = "--" ] && shift
extra=("$@")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
find "$folder" -maxdepth 1 -type f \
  \( -iname '*.tga' -o -iname '*.bmp' -o -iname '*.pcx' -o -iname '*.png' \) -exec cp {} "$work/in/" \;
count=$(ls "$work/in" | wc -l)
echo "$count textures, $(nproc) cores, $repeats runs per build, interleaved"

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# Runs one build once; leaves run.log, out.sha and one "seconds kilobytes" line in time.txt.
run_once() {
  local bin="$1" tag="$2"
  shift 2
  rm -rf "$work/out" && mkdir -p "$work/out"
  (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/time.txt" "$bin" "in/*" "out/" -8 "$@" >"$work/$tag.log" 2>&1) || true
  (cd "$work/out" && find . -type f | sort | xargs -r sha256sum) >"$work/$tag.sha"
  cat "$work/time.txt" >>"$work/$tag.times"
}

printf '%-22s %10s %10s %8s %10s %10s  %s\n' run old_s new_s ratio old_MB new_MB identical
for args in "-autocommon 2" "-autocommon 5" "-autocommon 8" "-error 20" "-commoncolors"; do
  rm -f "$work"/*.times
  same=yes
  for ((r = 0; r < repeats; ++r)); do
    # shellcheck disable=SC2086
    run_once "$old" old $args "${extra[@]}"
    # shellcheck disable=SC2086
    run_once "$new" new $args "${extra[@]}"
    cmp -s "$work/old.log" "$work/new.log" || same="NO (messages)"
    cmp -s "$work/old.sha" "$work/new.sha" || same="NO (files)"
  done
  ot=$(cut -d' ' -f1 "$work/old.times" | median)
  nt=$(cut -d' ' -f1 "$work/new.times" | median)
  om=$(cut -d' ' -f2 "$work/old.times" | median)
  nm=$(cut -d' ' -f2 "$work/new.times" | median)
  printf '%-22s %10.2f %10.2f %8.2f %10.0f %10.0f  %s\n' "$args" "$ot" "$nt" \
    "$(awk -v a="$ot" -v b="$nt" 'BEGIN {print (b > 0) ? a / b : 0}')" \
    "$(awk -v k="$om" 'BEGIN {print k / 1024}')" "$(awk -v k="$nm" 'BEGIN {print k / 1024}')" "$same"
done
