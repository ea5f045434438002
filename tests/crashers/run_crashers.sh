#!/usr/bin/env bash
# Replays the regression inputs: tiny malformed files (and fuzz findings) that
# must fail cleanly. Each image file is converted on its own in a fresh folder,
# by every kind of run (individual, special maps, shared palettes, and as the
# palette source of a forced or smoothed palette), and must end with status 1,
# a message, no output file and no crash or sanitizer report. Files named *.args hold a NUL-separated argument vector,
# run in a folder with the valid-* inputs; they may end with any status 0 to 2,
# but never with a crash.
#
# usage: run_crashers.sh <tintform-binary> <build-dir>
set -euo pipefail

bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${build}/crashers.XXXXXX")
trap 'rm -rf "$work"' EXIT
limit=60
failures=0
valid=valid-2x2.tga
# The runs each malformed file goes through; NAME stands for the file.
runs=("" "-bump 1" "-stream 2" "-outmask" "-commoncolors" "-autocommon 2" "-error 0.5"
  "-palette NAME" "-palsmooth -palette NAME")

fail() {
  echo "FAIL: $1: $2"
  if [ -f "$3" ]; then sed 's/^/    | /' "$3" | tail -20; fi
  failures=$((failures + 1))
}

# Checks status and output of one run; $1 name, $2 status, $3 output file, $4 allowed statuses.
check_run() {
  local name=$1 status=$2 log=$3 allowed=$4
  if [ "$status" -ge 124 ]; then
    fail "$name" "crashed or hung (status $status)" "$log"
  elif grep -qE 'runtime error|Sanitizer|LeakSanitizer|Assertion|terminate called' "$log"; then
    fail "$name" "sanitizer or runtime report" "$log"
  elif ! [[ " $allowed " == *" $status "* ]]; then
    fail "$name" "status $status, expected one of: $allowed" "$log"
  else
    return 0
  fi
  return 1
}

count=0
for f in "$here"/*; do
  name=$(basename "$f")
  case "$name" in
    *.sh | *.md | valid-* | *.args) continue ;;
  esac
  count=$((count + 1))
  for run in "${runs[@]}"; do
    # A run that takes the file as its palette source converts a valid image.
    input=$name
    [[ "$run" == *-palette* ]] && input=$valid
    read -r -a switches <<<"${run//NAME/$name}"
    label="$name${run:+ [$run]}"
    dir="$work/$name.d"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$f" "$dir/$name"
    cp "$here/$valid" "$dir/"
    log="$dir.log"
    status=0
    (cd "$dir" && timeout "$limit" "$bin" -8 "$input" out.bmp "${switches[@]}") >"$log" 2>&1 || status=$?
    check_run "$label" "$status" "$log" "1" || continue
    leftovers=$(cd "$dir" && ls -A | grep -vxF "$name" | grep -vxF "$valid" || true)
    if [ -n "$leftovers" ]; then
      fail "$label" "left files behind: $leftovers" "$log"
    fi
  done
done

args_dir="$work/args"
mkdir -p "$args_dir"
for f in "$here"/*.args; do
  [ -e "$f" ] || continue
  name=$(basename "$f")
  count=$((count + 1))
  rm -rf "${args_dir:?}"/*
  cp "$here"/valid-* "$args_dir"/
  log="$work/$name.log"
  mapfile -d '' args <"$f"
  status=0
  (cd "$args_dir" && timeout "$limit" "$bin" "${args[@]}") >"$log" 2>&1 || status=$?
  check_run "$name" "$status" "$log" "0 1 2" || true
done

echo "$count regression inputs replayed, $failures failed"
[ "$failures" -eq 0 ]
