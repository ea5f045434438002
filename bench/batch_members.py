#!/usr/bin/env python3
"""Quality of every member of a batch palette, in the order the members were sampled.

  batch_members.py copies COUNT FOLDER OUT
      Writes COUNT textures to OUT (RGBA PNG): the folder's textures (in name
      order) as they are, then copies of them with their hue turned by a
      different angle each and a little noise, so that a large batch holds
      many colours that no other member has.

  batch_members.py measure FOLDER RUN... [--label NAME]...
      Each RUN is a folder holding run.log (the program's output of a shared or
      common palette run over FOLDER) and out/, its outputs written as PNG. For every
      palette, in the order its members were sampled in the last pass, prints
      each member's PSNR (RGBA, composited over black and over white) for each
      run side by side, and whether the run's table was already full when the
      member's turn came (such a member's colours never reached the palette).
      Then the means by sampling position and over the members left out.
"""
import os
import re
import statistics
import sys

import numpy as np
from PIL import Image

TEXTURE_EXTENSIONS = (".tga", ".bmp", ".pcx", ".png")
GOLDEN_TURN = 137.50776  # degrees between the hues of successive copies


def psnr(mse):
    return 99.0 if mse <= 1e-12 else 10.0 * np.log10(255.0 * 255.0 / mse)


def composite(rgba, background):
    a = rgba[..., 3:4] / 255.0
    return rgba[..., :3] * a + background * (1.0 - a)


def measures(ref, out):
    ref = ref.astype(np.float64)
    out = out.astype(np.float64)
    return {
        "rgba": psnr(np.mean((ref - out) ** 2)),
        "black": psnr(np.mean((composite(ref, 0.0) - composite(out, 0.0)) ** 2)),
        "white": psnr(np.mean((composite(ref, 255.0) - composite(out, 255.0)) ** 2)),
    }


def load_rgba(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGBA"))


def textures(folder):
    return sorted(f for f in os.listdir(folder) if f.lower().endswith(TEXTURE_EXTENSIONS))


def hue_turn(rgb, degrees):
    """Turns the colours about the grey axis (a hue rotation that keeps grey grey)."""
    t = np.radians(degrees)
    c, s = np.cos(t), np.sin(t)
    k = (1.0 - c) / 3.0
    r3 = np.sqrt(1.0 / 3.0) * s
    m = np.array([[c + k, k - r3, k + r3], [k + r3, c + k, k - r3], [k - r3, k + r3, c + k]])
    return np.clip(np.rint(rgb @ m.T), 0, 255)


def make_copies(count, folder, out):
    os.makedirs(out, exist_ok=True)
    names = textures(folder)
    images = {}
    rng = np.random.default_rng(23)
    for k in range(count):
        name = names[k % len(names)]
        if name not in images:
            images[name] = load_rgba(os.path.join(folder, name))
        px = images[name].astype(np.float64)
        stem = os.path.splitext(name)[0]
        if k >= len(names):
            rgb = hue_turn(px[..., :3], GOLDEN_TURN * k)
            touch = rng.random(rgb.shape[:2]) < 0.25
            noise = rng.integers(-2, 3, size=rgb.shape)
            rgb = np.clip(rgb + noise * touch[..., None], 0, 255)
            px = np.concatenate([rgb, px[..., 3:4]], axis=2)
        Image.fromarray(px.astype(np.uint8), "RGBA").save(os.path.join(out, f"c{k:05d}_{stem}.png"))
    print(f"{count} textures in {out}")


def palettes_in_order(log_text, stop):
    """For each palette, in the order of the run's output: its members in the
    order of its last sampling pass, the bins the table held after each, and
    the bin count at which that pass stopped adding samples."""
    palettes = []
    members, pass_stop, next_stop = None, stop, stop
    for line in log_text.splitlines():
        m = re.search(r"Bin table full: \d+ images left out; sampling again with room for (\d+) bins", line)
        if m:
            next_stop = int(m.group(1))
        if "Component sampling depths:" in line:
            members, pass_stop, next_stop = [], next_stop, stop
        m = re.search(r"Sampling file:  (.*)$", line)
        if m and members is not None:
            members.append([m.group(1), 0])
        m = re.search(r"Cumulative (?:color )?bins:\s+(\d+)", line)
        if m and members:
            members[-1][1] = int(m.group(1))
        if re.search(r"Remapping file(?: to common palette)?:", line) and members is not None:
            palettes.append(([(n, b) for n, b in members], pass_stop))
            members, next_stop = None, stop
    return palettes


def left_out(members, stop):
    """Per member: True when the table had reached its stop before the member's
    turn was over (some or all of its colours were left out)."""
    flags, before = [], 0
    for _, bins in members:
        flags.append(bins >= stop and (before >= stop or bins == stop))
        before = bins
    return flags


def output_of(run, member):
    stem = os.path.splitext(os.path.basename(member))[0]
    return os.path.join(run, "out", stem + ".png")


def measure(folder, runs, labels, stop):
    logs = []
    for run in runs:
        with open(os.path.join(run, "run.log"), errors="replace") as f:
            logs.append(palettes_in_order(f.read(), stop))
    order = [members for members, _ in logs[0]]
    keys = ("rgba", "black", "white")
    print(f"# {folder}; runs: " + ", ".join(f"{l}={r}" for l, r in zip(labels, runs)))
    print("# PSNR in dB of each member: RGBA / composited over black / over white;"
          " '*' marks a member whose colours the run's full table left out")
    head = ["palette", "pos", "member"] + [f"{l}:{k}" for l in labels for k in keys] + [f"{l}:out" for l in labels]
    print("\t".join(head))
    all_rows = []
    for p, members in enumerate(order):
        flags = [left_out(*log[p]) if p < len(log) else [False] * len(members) for log in logs]
        for i, (member, _) in enumerate(members):
            ref = load_rgba(os.path.join(folder, os.path.basename(member)))
            row = {"palette": p, "pos": i, "n": len(members), "name": os.path.basename(member), "m": [], "out": []}
            for r, run in enumerate(runs):
                got = load_rgba(output_of(run, member))
                row["m"].append(measures(ref, got) if got.shape == ref.shape else None)
                row["out"].append(flags[r][i] if i < len(flags[r]) else False)
            all_rows.append(row)
            cells = [str(p), str(i + 1), row["name"]]
            for m in row["m"]:
                cells += [f"{m[k]:.2f}" if m else "-" for k in keys]
            cells += ["*" if o else "" for o in row["out"]]
            print("\t".join(cells))

    def means(rows, r):
        vals = [x["m"][r] for x in rows if x["m"][r]]
        if not vals:
            return "-"
        return " / ".join(f"{statistics.mean(v[k] for v in vals):.2f}" for k in keys)

    print("\n## mean PSNR (RGBA / over black / over white) by sampling position in the palette")
    print("group\tmembers\t" + "\t".join(labels))
    fifths = [("first fifth", 0.0, 0.2), ("second fifth", 0.2, 0.4), ("third fifth", 0.4, 0.6),
              ("fourth fifth", 0.6, 0.8), ("last fifth", 0.8, 1.01)]
    for title, lo, hi in fifths:
        rows = [x for x in all_rows if lo <= x["pos"] / max(x["n"], 1) < hi]
        print(f"{title}\t{len(rows)}\t" + "\t".join(means(rows, r) for r in range(len(runs))))
    for r, label in enumerate(labels):
        out_rows = [x for x in all_rows if x["out"][r]]
        in_rows = [x for x in all_rows if not x["out"][r]]
        print(f"left out by {label}'s table\t{len(out_rows)}\t" + "\t".join(means(out_rows, q) for q in range(len(runs))))
        print(f"not left out by {label}'s table\t{len(in_rows)}\t" + "\t".join(means(in_rows, q) for q in range(len(runs))))
    print(f"all\t{len(all_rows)}\t" + "\t".join(means(all_rows, r) for r in range(len(runs))))
    print(f"\n## palettes whose table was full in some run: mean PSNR (RGBA / over black / over white)"
          f" of the members {labels[0]}'s table took in and of those it left out")
    print("palette\tmembers\tgroup\t" + "\t".join(f"{l} (left out)" for l in labels))
    for p in range(len(order)):
        rows = [x for x in all_rows if x["palette"] == p]
        if not any(any(x["out"]) for x in rows):
            continue
        for title, group in (("taken in", [x for x in rows if not x["out"][0]]),
                             ("left out", [x for x in rows if x["out"][0]])):
            print(f"{p}\t{len(group)}\t{title}\t" + "\t".join(
                f"{means(group, r)} ({sum(x['out'][r] for x in group)})" for r in range(len(runs))))
    for r, label in enumerate(labels):
        vals = [x["m"][r]["rgba"] for x in all_rows if x["m"][r]]
        worst = min(all_rows, key=lambda x: x["m"][r]["black"] if x["m"][r] else 99.0)
        print(f"{label}: under 25 dB RGBA: {sum(v < 25 for v in vals)}, under 30 dB: {sum(v < 30 for v in vals)}; "
              f"worst over black: {worst['name']} {worst['m'][r]['black']:.2f} dB")


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "copies":
        make_copies(int(sys.argv[2]), sys.argv[3], sys.argv[4])
        return
    if len(sys.argv) >= 4 and sys.argv[1] == "measure":
        args = sys.argv[2:]
        labels = []
        while "--label" in args:
            i = args.index("--label")
            labels.append(args[i + 1])
            del args[i:i + 2]
        stop = 7010
        if "--stop" in args:
            i = args.index("--stop")
            stop = int(args[i + 1])
            del args[i:i + 2]
        folder, runs = args[0], args[1:]
        labels += [f"run{k + 1}" for k in range(len(labels), len(runs))]
        measure(folder, runs, labels, stop)
        return
    print(__doc__)
    sys.exit(2)


if __name__ == "__main__":
    main()
