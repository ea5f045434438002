#!/usr/bin/env bash
# Side-by-side speed of tintform and its peers: pngquant (--nofs --speed 3 256)
# and, when installed, ImageMagick (convert -dither None -colors 256). Whole
# processes on the same PNG files, interleaved (each repetition runs every
# program on a file before the next file, the programs' order rotated from one
# repetition to the next), the median wall time and the median CPU time (user +
# sys) of each, and the ratios peer time / tintform time (above 1: tintform is
# faster). Each tintform binary is measured as it is and with -nosync (no flush
# to disk), reported apart. Measured on one core (taskset -c of the first core
# the script may use) and on all the cores it may use, for every file alone,
# for the whole folder in one call of each program, and for the folder as
# single-file processes started N at a time (xargs -P N, N the cores).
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

# Release, as a user's build is: the benchmarks' RelWithDebInfo default is for profiling.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTINTFORM_BENCH=ON >/dev/null
ninja -C "$build" tintform make_bench_inputs >/dev/null
[ ${#tintforms[@]} -gt 0 ] || tintforms=("$build/tintform")
# Every binary twice: as a user runs it, and with -nosync, which leaves out the flush.
measured=()
nosync=()
for t in "${tintforms[@]}"; do
  measured+=("$t" "$t")
  nosync+=(0 1)
done
tintforms=("${measured[@]}")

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
for i in "${!tintforms[@]}"; do
  if [ "${nosync[$i]}" = 1 ]; then labels+=("tf$((i / 2 + 1))-nosync"); else labels+=("tf$((i / 2 + 1))"); fi
done
labels+=(pngquant)
[ -n "$magick" ] && labels+=(magick)

tf_flags() {  # PROGRAM-INDEX: the extra switches of that tintform entry
  [ "${nosync[$1]}" = 1 ] && echo -nosync
  return 0
}

run_one() {  # PROGRAM-INDEX IN OUT
  local k="$1" in="$2" out="$3"
  if [ "$k" -lt ${#tintforms[@]} ]; then
    "${tintforms[$k]}" "$in" "$out" -png -o $(tf_flags "$k") >/dev/null 2>&1
  elif [ "${labels[$k]}" = pngquant ]; then
    pngquant --nofs --speed 3 --force --output "$out" 256 "$in" >/dev/null 2>&1
  else
    "$magick" "$in" -dither None -colors 256 "$out" >/dev/null 2>&1
  fi
}

# The whole folder in one call. pngquant writes beside its inputs, so it gets
# its own copy of them (in-pq/) and an extension that its wildcard leaves out.
# Every other program writes into a folder of its own: tintform never replaces
# the true-colour PNGs the other peer writes.
run_folder() {  # PROGRAM-INDEX
  local k="$1" out="out/${labels[$1]}"
  mkdir -p "$out"
  if [ "$k" -lt ${#tintforms[@]} ]; then
    "${tintforms[$k]}" "in/*.png" "$out/" -png -o $(tf_flags "$k") >/dev/null 2>&1
  elif [ "${labels[$k]}" = pngquant ]; then
    pngquant --nofs --speed 3 --force --ext .pq 256 in-pq/*.png >/dev/null 2>&1
  else
    "$mogrify" -path "$out" -dither None -colors 256 in/*.png >/dev/null 2>&1
  fi
}

# The folder as single-file processes, N at a time (how a build system runs them).
run_xargs() {  # PROGRAM-INDEX
  local k="$1" procs out="out/${labels[$1]}"
  procs=$(nproc)
  mkdir -p "$out"
  if [ "$k" -lt ${#tintforms[@]} ]; then
    # shellcheck disable=SC2046
    find in -name '*.png' -print0 | xargs -0 -P "$procs" -I{} "${tintforms[$k]}" {} "$out/" -png -o $(tf_flags "$k") >/dev/null 2>&1
  elif [ "${labels[$k]}" = pngquant ]; then
    # One thread a process, as a build system running N of them wants: with its
    # default threads each process spins on every core the others use.
    find in-pq -name '*.png' -print0 | OMP_NUM_THREADS=1 xargs -0 -P "$procs" -n 1 pngquant --nofs --speed 3 --force --ext .pq 256 >/dev/null 2>&1
  else
    find in -name '*.png' -print0 | xargs -0 -P "$procs" -I{} sh -c '"$0" "$1" -dither None -colors 256 "$2/${1##*/}"' "$magick" {} "$out" >/dev/null 2>&1
  fi
}

# The children's CPU seconds (user + sys) in the output of the shell's `times`.
cpu_seconds() {  # FILE
  awk 'NR == 2 {
    t = 0
    for (f = 1; f <= 2; ++f) { split($f, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    printf "%.0f", t * 1e6
  }' "$1"
}

# Runs CMD... once and appends "KEY microseconds" (or "KEY FAILED") of wall time
# to times.txt and of CPU time (user + sys of the programs) to cpu.txt. No
# subshell or command substitution between the clock readings (`times` is a builtin).
timed() {  # KEY CMD...
  local key="$1"
  shift
  local t0 t1 status=0 c0 c1
  times >"$work/cpu0.txt"
  t0=$EPOCHREALTIME
  "$@" || status=$?
  t1=$EPOCHREALTIME
  times >"$work/cpu1.txt"
  if [ $status -ne 0 ]; then
    echo "$key FAILED" >>"$work/times.txt"
    echo "$key FAILED" >>"$work/cpu.txt"
  else
    echo "$key $((${t1/./} - ${t0/./}))" >>"$work/times.txt"
    c0=$(cpu_seconds "$work/cpu0.txt")
    c1=$(cpu_seconds "$work/cpu1.txt")
    echo "$key $((c1 - c0))" >>"$work/cpu.txt"
  fi
}

# The programs' order in repetition R: rotated by R, so that none always runs
# first (on a cold cache) or right after another's writes.
rotated() {  # R
  local r="$1" n=${#labels[@]} i
  for ((i = 0; i < n; ++i)); do echo $(((i + r) % n)); done
}

medians() {  # FILE: prints "KEY median-ms" for every key, in first-seen order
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
    }' "$1"
}

echo "Machine: $(getconf _NPROCESSORS_ONLN) cores, $(nproc) of them usable by this run; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$reps repetitions, programs' order rotated; medians of wall time and of CPU time (user + sys)"
for ((i = 0; i < ${#tintforms[@]}; i += 2)); do echo "tf$((i / 2 + 1)): ${tintforms[$i]}"; done
echo "pngquant: $(pngquant --version 2>&1 | head -n 1)"
if [ -n "$magick" ]; then echo "magick: $("$magick" -version | head -n 1)"; else echo "magick: not installed"; fi

cd "$work"
mkdir -p in-pq
cp in/*.png in-pq/ 2>/dev/null || true
mapfile -t inputs < <(find in big -maxdepth 1 -name "*.png" 2>/dev/null | sort)
all_cpus="$(taskset -pc $$ | sed 's/.*: //')"
case "$cores" in one) pins=(one) ;; all) pins=(all) ;; *) pins=(one all) ;; esac

# Prints the tables of one part, wall time and CPU time: per key, each
# program's median and the ratios.
report() {  # TITLE
  report_table "$1, wall time" "$work/times.txt"
  report_table "$1, CPU time (user + sys)" "$work/cpu.txt"
}

report_table() {  # TITLE FILE
  local title="$1"
  echo
  echo "== $title"
  medians "$2" >"$work/med.txt"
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
      for (t = 1; t <= nt; ++t) for (j = nt + 1; j <= np; ++j) hdr = hdr sprintf(" %18s", p[j] "/" p[t])
      print hdr
      for (i = 1; i <= ni; ++i) {
        it = order[i]
        line = sprintf("%-44s %9s", it, (it in px) ? sprintf("%.3f", px[it] / 1e6) : "-")
        for (j = 1; j <= np; ++j) line = line sprintf(" %11s", ms[it, p[j]])
        for (t = 1; t <= nt; ++t)
          for (j = nt + 1; j <= np; ++j) {
            a = ms[it, p[j]]; b = ms[it, p[t]]
            if (a == "FAILED" || b == "FAILED" || b + 0 == 0) r = "-"
            else { r = sprintf("%.2f", a / b); all[t, j, ++cnt[t, j]] = a / b }
            line = line sprintf(" %18s", r)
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
            below1 = 0; below2 = 0
            for (a = 1; a <= m; ++a) { if (x[a] < 1) ++below1; if (x[a] < 2) ++below2 }
            printf "%s time / %s time over %d files: median %.2f, geometric mean %.2f, lowest %.2f, below 1x %d, below 2x %d\n", p[j], p[t], m, med, exp(ls / m), lo, below1, below2
          }
    }' "$work/med.txt"
}

for pin in "${pins[@]}"; do
  # The shell itself is pinned, so every program it starts inherits the core
  # without a wrapper process inside the timing.
  if [ "$pin" = one ]; then
    first_cpu="${all_cpus%%[,-]*}"
    taskset -pc "$first_cpu" $$ >/dev/null
    where="one core (taskset -c $first_cpu)"
  else
    taskset -pc "$all_cpus" $$ >/dev/null
    where="all $(nproc) usable cores"
  fi
  if [ $do_files -eq 1 ] && [ ${#inputs[@]} -gt 0 ]; then
    : >"$work/times.txt"
    : >"$work/cpu.txt"
    # Each program writes its own output: tintform does not replace a peer's
    # true-colour output (an exit status of 1), which would count as a failure.
    for ((r = 0; r < reps; ++r)); do
      mapfile -t order < <(rotated "$r")
      for f in "${inputs[@]}"; do
        for k in "${order[@]}"; do
          timed "${f##*/}|${labels[$k]}" run_one "$k" "$f" "out/${labels[$k]}-${f##*/}"
        done
      done
    done
    report "single files, $where"
  fi
  nfiles=$(find in -name '*.png' | wc -l)
  if [ $do_folder -eq 1 ] && [ "$nfiles" -gt 0 ]; then
    : >"$work/times.txt"
    : >"$work/cpu.txt"
    for ((r = 0; r < reps; ++r)); do
      mapfile -t order < <(rotated "$r")
      for k in "${order[@]}"; do
        [ "${labels[$k]}" = magick ] && [ -z "$mogrify" ] && continue
        timed "whole-folder($nfiles-files)|${labels[$k]}" run_folder "$k"
      done
    done
    report "whole folder in one call, $where"
    if [ "$pin" = all ]; then
      : >"$work/times.txt"
      : >"$work/cpu.txt"
      for ((r = 0; r < reps; ++r)); do
        mapfile -t order < <(rotated "$r")
        for k in "${order[@]}"; do
          timed "xargs-P$(nproc)($nfiles-files)|${labels[$k]}" run_xargs "$k"
        done
      done
      report "whole folder as single-file processes, $(nproc) at a time (xargs -P), $where"
    fi
  fi
done
