#!/usr/bin/env bash
# Builds TINTFORM (the program, its library and the Python module, when
# needed) into build/, writes generated sample textures into
# demo-output/samples/ and converts them with the default run, one folder per
# input format, plus the magenta-screen sprite with -pinkmask. The BMP batch
# has -8 since half of its files are 8-bit BMPs, which are read only on request.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/.." && pwd)"
bash "$here/install-deps.sh" build

build="$top/build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTFORM_TESTS=OFF >/dev/null
fi
buildlog="$(mktemp)"
# Everything, the library and the Python module too, so that
# "cmake --install build" afterwards finds all it installs.
if ! ninja -C "$build" >"$buildlog" 2>&1; then
  cat "$buildlog"
  rm -f "$buildlog"
  exit 1
fi
rm -f "$buildlog"

out="$top/demo-output"
rm -rf "$out"
mkdir -p "$out/converted"
cd "$out"
"$build/make_samples" samples samples

# Runs one conversion, keeps its whole output in a log and shows the gist.
convert() {
  local name="$1"
  shift
  local log="converted/$name.log" status=0
  mkdir -p "converted/$name"
  echo
  echo "== tintform $*"
  "$build/tintform" "$@" >"$log" 2>&1 || status=$?
  local written
  written=$(grep -c " File written:" "$log" || true)
  grep -i "not available" "$log" | sort -u || true
  echo "   $written file(s) written, exit status $status (full output: demo-output/$log)"
}

convert tga 'samples/*.tga' converted/tga/
convert bmp 'samples/*.bmp' converted/bmp/ -8
convert pcx 'samples/*.pcx' converted/pcx/
convert png 'samples/*.png' converted/png/
convert pinkmask samples/sprite_32.tga converted/pinkmask/sprite_32.bmp -pinkmask

echo
echo "Sample textures:    $out/samples/"
echo "Converted images:   $out/converted/{tga,bmp,pcx,png}/ (8-bit BMP, one palette per image)"
echo "Pink-masked sprite: $out/converted/pinkmask/sprite_32.bmp (palette entry 0 is the magenta screen)"
