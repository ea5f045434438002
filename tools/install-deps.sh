#!/usr/bin/env bash
# Installs the Debian packages a job needs, when they are missing.
#
# usage: tools/install-deps.sh [build] [test] [bench] [fuzz]   (default: build)
#   build  a compiler, cmake, ninja, pkg-config, the codec libraries (PNG, JPEG, WebP, GIF), zlib
#          and libdeflate: enough to build and run the program;
#          python3-dev, pybind11 and numpy for the Python module
#   test   adds GoogleTest, Pillow and the codec libraries' tools (the interoperability check), pytest
#   bench  adds Google Benchmark
#   fuzz   adds clang and its libFuzzer runtime, and Pillow (the JPEG and WebP seeds)
# As root it runs apt-get; otherwise it prints the one apt-get command to run as
# root and fails.
set -euo pipefail

jobs=("$@")
[ ${#jobs[@]} -eq 0 ] && jobs=(build)

packages=(g++ cmake ninja-build pkg-config libpng-dev zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libwebp-dev libgif-dev python3-dev pybind11-dev python3-numpy)
for job in "${jobs[@]}"; do
  case "$job" in
    build) ;;
    test) packages+=(libgtest-dev libgmock-dev python3 python3-pil python3-pytest libjpeg-turbo-progs webp giflib-tools) ;;
    bench) packages+=(libbenchmark-dev) ;;
    fuzz) packages+=(clang libclang-rt-14-dev python3-pil) ;;
    *)
      echo "install-deps.sh: unknown job '$job' (build, test, bench or fuzz)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}"
  echo "Run this as root, then try again:"
  echo "  apt-get install -y --no-install-recommends ${missing[*]}"
  exit 1
fi
