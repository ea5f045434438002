#!/usr/bin/env bash
# Output quality of a tintform build on a folder of textures against pngquant:
# PSNR of the RGBA output, over black and over white, the CIELAB SSIM score,
# the blurred PSNR (for dithering), and the time of each configuration against
# the default run. numpy, Pillow and scikit-image are installed when missing.
#
# usage: bench/quality.sh [TINTFORM] [FOLDER] [REPEATS] [CONFIGS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tintform="${1:-$here/../build/tintform}"
folder="${2:-$here/../../shared/corpus}"
repeats="${3:-3}"
configs="${4:-}"

has_modules() { "$1" -c 'import numpy, PIL, skimage' 2>/dev/null; }

python=""
for candidate in /usr/bin/python3 python3; do
  if command -v "$candidate" >/dev/null 2>&1 && has_modules "$candidate"; then
    python="$candidate"
    break
  fi
done
if [ -z "$python" ]; then
  echo "Installing Pillow, numpy and scikit-image..." >&2
  if command -v apt-get >/dev/null 2>&1; then
    apt-get install -y python3-pil python3-numpy python3-skimage >/dev/null
    python=/usr/bin/python3
  else
    python3 -m pip install --quiet pillow numpy scikit-image
    python=python3
  fi
fi

if ! command -v pngquant >/dev/null 2>&1; then
  echo "pngquant is not installed (apt-get install pngquant): its columns are left out." >&2
fi

echo "# nproc: $(nproc)"
exec "$python" "$here/quality.py" "$tintform" "$folder" --repeat "$repeats" --configs "$configs"
