#!/bin/bash
# The run report checked against the files the run wrote (with Pillow), and a
# page rendered by a headless browser. The browser is installed from Debian
# when it is missing and this runs as root; without it that part is skipped,
# and says why. The browser runs in its sandbox when it can have one; as root,
# or as a plain user where no user namespace can be made (a container's
# system-call filter: the browser says "No usable sandbox!"), it runs with
# --no-sandbox, and a browser that still fails is shown with its own errors.
# Called as: run_report.sh <tintform-binary> <build-dir>
set -u
TINTFORM="${1:?usage: run_report.sh <tintform-binary> <build-dir>}"
PYTHON=/usr/bin/python3
if ! "$PYTHON" -c "import PIL" 2>/dev/null; then
  echo "report: $PYTHON cannot import PIL; install Pillow (Debian package python3-pil)" >&2
  exit 1
fi

find_browser() {
  for b in chromium-headless-shell chromium; do
    if command -v "$b" >/dev/null 2>&1; then
      command -v "$b"
      return 0
    fi
  done
  return 1
}

BROWSER=$(find_browser)
if [ -z "$BROWSER" ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "report: installing chromium-headless-shell (about 90 packages, 290 MB) for the rendering check"
    export DEBIAN_FRONTEND=noninteractive
    why=$( (apt-get install -y -qq --no-install-recommends chromium-headless-shell ||
            (apt-get update -qq && apt-get install -y -qq --no-install-recommends chromium-headless-shell)) 2>&1 >/dev/null)
    BROWSER=$(find_browser)
    [ -z "$BROWSER" ] && echo "report: SKIPPED the browser check: chromium-headless-shell could not be installed: ${why:-no reason given}"
  else
    echo "report: SKIPPED the browser check: chromium-headless-shell is not installed and cannot be installed without root (sudo apt-get install chromium-headless-shell)"
  fi
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tintform-report-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$PYTHON" "$(dirname "$0")/report_check.py" "$(realpath "$TINTFORM")" "$WORK" "$BROWSER"
