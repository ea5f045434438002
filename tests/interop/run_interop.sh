#!/usr/bin/env bash
# Interoperability check against Pillow: files Pillow writes are read by our
# readers, and our writers' files are read by Pillow; compared pixel for pixel.
# Called as: run_interop.sh <tintform-binary> <build-dir>
set -euo pipefail
build_dir="${2:?usage: run_interop.sh <tintform-binary> <build-dir>}"
dump="$build_dir/tests/tintform_dump"
if [ ! -x "$dump" ]; then
  echo "interop: $dump not found; build the tintform_dump target first" >&2
  exit 1
fi
python=/usr/bin/python3
if ! "$python" -c "import PIL" 2>/dev/null; then
  echo "interop: $python cannot import PIL; install Pillow (Debian package python3-pil)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tintform-interop-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$python" "$(dirname "$0")/interop.py" "$dump" "$work"
