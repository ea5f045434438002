#!/usr/bin/env bash
# Where the time of one small image's whole run goes, for one or more tintform
# binaries side by side: the bare process (an empty program started and ended),
# tintform's start-up (-version), the run with -nosync (reading, sampling,
# reduction, remapping, writing), the run as a user makes it (with the flush:
# over the output of the run before, and into a new name, which the program
# probes first), and the -nosync run into a folder already holding 250 files
# (the folder's sweep). pngquant (--nofs --speed 3 256) is measured beside them
# when installed.
#
#   bash bench/small_image_cost.sh [-reps N] [-blocks N] [-core C] IMAGE.png TINTFORM...
#
# Every variant is run in blocks of N runs (perf stat -r N: the block's mean
# wall time and CPU time, task-clock; the new-name rows, whose every run
# writes another name, time each run apart under perf stat for the CPU time),
# the variants' blocks interleaved and
# their order rotated from one round to the next; the medians of the block
# means are printed, with each row less the row before it (what that step
# adds). All on one core (taskset -c C, default the first usable core). A
# benchmark, not a test: nothing passes or fails. Needs perf (Debian: linux-perf).
set -euo pipefail
export LC_ALL=C
reps=40
blocks=15
core=""
while [ $# -gt 0 ]; do
  case "$1" in
    -reps) reps="$2"; shift 2 ;;
    -blocks) blocks="$2"; shift 2 ;;
    -core) core="$2"; shift 2 ;;
    -*) echo "unknown option $1"; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  echo "usage: small_image_cost.sh [-reps N] [-blocks N] [-core C] IMAGE.png TINTFORM..."
  exit 2
fi
image="$(realpath "$1")"
shift
tintforms=()
for t in "$@"; do tintforms+=("$(realpath "$t")"); done
command -v perf >/dev/null || { echo "perf is not installed (Debian package linux-perf)"; exit 1; }
if [ -z "$core" ]; then core="$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')"; fi
taskset -pc "$core" $$ >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/full"
for i in $(seq 250); do : >"$work/full/other-$i.png"; done
empty=/bin/true

# Variant lines: LABEL|command words (the output is named by the command).
variants=()
variants+=("process|$empty")
for i in "${!tintforms[@]}"; do
  t="${tintforms[$i]}"
  n="tf$((i + 1))"
  variants+=("$n start-up|$t -version")
  variants+=("$n -nosync|$t $image $work/out/o.png -png -o -nosync")
  variants+=("$n flushed|$t $image $work/out/o.png -png -o")
  variants+=("$n flushed, new name|$t $image $work/new/o@N@.png -png")
  variants+=("$n -nosync, 250 files|$t $image $work/full/o.png -png -o -nosync")
done
if command -v pngquant >/dev/null; then
  variants+=("pngquant|pngquant --nofs --speed 3 --force --output $work/out/p.png 256 $image")
fi

: >"$work/blocks.txt"
nv=${#variants[@]}
for ((r = 0; r < blocks; ++r)); do
  for ((j = 0; j < nv; ++j)); do
    k=$(((j + r) % nv))
    label="${variants[$k]%%|*}"
    line="${variants[$k]#*|}"
    if [[ "$line" == *@N@* ]]; then
      # Every run a name of its own, in a folder emptied before each loop:
      # one loop under perf stat (one run each) for the CPU time, one for the wall time.
      rm -rf "$work/new"
      mkdir -p "$work/new"
      cpu=0
      for ((x = 0; x < reps; ++x)); do
        read -r -a cmd <<<"${line//@N@/$x}"
        perf stat -x, -e task-clock -o "$work/stat.txt" "${cmd[@]}" >/dev/null 2>&1 || true
        cpu=$(awk -F, -v sum="$cpu" '$3 ~ /task-clock/ { sum += $1 } END { print sum }' "$work/stat.txt")
      done
      cpu=$(awk -v sum="$cpu" -v reps="$reps" 'BEGIN { printf "%.3f", sum / reps }')
      rm -rf "$work/new"
      mkdir -p "$work/new"
      t0=$EPOCHREALTIME
      for ((x = 0; x < reps; ++x)); do
        read -r -a cmd <<<"${line//@N@/$x}"
        "${cmd[@]}" >/dev/null 2>&1 || true
      done
      t1=$EPOCHREALTIME
    else
      read -r -a cmd <<<"$line"
      # perf stat -x: CSV lines "value,unit,event,..."; elapsed from the summary.
      perf stat -r "$reps" -x, -e task-clock -o "$work/stat.txt" "${cmd[@]}" >/dev/null 2>&1 || true
      cpu=$(awk -F, '$3 ~ /task-clock/ { print $1 }' "$work/stat.txt")
      # The wall time of the block, by a second timing of the same runs.
      t0=$EPOCHREALTIME
      for ((x = 0; x < reps; ++x)); do "${cmd[@]}" >/dev/null 2>&1 || true; done
      t1=$EPOCHREALTIME
    fi
    wall=$(((${t1/./} - ${t0/./}) / reps))
    echo "$k|$label|$cpu|$wall" >>"$work/blocks.txt"
  done
done

echo "Machine: $(getconf _NPROCESSORS_ONLN) cores; on core $core; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Image: $image; $blocks rounds of $reps runs per variant, interleaved, medians of the block means"
for i in "${!tintforms[@]}"; do echo "tf$((i + 1)): ${tintforms[$i]}"; done
awk -F'|' -v nv="$nv" '
  function median(key, m, a, b, t) {
    m = c[key]
    for (a = 1; a <= m; ++a) x[a] = v[key, a]
    for (a = 2; a <= m; ++a) { t = x[a]; b = a - 1; while (b >= 1 && x[b] > t) { x[b + 1] = x[b]; --b } x[b + 1] = t }
    return (m % 2) ? x[(m + 1) / 2] : (x[m / 2] + x[m / 2 + 1]) / 2
  }
  { label[$1] = $2; v[$1 "c", ++c[$1 "c"]] = $3; v[$1 "w", ++c[$1 "w"]] = $4 }
  END {
    printf "%-26s %10s %10s %12s %12s\n", "variant", "wall ms", "CPU ms", "+wall ms", "+CPU ms"
    for (k = 0; k < nv; ++k) {
      w = median(k "w") / 1000; cp = median(k "c")
      dw = ""; dc = ""
      if (label[k] ~ /start-up$/ || label[k] == "pngquant") { dw = sprintf("%+.3f", w - w0); dc = sprintf("%+.3f", cp - c0) }
      else if (label[k] ~ / -nosync$/) { dw = sprintf("%+.3f", w - ws); dc = sprintf("%+.3f", cp - cs) }
      else if (label[k] ~ / flushed$/ || label[k] ~ /new name$/ || label[k] ~ /250 files$/) { dw = sprintf("%+.3f", w - wn); dc = sprintf("%+.3f", cp - cn) }
      printf "%-26s %10.3f %10.3f %12s %12s\n", label[k], w, cp, dw, dc
      if (label[k] == "process") { w0 = w; c0 = cp }
      if (label[k] ~ /start-up$/) { ws = w; cs = cp }
      if (label[k] ~ / -nosync$/) { wn = w; cn = cp }
    }
    print "(+: start-up and pngquant less the bare process; -nosync less start-up; flushed, new name and 250 files less -nosync)"
  }' "$work/blocks.txt"
