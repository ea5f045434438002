"""Pixel-for-pixel comparison of our readers and writers with Pillow.

Usage: interop.py <tintform_dump> <work-dir>
"""
import os
import struct
import subprocess
import sys

from PIL import Image, ImageOps, ImagePalette

DUMP, WORK = sys.argv[1], sys.argv[2]
failures = []


def fail(case, message):
    failures.append(f"{case}: {message}")
    print(f"FAIL {case}: {message}")


def read_sized(path):
    data = open(path, "rb").read()
    w, h = struct.unpack_from("<II", data, 0)
    return w, h, data[8:]


def dump_decode(path):
    out = path + ".rgba"
    r = subprocess.run([DUMP, "decode", path, out], capture_output=True, text=True)
    if r.returncode != 0:
        return None, r.stdout.strip()
    return read_sized(out), None


def first_difference(a, b, w):
    for i in range(0, min(len(a), len(b)), 4):
        if a[i:i + 4] != b[i:i + 4]:
            p = i // 4
            return f"pixel ({p % w},{p // w}) ours {tuple(a[i:i + 4])} Pillow {tuple(b[i:i + 4])}"
    return f"lengths {len(a)} and {len(b)}"


def test_pattern(w, h, alpha):
    img = Image.new("RGBA", (w, h))
    img.putdata([((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), (x * 31 + y * 17) & 255,
                  ((x * 11 + y * 7) & 255) if alpha else 255) for y in range(h) for x in range(w)])
    return img


def compare_reader(case, path, expected_rgba):
    """expected_rgba: Pillow's decode as an RGBA image."""
    got, err = dump_decode(path)
    if got is None:
        fail(case, f"our reader refused the file: {err}")
        return
    w, h, pixels = got
    if (w, h) != expected_rgba.size:
        fail(case, f"size ours {w}x{h} Pillow {expected_rgba.size}")
        return
    want = expected_rgba.tobytes()
    if pixels != want:
        fail(case, first_difference(pixels, want, w))
    else:
        print(f"ok   {case}")


def pillow_inputs():
    w, h = 37, 21  # odd sizes: row padding in every depth
    rgba = test_pattern(w, h, True)
    rgb = rgba.convert("RGB")
    pal = rgb.quantize(200)
    grey = rgb.convert("L")
    cases = []

    def save(name, img, **opts):
        path = os.path.join(WORK, name)
        img.save(path, **opts)
        cases.append((name, path))

    save("bmp8.bmp", pal)
    save("bmp8grey.bmp", grey)
    save("bmp1.bmp", rgb.convert("1"))
    save("bmp24.bmp", rgb)
    save("bmp32.bmp", rgba)
    save("pcx1.pcx", rgb.convert("1"))
    save("pcx8.pcx", pal)
    save("pcx24.pcx", rgb)
    save("pcxgrey.pcx", grey)
    save("tga24.tga", rgb)
    save("tga32.tga", rgba)
    save("tga24rle.tga", rgb, compression="tga_rle")
    save("tga32rle.tga", rgba, compression="tga_rle")
    save("tga32top.tga", rgba, orientation=1)
    save("tga24rletop.tga", rgb, compression="tga_rle", orientation=1)
    save("tgamapped.tga", pal)
    save("tgamappedrle.tga", pal, compression="tga_rle")
    save("tgagrey.tga", grey)
    save("tgagreyrle.tga", grey, compression="tga_rle")
    save("tgagreyalpha.tga", rgba.convert("LA"))
    save("tgagreyalpharle.tga", rgba.convert("LA"), compression="tga_rle", orientation=1)
    save("pngrgb.png", rgb)
    save("pngrgba.png", rgba)
    save("pnggrey.png", grey)
    save("pnggreyalpha.png", rgba.convert("LA"))
    save("pngpal.png", pal)
    pal_t = pal.copy()
    save("pngpaltrns.png", pal_t, transparency=3)
    save("pngbilevel.png", rgb.convert("1"))
    save("pngrgbtrns.png", rgb, transparency=rgb.getpixel((0, 0)))
    grey16 = Image.new("I;16", (w, h))
    grey16.putdata([(x * 1777 + y * 313) & 0xFFFF for y in range(h) for x in range(w)])
    save("pnggrey16.png", grey16)
    # Top-down BMP: Pillow's 24-bit file with the rows put top first and the height negated.
    data = bytearray(open(os.path.join(WORK, "bmp24.bmp"), "rb").read())
    off = struct.unpack_from("<I", data, 10)[0]
    stride = (w * 3 + 3) & ~3
    rows = [data[off + i * stride: off + (i + 1) * stride] for i in range(h)]
    data[off:off + stride * h] = b"".join(reversed(rows))
    struct.pack_into("<i", data, 22, -h)
    path = os.path.join(WORK, "bmp24topdown.bmp")
    open(path, "wb").write(bytes(data))
    cases.append(("bmp24topdown.bmp", path))
    save("jpgbaseline.jpg", rgb, quality=90)
    save("jpg444.jpg", rgb, quality=95, subsampling=0)
    save("jpgprogressive.jpg", rgb, quality=75, progressive=True)
    save("jpggrey.jpg", grey)
    save("jpgcmyk.jpg", rgb.convert("CMYK"))  # Pillow writes inverted inks and an Adobe marker
    for orientation in range(2, 9):
        exif = Image.Exif()
        exif[0x0112] = orientation
        save(f"jpgorientation{orientation}.jpg", rgb, exif=exif.tobytes())
    save("webplossy.webp", rgb, quality=80)
    save("webplossyalpha.webp", rgba, quality=70)
    save("webplossless.webp", rgba, lossless=True)
    save("webplosslessrgb.webp", rgb, lossless=True)
    frames = [rgba, rgba.transpose(Image.FLIP_LEFT_RIGHT), rgba.rotate(180)]
    save("webpanimated.webp", frames[0], save_all=True, append_images=frames[1:], duration=100, lossless=True)
    save("webpanimatedlossy.webp", frames[0], save_all=True, append_images=frames[1:], duration=80, quality=60)
    save("gifpalette.gif", pal)
    save("giftransparent.gif", pal, transparency=7)
    save("gifinterlaced.gif", pal, interlace=True, transparency=0)
    save("gifanimated.gif", pal, save_all=True, append_images=[f.convert("RGB").quantize(64) for f in frames[1:]],
         duration=100, optimize=False)
    cases += library_tool_inputs(rgb)
    for name, data in {**own_bmp_variants(rgba), **own_pcx_variants(rgba)}.items():
        path = os.path.join(WORK, name)
        open(path, "wb").write(data)
        cases.append((name, path))
    return cases, rgba


# --- files written by the codec libraries' own command-line tools ---
def library_tool_inputs(rgb):
    """The JPEG library's cjpeg over a PPM of the test pattern, in the codings it offers."""
    ppm = os.path.join(WORK, "pattern.ppm")
    rgb.save(ppm)
    cases = []
    runs = {
        "cjpeg_baseline.jpg": [],
        "cjpeg_progressive.jpg": ["-progressive"],
        "cjpeg_grey.jpg": ["-grayscale"],
        "cjpeg_arithmetic.jpg": ["-arithmetic"],
        "cjpeg_restarts.jpg": ["-restart", "1", "-optimize"],
        "cjpeg_rgb.jpg": ["-rgb", "-quality", "97"],
    }
    for name, args in runs.items():
        path = os.path.join(WORK, name)
        subprocess.run(["cjpeg", *args, "-outfile", path, ppm], check=True)
        cases.append((name, path))
    # The WebP library's cwebp over a PNG with alpha (and img2webp for an animation).
    png = os.path.join(WORK, "pattern.png")
    test_pattern(*rgb.size, True).save(png)
    webp_runs = {
        "cwebp_lossy.webp": ["cwebp", "-quiet", "-q", "75", png, "-o"],
        "cwebp_lossless.webp": ["cwebp", "-quiet", "-lossless", png, "-o"],
        "cwebp_alpha_lossy.webp": ["cwebp", "-quiet", "-q", "60", "-alpha_q", "50", "-exact", png, "-o"],
        "cwebp_noalpha.webp": ["cwebp", "-quiet", "-noalpha", png, "-o"],
        "img2webp_animation.webp": ["img2webp", "-lossy", png, "-lossless", ppm, "-o"],
    }
    for name, args in webp_runs.items():
        path = os.path.join(WORK, name)
        subprocess.run([*args, path], check=True, capture_output=True)
        cases.append((name, path))
    # giflib's gif2rgb over the raw RGB bytes, and made interlaced by giftool.
    raw = os.path.join(WORK, "pattern.rgb")
    open(raw, "wb").write(rgb.tobytes())
    gif = os.path.join(WORK, "gif2rgb.gif")
    with open(raw, "rb") as src, open(gif, "wb") as out:
        subprocess.run(["gif2rgb", "-1", "-s", str(rgb.size[0]), str(rgb.size[1])], stdin=src, stdout=out, check=True)
    cases.append(("gif2rgb.gif", gif))
    for name, args in {"giftool_interlaced.gif": ["-i", "1"]}.items():
        path = os.path.join(WORK, name)
        with open(gif, "rb") as src, open(path, "wb") as out:
            subprocess.run(["giftool", *args], stdin=src, stdout=out, check=True)
        cases.append((name, path))
    return cases


# --- BMP variants Pillow reads but does not write, from a small writer of our own ---
def bmp_bytes(w, h, bits, pixel_data, palette=b"", compression=0, info_size=40, masks=b""):
    """A bottom-up BMP around ready pixel data; palette entries as given (3 or 4 bytes)."""
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", info_size, w, h, 1, bits, compression, len(pixel_data), 2835, 2835, 0, 0)
        info += masks[:max(0, info_size - 40)]
        info += bytes(info_size - len(info))
        if info_size == 40:
            info += masks
    off = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", off + len(pixel_data), 0, 0, off) + info + palette + pixel_data


def bmp_rows(rows, bits):
    """Uncompressed rows (lists of values, top row first): bottom-up, packed, padded to 4 bytes."""
    out = bytearray()
    for row in reversed(rows):
        line = bytearray()
        acc, n = 0, 0
        for v in row:
            if bits >= 8:
                line += int(v).to_bytes(bits // 8, "little")
                continue
            acc, n = (acc << bits) | v, n + bits
            if n == 8:
                line.append(acc)
                acc, n = 0, 0
        if n:
            line.append(acc << (8 - n))
        line += bytes(-len(line) % 4)
        out += line
    return bytes(out)


def bmp_run_length(rows, bits):
    """Run-length data (bottom row first): runs of equal pixels, literal stretches of 3 and
    more, a delta over the zeros that open the bottom row, end of line, end of bitmap."""
    out = bytearray()
    bottom = len(rows) - 1
    for y in range(bottom, -1, -1):
        row = rows[y]
        x = 0
        if y == bottom:
            while x < len(row) and row[x] == 0 and x < 255:
                x += 1
            if x:
                out += bytes((0, 2, x, 0))
        while x < len(row):
            run = 1
            while x + run < len(row) and row[x + run] == row[x] and run < 255:
                run += 1
            if run >= 2 or len(row) - x < 3:
                out += bytes((run, row[x] * 17 if bits == 4 else row[x]))
                x += run
                continue
            lit = 1
            while x + lit < len(row) and lit < 255 and (x + lit + 1 >= len(row) or row[x + lit] != row[x + lit + 1]):
                lit += 1
            vals = row[x:x + lit]
            if lit < 3:
                for v in vals:
                    out += bytes((1, v * 17 if bits == 4 else v))
            else:
                data = bytes(vals) if bits == 8 else bytes(
                    (vals[i] << 4) | (vals[i + 1] if i + 1 < lit else 0) for i in range(0, lit, 2))
                out += bytes((0, lit)) + data + bytes(len(data) % 2)
            x += lit
        out += bytes((0, 0)) if y else bytes((0, 1))
    return bytes(out)


def pcx_planar(img16, planes, header_palette):
    """1-bit pixels in 2 to 4 planes (plane p holds bit p of each index), lines of an
    even byte count, run-length coded, the 16 colours in the header."""
    w, h = img16.size
    line = ((w + 7) // 8 + 1) & ~1
    head = bytearray(128)
    head[0:4] = bytes((10, 5, 1, 1))
    struct.pack_into("<HHHH", head, 4, 0, 0, w - 1, h - 1)
    head[16:64] = header_palette
    head[65] = planes
    struct.pack_into("<HH", head, 66, line, 1)
    body = bytearray()
    for y in range(h):
        for p in range(planes):
            bits = bytearray(line)
            for x in range(w):
                if (img16.getpixel((x, y)) >> p) & 1:
                    bits[x // 8] |= 0x80 >> (x % 8)
            for b in bits:
                body += bytes((0xC1, b)) if b >= 0xC0 else bytes((b,))
    return bytes(head) + bytes(body)


def own_pcx_variants(rgba):
    # 32 pixels wide: lines without padding, since this Pillow steps from plane to
    # plane by the width's bytes instead of BytesPerLine (padding is tested in ours).
    rgb = rgba.convert("RGB").crop((0, 0, 32, rgba.size[1]))
    img16 = rgb.quantize(16)
    img4 = rgb.quantize(4)
    def header(img, n):
        p = img.getpalette()[:3 * n]
        return bytes(p) + bytes(48 - len(p))
    return {
        "own_pcx_ega4.pcx": pcx_planar(img16, 4, header(img16, 16)),
        "own_pcx_ega2.pcx": pcx_planar(img4, 2, header(img4, 4)),
    }


def own_bmp_variants(rgba):
    w, h = rgba.size
    pal12 = rgba.convert("RGB").quantize(12)
    pal200 = rgba.convert("RGB").quantize(200)
    idx12 = [[pal12.getpixel((x, y)) for x in range(w)] for y in range(h)]
    idx200 = [[pal200.getpixel((x, y)) for x in range(w)] for y in range(h)]
    for row in (idx12, idx200):
        row[-1][:5] = [0] * 5  # the bottom row opens with zeros, skipped by a delta
    def palette(img, n, entry=4):
        p = img.getpalette()[:3 * n]
        return b"".join(bytes((p[3 * i + 2], p[3 * i + 1], p[3 * i])) + bytes(entry - 3) for i in range(n))
    px = [[rgba.getpixel((x, y)) for x in range(w)] for y in range(h)]
    rgb555 = [[(r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) for r, g, b, _ in row] for row in px]
    rgb565 = [[(r >> 3) << 11 | (g >> 2) << 5 | (b >> 3) for r, g, b, _ in row] for row in px]
    bgra = [[b | g << 8 | r << 16 | a << 24 for r, g, b, a in row] for row in px]
    # A pixel-data offset that points at the start of the palette (a file of another suite does this).
    offset_in_palette = bytearray(bmp_bytes(w, h, 8, bmp_rows(idx200, 8), palette(pal200, 200)))
    struct.pack_into("<I", offset_in_palette, 10, 54)
    struct.pack_into("<I", offset_in_palette, 46, 200)
    return {
        "own_bmp8_offset_in_palette.bmp": bytes(offset_in_palette),
        "own_bmp4.bmp": bmp_bytes(w, h, 4, bmp_rows(idx12, 4), palette(pal12, 12)),
        "own_bmp4rle.bmp": bmp_bytes(w, h, 4, bmp_run_length(idx12, 4), palette(pal12, 12), compression=2),
        "own_bmp8rle.bmp": bmp_bytes(w, h, 8, bmp_run_length(idx200, 8), palette(pal200, 200), compression=1),
        "own_bmp8core.bmp": bmp_bytes(w, h, 8, bmp_rows(idx200, 8), palette(pal200, 200, 3) + bytes(3 * 56),
                                      info_size=12),
        "own_bmp16.bmp": bmp_bytes(w, h, 16, bmp_rows(rgb555, 16)),
        "own_bmp16_565.bmp": bmp_bytes(w, h, 16, bmp_rows(rgb565, 16), compression=3,
                                       masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)),
        "own_bmp32v5alpha.bmp": bmp_bytes(w, h, 32, bmp_rows(bgra, 32), compression=3, info_size=124,
                                          masks=struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
    }


def rounded_channels(img, widths):
    """Pillow widens an n-bit channel value v to floor(v * 255 / (2^n - 1)); we round.
    Pillow's values name v exactly, so each is mapped to the rounded one."""
    img = img.convert("RGB")
    bands = []
    for band, n in zip(img.split(), widths):
        top = (1 << n) - 1
        table = [0] * 256
        for v in range(top + 1):
            table[v * 255 // top] = (v * 255 + top // 2) // top
        bands.append(band.point(table))
    return Image.merge("RGB", bands).convert("RGBA")


# Run-length files are compared with Pillow's reading of the same pixels stored
# uncompressed: this Pillow drops every second pixel of 4-bit runs and the
# pixels after a delta.
UNCOMPRESSED_TWIN = {"own_bmp4rle.bmp": "own_bmp4.bmp", "own_bmp8rle.bmp": "own_bmp8core.bmp"}


def expected_decode(name, path, source_rgba):
    if name in UNCOMPRESSED_TWIN:
        path = os.path.join(os.path.dirname(path), UNCOMPRESSED_TWIN[name])
    img = Image.open(path)
    img.load()
    if name == "own_bmp16.bmp":
        return rounded_channels(img, (5, 5, 5))
    if name == "own_bmp16_565.bmp":
        return rounded_channels(img, (5, 6, 5))
    if name == "bmp32.bmp" and img.mode != "RGBA":
        # Pillow drops the fourth byte of an uncompressed 32-bit BMP; the file holds
        # the source's alpha there, which our reader keeps.
        rgb = img.convert("RGB")
        out = Image.merge("RGBA", (*rgb.split(), source_rgba.getchannel("A")))
        return out
    if name.startswith("bmp8"):
        # The fourth byte of a BMP palette entry is read as the entry's alpha
        # (255 for all entries when every one is 0); decoders ignore that byte.
        raw = open(path, "rb").read()
        off = 14 + struct.unpack_from("<I", raw, 14)[0]
        count = struct.unpack_from("<I", raw, 46)[0] or 256
        alphas = [raw[off + i * 4 + 3] for i in range(count)]
        if not any(alphas):
            alphas = [255] * count
        alphas += [255] * (256 - count)
        rgb = img.convert("RGB")
        a = Image.new("L", img.size)
        a.putdata([alphas[i] for i in img.getdata()])
        return Image.merge("RGBA", (*rgb.split(), a))
    if name.endswith(".jpg"):
        # Decoded by the same library as ours; turned upright by its EXIF orientation.
        return ImageOps.exif_transpose(img).convert("RGBA")
    if name == "pnggrey16.png":
        # 16-bit samples are reduced to their high byte.
        grey = Image.new("L", img.size)
        grey.putdata([v >> 8 for v in img.getdata()])
        return grey.convert("RGBA")
    return img.convert("RGBA")


def check_readers():
    cases, source = pillow_inputs()
    for name, path in cases:
        compare_reader("read " + name, path, expected_decode(name, path, source))


def check_palette_file(case, path, fmt, w, h):
    """Our 8-bit output: Pillow's indices and colours against what we wrote."""
    _, _, rest = read_sized(path + ".expect")
    tga_alpha = None
    indices, palette = rest[:w * h], rest[w * h:]
    img = Image.open(path)
    if fmt == "tga" and img.palette is not None and img.palette.rawmode == "BGRA":
        # This Pillow cannot realise a 32-bit colour map itself: hand it the map's
        # colours as RGB; the alpha is checked from the map's bytes below.
        bgra = img.palette.palette
        img.palette = ImagePalette.raw("RGB", b"".join(bytes((bgra[i + 2], bgra[i + 1], bgra[i]))
                                                          for i in range(0, len(bgra), 4)))
        tga_alpha = [bgra[i + 3] for i in range(0, len(bgra), 4)]
    img.load()
    if img.size != (w, h) or img.mode != "P":
        fail(case, f"Pillow sees {img.mode} {img.size}, expected P {(w, h)}")
        return
    if bytes(img.getdata()) != indices:
        fail(case, "indices differ")
        return
    pil_pal = img.getpalette()[:768]
    want_rgb = [palette[i * 4 + c] for i in range(256) for c in range(3)]
    if pil_pal != want_rgb:
        fail(case, "palette colours differ")
        return
    alphas = [palette[i * 4 + 3] for i in range(256)]
    if fmt == "bmp":
        raw = open(path, "rb").read()[54:1078]
        got = [raw[i * 4 + 3] for i in range(256)]
        bgr = [raw[i * 4 + 2 - c] for i in range(256) for c in range(3)]
        if got != alphas or bgr != want_rgb:
            fail(case, "palette bytes 54..1077 differ")
            return
    elif fmt == "png":
        trns = img.info.get("transparency")
        got = list(trns) + [255] * (256 - len(trns)) if isinstance(trns, bytes) else None
        if got != alphas:
            fail(case, f"tRNS alpha differs: {trns!r}")
            return
    elif fmt == "tga":
        if tga_alpha != alphas:
            fail(case, "colour-map alpha differs")
            return
    print(f"ok   {case}")


def check_writers():
    for fmt in ("bmp", "pcx", "tga", "png"):
        for w, h in ((13, 7), (64, 3), (1, 1)):
            path = os.path.join(WORK, f"ours8_{w}x{h}.{fmt}")
            case = f"write8 {fmt} {w}x{h}"
            r = subprocess.run([DUMP, "write8", fmt, path, str(w), str(h)], capture_output=True, text=True)
            if r.returncode != 0:
                fail(case, f"writer failed: {r.stdout.strip()}")
                continue
            check_palette_file(case, path, fmt, w, h)
    for fmt in ("bmp", "tga", "png"):
        for mode in ("opaque", "alpha"):
            w, h = 11, 5
            path = os.path.join(WORK, f"ours24_{mode}.{fmt}")
            case = f"write24 {fmt} {mode}"
            r = subprocess.run([DUMP, "write24", fmt, path, str(w), str(h), mode], capture_output=True, text=True)
            if r.returncode != 0:
                fail(case, f"writer failed: {r.stdout.strip()}")
                continue
            _, _, want = read_sized(path + ".expect")
            img = Image.open(path)
            img.load()
            wanted_mode = "RGBA" if mode == "alpha" else "RGB"
            if img.mode != wanted_mode:
                fail(case, f"Pillow sees mode {img.mode}, expected {wanted_mode}")
                continue
            got = img.convert("RGBA").tobytes()
            if got != want:
                fail(case, first_difference(got, want, w))
            else:
                print(f"ok   {case}")


check_readers()
check_writers()
if failures:
    print(f"\n{len(failures)} interoperability differences:")
    for f in failures:
        print("  " + f)
    sys.exit(1)
print("interop: all files agree with Pillow")
