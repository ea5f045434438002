#!/usr/bin/env bash
# Compares the indexed PNG outputs of two tintform binaries as decoded images:
# every texture of a folder (and the generated samples, when make_samples is
# given) through a few command lines with -png, each output opened by Pillow
# (the system's python3) and compared for size, indices, palette and tRNS.
# The files' bytes may differ (another deflate), the images may not.
#
#   bash bench/compare_png_decoded.sh OLD_TINTFORM NEW_TINTFORM FOLDER [MAKE_SAMPLES]
set -euo pipefail
export LC_ALL=C
if [ $# -lt 3 ]; then
  echo "usage: compare_png_decoded.sh OLD_TINTFORM NEW_TINTFORM FOLDER [MAKE_SAMPLES]"
  exit 2
fi
old="$(realpath "$1")"
new="$(realpath "$2")"
folder="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
find "$folder" -maxdepth 1 -type f \
  \( -iname '*.tga' -o -iname '*.bmp' -o -iname '*.pcx' -o -iname '*.png' \) -exec cp {} "$work/in/" \;
if [ $# -ge 4 ]; then
  "$(realpath "$4")" samples "$work/samples" >/dev/null
  cp "$work/samples"/* "$work/in/"
fi
lines=("" "-best -mips" "-rgb -colors 16" "-dither 60" "-perceptual -refine 4" "-mask 0.5")
for side in old new; do
  binary="$old"
  [ "$side" = new ] && binary="$new"
  for k in "${!lines[@]}"; do
    mkdir -p "$work/$side/$k"
    for f in "$work/in"/*; do
      base="$(basename "$f")"
      # shellcheck disable=SC2086
      (cd "$work" && "$binary" "in/$base" "$side/$k/${base%.*}.png" -png -o -nosync ${lines[$k]} >/dev/null 2>&1) || true
    done
  done
done
/usr/bin/python3 - "$work/old" "$work/new" <<'PY'
import os, sys
from PIL import Image
old, new = sys.argv[1], sys.argv[2]
compared = differ = bytes_differ = 0
for root, _, files in os.walk(old):
    for name in sorted(files):
        a = os.path.join(root, name)
        b = os.path.join(new, os.path.relpath(a, old))
        if not os.path.exists(b):
            print("missing in the new run:", os.path.relpath(a, old)); differ += 1; continue
        ia, ib = Image.open(a), Image.open(b)
        same = (ia.mode == ib.mode == "P" and ia.size == ib.size and ia.tobytes() == ib.tobytes()
                and ia.getpalette() == ib.getpalette()
                and ia.info.get("transparency") == ib.info.get("transparency"))
        compared += 1
        if open(a, "rb").read() != open(b, "rb").read():
            bytes_differ += 1
        if not same:
            differ += 1
            print("decoded differently:", os.path.relpath(a, old))
print(f"{compared} PNG outputs compared: {differ} decode differently, {bytes_differ} differ in their bytes")
sys.exit(1 if differ else 0)
PY
