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

soname="$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')"
[ "$soname" = "libtintform.so.1" ] || { echo "SONAME is [$soname], not libtintform.so.1"; exit 1; }

# Exactly the header's functions leave the library, each in a version node.
exported="$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sort)"
unversioned="$(echo "$exported" | grep -v '@@TINTFORM_[0-9]' || true)"
if [ -n "$unversioned" ]; then
  echo "symbols outside the versioned C interface:"
  echo "$unversioned"
  exit 1
fi
declared="$(grep -o '^TINTFORM_API[^(]*(' "$prefix/include/tintform.h" | sed 's/($//; s/.*[ *]//' | sort)"
names="$(echo "$exported" | sed 's/@@.*//' | sort)"
if [ "$declared" != "$names" ]; then
  echo "header and library disagree:"
  diff <(echo "$declared") <(echo "$names") || true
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
  "entries "[1-9]" size 16x12 highest "[0-8]" log yes"$'\n'"batch 1 palettes of "[1-5]" entries, version 1") ;;
  *) echo "unexpected output from the installed library"; exit 1 ;;
esac
"$prefix/bin/tintform" -? | grep -q "Usage:" || { echo "installed program does not run"; exit 1; }
echo "install checked"
