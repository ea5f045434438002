#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds a small C program against
# the installed library with pkg-config and runs it; checks what the install
# puts where and that the library shows only its C interface.
#
#   run_install.sh TINTFORM BUILD
set -euo pipefail
build="$2"
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tintform include/tintform.h share/man/man1/tintform.1 share/doc/tintform/manual.md; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
pc="$(find "$prefix" -name tintform.pc | head -n 1)"
[ -n "$pc" ] || { echo "not installed: tintform.pc"; exit 1; }
libdir="$(dirname "$(dirname "$pc")")"
lib="$(find "$libdir" -maxdepth 1 -name 'libtintform.so.*.*' | head -n 1)"
[ -n "$lib" ] || { echo "not installed: libtintform.so"; exit 1; }

others="$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^tintform_' || true)"
if [ -n "$others" ]; then
  echo "symbols outside the C interface:"
  echo "$others"
  exit 1
fi

export PKG_CONFIG_PATH="$(dirname "$pc")"
# A sanitizer build's library needs its runtime linked into the program first.
sanitize=()
if grep -q '^TINTFORM_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  sanitize=(-fsanitize=address,undefined)
fi
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "${sanitize[@]}" -o "$prefix/example" "$here/example.c" $(pkg-config --cflags --libs tintform)
out="$(LD_LIBRARY_PATH="$libdir" "$prefix/example")"
echo "$out"
case "$out" in
  "entries "[1-9]" size 16x12 highest "[0-8]" log yes") ;;
  *) echo "unexpected output from the installed library"; exit 1 ;;
esac
"$prefix/bin/tintform" -? | grep -q "Usage:" || { echo "installed program does not run"; exit 1; }
echo "install checked"
