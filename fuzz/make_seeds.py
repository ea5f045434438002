#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses: small files of every format and
variant the readers accept (JPEG and WebP seeds written by Pillow), cut copies of them, command lines for the switch
parser, settings blocks with images for the pipeline harness, and run kinds
with image files for the whole-run harness.

usage: make_seeds.py DIR   (makes DIR/readers, DIR/switches, DIR/pipeline, DIR/runs)
"""
import os
import struct
import sys
import zlib

W, H = 5, 3  # odd width: rows need padding in BMP


def pixels(w=W, h=H):
    """RGBA pixels, top row first, with a few alpha levels."""
    out = []
    for y in range(h):
        for x in range(w):
            out.append(((x * 50) & 255, (y * 90) & 255, ((x + y) * 30) & 255, (0, 128, 255)[(x + y) % 3]))
    return out


# --- BMP -------------------------------------------------------------------
def bmp(bits, info_size=40, top_down=False, colours_used=0, bitfields=False, compression=None, w=W, h=H):
    px = pixels(w, h)
    rows = []
    row_bytes = (w * bits // 8 + 3) & ~3
    order = range(h) if top_down else range(h - 1, -1, -1)
    for y in order:
        row = bytearray()
        for x in range(w):
            r, g, b, a = px[y * w + x]
            if bits == 24:
                row += bytes((b, g, r))
            elif bits == 32:
                row += bytes((b, g, r, a))
            else:
                row.append((x + y * w) % 16)
        row += bytes(row_bytes - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    palette = b""
    if bits == 8:
        n = colours_used or 256
        palette = b"".join(bytes((i * 16 & 255, i * 7 & 255, 255 - i, i)) for i in range(n))
    masks = b""
    comp = 0
    if bitfields:
        comp = 3
        if info_size == 40:
            masks = struct.pack("<III", 0x00FF0000, 0x0000FF00, 0x000000FF)
    if compression is not None:
        comp = compression
    info = struct.pack("<IiiHHIIiiII", info_size, w, -h if top_down else h, 1, bits, comp, len(data),
                       2835, 2835, colours_used, 0)
    if info_size > 40:
        extra = bytearray(info_size - 40)
        if bitfields:
            extra[0:16] = struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
        info += bytes(extra)
    off = 14 + len(info) + len(masks) + len(palette)
    head = b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off)
    return head + info + masks + palette + data


# --- PCX -------------------------------------------------------------------
def pcx(xmin=0, ymin=0, runs=True, w=W, h=H):
    head = bytearray(128)
    head[0], head[1], head[2], head[3] = 10, 5, 1, 8
    struct.pack_into("<HHHHHH", head, 4, xmin, ymin, xmin + w - 1, ymin + h - 1, w, h)
    head[65] = 1
    struct.pack_into("<H", head, 66, w)
    body = bytearray()
    for y in range(h):
        for x in range(w):
            v = (x // 2 + y) * 40 % 256
            if runs and x == 0:
                body += bytes((0xC0 | 2, v))  # a two-pixel run
            elif runs and x == 1:
                continue
            elif v >= 192:
                body += bytes((0xC1, v))
            else:
                body.append(v)
    palette = bytes([12]) + bytes(c for i in range(256) for c in (i, 255 - i, i * 3 & 255))
    return bytes(head) + bytes(body) + palette


# --- Targa -----------------------------------------------------------------
def tga(image_type, bits, cmap_bits=0, cmap_len=0, top=False, id_len=0, w=W, h=H):
    px = pixels(w, h)
    desc = (0x20 if top else 0) | (8 if bits == 32 else 0)
    head = struct.pack("<BBBHHBHHHHBB", id_len, 1 if cmap_len else 0, image_type, 0, cmap_len, cmap_bits,
                       0, 0, w, h, bits, desc)
    ident = bytes(range(id_len))
    cmap = bytearray()
    for i in range(cmap_len):
        if cmap_bits == 32:
            cmap += bytes((i & 255, (i * 3) & 255, (255 - i) & 255, (i * 5) & 255))
        elif cmap_bits == 24:
            cmap += bytes((i & 255, (i * 3) & 255, (255 - i) & 255))
        else:
            cmap += struct.pack("<H", (i * 1031) & 0xFFFF)
    order = range(h) if top else range(h - 1, -1, -1)
    values = []
    for y in order:
        for x in range(w):
            r, g, b, a = px[y * w + x]
            if bits == 8:
                values.append(bytes(((x + y) % max(cmap_len, 1) if cmap_len else r,)))
            elif bits == 16:
                values.append(struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)))
            elif bits == 24:
                values.append(bytes((b, g, r)))
            else:
                values.append(bytes((b, g, r, a)))
    if image_type in (9, 10, 11):
        data = bytearray()
        # one repeat packet of two pixels, then raw packets of the rest
        data.append(0x80 | 1)
        data += values[0]
        rest = values[2:]
        while rest:
            chunk = rest[:128]
            rest = rest[128:]
            data.append(len(chunk) - 1)
            data += b"".join(chunk)
    else:
        data = b"".join(values)
    return head + ident + bytes(cmap) + bytes(data)


# --- PNG -------------------------------------------------------------------
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png(colour_type, depth, trns=None, w=W, h=H, interlace=0):
    px = pixels(w, h)

    def samples(x, y):
        r, g, b, a = px[y * w + x]
        if colour_type == 0:
            vals = [r]
        elif colour_type == 2:
            vals = [r, g, b]
        elif colour_type == 3:
            return [((x + y) % (1 << min(depth, 4)), depth)]
        elif colour_type == 4:
            vals = [r, a]
        else:
            vals = [r, g, b, a]
        return [(v * 257, 16) if depth == 16 else (v >> (8 - depth), depth) for v in vals]

    def scanline(xs, y):
        line = bytearray([0])
        acc, n = 0, 0
        for x in xs:
            for v, d in samples(x, y):
                acc = (acc << d) | v
                n += d
                while n >= 8:
                    line.append((acc >> (n - 8)) & 255)
                    n -= 8
        if n:
            line.append((acc << (8 - n)) & 255)
        return bytes(line)

    raw = bytearray()
    if interlace:
        # Adam7: seven passes over sub-grids, each row with its own filter byte.
        for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                               (1, 0, 2, 2), (0, 1, 1, 2)):
            xs = list(range(x0, w, dx))
            if xs:
                for y in range(y0, h, dy):
                    raw += scanline(xs, y)
    else:
        for y in range(h):
            raw += scanline(range(w), y)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, interlace))
    if colour_type == 3:
        entries = 1 << min(depth, 4)
        out += chunk(b"PLTE", bytes(c for i in range(entries) for c in (i * 16, 255 - i * 16, i * 8)))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")
    return out


def reader_samples():
    s = {
        "bmp24.bmp": bmp(24),
        "bmp24_topdown.bmp": bmp(24, top_down=True),
        "bmp8.bmp": bmp(8),
        "bmp8_16colours.bmp": bmp(8, colours_used=16),
        "bmp32.bmp": bmp(32),
        "bmp32_bitfields.bmp": bmp(32, bitfields=True),
        "bmp32_v4.bmp": bmp(32, info_size=108, bitfields=True),
        "bmp24_v5.bmp": bmp(24, info_size=124),
        "bmp8_rle.bmp": bmp(8, compression=1),
        "bmp16.bmp": bmp(16),
        "pcx.pcx": pcx(),
        "pcx_window.pcx": pcx(xmin=3, ymin=7),
        "pcx_plain.pcx": pcx(runs=False),
        "tga1_cmap24.tga": tga(1, 8, 24, 16),
        "tga1_cmap32.tga": tga(1, 8, 32, 300),
        "tga1_cmap16.tga": tga(1, 8, 16, 16),
        "tga2_8grey.tga": tga(2, 8),
        "tga2_16.tga": tga(2, 16),
        "tga2_24.tga": tga(2, 24, id_len=5),
        "tga2_32.tga": tga(2, 32),
        "tga2_32_top.tga": tga(2, 32, top=True),
        "tga3_grey.tga": tga(3, 8),
        "tga9_cmap.tga": tga(9, 8, 32, 16),
        "tga10_24.tga": tga(10, 24),
        "tga10_32_top.tga": tga(10, 32, top=True),
        "tga11_grey.tga": tga(11, 8),
        "png_grey1.png": png(0, 1),
        "png_grey8.png": png(0, 8, trns=struct.pack(">H", 0)),
        "png_grey16.png": png(0, 16),
        "png_rgb8.png": png(2, 8),
        "png_rgb16.png": png(2, 16, trns=struct.pack(">HHH", 0, 0, 0)),
        "png_pal2.png": png(3, 2, trns=bytes((0, 128))),
        "png_pal4.png": png(3, 4),
        "png_pal8.png": png(3, 8, trns=bytes((0, 64, 255))),
        "png_greyalpha8.png": png(4, 8),
        "png_rgba8.png": png(6, 8),
        "png_rgba16.png": png(6, 16),
        "png_interlaced.png": png(6, 8, interlace=1),
    }
    s.update(reader_variant_samples())
    s.update(codec_samples())
    cut = {}
    for name, data in s.items():
        for frac in (0.1, 0.5, 0.9):
            cut["cut%02d_%s" % (int(frac * 100), name)] = data[: max(1, int(len(data) * frac))]
    s.update(cut)
    return s


def png_bomb_samples():
    """PNG files that claim or unpack far more memory than their size: chunks
    before the image data whose length runs past the end of the file, text and
    profiles that inflate to tens of megabytes, many small text chunks, and a
    1-bit image of 16384 x 16384 pixels that is valid but huge once unpacked."""
    start = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
    idat = chunk(b"IDAT", zlib.compress(bytes(4 * 13))) + chunk(b"IEND", b"")
    s = {}
    for kind in (b"tEXt", b"zTXt", b"iTXt", b"sPLT", b"iCCP", b"prVt"):
        body = b"k\0abcdefgh"
        bomb = struct.pack(">I", 0x7FFFFFF0) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
        s["pngbomb_length_%s.png" % kind.decode()] = start + bomb
    zeros = zlib.compress(bytes(40 << 20), 9)
    s["pngbomb_inflate_zTXt.png"] = start + chunk(b"zTXt", b"k\0\0" + zeros) + idat
    s["pngbomb_inflate_iCCP.png"] = start + chunk(b"iCCP", b"p\0\0" + zeros) + idat
    s["pngbomb_inflate_iTXt.png"] = start + chunk(b"iTXt", b"k\0\1\0\0\0" + zeros) + idat
    s["pngbomb_many_texts.png"] = start + b"".join(chunk(b"tEXt", b"k%d\0v" % i) for i in range(2000)) + idat
    side = 16384
    rows = bytes((side // 8 + 1) * side)
    s["pngbomb_1bit_16384.png"] = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0))
                                   + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    return s


# --- reader variants: one small file of each ------------------------------
def bmp_variant(bits, pixel_data, palette=b"", compression=0, info_size=40, masks=b"", w=W, h=H):
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", info_size, w, h, 1, bits, compression, len(pixel_data), 0, 0, 0, 0)
        info = info[:info_size] if info_size < 40 else info + masks[:info_size - 40]
        info += bytes(max(0, info_size - len(info)))
        if info_size == 40:
            info += masks
    off = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", off + len(pixel_data), 0, 0, off) + info + palette + pixel_data


def packed_rows(bits, w=W, h=H):
    """Uncompressed rows of value (x + y) masked to the depth, bottom row first."""
    out = bytearray()
    for y in range(h - 1, -1, -1):
        acc, n, line = 0, 0, bytearray()
        for x in range(w):
            v = (x * 3 + y) & ((1 << bits) - 1) if bits < 16 else (x * 2311 + y * 977) & ((1 << bits) - 1)
            if bits >= 8:
                line += v.to_bytes(bits // 8, "little")
                continue
            acc, n = (acc << bits) | v, n + bits
            if n == 8:
                line.append(acc)
                acc, n = 0, 0
        if n:
            line.append(acc << (8 - n))
        out += line + bytes(-len(line) % 4)
    return bytes(out)


def pcx_variant(bits, planes, version=5, header_palette=True, w=W, h=H):
    """Pixels of (x + y) through the bits and planes, each plane's line padded to even bytes."""
    line = ((w * bits + 7) // 8 + 1) & ~1
    head = bytearray(128)
    head[0:4] = bytes((10, version, 1, bits))
    struct.pack_into("<HHHH", head, 4, 0, 0, w - 1, h - 1)
    if header_palette:
        head[16:64] = bytes((i * 5) & 255 for i in range(48))
    head[65] = planes
    struct.pack_into("<H", head, 66, line)
    body = bytearray()
    for y in range(h):
        for p in range(planes):
            raw = bytearray(line)
            for x in range(w):
                v = (x + y * 3) * 37 + p * 60
                if bits == 8:
                    raw[x] = v & 255
                elif planes > 1:
                    raw[x // 8] |= (((x + y) >> p) & 1) << (7 - x % 8)
                else:
                    raw[x * bits // 8] |= ((x + y) & ((1 << bits) - 1)) << (8 - bits - x * bits % 8)
            for b in raw:
                body += bytes((0xC1, b)) if b >= 0xC0 else bytes((b,))
    return bytes(head) + bytes(body)


def tga_variant(image_type, bits, desc, data, cmap=b"", cmap_first=0, cmap_len=0, cmap_bits=0, attribute=None,
                w=W, h=H):
    """A Targa file around ready pixel data; with an attribute type, a footer and extension area."""
    head = struct.pack("<BBBHHBHHHHBB", 0, 1 if cmap_len else 0, image_type, cmap_first, cmap_len, cmap_bits,
                       0, 0, w, h, bits, desc)
    out = head + cmap + data
    if attribute is not None:
        area = bytearray(495)
        struct.pack_into("<H", area, 0, 495)
        area[494] = attribute
        out += bytes(area) + struct.pack("<II", len(out), 0) + b"TRUEVISION-XFILE.\0"
    return out


def reader_variant_samples():
    pal = lambda n, entry=4: b"".join(bytes((i * 40 & 255, (255 - i * 16) & 255, i * 7 & 255)) + bytes(entry - 3)
                                      for i in range(n))
    # run-length data: a run, a literal of 3 (padded), a delta, end of line, end of bitmap
    rle8 = bytes((3, 5, 0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 2, 9, 0, 0, 5, 4, 0, 1))
    rle4 = bytes((4, 0x12, 0, 3, 0x45, 0x60, 0, 0, 0, 2, 2, 1, 1, 0x77, 0, 1))
    return {
        "var_bmp1.bmp": bmp_variant(1, packed_rows(1), pal(2)),
        "var_bmp2.bmp": bmp_variant(2, packed_rows(2), pal(4)),
        "var_bmp4.bmp": bmp_variant(4, packed_rows(4), pal(16)),
        "var_bmp8_rle.bmp": bmp_variant(8, rle8, pal(16), compression=1),
        "var_bmp4_rle.bmp": bmp_variant(4, rle4, pal(16), compression=2),
        "var_bmp16_555.bmp": bmp_variant(16, packed_rows(16)),
        "var_bmp16_565.bmp": bmp_variant(16, packed_rows(16), compression=3,
                                         masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)),
        "var_bmp16_4444_v5.bmp": bmp_variant(16, packed_rows(16), compression=3, info_size=124,
                                             masks=struct.pack("<IIII", 0x0F00, 0x00F0, 0x000F, 0xF000)),
        "var_bmp32_1010102.bmp": bmp_variant(32, packed_rows(32), compression=3, info_size=108,
                                             masks=struct.pack("<IIII", 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)),
        "var_bmp32_alphabitfields.bmp": bmp_variant(32, packed_rows(32), compression=6,
                                                    masks=struct.pack("<IIII", 0xFF, 0xFF00, 0xFF0000, 0xFF000000)),
        "var_bmp8_header12.bmp": bmp_variant(8, packed_rows(8), pal(256, 3), info_size=12),
        "var_bmp8_header16.bmp": bmp_variant(8, packed_rows(8), pal(256), info_size=16),
        "var_pcx1.pcx": pcx_variant(1, 1),
        "var_pcx2.pcx": pcx_variant(2, 1),
        "var_pcx4.pcx": pcx_variant(4, 1),
        "var_pcx_ega4.pcx": pcx_variant(1, 4),
        "var_pcx_ega3_standard_palette.pcx": pcx_variant(1, 3, header_palette=False),
        "var_pcx24.pcx": pcx_variant(8, 3),
        "var_pcx32.pcx": pcx_variant(8, 4),
        "var_pcx8_version3.pcx": pcx_variant(8, 1, version=3),
        "var_tga16_attribute_alpha.tga": tga_variant(2, 16, 1, b"".join(
            struct.pack("<H", ((i % 2) << 15) | (i * 1237 & 0x7FFF)) for i in range(W * H))),
        "var_tga16_map_attribute_alpha.tga": tga_variant(1, 8, 1, bytes(i % 4 for i in range(W * H)),
                                                         struct.pack("<HHHH", 0x801F, 0x03E0, 0xFC00, 0x7FFF),
                                                         cmap_len=4, cmap_bits=16),
        "var_tga3_grey_alpha.tga": tga_variant(3, 16, 8, bytes(v for i in range(W * H) for v in (i * 17 & 255, i * 40 & 255))),
        "var_tga11_grey_alpha.tga": tga_variant(11, 16, 0x28, bytes((0x80 | (W * H - 1), 90, 200))),
        "var_tga1_first_index.tga": tga_variant(1, 8, 0, bytes(39 + i % 3 for i in range(W * H)),
                                                bytes(range(9)), cmap_first=39, cmap_len=3, cmap_bits=24),
        "var_tga32_extension_keep.tga": tga_variant(2, 32, 8, bytes(4 * W * H), attribute=3),
        "var_tga32_extension_ignore.tga": tga_variant(2, 32, 8, bytes(range(4 * W * H)), attribute=2),
        "var_tga32_extension_premultiplied.tga": tga_variant(2, 32, 8, bytes(range(4 * W * H)), attribute=4),
    }


# --- JPEG and WebP (written by Pillow) and GIF (written here) -------------
def gif_lzw(indices, min_size):
    """LZW data that never widens its codes: a clear code before the table would grow."""
    clear, end, width = 1 << min_size, (1 << min_size) + 1, min_size + 1
    room = (1 << width) - clear - 2
    codes, added = [clear], 0
    for v in indices:
        if added == room:
            codes.append(clear)
            added = 0
        codes.append(v)
        added += 1
    codes.append(end)
    packed, acc, bits = bytearray(), 0, 0
    for c in codes:
        acc |= c << bits
        bits += width
        while bits >= 8:
            packed.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        packed.append(acc)
    blocks = b"".join(bytes((len(packed[i:i + 255]),)) + packed[i:i + 255] for i in range(0, len(packed), 255))
    return blocks + b"\0"


def gif(frames, sw=W, sh=H, global_map=True, background=0):
    """frames: (left, top, w, h, indices, transparent or None, interlaced, local map or None); 16-entry maps."""
    colours = lambda k: b"".join(bytes(((i * 40 + k) & 255, (255 - i * 16) & 255, (i * 7 + k) & 255)) for i in range(16))
    out = bytearray(b"GIF89a" + struct.pack("<HH", sw, sh) + bytes((0x83 if global_map else 0, background, 0)))
    if global_map:
        out += colours(0)
    for left, top, w, h, idx, trans, interlaced, local in frames:
        if trans is not None:
            out += bytes((0x21, 0xF9, 4, 1, 0, 0, trans, 0))
        out += b"," + struct.pack("<HHHH", left, top, w, h) + bytes(((0x40 if interlaced else 0) | (0x83 if local else 0),))
        if local:
            out += colours(local)
        if interlaced:
            rows = [idx[y * w:(y + 1) * w] for y in range(h)]
            order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
            idx = [v for y in order for v in rows[y]]
        out += bytes((4,)) + gif_lzw(idx, 4)
    return bytes(out + b";")


def codec_samples():
    from io import BytesIO
    from PIL import Image
    img = Image.new("RGBA", (W * 3, H * 3))
    img.putdata(pixels(W * 3, H * 3))
    rgb = img.convert("RGB")

    def saved(image, fmt, **opts):
        b = BytesIO()
        image.save(b, fmt, **opts)
        return b.getvalue()
    exif = Image.Exif()
    exif[0x0112] = 6
    frames = [img, img.rotate(90, expand=False), img.transpose(Image.FLIP_TOP_BOTTOM)]
    idx = [(x + y) % 16 for y in range(H) for x in range(W)]
    return {
        "jpeg_baseline.jpg": saved(rgb, "JPEG", quality=80),
        "jpeg_444.jpg": saved(rgb, "JPEG", quality=95, subsampling=0),
        "jpeg_progressive.jpg": saved(rgb, "JPEG", quality=60, progressive=True),
        "jpeg_grey.jpg": saved(rgb.convert("L"), "JPEG"),
        "jpeg_cmyk.jpg": saved(rgb.convert("CMYK"), "JPEG"),
        "jpeg_exif6.jpg": saved(rgb, "JPEG", exif=exif.tobytes()),
        "webp_lossy.webp": saved(rgb, "WEBP", quality=70),
        "webp_lossy_alpha.webp": saved(img, "WEBP", quality=50),
        "webp_lossless.webp": saved(img, "WEBP", lossless=True),
        "webp_animation.webp": saved(frames[0], "WEBP", save_all=True, append_images=frames[1:], duration=50,
                                     lossless=True),
        "gif_plain.gif": gif([(0, 0, W, H, idx, None, False, None)]),
        "gif_transparent.gif": gif([(0, 0, W, H, idx, 3, False, None)]),
        "gif_interlaced.gif": gif([(0, 0, W, 11, [i % 16 for i in range(W * 11)], None, True, None)], sh=11),
        "gif_local_map.gif": gif([(0, 0, W, H, idx, None, False, 9)], global_map=False),
        "gif_inset.gif": gif([(1, 1, 2, 2, [1, 2, 3, 4], None, False, None)], background=5),
        "gif_animation.gif": gif([(0, 0, W, H, idx, 2, False, None), (1, 0, 2, 2, [5, 6, 7, 8], None, False, 3)]),
    }


def switch_samples():
    lines = [
        ["in.tga"],
        ["in.tga", "out.bmp", "-o", "-pcx"],
        ["*.tga", "out_", "-colors", "16", "-depth", "5678", "-bins", "3000"],
        ["in.bmp", "-scale", "0.5", "0", "-mips", "-rgb", "-best"],
        ["in.bmp", "-pinkmask", "-fatmask", "0.3", "-abias", "2"],
        ["in.bmp", "-colmask", "255", "0", "255", "-mask", "0.2"],
        ["in.bmp", "-autocommon", "4", "-error", "0.5", "-method", "3"],
        ["in.bmp", "-palette", "pal.bmp", "-writepalette", "sample.bmp", "-refdir", "ref/"],
        ["in.bmp", "-bump", "2", "-stream", "1", "-trans", "0.5", "-outmask"],
        ["in.bmp", "-predepth", "6666", "-dither", "50", "-smooth", "4", "-outsize", "64", "64"],
        ["in.bmp", "-colors"],
        ["-?"],
        ["in.bmp", "-png", "-greypal", "-alphablue", "-8", "-fast", "-ycc", "-debug"],
    ]
    return {"line%02d" % i: b"\0".join(a.encode() for a in args) for i, args in enumerate(lines)}


def settings_block(flags, mask, fmt, colours, depths, sx, sy, maskval, bins, colmask):
    return (bytes((flags, mask, fmt, colours - 1)) + bytes(depths) + struct.pack("<fff", sx, sy, maskval) +
            bytes((bins,)) + bytes(colmask))


def pipeline_samples(readers):
    blocks = [
        settings_block(0, 0, 0, 256, (7, 7, 7, 7), 1.0, 1.0, 0.5, 3, (0, 0, 0)),
        settings_block(1 | 2, 2, 1, 16, (5, 6, 7, 8), 0.5, 0.0, 0.5, 1, (0, 0, 0)),
        settings_block(4 | 16, 4, 2, 8, (8, 8, 8, 8), 0.3, 0.25, 0.1, 7, (255, 0, 255)),
        settings_block(8 | 32, 5, 3, 2, (1, 1, 1, 1), 1.0, 0.5, 0.9, 0, (0, 0, 0)),
        settings_block(2, 1, 0, 255, (4, 4, 4, 4), 0.125, 0.125, 0.0, 2, (0, 0, 0)),
        settings_block(0, 6, 3, 1, (2, 3, 4, 5), 1.5, 1.0, 1.0, 5, (0, 0, 0)),
    ]
    images = [readers[n] for n in ("bmp24.bmp", "pcx.pcx", "tga2_32.tga", "png_pal8.png", "bmp8.bmp",
                                   "tga10_24.tga")]
    raw = bytes((7, 5)) + bytes(v for p in pixels(8, 6) for v in p)
    pink = bytes((4, 4)) + bytes(v for i in range(25) for v in ((255, 0, 255, 255) if i % 3 else (10, 200, 30, 255)))
    s = {}
    for i, block in enumerate(blocks):
        s["settings%d_file" % i] = block + images[i % len(images)]
        s["settings%d_raw" % i] = block + raw
        s["settings%d_pink" % i] = block + pink
    return s


def runs_samples(readers):
    """Three settings bytes (run kind, flags, fault) before an image file: every
    run kind over a few images, the 8-bit ones with the 8-bit switch so that
    stream maps and forced palettes get past the reader; some with a fault of
    each kind at an early point."""
    names = ("bmp24.bmp", "pcx.pcx", "tga2_32.tga", "png_pal8.png", "bmp8.bmp", "tga10_24.tga")
    s = {}
    for run in range(10):
        for i, name in enumerate(names):
            flags = 1 | ((i % 4) << 4) | ((run % 4) << 6) | (4 if run == 3 else 0)
            fault = 0 if i % 2 == 0 else (((i + run) % 4) << 6) | (1 + (run + i) % 6)
            s["run%d_%s" % (run, name)] = bytes((run, flags, fault)) + readers[name]
    return s


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    readers = reader_samples()
    readers.update(png_bomb_samples())
    for sub, samples in (("readers", readers), ("switches", switch_samples()),
                         ("pipeline", pipeline_samples(readers)), ("runs", runs_samples(readers))):
        folder = os.path.join(root, sub)
        os.makedirs(folder, exist_ok=True)
        for name, data in samples.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
