#!/usr/bin/env python3
"""Output quality of tintform (and pngquant when installed) on a folder of textures.

For every image: PSNR of the RGBA output against the input, of the colour
composited over black and over white, and for dithered outputs a blurred PSNR
(both images blurred with a Gaussian of sigma 1 first, which is how dithering
is judged). Prints a per-image table, medians and means, the targets' verdicts
and the run-time ratio of "-refine 8" to the default run.

usage: quality.py TINTFORM FOLDER [--repeat N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

TEXTURE_EXTENSIONS = (".tga", ".bmp", ".pcx", ".png")

# name, tintform switches (None: pngquant with these arguments)
CONFIGS = [
    ("default", []),
    ("refine8", ["-refine", "8"]),
    ("best", ["-best"]),
    ("best+refine8", ["-best", "-refine", "8"]),
    ("dither100", ["-dither", "100"]),
    ("refine8+dither100", ["-refine", "8", "-dither", "100"]),
]
PNGQUANT_CONFIGS = [
    ("pngquant", ["--nofs", "--speed", "3"]),
    ("pngquant-fs", ["--speed", "3"]),
]
DITHERED = {"dither100", "refine8+dither100", "pngquant-fs"}
BLURRED = DITHERED | {"default", "refine8", "pngquant"}  # undithered ones for comparison


def psnr(mse):
    return 99.0 if mse <= 1e-12 else 10.0 * np.log10(255.0 * 255.0 / mse)


def gaussian_blur(channels, sigma=1.0):
    """Separable Gaussian blur of an H x W x C float array, edges repeated."""
    radius = int(3 * sigma + 0.5)
    x = np.arange(-radius, radius + 1, dtype=np.float64)
    k = np.exp(-(x * x) / (2 * sigma * sigma))
    k /= k.sum()
    out = channels
    for axis in (0, 1):
        pad = [(0, 0)] * out.ndim
        pad[axis] = (radius, radius)
        padded = np.pad(out, pad, mode="edge")
        acc = np.zeros_like(out)
        n = out.shape[axis]
        for i, w in enumerate(k):
            acc += w * np.take(padded, range(i, i + n), axis=axis)
        out = acc
    return out


def composite(rgba, background):
    a = rgba[..., 3:4] / 255.0
    return rgba[..., :3] * a + background * (1.0 - a)


def measures(ref, out, blurred):
    ref = ref.astype(np.float64)
    out = out.astype(np.float64)
    m = {
        "rgba": psnr(np.mean((ref - out) ** 2)),
        "black": psnr(np.mean((composite(ref, 0.0) - composite(out, 0.0)) ** 2)),
        "white": psnr(np.mean((composite(ref, 255.0) - composite(out, 255.0)) ** 2)),
    }
    if blurred:
        m["blur"] = psnr(np.mean((gaussian_blur(ref) - gaussian_blur(out)) ** 2))
    return m


def load_rgba(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGBA"))


def timed(cmd, cwd):
    start = time.perf_counter()
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tintform")
    parser.add_argument("folder")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs of default and refine8 per image")
    args = parser.parse_args()
    tintform = os.path.abspath(args.tintform)
    pngquant = shutil.which("pngquant")
    configs = CONFIGS + (PNGQUANT_CONFIGS if pngquant else [])

    names = sorted(f for f in os.listdir(args.folder) if f.lower().endswith(TEXTURE_EXTENSIONS))
    rows = []
    times = {"default": [], "refine8": []}
    with tempfile.TemporaryDirectory(prefix="tintform-quality-") as work:
        for name in names:
            source = os.path.join(args.folder, name)
            try:
                ref = load_rgba(source)
            except Exception:
                continue
            stem = os.path.splitext(name)[0]
            local = os.path.join(work, name)
            shutil.copyfile(source, local)
            png_in = os.path.join(work, stem + ".in.png")
            Image.fromarray(ref, "RGBA").save(png_in)
            colours = len(np.unique(ref.reshape(-1, 4).view(np.uint32)))
            row = {"name": name, "w": ref.shape[1], "h": ref.shape[0], "colours": colours,
                   "opaque": bool((ref[..., 3] == 255).all()), "m": {}}
            for label, switches in configs:
                out = os.path.join(work, f"{stem}.{label}.png")
                if label.startswith("pngquant"):
                    cmd = [pngquant, "--force", "--output", out] + switches + ["256", png_in]
                else:
                    cmd = [tintform, name, out, "-png", "-o", "-8bitOK"] + switches
                code, _ = timed(cmd, work)
                if not os.path.exists(out):
                    continue
                got = load_rgba(out)
                if got.shape != ref.shape:
                    continue
                row["m"][label] = measures(ref, got, label in BLURRED)
                os.remove(out)
            # Side by side, interleaved: the default run and "-refine 8".
            for _ in range(args.repeat):
                for label, switches in (("default", []), ("refine8", ["-refine", "8"])):
                    out = os.path.join(work, f"{stem}.t.png")
                    _, t = timed([tintform, name, out, "-png", "-o", "-8bitOK"] + switches, work)
                    times[label].append((name, t))
            rows.append(row)
            os.remove(local)
            os.remove(png_in)

    labels = [c[0] for c in configs]
    print(f"# {len(rows)} images from {args.folder}; cores: {os.cpu_count()}; pngquant: {'yes' if pngquant else 'not installed'}")
    print("# PSNR of the RGBA output (dB); :blur = PSNR after a Gaussian blur of sigma 1 of both images")
    header = ["image", "size", "colours", "opaque"] + labels + [l + ":blur" for l in labels if l in BLURRED]
    print("\t".join(header))
    for r in rows:
        cells = [r["name"], f"{r['w']}x{r['h']}", str(r["colours"]), "yes" if r["opaque"] else "no"]
        cells += [f"{r['m'][l]['rgba']:.2f}" if l in r["m"] else "-" for l in labels]
        cells += [f"{r['m'][l]['blur']:.2f}" if l in r["m"] else "-" for l in labels if l in BLURRED]
        print("\t".join(cells))

    groups = [
        ("all", rows),
        ("more than 256 colours", [r for r in rows if r["colours"] > 256]),
        ("opaque, more than 256 colours", [r for r in rows if r["colours"] > 256 and r["opaque"]]),
        ("with alpha, more than 256 colours", [r for r in rows if r["colours"] > 256 and not r["opaque"]]),
    ]
    for title, group in groups:
        print(f"\n## {title}: {len(group)} images (median / mean dB)")
        print("config\trgba\tover black\tover white\tblurred")
        for l in labels:
            present = [r["m"][l] for r in group if l in r["m"]]
            if not present:
                continue
            cells = [l]
            for key in ("rgba", "black", "white", "blur"):
                vals = [m[key] for m in present if key in m]
                cells.append(f"{statistics.median(vals):.2f} / {statistics.mean(vals):.2f}" if vals else "-")
            print("\t".join(cells))

    print("\n## targets")
    many = [r for r in rows if r["colours"] > 256]
    opaque_many = [r for r in many if r["opaque"]]
    if pngquant:
        behind = [(r["name"], r["m"]["refine8"]["rgba"] - r["m"]["pngquant"]["rgba"]) for r in opaque_many
                  if "refine8" in r["m"] and "pngquant" in r["m"] and r["m"]["refine8"]["rgba"] < r["m"]["pngquant"]["rgba"]]
        print(f"refine8 at or above pngquant on every opaque texture with more than 256 colours: "
              f"{'yes' if not behind else 'no'} ({len(opaque_many) - len(behind)} of {len(opaque_many)})")
        for n, d in behind:
            print(f"  behind: {n} {d:+.2f} dB")
        both = [r for r in many if "refine8" in r["m"] and "pngquant" in r["m"]]
        if both:
            gap = statistics.mean(r["m"]["refine8"]["rgba"] for r in both) - statistics.mean(
                r["m"]["pngquant"]["rgba"] for r in both)
            print(f"refine8 mean over more than 256 colours minus pngquant's: {gap:+.2f} dB "
                  f"(target +3.00): {'yes' if gap >= 3.0 else 'no'}")
    worse = [r["name"] for r in many if "dither100" in r["m"] and "default" in r["m"]
             and r["m"]["dither100"]["blur"] <= r["m"]["default"]["blur"]]
    print(f"dither100 blurred PSNR above the undithered output on every texture with more than 256 colours: "
          f"{'yes' if not worse else 'no'} ({len(many) - len(worse)} of {len(many)})")
    for n in worse:
        print(f"  not above: {n}")
    total = {l: sum(t for _, t in v) for l, v in times.items()}
    per_image = {}
    for l, v in times.items():
        for n, t in v:
            per_image.setdefault(n, {}).setdefault(l, []).append(t)
    ratios = [statistics.median(d["refine8"]) / statistics.median(d["default"]) for d in per_image.values()
              if d.get("default") and d.get("refine8")]
    if ratios and total["default"] > 0:
        print(f"time refine8 / default: whole folder {total['refine8'] / total['default']:.2f}, "
              f"median per image {statistics.median(ratios):.2f}, worst image {max(ratios):.2f} "
              f"(interleaved, {args.repeat} runs each, medians; target at most 1.5)")


if __name__ == "__main__":
    sys.exit(main())
