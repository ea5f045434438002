"""The run report against the files the run wrote, read back with Pillow.

Usage: report_check.py <tintform> <work-dir> [<browser>]

For each kind of run (individual, common, shared, forced, palette smoothing,
clean masks) on tiny fixtures:
the JSON parses and agrees with the outputs (sizes, distinct colours, entries
in use, PSNR recomputed, palettes, members, the sampling passes printed); the
page is well formed, has no script and fetches nothing, its thumbnails decode
to the expected pixels and its swatches name the palette's entries. With a
browser, a page is rendered and its first swatches and first output
thumbnail are found in the screenshot with their exact colours, and the 1:1
view of a 300 x 300 image shows its input and output pixel for pixel.
"""
import base64
import html.parser
import io
import json
import math
import os
import re
import shutil
import struct
import subprocess
import urllib.parse
import sys

from PIL import Image

TINTFORM, WORK = sys.argv[1], sys.argv[2]
BROWSER = sys.argv[3] if len(sys.argv) > 3 else ""
failures = []


def fail(case, message):
    failures.append(f"{case}: {message}")
    print(f"FAIL {case}: {message}")


# ---------------------------------------------------------------- fixtures

def gradient(w, h, hue, holes):
    """Many colours; with holes, a band of fully transparent pixels of changing colour."""
    img = Image.new("RGBA", (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            v, u, n = (x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), ((x * 7 + y * 13) % 5) * 3
            a = 0 if holes and (x + y) % 9 == 0 else (255 if (x * y) % 4 else 160 + n)
            if hue == 0:
                px.append((v, (u + n) % 256, 40, a))
            else:
                px.append((20 + n, u // 3, v, a))
    img.putdata(px)
    return img


def few_colours(w, h):
    """Opaque, with 24 distinct colours: the palette holds each of them exactly."""
    colours = [((i * 53) % 256, (i * 97 + 30) % 256, (i * 31 + 200) % 256, 255) for i in range(24)]
    img = Image.new("RGBA", (w, h))
    img.putdata([colours[(x // 2 + y * 3) % 24] for y in range(h) for x in range(w)])
    return img


def near_mask(w, h):
    """Opaque; the left half magenta give or take a little, the rest a gradient."""
    img = gradient(w, h, 0, False)
    px = list(img.getdata())
    for y in range(h):
        for x in range(w // 2):
            px[y * w + x] = (255 - (x + y) % 3, (x * y) % 2, 255 - x % 2, 255)
    img.putdata(px)
    return img


def reference_palette():
    img = Image.new("P", (16, 16))
    pal = []
    for i in range(256):
        pal += [(i * 5) % 256, (i * 11 + 7) % 256, (255 - i)]
    img.putpalette(pal)
    img.putdata(list(range(256)))
    return img


def save(folder, name, img):
    os.makedirs(folder, exist_ok=True)
    img.save(os.path.join(folder, name))


EXAMPLE_SIZE = (18, 14)  # the smoothing run's example picture

CASES = [
    # name, inputs (file, image), arguments before the report switch
    ("individual", [("a.png", gradient(24, 16, 0, True)), ("b.tga", few_colours(12, 12)),
                    ("c.png", gradient(300, 40, 1, False))], ["in/*", "out/", "-png"]),
    ("individual-bmp", [("a.png", gradient(20, 14, 1, True))], ["in/a.png", "out/a.bmp"]),
    ("common", [("a.png", gradient(20, 16, 0, True)), ("b.png", gradient(16, 12, 1, False)),
                ("c.tga", few_colours(8, 8))], ["in/*", "out/", "-png", "-commoncolors"]),
    ("shared", [("blue1.png", gradient(20, 16, 1, False)), ("blue2.png", gradient(16, 16, 1, True)),
                ("red1.png", gradient(20, 16, 0, False)), ("red2.png", gradient(16, 16, 0, True))],
     ["in/*", "out/", "-png", "-autocommon", "2"]),
    ("forced", [("a.png", gradient(20, 16, 0, True)), ("b.png", gradient(16, 16, 1, False))],
     ["in/*", "out/", "-png", "-palette", "ref.png"]),
    # The smoothed palette of each 8-bit input shown on an example picture of another size.
    ("smoothing", [("a.png", reference_palette()), ("b.pcx", few_colours(12, 10).convert("RGB").quantize(24))],
     ["in/*", "out/", "-png", "-palsmooth", "-palette", "example.png"]),
    # Near-magenta pixels repainted with the mask colour: the output differs from the input.
    ("cleanmask", [("a.tga", near_mask(24, 16)), ("b.png", gradient(16, 12, 1, False))],
     ["in/*", "out/", "-outmask", "-pinkmask"]),
]


# ---------------------------------------------------------------- reading outputs

def read_bmp8(path):
    raw = open(path, "rb").read()
    off = struct.unpack_from("<I", raw, 10)[0]
    info = struct.unpack_from("<I", raw, 14)[0]
    w, h = struct.unpack_from("<ii", raw, 18)
    pal = [(raw[14 + info + i * 4 + 2], raw[14 + info + i * 4 + 1], raw[14 + info + i * 4], raw[14 + info + i * 4 + 3])
           for i in range(256)]
    stride = (w + 3) & ~3
    rows = [raw[off + r * stride: off + r * stride + w] for r in range(abs(h))]
    if h > 0:
        rows.reverse()
    return w, abs(h), [i for row in rows for i in row], pal


def read_true_colour(path):
    img = Image.open(path)
    img.load()
    return img.size[0], img.size[1], list(img.convert("RGBA").getdata())


def read_output(path):
    """(width, height, indices, 256 RGBA entries) as the file holds them."""
    if path.lower().endswith(".bmp"):
        return read_bmp8(path)
    img = Image.open(path)
    img.load()
    assert img.mode == "P", img.mode
    rgb = img.getpalette() or []
    rgb += [0] * (768 - len(rgb))
    alpha = img.info.get("transparency", b"")
    if isinstance(alpha, int):
        alpha = bytes(255 if i != alpha else 0 for i in range(256))
    alpha = list(alpha) + [255] * (256 - len(alpha))
    pal = [(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], alpha[i]) for i in range(256)]
    return img.size[0], img.size[1], list(img.getdata()), pal


def psnr(reference, output):
    rgba = black = 0.0
    for p, q in zip(reference, output):
        if p[3] == 0 and q[3] == 0:
            continue
        rgba += sum((p[k] - q[k]) ** 2 for k in range(4))
        black += sum((p[k] * p[3] / 255.0 - q[k] * q[3] / 255.0) ** 2 for k in range(3))
    n = len(reference)

    def db(s, samples):
        return 100.0 if s == 0 else 10 * math.log10(255.0 ** 2 * samples / s)
    return db(rgba, 4 * n), db(black, 3 * n)


def thumb_size(w, h):
    longest = max(w, h)
    if longest <= 256:
        return w, h
    return max(1, w * 256 // longest), max(1, h * 256 // longest)


def thumbnail(pixels, w, h):
    tw, th = thumb_size(w, h)
    out = []
    for y in range(th):
        sy = (2 * y + 1) * h // (2 * th)
        for x in range(tw):
            sx = (2 * x + 1) * w // (2 * tw)
            out.append(pixels[sy * w + sx])
    return tw, th, out


# ---------------------------------------------------------------- stdout

def printed_clusters(stdout):
    """The images remapped under each cluster, in the order the run printed them."""
    clusters = []
    current = None
    for line in stdout.splitlines():
        if line.startswith("Images in cluster : "):
            current = None
        m = re.match(r"Remapping file:  (.*)$", line)
        if m:
            if current is None:
                current = []
                clusters.append(current)
            current.append(m.group(1))
    return clusters


def printed_individual_passes(stdout):
    """Per processed file, the (depths, bins) of each pass."""
    passes = {}
    name = None
    depths = None
    for line in stdout.splitlines():
        m = re.match(r"Processing file:  (.*)$", line)
        if m:
            name = m.group(1)
            passes[name] = []
        m = re.match(r"Component sampling depths: (\d+), (\d+), (\d+), (\d+)$", line)
        if m:
            depths = [int(v) for v in m.groups()]
        m = re.match(r"Color bins: (\d+) $", line)
        if m and name is not None:
            passes[name].append((depths, int(m.group(1))))
    return passes


def printed_common_passes(stdout):
    passes = []
    for line in stdout.splitlines():
        m = re.match(r"Component sampling depths: (\d+), (\d+), (\d+), (\d+) $", line)
        if m:
            passes.append([[int(v) for v in m.groups()], None])
        m = re.match(r"Cumulative color bins:  (\d+)$", line)
        if m:
            passes[-1][1] = int(m.group(1))
    return [tuple(p) for p in passes]


# ---------------------------------------------------------------- the page

SVG_EMPTY = {"line", "circle"}
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class StrictPage(html.parser.HTMLParser):
    """Every element closed in order, one inline script, nothing fetched from outside the page."""

    def __init__(self, folder_link):
        super().__init__(convert_charrefs=True)
        self.stack, self.errors = [], []
        self.folder_link = folder_link
        self.section = None
        self.images = {}        # (section id, alt) -> src
        self.palettes = []      # (section id, src) of each palette image
        self.links = []         # hrefs to files
        self.scripts = 0
        self.histogram_bars = 0
        self.in_histogram = False
        self.worst = []         # section ids in the worst list
        self.in_worst = False
        self.doctype = False

    def error_at(self, text):
        self.errors.append(f"line {self.getpos()[0]}: {text}")

    def handle_decl(self, decl):
        self.doctype = self.doctype or decl.lower() == "doctype html"

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("iframe", "object", "embed", "link", "base") or (tag == "script" and "src" in a):
            self.error_at(f"<{tag}> in the page")
        if tag == "script":
            self.scripts += 1
        for k, v in attrs:
            if k.startswith("on"):
                self.error_at(f"event attribute {k}")
            if k == "href" and not v.startswith("#") and "://" not in v and not v.startswith("/"):
                self.links.append(v)  # a written file, checked to exist
            elif k in ("src", "href") and not (v.startswith("data:image/png;base64,") or v.startswith("#") or
                                               (self.folder_link and v.startswith(self.folder_link))):
                self.error_at(f"{k} fetches {v[:60]}")
            if k == "style" and "url(" in v:
                self.error_at("url() in a style")
        if tag == "section" and "id" in a:
            self.section = a["id"]
        if tag == "img":
            self.images[(self.section, a.get("alt"))] = a.get("src", "")
        if tag == "img" and a.get("class") == "pal":
            self.palettes.append((self.section, a.get("src", "")))
        if tag == "svg" and a.get("class") == "histogram":
            self.in_histogram = True
        if tag == "rect" and self.in_histogram:
            self.histogram_bars += 1
        if tag == "ol" and a.get("class") == "worst":
            self.in_worst = True
        if tag == "a" and self.in_worst:
            self.worst.append(a.get("href", "")[1:])
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        if tag in SVG_EMPTY:
            self.handle_starttag(tag, attrs)
            self.stack.pop()
            return
        if tag not in VOID:
            self.error_at(f"self-closed <{tag}/>")
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if tag in VOID:
            self.error_at(f"end tag of void <{tag}>")
            return
        if not self.stack or self.stack[-1] != tag:
            self.error_at(f"</{tag}> closes <{self.stack[-1] if self.stack else 'nothing'}>")
            return
        self.stack.pop()
        if tag == "ol":
            self.in_worst = False
        if tag == "svg":
            self.in_histogram = False


def png_chunks(data):
    types, p = [], 8
    while p + 8 <= len(data):
        n = struct.unpack_from(">I", data, p)[0]
        types.append(data[p + 4:p + 8].decode("latin-1"))
        p += 12 + n
    return types


FILLER = [(200, 200, 200, 255), (120, 120, 120, 255)]
RESERVED = (255, 0, 255, 255)


def palette_image_problem(image, palette):
    """What is wrong with a palette image: 16 x 16 cells of 4 pixels, an entry from the run
    in its colour (entry 0, when reserved, in a magenta ring), a filler as a grey checker."""
    w, h, px = image
    if (w, h) != (64, 64):
        return f"image of {w}x{h}"
    for k, e in enumerate(palette["entries"]):
        cx, cy = (k % 16) * 4, (k // 16) * 4
        cell = [px[(cy + y) * 64 + cx + x] for y in range(4) for x in range(4)]
        if k < palette["colors"]:
            inner = [cell[5], cell[6], cell[9], cell[10]]
            if any(c != tuple(e) for c in inner):
                return f"entry {k} shows {inner[0]} for {e}"
            ring = [c for n, c in enumerate(cell) if n not in (5, 6, 9, 10)]
            want = RESERVED if k == 0 and palette["entry0_reserved"] else tuple(e)
            if any(c != want for c in ring):
                return f"entry {k}: its ring is {ring[0]}, not {want}"
        elif any(cell[y * 4 + x] != FILLER[(x + y) % 2] for y in range(4) for x in range(4)):
            return f"filler entry {k} is not drawn apart"
    return ""


def load_thumb(case, page_dir, src):
    if src.startswith("data:image/png;base64,"):
        data = base64.b64decode(src.split(",", 1)[1], validate=True)
    else:
        data = open(os.path.join(page_dir, src), "rb").read()
    extra = [t for t in png_chunks(data) if t in ("gAMA", "sRGB", "iCCP", "cHRM")]
    if extra:
        fail(case, f"thumbnail carries colour management chunks {extra}")
    img = Image.open(io.BytesIO(data))
    img.load()
    return img.size[0], img.size[1], list(img.convert("RGBA").getdata())


# ---------------------------------------------------------------- checks

def run(case, work, args):
    r = subprocess.run([TINTFORM] + args, cwd=work, capture_output=True)
    return r.returncode, r.stdout.decode("latin-1")


def check_json(case, work, report, stdout, inputs, kind):
    ok = True

    def expect(cond, message):
        nonlocal ok
        if not cond:
            ok = False
            fail(case, message)
    expect(report.get("program") == "TINTFORM" and report.get("version") == "1.93", "program and version")
    expect(report.get("run") == {"individual-bmp": "individual"}.get(kind, kind), f"run is {report.get('run')}")
    images = report.get("images", [])
    expect(len(images) == len(inputs), f"{len(images)} images for {len(inputs)} inputs")
    palettes = report.get("palettes", [])
    file_palettes = {}
    for i, f in enumerate(images):
        name = f["input"]
        src = Image.open(os.path.join(work, name)).convert("RGBA")
        src_px = list(src.getdata())
        expect((f["width"], f["height"]) == src.size, f"{name}: size {f['width']}x{f['height']}")
        expect(f["source_colors"] == len(set(src_px)), f"{name}: source_colors {f['source_colors']} "
                                                        f"against {len(set(src_px))}")
        expect(f["status"] == "written" and f["message"] is None, f"{name}: status {f['status']}")
        out = os.path.join(work, f["output"])
        if not os.path.exists(out):
            fail(case, f"{name}: output {f['output']} missing")
            return False
        expect(isinstance(f["seconds"], (int, float)) and f["seconds"] >= 0, f"{name}: seconds")
        if kind == "cleanmask":
            # The image repainted, true colour: no palette, a PSNR against the input.
            w, h, out_px = read_true_colour(out)
            expect((f["output_width"], f["output_height"]) == (w, h) == src.size, f"{name}: output size")
            expect(f["entries_used"] is None and f["palette"] is None and f["entry0"] == "none",
                   f"{name}: entries_used {f['entries_used']}, palette {f['palette']}, entry0 {f['entry0']}")
            want_rgba, want_black = psnr(src_px, out_px)
            expect(abs(f["psnr_rgba"] - want_rgba) < 6e-4, f"{name}: psnr_rgba {f['psnr_rgba']} against {want_rgba:.4f}")
            expect(abs(f["psnr_over_black"] - want_black) < 6e-4,
                   f"{name}: psnr_over_black {f['psnr_over_black']} against {want_black:.4f}")
            continue
        w, h, idx, pal = read_output(out)
        expect((f["output_width"], f["output_height"]) == (w, h), f"{name}: output size")
        expect(f["entries_used"] == len(set(idx)), f"{name}: entries_used {f['entries_used']} "
                                                   f"against {len(set(idx))}")
        written = [pal[k] for k in idx]
        if kind == "smoothing":
            # The output is the example picture, another image: no PSNR.
            expect((w, h) == EXAMPLE_SIZE, f"{name}: output {w}x{h} is not the example's size")
            expect(f["psnr_rgba"] is None and f["psnr_over_black"] is None, f"{name}: a PSNR {f['psnr_rgba']}")
        else:
            want_rgba, want_black = psnr(src_px, written)
            expect(abs(f["psnr_rgba"] - want_rgba) < 6e-4,
                   f"{name}: psnr_rgba {f['psnr_rgba']} against {want_rgba:.4f}")
            expect(abs(f["psnr_over_black"] - want_black) < 6e-4,
                   f"{name}: psnr_over_black {f['psnr_over_black']} against {want_black:.4f}")
        transparent = any(p[3] == 0 for p in src_px)
        want0 = "none" if kind in ("forced", "smoothing") else ("transparent" if transparent else "black")
        expect(f["entry0"] == want0, f"{name}: entry0 {f['entry0']} against {want0}")
        p = f["palette"]
        expect(isinstance(p, int) and 0 <= p < len(palettes), f"{name}: palette {p}")
        if isinstance(p, int) and 0 <= p < len(palettes):
            expect([tuple(e) for e in palettes[p]["entries"]] == pal, f"{name}: palette entries differ from the file")
            expect(i in palettes[p]["members"], f"{name}: not a member of its palette")
            file_palettes.setdefault(p, pal)
            expect(file_palettes[p] == pal, f"{name}: members of one palette differ in their files")
        for ps in f["passes"]:
            expect(len(ps["depths"]) == 4 and all(1 <= d <= 8 for d in ps["depths"]) and ps["bins"] > 0,
                   f"{name}: pass {ps}")
    names = [f["input"] for f in images]
    members = [sorted(names[m] for m in p["members"]) for p in palettes]
    if kind == "cleanmask":
        expect(palettes == [], f"{len(palettes)} palettes for true-colour outputs")
    elif kind == "smoothing":
        expect([p["members"] for p in palettes] == [[i] for i in range(len(images))], "one palette per image")
        expect(all(f["passes"] == [] for f in images), "passes of a smoothing run")
    elif kind.startswith("individual"):
        expect([p["members"] for p in palettes] == [[i] for i in range(len(images))], "one palette per image")
        printed = printed_individual_passes(stdout)
        for f in images:
            got = [(ps["depths"], ps["bins"]) for ps in f["passes"]]
            expect(got == printed.get(f["input"]), f"{f['input']}: passes {got} against printed {printed.get(f['input'])}")
    elif kind == "shared":
        printed = sorted(sorted(c) for c in printed_clusters(stdout))
        expect(sorted(members) == printed, f"members {members} against printed clusters {printed}")
        expect(len(palettes) == 2, f"{len(palettes)} palettes for two clusters")
    else:
        expect(members == [sorted(names)], f"one palette for all images: {members}")
    if kind == "common":
        printed = printed_common_passes(stdout)
        got = [(ps["depths"], ps["bins"]) for ps in palettes[0]["passes"]]
        expect(got == printed, f"passes {got} against printed {printed}")
        expect(all(f["passes"] == palettes[0]["passes"] for f in images), "images take their palette's passes")
    return ok


MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "manual.md")
seen_keys = set()


def manual_fields():
    """The field names of the manual's JSON table: the backquoted words of its first column."""
    text = open(MANUAL, encoding="utf-8").read()
    start = text.index("**The JSON**")
    table = text[text.index("| Field | Meaning |", start):]
    names = set()
    for line in table.splitlines()[2:]:
        if not line.startswith("|"):
            break
        names.update(re.findall(r"`([a-z0-9_]+)`", line.split("|")[1]))
    return names


def json_keys(value):
    """Every object key in a JSON value, at any depth."""
    if isinstance(value, dict):
        keys = set(value)
        for v in value.values():
            keys |= json_keys(v)
        return keys
    if isinstance(value, list):
        keys = set()
        for v in value:
            keys |= json_keys(v)
        return keys
    return set()


def check_fields(case, report):
    """Every key the JSON holds is in the manual's table."""
    keys = json_keys(report)
    seen_keys.update(keys)
    unknown = keys - manual_fields()
    if unknown:
        fail(case, f"keys not in the manual's table: {sorted(unknown)}")


def check_page(case, work, page_name, report):
    text = open(os.path.join(work, page_name), encoding="utf-8").read()
    page_dir = os.path.dirname(os.path.join(work, page_name))
    parser = StrictPage(None)
    parser.feed(text)
    parser.close()
    if not parser.doctype:
        fail(case, "no <!DOCTYPE html>")
    for e in parser.errors:
        fail(case, f"page: {e}")
    if parser.stack:
        fail(case, f"page ends with open elements {parser.stack}")
    images = report["images"]
    for i, f in enumerate(images):
        src = Image.open(os.path.join(work, f["input"])).convert("RGBA")
        src_px = list(src.getdata())
        if report["run"] == "cleanmask":
            w, h, out_px = read_true_colour(os.path.join(work, f["output"]))
            expected = {"input": thumbnail(src_px, w, h), "output": thumbnail(out_px, w, h)}
        else:
            w, h, idx, pal = read_output(os.path.join(work, f["output"]))
            # The smoothing run's input is shown at its own size, its output being another picture.
            iw, ih = src.size if report["run"] == "smoothing" else (w, h)
            expected = {"input": thumbnail(src_px, iw, ih), "output": thumbnail([pal[k] for k in idx], w, h)}
        for alt, want in expected.items():
            key = (f"image{i}", alt)
            if key not in parser.images:
                fail(case, f"{f['input']}: no {alt} thumbnail")
                continue
            got = load_thumb(case, page_dir, parser.images[key])
            if got != want:
                fail(case, f"{f['input']}: {alt} thumbnail {got[0]}x{got[1]} differs from the expected {want[0]}x{want[1]}")
    shared = report["run"] in ("common", "shared", "forced")
    want_grids = len(report["palettes"]) if shared else sum(f["palette"] is not None for f in images)
    if len(parser.palettes) != want_grids:
        fail(case, f"{len(parser.palettes)} palette images, {want_grids} expected")
    for section, src in parser.palettes:
        p = int(section[len("palette"):]) if section.startswith("palette") else images[int(section[len("image"):])]["palette"]
        problem = palette_image_problem(load_thumb(case, page_dir, src), report["palettes"][p])
        if problem:
            fail(case, f"palette {p}: {problem}")
    # A heat map where the output differs, none where it is exact.
    for i, f in enumerate(images):
        key = (f"image{i}", "difference")
        if f["psnr_rgba"] is None or f["exact"]:
            if key in parser.images:
                fail(case, f"{f['input']}: a heat map of an exact output")
            continue
        if key not in parser.images:
            fail(case, f"{f['input']}: no heat map")
            continue
        dw, dh, heat = load_thumb(case, page_dir, parser.images[key])
        _, _, a_px = load_thumb(case, page_dir, parser.images[(f"image{i}", "input")])
        _, _, b_px = load_thumb(case, page_dir, parser.images[(f"image{i}", "output")])
        for k, (h, p, q) in enumerate(zip(heat, a_px, b_px)):
            same = p == q or (p[3] == 0 and q[3] == 0)
            if (h[:3] == (0, 0, 0)) != same:
                fail(case, f"{f['input']}: heat map pixel {k} is {h} where input {p} and output {q}")
                break
    # Links to files reach the written outputs.
    for link in parser.links:
        if not os.path.isfile(os.path.join(page_dir, urllib.parse.unquote(link))):
            fail(case, f"link {link} reaches no file")
    linked = {os.path.realpath(os.path.join(page_dir, urllib.parse.unquote(l))) for l in parser.links}
    for f in images:
        if f["status"] == "written" and os.path.realpath(os.path.join(work, f["output"])) not in linked:
            fail(case, f"{f['input']}: no link to {f['output']}")
    if parser.scripts != 1:
        fail(case, f"{parser.scripts} scripts")
    if parser.histogram_bars == 0 and any(f["psnr_rgba"] is not None for f in images):
        fail(case, "the histogram has no bars")
    order = sorted((i for i in range(len(images)) if images[i]["psnr_rgba"] is not None),
                   key=lambda i: (images[i]["psnr_rgba"], i))
    if parser.worst != [f"image{i}" for i in order[:10]]:
        fail(case, f"worst list {parser.worst} against {order}")
    return text


def check_case(kind, inputs, args):
    case = kind
    failed_before = len(failures)
    work = os.path.join(WORK, kind)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "out"))
    for name, img in inputs:
        save(os.path.join(work, "in"), name, img)
    if kind == "forced":
        reference_palette().save(os.path.join(work, "ref.png"))
    if kind == "smoothing":
        gradient(*EXAMPLE_SIZE, 1, False).convert("RGB").save(os.path.join(work, "example.png"))
    status, stdout = run(case, work, args + ["-report", "r.json"])
    if status != 0 or not stdout.endswith(" Report written to r.json \n"):
        fail(case, f"status {status}, output ends {stdout[-200:]!r}")
        return
    try:
        report = json.load(open(os.path.join(work, "r.json"), encoding="utf-8"))
    except ValueError as e:
        fail(case, f"JSON does not parse: {e}")
        return
    if report["arguments"] != args + ["-report", "r.json"]:
        fail(case, f"arguments {report['arguments']}")
    check_fields(case, report)
    if not check_json(case, work, report, stdout, inputs, kind):
        return
    # The page of the same run, written over the same outputs (true-colour
    # clean masks are replaced only when the line says so).
    replace = ["-replacetruecolor"] if kind == "cleanmask" else []
    status, stdout2 = run(case, work, args + ["-o"] + replace + ["-report", "r.html"])
    if status != 0 or not stdout2.endswith(" Report written to r.html \n"):
        fail(case, f"page run: status {status}, output ends {stdout2[-200:]!r}")
        return
    check_page(case, work, "r.html", report)
    if len(failures) == failed_before:
        print(f"ok   {case}")


# ---------------------------------------------------------------- the browser

def find_block(shot, origin_candidates, cells, pitch, inset):
    """The origin at which every (column, row, colour) cell shows its colour at its centre."""
    w, h = shot.size
    px = shot.load()
    for ox, oy in origin_candidates:
        good = True
        for col, row, colour in cells:
            cx, cy = ox + col * pitch + pitch // 2, oy + row * pitch + pitch // 2
            if not (0 <= cx < w and 0 <= cy < h) or px[cx, cy][:3] != colour[:3]:
                good = False
                break
            # The whole inside of the cell, not only its centre.
            if px[ox + col * pitch + inset, oy + row * pitch + inset][:3] != colour[:3]:
                good = False
                break
        if good:
            return ox, oy
    return None


def candidates(shot, colour, col, row, pitch):
    """Origins that would put cell (col, row) on a top-left corner of a run of Colour."""
    w, h = shot.size
    data = shot.load()
    out = []
    for y in range(1, h):
        for x in range(1, w):
            p = data[x, y]
            if p[:3] == colour[:3] and data[x - 1, y][:3] != colour[:3] and data[x, y - 1][:3] != colour[:3]:
                out.append((x - col * pitch, y - row * pitch))
    return out


def check_browser():
    case = "browser"
    if not BROWSER:
        return
    work = os.path.join(WORK, case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    few_colours(16, 12).save(os.path.join(work, "tile.tga"))
    status, stdout = run(case, work, ["tile.tga", "-png", "-report", "r.html", "-report", "r.json"])
    if status != 0:
        fail(case, f"status {status}: {stdout[-300:]}")
        return
    w, h, idx, pal = read_output(os.path.join(work, "tile.png"))
    colors = json.load(open(os.path.join(work, "r.json")))["palettes"][0]["colors"]
    # A loaded machine can make the browser take its picture early; a page
    # that is wrong is wrong in every attempt.
    problems = []
    for attempt in range(3):
        problems = render_and_find(case, work, attempt, w, h, idx, pal, colors)
        if not problems:
            return
        print(f"note {case}: attempt {attempt + 1}: {'; '.join(problems)}")
    for p in problems:
        fail(case, p)


def screenshot(work, name, address):
    """The page at Address rendered by the browser, or a problem in words."""
    profile = os.path.join(work, f"profile-{name}")
    os.makedirs(profile)
    shot_path = os.path.join(work, f"{name}.png")
    cmd = [BROWSER, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
           "--force-color-profile=srgb", "--force-device-scale-factor=1", "--hide-scrollbars",
           "--run-all-compositor-stages-before-draw", "--virtual-time-budget=5000",
           "--window-size=1200,1400", f"--screenshot={shot_path}", "file://" + os.path.join(work, address)]
    # The browser's sandbox refuses to run as root, and a container may give a
    # plain user none: then (and only then) it runs without one, from then on.
    global WITHOUT_SANDBOX
    for no_sandbox in ([True] if WITHOUT_SANDBOX else [False, True]):
        run_cmd = cmd[:1] + (["--no-sandbox"] if no_sandbox else []) + cmd[1:]
        try:
            r = subprocess.run(run_cmd, capture_output=True, timeout=120)
        except subprocess.TimeoutExpired:
            return None, "the browser did not finish within 120 s"
        if os.path.exists(shot_path):
            WITHOUT_SANDBOX = no_sandbox
            break
        said = (r.stderr or b"").decode("utf-8", "replace").strip()
        if not no_sandbox and "sandbox" in said.lower():
            print(f"note {name}: no sandbox to be had, running the browser without one")
            continue
        return None, f"the browser wrote no screenshot (status {r.returncode}; it said: {browser_errors(said)})"
    return Image.open(shot_path).convert("RGBA"), ""


WITHOUT_SANDBOX = os.geteuid() == 0


def browser_errors(said):
    """The browser's own error lines (its many lines about the missing session
    bus left out), else its last lines."""
    lines = said.splitlines()
    errors = [l for l in lines if ("ERROR" in l or "FATAL" in l) and "dbus" not in l.lower()]
    return " | ".join(errors[-4:] or lines[-4:]) or "nothing"


def opaque_pattern(w, h):
    """Opaque, thousands of colours in no repeating order: one place fits its pixels."""
    img = Image.new("RGBA", (w, h))
    img.putdata([((x * 255) // (w - 1), (y * 255) // (h - 1), (x * 7 + y * 13 + (x * y) // 40) % 256, 255)
                 for y in range(h) for x in range(w)])
    return img


FULL_SIDE = 300  # beyond the thumbnails' 256 pixels


def check_full_view():
    """The 1:1 view of an image larger than its thumbnails: without the script
    its links lead to full-size copies holding the input's and the output's
    pixels; with it, the address #view0 opens the view, and the browser draws
    both at their true size."""
    case = "full view"
    work = os.path.join(WORK, "full")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    src = opaque_pattern(FULL_SIDE, FULL_SIDE)
    src.save(os.path.join(work, "big.tga"))
    few_colours(16, 12).save(os.path.join(work, "small.tga"))
    status, stdout = run(case, work, ["*.tga", "out/", "-report", "r.html"])
    if status != 0:
        fail(case, f"status {status}: {stdout[-300:]}")
        return
    page = open(os.path.join(work, "r.html"), encoding="utf-8").read()
    links = re.findall(r'<a class="full" href="([^"]+)">1:1</a>', page)
    fulls = re.findall(r'data-full="([^"]+)"', page)
    if len(links) != 2 or links != fulls:
        fail(case, f"1:1 links {links}, view pictures {fulls}: want the big image's input and output, once each")
        return
    w, h, idx, pal = read_output(os.path.join(work, "out", "big.bmp"))
    want_out = [pal[i][:3] + (255,) for i in idx]
    for link, want in zip(links, [list(src.getdata()), want_out]):
        fw, fh, got = load_thumb(case, work, urllib.parse.unquote(link))
        if (fw, fh) != (FULL_SIDE, FULL_SIDE) or got != want:
            fail(case, f"{link} is {fw} x {fh} and does not hold the picture's pixels")
    if not BROWSER:
        return
    problems = []
    for attempt in range(3):
        shot, problem = screenshot(work, f"view{attempt}", "r.html#view0")
        problems = [problem] if shot is None else []
        for name, want in (("input", list(src.getdata())), ("output", want_out)):
            if shot is None:
                break
            cells = [(x, y, want[y * w + x]) for y in range(h) for x in range(w)]
            if find_block(shot, candidates(shot, cells[0][2], 0, 0, 1), cells, 1, 0) is None:
                problems.append(f"the {name}'s pixels are nowhere at 1:1 in the view")
        if not problems:
            print(f"ok   {case}")
            return
        print(f"note {case}: attempt {attempt + 1}: {'; '.join(problems)}")
    for p in problems:
        fail(case, p)


def render_and_find(case, work, attempt, w, h, idx, pal, colors):
    shot, problem = screenshot(work, f"shot{attempt}", "r.html")
    if shot is None:
        return [problem]
    problems = []
    # The first output thumbnail: the output's pixels, each enlarged to a square of Scale.
    scale = max(1, 256 // max(w, h))
    cells = [(x, y, pal[idx[y * w + x]]) for y in range(h) for x in range(w)]
    origin = find_block(shot, candidates(shot, cells[0][2], 0, 0, scale), cells, scale, 1)
    if origin is None:
        problems.append("the output thumbnail's pixels are nowhere in the screenshot")
    # The first palette: every opaque entry of the run at its place in the 16 x 16 grid of 16-pixel cells.
    entries = [(k % 16, k // 16, pal[k]) for k in range(colors) if pal[k][3] == 255]
    first = entries[0]
    grid = find_block(shot, candidates(shot, first[2], first[0], first[1], 16), entries, 16, 4)
    if grid is None:
        problems.append("the palette's entries are nowhere in the screenshot")
    elif colors < 256:
        # A filler entry drawn apart: a checker of two greys in 4-pixel squares.
        x0, y0 = grid[0] + (colors % 16) * 16, grid[1] + (colors // 16) * 16
        px = shot.load()
        got = [px[x0 + 2 + 4 * i, y0 + 2][:3] for i in range(4)]
        if got != [FILLER[i % 2][:3] for i in range(4)]:
            problems.append(f"the first filler entry shows {got}, not the grey checker")
    # The histogram's bars are drawn.
    if not any(p[:3] == (0x3a, 0x6f, 0xd8) for p in shot.getdata()):
        problems.append("the PSNR histogram's bars are nowhere in the screenshot")
    # The background switch: alpha alone shows every opaque pixel of the output white.
    if origin is not None:
        alpha, problem = screenshot(work, f"alpha{attempt}", "r.html#bg-alpha")
        if alpha is None:
            problems.append(problem)
        else:
            apx = alpha.load()
            dark = [(x, y) for y in range(h * scale) for x in range(w * scale)
                    if apx[origin[0] + x, origin[1] + y][:3] != (255, 255, 255)]
            if dark:
                problems.append(f"with alpha alone the output thumbnail is not white at {dark[0]}")
    if not problems:
        print(f"ok   {case} (thumbnail at {origin}, palette at {grid})")
    return problems


def main():
    for kind, inputs, args in CASES:
        check_case(kind, inputs, args)
    # Every name of the table is met in some run (the shared run's two
    # single-image palettes give the warnings' fields).
    unseen = manual_fields() - seen_keys
    if unseen:
        fail("manual", f"fields of the manual's table no run wrote: {sorted(unseen)}")
    check_browser()
    check_full_view()
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)


main()
