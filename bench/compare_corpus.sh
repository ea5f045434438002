#!/usr/bin/env bash
# Hashes every output of one tintform binary over a folder of textures: each
# file through the default run, "-best -mips" and "-rgb", and the whole folder
# through "-common" and "-autocommon 3". Two tables from two builds are
# compared with diff, so a speed change can be shown to leave every palette
# and index as it was. With SWITCHES, every file and the whole folder go
# through "-8 SWITCHES" instead (e.g. "-perceptual -refine 8"), for a change
# that only that mode takes.
#
#   bash bench/compare_corpus.sh TINTFORM FOLDER TABLE [SWITCHES]
#
# The folder is copied to a temporary work folder first; nothing in it is touched.
set -euo pipefail
export LC_ALL=C
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: compare_corpus.sh TINTFORM FOLDER TABLE [SWITCHES]"
  exit 2
fi
tintform="$(realpath "$1")"
folder="$(realpath "$2")"
table="$3"
read -r -a switches <<<"${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
find "$folder" -maxdepth 1 -type f \
  \( -iname '*.tga' -o -iname '*.bmp' -o -iname '*.pcx' -o -iname '*.png' \) -exec cp {} "$work/in/" \;
: >"$table"

# Runs tintform in the work folder with an empty out/, then records every output.
run_case() {
  local label="$1"
  shift
  rm -rf "$work/out"
  mkdir -p "$work/out"
  local status=0
  (cd "$work" && "$tintform" "$@" >run.log 2>&1) || status=$?
  (cd "$work/out" && find . -type f | sed 's|^\./||' | sort | while IFS= read -r name; do
    printf '%s\t%s\t%s\t%s\n' "$label" "$status" "$name" "$(sha256sum "$name" | cut -d' ' -f1)"
  done) >>"$table"
}

if [ ${#switches[@]} -gt 0 ]; then
  for f in $(cd "$work/in" && ls); do
    run_case "$f ${switches[*]}" "in/$f" "out/${f%.*}.bmp" -8 "${switches[@]}"
  done
  run_case "* ${switches[*]}" "in/*" "out/" -8 "${switches[@]}"
  # The messages too: refinement prints its errors.
  printf '%s\t%s\t%s\t%s\n' "* ${switches[*]}" 0 run.log "$(sha256sum "$work/run.log" | cut -d' ' -f1)" >>"$table"
  echo "$(wc -l <"$table") outputs hashed into $table"
  exit 0
fi
for f in $(cd "$work/in" && ls); do
  run_case "$f (default)" "in/$f" "out/${f%.*}.bmp" -8
  run_case "$f -best -mips" "in/$f" "out/${f%.*}.bmp" -8 -best -mips
  run_case "$f -rgb" "in/$f" "out/${f%.*}.bmp" -8 -rgb
done
run_case "* -common" "in/*" "out/" -8 -common
run_case "* -autocommon 3" "in/*" "out/" -8 -autocommon 3
echo "$(wc -l <"$table") outputs hashed into $table"
