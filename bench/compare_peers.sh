#!/usr/bin/env bash
# Side-by-side speed of tintform and its peers: pngquant (--nofs --speed 3 256)
# and, when installed, ImageMagick (convert -dither None -colors 256). Whole
# processes on the same PNG files, interleaved (each repetition runs every
# program on a file before the next file), the median wall time of each,
# and the ratios peer time / tintform time (above 1: tintform is faster).
# Measured on one core (taskset -c 0) and on all cores, for every file alone
# and for the whole folder in one call of each program.
#
#   bash bench/compare_peers.sh [options] [FOLDER]
#
#   -reps N          repetitions (default 5; the median is reported)
#   -tintform PATH   a tintform binary to measure; may be given several times to
#                    compare builds side by side (default: build-bench/tintform)
#   -big SIDES       also measure noisy many-colour squares of these sides,
#                    e.g. -big "1024 2048 4096" (single files only)
#   -cores one|all|both   (default both)
#   -nofolder / -nofiles  leave out the whole-folder or the single-file part
#
# FOLDER defaults to ../shared/corpus beside the clone. Its textures (.tga,
# .bmp, .pcx, .png) are first converted to RGBA PNG in a temporary folder, as
# pngquant reads PNG only; every program gets those same PNGs, and tintform
# writes PNG as well (-png). A benchmark, not a test: nothing passes or fails.
set -euo pipefail
export LC_ALL=C
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/install-deps.sh" build test bench
build="${TINTFORM_BENCH_BUILD:-$top/build-bench}"

reps=5
tintforms=()
big=""
cores=both
do_files=1
do_folder=1
folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    -reps) reps="$2"; shift 2 ;;
    -tintform) tintforms+=("$(realpath "$2")"); shift 2 ;;
    -big) big="$2"; shift 2 ;;
    -cores) cores="$2"; shift 2 ;;
    -nofolder) do_folder=0; shift ;;
    -nofiles) do_files=0; shift ;;
    -*) echo "unknown option $1"; exit 2 ;;
    *) folder="$1"; shift ;;
  esac
done

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTFORM_BENCH=ON >/dev/null
fi
ninja -C "$build" tintform make_bench_inputs >/dev/null
[ ${#tintforms[@]} -gt 0 ] || tintforms=("$build/tintform")

if ! command -v pngquant >/dev/null; then
  echo "pngquant is not installed (Debian package pngquant)."
  exit 1
fi
# ImageMagick's own programs, not a wrapper of the same name earlier in PATH.
magick=""
for c in /usr/bin/convert-im6.q16 /usr/bin/convert; do
  if [ -x "$c" ]; then magick="$c"; break; fi
done
mogrify=""
for c in /usr/bin/mogrify-im6.q16 /usr/bin/mogrify; do
  if [ -x "$c" ]; then mogrify="$c"; break; fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

if [ -z "$folder" ]; then folder="$top/../shared/corpus"; fi
folder="$(realpath "$folder")"
mapfile -t sources < <([ -d "$folder" ] && find "$folder" -maxdepth 1 -type f \
  \( -iname '*.tga' -o -iname '*.bmp' -o -iname '*.pcx' -o -iname '*.png' \) | sort)
if [ ${#sources[@]} -gt 0 ] && [ "$do_files$do_folder" != "00" ]; then
  "$build/bench/make_bench_inputs" convert "$work/in" "${sources[@]}" >"$work/sizes.txt" || true
fi
if [ -n "$big" ]; then
  mkdir -p "$work/big"
  # shellcheck disable=SC2086
  "$build/bench/make_bench_inputs" big "$work/big" $big >>"$work/sizes.txt"
fi

# Programs: label and how to run one file (IN OUT) or the folder.
labels=()
for i in "${!tintforms[@]}"; do labels+=("tintform$((i + 1))"); done
labels+=(pngquant)
[ -n "$magick" ] && labels+=(magick)

run_one() {  # PROGRAM-INDEX IN OUT
  local k="$1" in="$2" out="$3"
  if [ "$k" -lt ${#tintforms[@]} ]; then
    "${tintforms[$k]}" "$in" "$out" -png -o >/dev/null 2>&1
  elif [ "${labels[$k]}" = pngquant ]; then
    pngquant --nofs --speed 3 --force --output "$out" 256 "$in" >/dev/null 2>&1
  else
    "$magick" "$in" -dither None -colors 256 "$out" >/dev/null 2>&1
  fi
}

# The whole folder in one call. pngquant writes beside its inputs, so it gets
# its own copy of them (in-pq/) and an extension that its wildcard leaves out.
run_folder() {  # PROGRAM-INDEX
  local k="$1"
  if [ "$k" -lt ${#tintforms[@]} ]; then
    "${tintforms[$k]}" "in/*.png" out/ -png -o >/dev/null 2>&1
  elif [ "${labels[$k]}" = pngquant ]; then
    pngquant --nofs --speed 3 --force --ext .pq 256 in-pq/*.png >/dev/null 2>&1
  else
    "$mogrify" -path out -dither None -colors 256 in/*.png >/dev/null 2>&1
  fi
}

# Runs CMD... once and appends "KEY microseconds" (or "KEY FAILED") to the log.
# No subshell or command substitution between the two clock readings.
timed() {  # KEY CMD...
  local key="$1"
  shift
  local t0 t1 status=0
  t0=$EPOCHREALTIME
  "$@" || status=$?
  t1=$EPOCHREALTIME
  if [ $status -ne 0 ]; then
    echo "$key FAILED" >>"$work/times.txt"
  else
    echo "$key $((${t1/./} - ${t0/./}))" >>"$work/times.txt"
  fi
}

medians() {  # prints "KEY median-ms" for every key, in first-seen order
  awk '
    $2 == "FAILED" { failed[$1] = 1; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } next }
    { if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } v[$1, ++c[$1]] = $2 }
    END {
      for (i = 1; i <= n; ++i) {
        k = order[i]
        if (k in failed || c[k] == 0) { print k, "FAILED"; continue }
        m = c[k]
        for (a = 1; a <= m; ++a) x[a] = v[k, a]
        for (a = 2; a <= m; ++a) { t = x[a]; b = a - 1; while (b >= 1 && x[b] > t) { x[b + 1] = x[b]; --b } x[b + 1] = t }
        med = (m % 2) ? x[(m + 1) / 2] : (x[m / 2] + x[m / 2 + 1]) / 2
        printf "%s %.3f\n", k, med / 1000
      }
    }' "$work/times.txt"
}

echo "Machine: $(nproc) cores; $reps repetitions, medians of wall time"
for i in "${!tintforms[@]}"; do echo "tintform$((i + 1)): ${tintforms[$i]}"; done
echo "pngquant: $(pngquant --version 2>&1 | head -n 1)"
if [ -n "$magick" ]; then echo "magick: $("$magick" -version | head -n 1)"; else echo "magick: not installed"; fi

cd "$work"
mkdir -p in-pq
cp in/*.png in-pq/ 2>/dev/null || true
mapfile -t inputs < <(find in big -maxdepth 1 -name "*.png" 2>/dev/null | sort)
all_cpus="$(taskset -pc $$ | sed 's/.*: //')"
case "$cores" in one) pins=(one) ;; all) pins=(all) ;; *) pins=(one all) ;; esac

# Prints the table of one part: per key, each program's median and the ratios.
report() {  # TITLE
  local title="$1"
  echo
  echo "== $title"
  medians >"$work/med.txt"
  awk -v nt=${#tintforms[@]} -v progs="${labels[*]}" -v sizes="$work/sizes.txt" '
    BEGIN {
      np = split(progs, p, " ")
      while ((getline line < sizes) > 0) { split(line, f, " "); n = f[1]; sub(".*/", "", n); px[n] = f[2] * f[3] }
    }
    {
      split($1, kk, "|"); item = kk[1]; prog = kk[2]
      if (!(item in seen)) { seen[item] = 1; order[++ni] = item }
      ms[item, prog] = $2
    }
    END {
      hdr = sprintf("%-44s %9s", "file", "Mpixel")
      for (j = 1; j <= np; ++j) hdr = hdr sprintf(" %11s", p[j] " ms")
      for (t = 1; t <= nt; ++t) for (j = nt + 1; j <= np; ++j) hdr = hdr sprintf(" %14s", p[j] "/tf" t)
      print hdr
      for (i = 1; i <= ni; ++i) {
        it = order[i]
        line = sprintf("%-44s %9s", it, (it in px) ? sprintf("%.3f", px[it] / 1e6) : "-")
        for (j = 1; j <= np; ++j) line = line sprintf(" %11s", ms[it, p[j]])
        for (t = 1; t <= nt; ++t)
          for (j = nt + 1; j <= np; ++j) {
            a = ms[it, p[j]]; b = ms[it, "tintform" t]
            if (a == "FAILED" || b == "FAILED" || b + 0 == 0) r = "-"
            else { r = sprintf("%.2f", a / b); all[t, j, ++cnt[t, j]] = a / b }
            line = line sprintf(" %14s", r)
          }
        print line
      }
      if (ni > 1)
        for (t = 1; t <= nt; ++t)
          for (j = nt + 1; j <= np; ++j) {
            m = cnt[t, j]; if (m == 0) continue
            lo = 1e30; ls = 0
            for (a = 1; a <= m; ++a) { x[a] = all[t, j, a]; if (x[a] < lo) lo = x[a]; ls += log(x[a]) }
            for (a = 2; a <= m; ++a) { v = x[a]; b = a - 1; while (b >= 1 && x[b] > v) { x[b + 1] = x[b]; --b } x[b + 1] = v }
            med = (m % 2) ? x[(m + 1) / 2] : (x[m / 2] + x[m / 2 + 1]) / 2
            printf "%s time / tintform%d time over %d files: median %.2f, geometric mean %.2f, lowest %.2f\n", p[j], t, m, med, exp(ls / m), lo
          }
    }' "$work/med.txt"
}

for pin in "${pins[@]}"; do
  # The shell itself is pinned, so every program it starts inherits the core
  # without a wrapper process inside the timing.
  if [ "$pin" = one ]; then
    taskset -pc 0 $$ >/dev/null
    where="one core (taskset -c 0)"
  else
    taskset -pc "$all_cpus" $$ >/dev/null
    where="all $(nproc) cores"
  fi
  if [ $do_files -eq 1 ] && [ ${#inputs[@]} -gt 0 ]; then
    : >"$work/times.txt"
    for ((r = 0; r < reps; ++r)); do
      for f in "${inputs[@]}"; do
        for k in "${!labels[@]}"; do
          timed "${f##*/}|${labels[$k]}" run_one "$k" "$f" "out/${f##*/}"
        done
      done
    done
    report "single files, $where"
  fi
  nfiles=$(find in -name '*.png' | wc -l)
  if [ $do_folder -eq 1 ] && [ "$nfiles" -gt 0 ]; then
    : >"$work/times.txt"
    for ((r = 0; r < reps; ++r)); do
      for k in "${!labels[@]}"; do
        [ "${labels[$k]}" = magick ] && [ -z "$mogrify" ] && continue
        timed "whole-folder($nfiles-files)|${labels[$k]}" run_folder "$k"
      done
    done
    report "whole folder in one call, $where"
  fi
done
