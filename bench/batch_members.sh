#!/usr/bin/env bash
# Quality of every member of the shared palettes of two tintform builds, in the
# order the members were sampled: "-autocommon 3" and "-autocommon 6" over a
# copy of a folder of textures (or over COUNT textures made from it, its files
# and hue-turned noisy copies of them), then each member's PSNR (RGBA,
# composited over black and over white) for both builds side by side, marking
# the members a build's full bin table left out, and the means by sampling
# position. Pillow and numpy are installed when missing.
#
#   bash bench/batch_members.sh OLD NEW [FOLDER] [COUNT]
#
# e.g. bash bench/batch_members.sh /work/ref/tintform-s6start build/tintform ../shared/corpus
#      bash bench/batch_members.sh /work/ref/tintform-s6start build/tintform ../shared/corpus 200
set -euo pipefail
export LC_ALL=C
if [ $# -lt 2 ]; then
  echo "usage: batch_members.sh OLD NEW [FOLDER] [COUNT]"
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
old="$(realpath "$1")"
new="$(realpath "$2")"
folder="$(realpath "${3:-$here/../../shared/corpus}")"
count="${4:-}"

has_modules() { "$1" -c 'import numpy, PIL' 2>/dev/null; }
python=""
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null 2>&1 && has_modules "$candidate"; then
    python="$candidate"
    break
  fi
done
if [ -z "$python" ]; then
  echo "Installing Pillow and numpy..." >&2
  apt-get install -y python3-pil python3-numpy >/dev/null
  python=/usr/bin/python3
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
if [ -n "$count" ]; then
  "$python" "$here/batch_members.py" copies "$count" "$folder" "$work/in" >/dev/null
else
  find "$folder" -maxdepth 1 -type f \
    \( -iname '*.tga' -o -iname '*.bmp' -o -iname '*.pcx' -o -iname '*.png' \) -exec cp {} "$work/in/" \;
fi
echo "# $(ls "$work/in" | wc -l) textures from $folder${count:+ (files and hue-turned copies)}; nproc: $(nproc)"

for k in 3 6; do
  for tag in old new; do
    bin="$old"
    [ "$tag" = new ] && bin="$new"
    run="$work/run-$k-$tag"
    mkdir -p "$run/out"
    start=$(date +%s.%N)
    (cd "$work" && "$bin" "in/*" "$run/out/" -png -8bitOK -autocommon "$k" >"$run/run.log" 2>&1) || true
    end=$(date +%s.%N)
    echo "# -autocommon $k, $tag ($bin): $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", b - a}') s (one run)," \
      "$(grep -c ' Bin table full: ' "$run/run.log" || true) full-table lines"
  done
  echo
  echo "# -autocommon $k"
  "$python" "$here/batch_members.py" measure "$work/in" "$work/run-$k-old" "$work/run-$k-new" --label old --label new
  echo
done
