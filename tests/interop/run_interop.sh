#!/bin/bash
# Interoperability check against Pillow: files Pillow writes are read by our
# readers, and our writers' files are read by Pillow; compared pixel for pixel.
# Called as: run_interop.sh <tintform-binary> <build-dir>
set -u
BUILD_DIR="${2:?usage: run_interop.sh <tintform-binary> <build-dir>}"
DUMP="$BUILD_DIR/tintform_dump"
if [ ! -x "$DUMP" ]; then
  echo "interop: $DUMP not found; build the tintform_dump target first" >&2
  exit 1
fi
PYTHON=/usr/bin/python3
if ! "$PYTHON" -c "import PIL" 2>/dev/null; then
  echo "interop: $PYTHON cannot import PIL; install Pillow (Debian package python3-pil)" >&2
  exit 1
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tintform-interop-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
exec "$PYTHON" "$(dirname "$0")/interop.py" "$DUMP" "$WORK"
