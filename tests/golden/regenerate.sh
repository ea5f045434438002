#!/usr/bin/env bash
# Rebuilds the golden table: every generated sample texture through the default
# run, the main fixtures (the 32-bit Targa of each sample) through a fixed set of
# switches, and batch runs over the main fixtures. One line per output file:
# fixture, command line, exit status, output name, size and sha256.
#
#   bash tests/golden/regenerate.sh [TINTFORM [MAKESAMPLES [TABLE]]]
#
# Defaults: build/tintform, build/make_samples, tests/golden/results.tsv.
set -euo pipefail
export LC_ALL=C
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
tintform="$(realpath "${1:-$top/build/tintform}")"
makesamples="$(realpath "${2:-$top/build/make_samples}")"
table="${3:-$here/results.tsv}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$makesamples" samples "$work/samples" >/dev/null
rows="$work/rows.tsv"
: >"$rows"

# Runs tintform in a fresh folder holding in/ (the inputs) and out/ (empty),
# then records every file in out/. Arguments: fixture label, command label,
# then tintform's own arguments.
run_case() {
  local fixture="$1" label="$2"
  shift 2
  local status=0
  (cd "$work/case" && "$tintform" "$@" >run.log 2>&1) || status=$?
  local outputs
  outputs=$(cd "$work/case/out" && find . -type f | sed 's|^\./||' | sort)
  if [ -z "$outputs" ]; then
    printf '%s\t%s\t%s\t-\t-\t-\n' "$fixture" "$label" "$status" >>"$rows"
    return
  fi
  while IFS= read -r name; do
    local size hash
    size=$(stat -c %s "$work/case/out/$name")
    hash=$(sha256sum "$work/case/out/$name" | cut -d' ' -f1)
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$fixture" "$label" "$status" "$name" "$size" "$hash" >>"$rows"
  done <<<"$outputs"
}

fresh_case() {
  rm -rf "$work/case"
  mkdir -p "$work/case/in" "$work/case/out"
  cp "$@" "$work/case/in/"
}

# One input: tintform in/FIXTURE out/STEM.bmp [switches]
single() {
  local fixture="$1"
  shift
  local label="${*:-(default)}"
  fresh_case "$work/samples/$fixture"
  run_case "$fixture" "$label" "in/$fixture" "out/${fixture%.*}.bmp" "$@"
}

# Every format variant of every sample through the default run; the 8-bit BMPs
# are refused without -8, so they also run with it.
for f in $(cd "$work/samples" && ls); do
  single "$f"
  case "$f" in *_8.bmp) single "$f" -8 ;; esac
done

mains=$(cd "$work/samples" && ls ./*_32.tga | sed 's|^\./||')
for f in $mains; do
  single "$f" -rgb
  single "$f" -mips
  single "$f" -best
  single "$f" -fast
  single "$f" -scale 0.5 0
  single "$f" -pinkmask
  single "$f" -colors 16
  single "$f" -alphatest
  single "$f" -pcx
  single "$f" -tga
done

# Batch runs over the main fixtures: tintform 'in/*.tga' out/ [switches]
batch() {
  fresh_case $(for f in $mains; do echo "$work/samples/$f"; done)
  run_case "*_32.tga" "$*" "in/*.tga" "out/" "$@"
}
batch -common
batch -autocommon 2
batch -palette in/manycolors_32.tga

{
  printf '# fixture\tcommand\tstatus\toutput\tsize\tsha256\n'
  cat "$rows"
} >"$table"
echo "$(wc -l <"$rows") rows written to $table"
