#!/usr/bin/env bash
# The -peers part of bench/batch_queue.sh (see there): many small PNG files
# converted by TINTFORM builds and by pngquant, one call and single-file
# processes, pinned to a set of cores, interleaved, medians and ratios.
#
#   bash bench/batch_peers.sh COUNT REPS CORES CORPUS call|nocall TINTFORM...
set -euo pipefail
export LC_ALL=C
count="$1" reps="$2" cores="$3" corpus="$4" call="$5"
shift 5
tintforms=("$@")
if [ ${#tintforms[@]} -eq 0 ]; then
  echo "give at least one -tintform"
  exit 2
fi
command -v pngquant >/dev/null || { echo "pngquant is not installed (Debian package pngquant)."; exit 1; }
ncores=$(taskset -c "$cores" nproc)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# Tiles of the corpus textures: sides 32, 64 or 128 (never more than the
# texture), at offsets that move from one tile to the next; RGBA PNG.
/usr/bin/python3 - "$corpus" "$work/in" "$count" <<'PY'
import os, sys
from PIL import Image
corpus, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(n for n in os.listdir(corpus) if n.lower().endswith((".tga", ".bmp", ".pcx", ".png")))
images = []
for n in names:
    try:
        im = Image.open(os.path.join(corpus, n)).convert("RGBA")
    except Exception:
        continue
    if min(im.size) >= 32:
        images.append(im)
sides = (32, 64, 128)
for i in range(count):
    im = images[i % len(images)]
    side = min(sides[(i // len(images)) % 3], im.size[0], im.size[1])
    sx, sy = im.size[0] - side, im.size[1] - side
    x = (i * 37) % (sx + 1)
    y = (i * 53) % (sy + 1)
    im.crop((x, y, x + side, y + side)).save(os.path.join(out, "t%05d.png" % i))
PY
cp -r "$work/in" "$work/in-pq"
pixels=$(/usr/bin/python3 -c "
import os,sys
from PIL import Image
print(sum(Image.open(os.path.join(sys.argv[1],n)).size[0]**2 for n in os.listdir(sys.argv[1])))" "$work/in")

labels=()
for i in "${!tintforms[@]}"; do labels+=("tf$((i + 1))-batch" "tf$((i + 1))-xargs"); done
[ "$call" = call ] && labels+=(pngquant-call)
labels+=(pngquant-xargs)

run() {  # LABEL
  local l="$1" k
  rm -rf "$work/out"
  mkdir "$work/out"
  find "$work/in-pq" -name '*.pq.png' -delete
  case "$l" in
    tf*-batch)
      k=${l#tf}; k=${k%%-*}
      taskset -c "$cores" "${tintforms[$((k - 1))]}" "in/*.png" out/ -png -o >/dev/null 2>&1 ;;
    tf*-xargs)
      k=${l#tf}; k=${k%%-*}
      find in -name '*.png' -print0 | taskset -c "$cores" xargs -0 -P "$ncores" -I{} \
        "${tintforms[$((k - 1))]}" {} out/ -png -o >/dev/null 2>&1 ;;
    pngquant-call)
      taskset -c "$cores" pngquant --nofs --speed 3 --force --ext .pq.png 256 in-pq/*.png >/dev/null 2>&1 ;;
    pngquant-xargs)
      # One thread each: ten processes of as many OpenMP threads on ten cores mostly spin.
      find in-pq -name '*.png' -print0 | OMP_NUM_THREADS=1 taskset -c "$cores" xargs -0 -P "$ncores" -n 1 \
        pngquant --nofs --speed 3 --force --ext .pq.png 256 >/dev/null 2>&1 ;;
  esac
}

echo "TINTFORM and pngquant: $count PNG tiles of the corpus ($pixels pixels), cores $cores ($ncores) of $(nproc);"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg); $reps repetitions, order rotated; wall time"
for i in "${!tintforms[@]}"; do echo "tf$((i + 1)): ${tintforms[$i]}"; done
cd "$work"
: >times.txt
n=${#labels[@]}
for ((r = 0; r < reps; ++r)); do
  for ((j = 0; j < n; ++j)); do
    l=${labels[$(((j + r) % n))]}
    t0=$EPOCHREALTIME
    run "$l" || echo "$l failed" >&2
    t1=$EPOCHREALTIME
    echo "$r $l $((${t1/./} - ${t0/./}))" >>times.txt
    case "$l" in pngquant*) written=$(find in-pq -name '*.pq.png' | wc -l) ;; *) written=$(find out -name '*.png' | wc -l) ;; esac
    [ "$written" -eq "$count" ] || echo "  $l wrote $written of $count files" >&2
  done
done
# Per label: the median time; per label, the median over repetitions of the
# ratio label time / first tintform's batch time (below 1: faster than it).
awk -v labels="${labels[*]}" '
  function median(a, m,   i, j, t) {
    for (i = 2; i <= m; ++i) { t = a[i]; j = i - 1; while (j >= 1 && a[j] > t) { a[j + 1] = a[j]; --j } a[j + 1] = t }
    return (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
  }
  { t[$1, $2] = $3; if ($1 + 1 > reps) reps = $1 + 1 }
  END {
    n = split(labels, L, " ")
    printf "%-18s %12s %22s %22s\n", "run", "median ms", "time / tf1-batch", "pngquant-xargs / run"
    for (i = 1; i <= n; ++i) {
      for (r = 0; r < reps; ++r) { a[r + 1] = t[r, L[i]]; b[r + 1] = t[r, L[i]] / t[r, L[1]]; c[r + 1] = t[r, "pngquant-xargs"] / t[r, L[i]] }
      printf "%-18s %12.1f %22.2f %22.2f\n", L[i], median(a, reps) / 1000, median(b, reps), median(c, reps)
    }
  }' times.txt
