#!/usr/bin/env bash
# Hashes every output of one tintform binary over a folder of textures: each
# file through the default run, "-best -mips" and "-rgb", and the whole folder
# through "-common" and "-autocommon 3". Two tables from two builds are
# compared with diff, so a speed change can be shown to leave every palette
# and index as it was.
#
#   bash bench/compare_corpus.sh TINTFORM FOLDER TABLE
#
# The folder is copied to a temporary work folder first; nothing in it is touched.
set -euo pipefail
export LC_ALL=C
if [ $# -ne 3 ]; then
  echo "usage: compare_corpus.sh TINTFORM FOLDER TABLE"
  exit 2
fi
tintform="$(realpath "$1")"
folder="$(realpath "$2")"
table="$3"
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

for f in $(cd "$work/in" && ls); do
  run_case "$f (default)" "in/$f" "out/${f%.*}.bmp" -8
  run_case "$f -best -mips" "in/$f" "out/${f%.*}.bmp" -8 -best -mips
  run_case "$f -rgb" "in/$f" "out/${f%.*}.bmp" -8 -rgb
done
run_case "* -common" "in/*" "out/" -8 -common
run_case "* -autocommon 3" "in/*" "out/" -8 -autocommon 3
echo "$(wc -l <"$table") outputs hashed into $table"
