#!/usr/bin/env bash
# Regenerates the golden table with the given build and fails on any
# difference from the committed tests/golden/results.tsv, printing the diff.
#
#   bash tests/golden/run_golden.sh TINTFORM BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -ne 2 ]; then
  echo "usage: run_golden.sh TINTFORM BUILD_DIR"
  exit 2
fi
tintform="$1"
makesamples="$2/make_samples"
committed="$here/results.tsv"
if [ ! -f "$committed" ]; then
  echo "no committed golden table at $committed"
  exit 1
fi
if [ ! -x "$makesamples" ]; then
  echo "sample generator not built: $makesamples"
  exit 1
fi
fresh="$(mktemp)"
trap 'rm -f "$fresh"' EXIT
bash "$here/regenerate.sh" "$tintform" "$makesamples" "$fresh" >/dev/null
if ! diff -u "$committed" "$fresh"; then
  echo
  echo "The outputs differ from the golden table (lines with - are committed, + are this build)."
  echo "If the change is intended, rerun tests/golden/regenerate.sh and review the diff."
  exit 1
fi
echo "golden table matches: $(grep -vc '^#' "$committed") outputs"
