#!/usr/bin/env python3
"""Output quality of tintform (and pngquant when installed) on a folder of textures.

For every image and every configuration:
  rgba    PSNR of the RGBA output against the input (flatters alpha textures:
          the colour of nearly invisible pixels counts in full)
  black   PSNR of the colour composited over black
  white   PSNR of the colour composited over white
  ssim    the CIELAB SSIM score 1000 (1/S - 1), lower is better: S is the SSIM
          of the L*, a*, b* planes (Gaussian window of sigma 1.5, a range of
          100 for each plane), averaged over the three planes and over the
          composites on black and on white
  blur    PSNR after a Gaussian blur of sigma 1 of both composites (black and
          white, the two errors averaged): how dithering is judged
The reference is the texture as tintform reads it (alpha that is 0 in every
pixel counts as opaque); pngquant gets that image as a PNG. Prints a per-image table, the means and the worst texture of each metric
against pngquant, the targets' verdicts, and the time of each configuration
over the whole folder against the default run (interleaved runs, medians).

usage: quality.py TINTFORM FOLDER [--repeat N] [--configs a,b,...] [--extra NAME:SWITCHES ...]
"""
import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image
from skimage.color import rgb2lab
from skimage.metrics import structural_similarity

TEXTURE_EXTENSIONS = (".tga", ".bmp", ".pcx", ".png")

# name, switches; names starting with "pngquant" run pngquant with these arguments.
CONFIGS = [
    ("default", []),
    ("refine8", ["-refine", "8"]),
    ("best+refine8", ["-best", "-refine", "8"]),
    ("perceptual", ["-perceptual"]),
    ("perceptual+refine8", ["-perceptual", "-refine", "8"]),
    ("dither100", ["-dither", "100"]),
    ("refine8+dither100", ["-refine", "8", "-dither", "100"]),
    ("perceptual+refine8+dither100", ["-perceptual", "-refine", "8", "-dither", "100"]),
    ("pngquant", ["--nofs"]),
    ("pngquant-fs", []),
]
DITHERED = {"dither100", "refine8+dither100", "perceptual+refine8+dither100", "pngquant-fs"}
TIMED = ["default", "refine8", "perceptual", "perceptual+refine8", "best+refine8"]
METRICS = ("rgba", "black", "white", "ssim", "blur")
HIGHER_IS_BETTER = {"rgba": True, "black": True, "white": True, "ssim": False, "blur": True}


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


def lab_ssim(ref_rgb, out_rgb):
    ref_lab = rgb2lab(np.clip(ref_rgb / 255.0, 0.0, 1.0))
    out_lab = rgb2lab(np.clip(out_rgb / 255.0, 0.0, 1.0))
    small = min(ref_rgb.shape[0], ref_rgb.shape[1]) < 11  # the Gaussian window is 11 wide
    values = []
    for c in range(3):
        if small:  # too small for the window: a plain correlation-free score
            values.append(1.0 / (1.0 + np.mean((ref_lab[..., c] - out_lab[..., c]) ** 2)))
            continue
        values.append(structural_similarity(ref_lab[..., c], out_lab[..., c], data_range=100.0,
                                            gaussian_weights=True, sigma=1.5, use_sample_covariance=False))
    return float(np.mean(values))


def measures(ref, out):
    ref = ref.astype(np.float64)
    out = out.astype(np.float64)
    over = {bg: (composite(ref, bg), composite(out, bg)) for bg in (0.0, 255.0)}
    s = statistics.mean(lab_ssim(r, o) for r, o in over.values())
    blurred = statistics.mean(np.mean((gaussian_blur(r) - gaussian_blur(o)) ** 2) for r, o in over.values())
    return {
        "rgba": psnr(np.mean((ref - out) ** 2)),
        "black": psnr(np.mean((over[0.0][0] - over[0.0][1]) ** 2)),
        "white": psnr(np.mean((over[255.0][0] - over[255.0][1]) ** 2)),
        "ssim": 1000.0 * (1.0 / max(s, 1e-9) - 1.0),
        "blur": psnr(blurred),
    }


def load_rgba(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGBA"))


def load_texture(path):
    """The texture as tintform reads it: alpha that is 0 in every pixel is taken as unused (opaque)."""
    rgba = load_rgba(path).copy()
    if not rgba[..., 3].any():
        rgba[..., 3] = 255
    return rgba


def command(tintform, pngquant, label, switches, name, png_in, out):
    if label.startswith("pngquant"):
        return [pngquant, "--force", "--output", out] + switches + ["256", png_in]
    return [tintform, name, out, "-png", "-o", "-8bitOK"] + switches


def timed(cmd, cwd):
    start = time.perf_counter()
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode, time.perf_counter() - start


def measure_one(job):
    ref_path, out_path = job
    ref = load_rgba(ref_path)
    got = load_rgba(out_path)
    if got.shape != ref.shape:
        return None
    return measures(ref, got)


def fmt(v, metric):
    return f"{v:.3f}" if metric == "ssim" else f"{v:.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tintform")
    parser.add_argument("folder")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs of each timed configuration per image")
    parser.add_argument("--configs", default="", help="comma-separated configuration names (default: all)")
    parser.add_argument("--extra", action="append", default=[],
                        help="another tintform configuration, NAME:SWITCHES (e.g. 'p16:-perceptual -colors 16')")
    args = parser.parse_args()
    tintform = os.path.abspath(args.tintform)
    pngquant = shutil.which("pngquant")
    configs = [c for c in CONFIGS if pngquant or not c[0].startswith("pngquant")]
    if args.configs:
        wanted = set(args.configs.split(","))
        configs = [c for c in configs if c[0] in wanted]
    configs += [(e.split(":", 1)[0], e.split(":", 1)[1].split()) for e in args.extra]
    labels = [c[0] for c in configs]

    names = sorted(f for f in os.listdir(args.folder) if f.lower().endswith(TEXTURE_EXTENSIONS))
    rows = []
    times = {label: {} for label in TIMED if label in labels}
    with tempfile.TemporaryDirectory(prefix="tintform-quality-") as work:
        jobs = []
        for name in names:
            source = os.path.join(args.folder, name)
            try:
                ref = load_texture(source)
            except Exception:
                continue
            stem = os.path.splitext(name)[0]
            shutil.copyfile(source, os.path.join(work, name))
            png_in = os.path.join(work, stem + ".in.png")
            Image.fromarray(ref, "RGBA").save(png_in)
            colours = len(np.unique(ref.reshape(-1, 4).view(np.uint32)))
            row = {"name": name, "w": ref.shape[1], "h": ref.shape[0], "colours": colours,
                   "opaque": bool((ref[..., 3] == 255).all()), "m": {}, "png": png_in}
            for label, switches in configs:
                out = os.path.join(work, f"{stem}.{label}.png")
                subprocess.run(command(tintform, pngquant, label, switches, name, png_in, out), cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if os.path.exists(out):
                    jobs.append((row, label, png_in, out))
            rows.append(row)
        with concurrent.futures.ProcessPoolExecutor(max_workers=min(6, os.cpu_count() or 1)) as pool:
            results = pool.map(measure_one, [(j[2], j[3]) for j in jobs], chunksize=4)
            for (row, label, _, _), m in zip(jobs, results):
                if m is not None:
                    row["m"][label] = m
        # Side by side, interleaved: each timed configuration on each image in turn.
        for _ in range(args.repeat):
            for row in rows:
                stem = os.path.splitext(row["name"])[0]
                for label, switches in configs:
                    if label not in times:
                        continue
                    out = os.path.join(work, f"{stem}.t.png")
                    _, t = timed(command(tintform, pngquant, label, switches, row["name"], row["png"], out), work)
                    times[label].setdefault(row["name"], []).append(t)

    print(f"# {len(rows)} images from {args.folder}; cores: {os.cpu_count()}; "
          f"pngquant: {'yes' if pngquant else 'not installed'}")
    print("# rgba, black, white, blur: PSNR in dB (higher is better); ssim: CIELAB SSIM score (lower is better)")
    for metric in METRICS:
        print(f"\n## per image: {metric}")
        print("\t".join(["image", "size", "colours", "opaque"] + labels))
        for r in rows:
            cells = [r["name"], f"{r['w']}x{r['h']}", str(r["colours"]), "yes" if r["opaque"] else "no"]
            cells += [fmt(r["m"][l][metric], metric) if l in r["m"] else "-" for l in labels]
            print("\t".join(cells))

    groups = [
        ("all", rows),
        ("more than 256 colours", [r for r in rows if r["colours"] > 256]),
        ("opaque, more than 256 colours", [r for r in rows if r["colours"] > 256 and r["opaque"]]),
        ("with alpha, more than 256 colours", [r for r in rows if r["colours"] > 256 and not r["opaque"]]),
    ]
    for title, group in groups:
        print(f"\n## means, {title}: {len(group)} images")
        print("config\t" + "\t".join(METRICS))
        for l in labels:
            present = [r["m"][l] for r in group if l in r["m"]]
            if present:
                print(l + "\t" + "\t".join(fmt(statistics.mean(m[k] for m in present), k) for k in METRICS))

    many = [r for r in rows if r["colours"] > 256]
    if "pngquant" in labels:
        print("\n## against pngquant, more than 256 colours: mean difference and the worst texture"
              " (positive: better than pngquant)")
        print("config\t" + "\t".join(METRICS))
        for l in labels:
            if l.startswith("pngquant"):
                continue
            peer = "pngquant-fs" if l in DITHERED and "pngquant-fs" in labels else "pngquant"
            cells = [f"{l} vs {peer}"]
            for k in METRICS:
                sign = 1.0 if HIGHER_IS_BETTER[k] else -1.0
                d = [(sign * (r["m"][l][k] - r["m"][peer][k]), r["name"]) for r in many
                     if l in r["m"] and peer in r["m"]]
                if not d:
                    cells.append("-")
                    continue
                worst = min(d)
                cells.append(f"{statistics.mean(x for x, _ in d):+.2f} (worst {worst[0]:+.2f} {worst[1]})")
            print("\t".join(cells))

    print("\n## targets")
    def every(label, peer, metrics, group):
        verdicts = []
        for k in metrics:
            sign = 1.0 if HIGHER_IS_BETTER[k] else -1.0
            behind = [(r["name"], sign * (r["m"][label][k] - r["m"][peer][k])) for r in group
                      if label in r["m"] and peer in r["m"] and sign * (r["m"][label][k] - r["m"][peer][k]) < 0]
            verdicts.append((k, behind))
        return verdicts
    if "pngquant" in labels and "perceptual+refine8" in labels:
        for k, behind in every("perceptual+refine8", "pngquant", ("black", "white", "ssim"), many):
            print(f"perceptual+refine8 at or above pngquant on every texture of more than 256 colours ({k}): "
                  f"{'yes' if not behind else 'no'} ({len(many) - len(behind)} of {len(many)})")
            for n, d in behind:
                print(f"  behind: {n} {d:+.3f}")
        both = [r for r in many if "perceptual+refine8" in r["m"] and "pngquant" in r["m"]]
        if both:
            gap = statistics.mean(r["m"]["perceptual+refine8"]["black"] - r["m"]["pngquant"]["black"] for r in both)
            print(f"perceptual+refine8 mean over black minus pngquant's: {gap:+.2f} dB (target +1.00): "
                  f"{'yes' if gap >= 1.0 else 'no'}")
    if "dither100" in labels and "default" in labels:
        worse = [(r["name"], r["m"]["dither100"]["blur"] - r["m"]["default"]["blur"]) for r in rows
                 if "dither100" in r["m"] and "default" in r["m"] and r["m"]["dither100"]["blur"] < r["m"]["default"]["blur"]]
        print(f"dither100 blurred PSNR at or above the undithered output on every texture: "
              f"{'yes' if not worse else 'no'} ({len(rows) - len(worse)} of {len(rows)})")
        for n, d in worse:
            print(f"  worse: {n} {d:+.3f}")
    if "pngquant-fs" in labels and "perceptual+refine8+dither100" in labels:
        for k, behind in every("perceptual+refine8+dither100", "pngquant-fs", ("blur",), many):
            print(f"perceptual+refine8+dither100 blurred PSNR at or above pngquant's dithered output on every "
                  f"texture of more than 256 colours: {'yes' if not behind else 'no'} "
                  f"({len(many) - len(behind)} of {len(many)})")
            for n, d in behind:
                print(f"  behind: {n} {d:+.3f}")

    if times.get("default"):
        base = sum(statistics.median(v) for v in times["default"].values())
        print(f"\n## time over the whole folder against the default run "
              f"(interleaved, {args.repeat} runs each, median per image, summed; default {base:.2f} s)")
        for label, per_image in times.items():
            total = sum(statistics.median(v) for v in per_image.values())
            ratios = [statistics.median(v) / statistics.median(times["default"][n]) for n, v in per_image.items()]
            print(f"{label}\t{total / base:.2f}\tworst image {max(ratios):.2f}")


if __name__ == "__main__":
    sys.exit(main())
