#!/usr/bin/env bash
# tools/install-deps.sh as a user who is not root on a machine with nothing
# installed: it must print the one apt-get command to run as root (never sudo),
# run no apt-get itself and fail; with everything installed it says nothing.
# id, dpkg-query and apt-get are stand-ins on PATH.
# Called as: run_install_deps.sh <tintform-binary> <build-dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
script="$here/../../tools/install-deps.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tintform-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo 1000
STUB
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
# INSTALLED names the packages that count as installed ("all": every one).
for last; do :; done
case " $INSTALLED " in
  *" all "* | *" $last "*) printf 'install ok installed'; exit 0 ;;
esac
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get was run: $*" >>"$CALLS"
exit 0
STUB
chmod +x "$work/bin/"*

build_pkgs="g++ cmake ninja-build pkg-config libpng-dev zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libwebp-dev libgif-dev python3-dev pybind11-dev python3-numpy"
test_pkgs="libgtest-dev libgmock-dev python3 python3-pil python3-pytest libjpeg-turbo-progs webp giflib-tools"
failures=0
# job words | packages installed | expected status | expected missing list
cases=(
  "|none|1|$build_pkgs"
  "build|none|1|$build_pkgs"
  "build test|none|1|$build_pkgs $test_pkgs"
  "build bench|none|1|$build_pkgs libbenchmark-dev"
  "fuzz|none|1|$build_pkgs clang libclang-rt-14-dev python3-pil"
  "build test|cmake python3|1|g++ ninja-build pkg-config libpng-dev zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libwebp-dev libgif-dev python3-dev pybind11-dev python3-numpy libgtest-dev libgmock-dev python3-pil python3-pytest libjpeg-turbo-progs webp giflib-tools"
  "build test bench fuzz|all|0|"
  "nonsense|none|2|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r job installed status missing <<<"$c"
  read -r -a words <<<"$job"
  calls="$work/calls"
  rm -f "$calls"
  got=0
  out=$(PATH="$work/bin:$PATH" INSTALLED="$installed" CALLS="$calls" bash "$script" "${words[@]}" 2>&1) || got=$?
  expected=""
  if [ -n "$missing" ]; then
    expected="Missing packages: $missing
Run this as root, then try again:
  apt-get install -y --no-install-recommends $missing"
  fi
  problem=""
  [ "$got" = "$status" ] || problem="status $got, expected $status"
  if [ "$status" != 2 ] && [ "$out" != "$expected" ]; then problem="$problem; printed: $out"; fi
  [ -e "$calls" ] && problem="$problem; $(cat "$calls")"
  case "$out" in *sudo*) problem="$problem; mentions sudo" ;; esac
  if [ -n "$problem" ]; then
    echo "FAIL [$job] with [$installed]: $problem"
    failures=$((failures + 1))
  fi
done
echo "${#cases[@]} cases, $failures failed"
[ "$failures" -eq 0 ]
