// Writes deterministic sample textures in every input format the program reads,
// with encoders of its own (PNG through libpng), so that the readers are tried
// against bytes they did not write themselves.
//
//   make_samples samples DIR   a few textures, each in every format variant
//   make_samples seeds DIR     tiny images in every variant the readers accept,
//                             plus truncated copies (a fuzzing seed corpus)
#include <png.h>

#include "shared/Noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Draws small textures in memory, encodes them as Targa, BMP, PCX and PNG byte vectors, and writes
// those to a folder, either as samples or as seeds. Control runs from main to WriteSamples or
// WriteSeeds, which pass each Image through a table of encoder calls and hand the resulting
// Variant list to WriteFile. ToIndexed sits between the image and the palette formats. An empty
// byte vector is the sign of a failed encoding, which WriteFile refuses, so the run stops with
// status 1. Noise has fixed seeds, so the pixels are the same on each run.
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Px must hold exactly W * H pixels, row by row; At does no range check. The row offset is
// computed in size_t so that the product cannot overflow int.
struct Image {
  std::string Name;
  int W = 0, H = 0;
  std::vector<Rgba> Px;  // top row first
  Rgba& At(int x, int y) { return Px[size_t(y) * W + x]; }
  const Rgba& At(int x, int y) const { return Px[size_t(y) * W + x]; }
};

// An image reduced to at most 256 colours: one index per pixel and its palette.
struct Indexed {
  int W = 0, H = 0;
  std::vector<uint8_t> Index;  // top row first
  // ToIndexed fills all 256 entries even when fewer are used, so the encoders can copy the table
  // whole and keep header counts and offsets constant.
  std::vector<Rgba> Pal;       // 256 entries
};

using Bytes = std::vector<uint8_t>;

// Saturates instead of wrapping: a plain cast would turn 260 into 4, a dark speck in a bright
// area.
uint8_t ClampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// --- the sample textures ---

Image MakeGradient(int W, int H) {
  Image im{"gradient", W, H, std::vector<Rgba>(size_t(W) * H)};
  Noise n(12345);
  // The scan order and the order of the Range calls are part of the result, since each call
  // advances the one noise state. Braced initialisers evaluate from left to right, so red, green
  // and blue draw in a fixed order.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Scales so that the last column and row reach exactly 255: at width 61, x = 30 gives 127
      // and x = 60 gives 255. The max keeps a one-pixel side from dividing by zero.
      int r = x * 255 / std::max(1, W - 1), g = y * 255 / std::max(1, H - 1);
      im.At(x, y) = {ClampByte(r + n.Range(-12, 12)), ClampByte(g + n.Range(-12, 12)),
                     ClampByte(128 + n.Range(-24, 24)), 255};
    }
  return im;
}

// A shaded disc on a magenta screen; its rim blends into the screen over two pixels.
Image MakeSprite(int W, int H) {
  Image im{"sprite", W, H, std::vector<Rgba>(size_t(W) * H, Rgba{255, 0, 255, 255})};
  double cx = W / 2.0, cy = H / 2.0, radius = std::min(W, H) * 0.35;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Distances are measured from pixel centres, hence the half, which keeps the disc symmetric
      // about the image centre.
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      double d = std::sqrt(dx * dx + dy * dy);
      // Coverage falls from 1 to 0 between one pixel inside the radius and one pixel outside it.
      // For a 48 by 40 image the radius is 14, so it is 1 up to d = 13, 0.5 at d = 14 and 0 from d
      // = 15.
      double cover = std::clamp((radius - d) / 2.0 + 0.5, 0.0, 1.0);
      // Pixels outside the disc keep the exact magenta they were filled with.
      if (cover <= 0.0) continue;
      // Brightness drops from 200 at the centre to 80 at the radius, and alternate 3 by 3 cells
      // are 30 brighter, which gives the disc fine detail.
      int shade = int(200 - 120 * (d / radius)) + ((x / 3 + y / 3) % 2) * 30;
      int sr = ClampByte(shade + 40), sg = ClampByte(shade), sb = ClampByte(shade / 3);
      // Blends disc and screen by coverage, rounding to nearest. At d = 14 in a darker cell the
      // disc colour (120, 80, 26) mixes half and half with magenta to (188, 40, 141).
      auto mix = [cover](int s, int m) { return ClampByte(int(s * cover + m * (1.0 - cover) + 0.5)); };
      im.At(x, y) = {mix(sr, 255), mix(sg, 0), mix(sb, 255), 255};
    }
  return im;
}

// Alpha runs from 0 at the left to 255 at the right over a two-tone pattern.
Image MakeAlphaRamp(int W, int H) {
  Image im{"alpharamp", W, H, std::vector<Rgba>(size_t(W) * H)};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool light = ((x / 4) + (y / 4)) % 2 == 0;
      // Alpha depends on the column alone, so each row is the same ramp; at width 64 the last
      // column is exactly 255.
      uint8_t a = uint8_t(x * 255 / std::max(1, W - 1));
      im.At(x, y) = light ? Rgba{230, 200, 90, a} : Rgba{40, 90, uint8_t(140 + y), a};
    }
  return im;
}

// Four flat colours in blocks: far fewer colours than a palette holds.
Image MakeFlat(int W, int H) {
  Image im{"flat", W, H, std::vector<Rgba>(size_t(W) * H)};
  const Rgba colours[4] = {{200, 30, 30, 255}, {30, 160, 60, 255}, {40, 60, 210, 255}, {250, 250, 240, 255}};
  // Each doubled coordinate divided by the size is 0 in the first half and 1 in the second, so the
  // index picks a quadrant. In a 16 by 12 image, pixel (8, 6) gives 1 + 2 = 3, the last colour.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) im.At(x, y) = colours[(x * 2 / W) + 2 * (y * 2 / H)];
  return im;
}

// Nearly every pixel a colour of its own.
Image MakeManyColors(int W, int H) {
  Image im{"manycolors", W, H, std::vector<Rgba>(size_t(W) * H)};
  Noise n(987654321);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      im.At(x, y) = {uint8_t((x * 2) & 255), ClampByte(y * 2 + n.Range(0, 7)), uint8_t((x * y + n.Range(0, 3)) & 255),
                     255};
  return im;
}

// --- reduction to 8 bits for the palette formats ---

// Exact palette when the image has at most 256 colours, else a fixed 3-3-2 cube.
Indexed ToIndexed(const Image& im) {
  Indexed out{im.W, im.H, std::vector<uint8_t>(im.Px.size()), std::vector<Rgba>(256, Rgba{0, 0, 0, 255})};
  // Maps a packed RGB key to its palette index, numbered by first appearance. Alpha is left out of
  // the key, so pixels that differ in alpha alone share an entry and the palette comes out opaque.
  std::map<uint32_t, int> seen;
  for (const Rgba& p : im.Px) {
    uint32_t key = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    if (seen.count(key)) continue;
    // The table is full and another colour has turned up. Stopping here leaves that colour out of
    // the map, which is how the next loop learns that an exact palette is impossible.
    if (seen.size() == 256) break;
    int idx = int(seen.size());
    seen[key] = idx;
  }
  bool exact = true;
  for (const Rgba& p : im.Px)
    if (!seen.count(uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b)) exact = false;
  if (exact) {
    // The map iterates in key order, but the stored index decides the slot, so the palette stays
    // in order of first appearance. Slots past the last colour remain opaque black.
    for (auto& [key, idx] : seen) out.Pal[idx] = {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key), 255};
    for (size_t i = 0; i < im.Px.size(); ++i) {
      const Rgba& p = im.Px[i];
      out.Index[i] = uint8_t(seen[uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b]);
    }
    return out;
  }
  // Entry i reads as three bits red, three green, two blue, each stretched to 0..255. Magenta
  // (255, 0, 255) becomes index 224 + 0 + 3 = 227, and entry 227 expands back to the same magenta;
  // most other colours shift to a nearby level.
  for (int i = 0; i < 256; ++i)
    out.Pal[i] = {uint8_t(((i >> 5) & 7) * 255 / 7), uint8_t(((i >> 2) & 7) * 255 / 7), uint8_t((i & 3) * 255 / 3), 255};
  for (size_t i = 0; i < im.Px.size(); ++i) {
    const Rgba& p = im.Px[i];
    out.Index[i] = uint8_t((p.r >> 5) << 5 | (p.g >> 5) << 2 | (p.b >> 6));
  }
  return out;
}

// --- little-endian byte writing ---

void Put8(Bytes& b, int v) { b.push_back(uint8_t(v)); }
// Writes the low byte first, so 0x1234 becomes 34 12. Bits above the sixteenth are dropped without
// notice, so sizes must fit in 16 bits.
void Put16(Bytes& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// --- Targa ---

struct TgaOptions {
  // Types 1 and 9 must go with Bits = 8, because EncodeTga builds the palette only at that depth
  // while the header promises 256 map entries.
  int Type = 2;         // 1 colour-mapped, 2 true colour (or grey at 8 bits), 9 and 10 run-length
  int Bits = 32;        // bits per pixel: 8, 16, 24, 32
  int MapBits = 24;     // colour-map entry size for types 1 and 9
  // Its length is stored in one byte, so at most 255 characters fit.
  std::string Id;       // image ID field
  bool TopDown = false; // descriptor bit 5 set, rows stored top row first
  bool CrossRows = false; // run-length packets may run on into the next row
};

// CrossRows is not a parameter and stays false; CrossRowsTga sets it afterwards.
TgaOptions Tga(int Type, int Bits, int MapBits = 24, const std::string& Id = "", bool TopDown = false) {
  TgaOptions o;
  o.Type = Type;
  o.Bits = Bits;
  o.MapBits = MapBits;
  o.Id = Id;
  o.TopDown = TopDown;
  return o;
}

// One pixel's bytes as stored: index, grey, 5-5-5, BGR or BGRA.
Bytes TgaPixel(const Rgba& p, int Bits, int Index) {
  // Serves both pixels and colour-map entries. Index matters only at 8 bits; at the other depths
  // it is ignored.
  switch (Bits) {
    case 8: return {uint8_t(Index)};
    case 16: {
      // Keeps the top five bits of each channel and leaves bit 15 clear. Magenta gives 0x7C1F,
      // stored as 1F 7C.
      int v = (p.r >> 3) << 10 | (p.g >> 3) << 5 | (p.b >> 3);
      return {uint8_t(v), uint8_t(v >> 8)};
    }
    case 24: return {p.b, p.g, p.r};
    default: return {p.b, p.g, p.r, p.a};
  }
}

// Greedy run-length packets, each within one row unless CrossRows.
void TgaRle(Bytes& out, const std::vector<Bytes>& px, size_t RowLength, bool CrossRows) {
  // Works on whole pixels already in file order, so a row ends at each multiple of RowLength. A
  // packet header is a count byte holding the length less one, with the top bit set for a repeated
  // pixel; seven bits of count limit a packet to 128 pixels.
  size_t n = px.size();
  for (size_t start = 0; start < n;) {
    size_t end = CrossRows ? n : std::min(n, start + RowLength);
    for (size_t i = start; i < end;) {
      size_t run = 1;
      while (i + run < end && run < 128 && px[i + run] == px[i]) ++run;
      if (run >= 2) {
        Put8(out, 0x80 | int(run - 1));
        out.insert(out.end(), px[i].begin(), px[i].end());
        i += run;
        continue;
      }
      // A raw packet grows until the next pixel would begin a pair of equals, which is left for a
      // run packet. For A B C C C it takes A and B as 01 A B, and the next turn writes 82 C.
      size_t raw = 1;
      while (i + raw < end && raw < 128 && !(i + raw + 1 < end && px[i + raw] == px[i + raw + 1])) ++raw;
      Put8(out, int(raw - 1));
      for (size_t k = 0; k < raw; ++k) out.insert(out.end(), px[i + k].begin(), px[i + k].end());
      i += raw;
    }
    start = end;
  }
}

// The output order is fixed by the format: an 18-byte header, the ID text, the colour map if there
// is one, then the pixels. GreyTypeTga relies on the type being the third byte.
Bytes EncodeTga(const Image& im, const TgaOptions& o) {
  bool mapped = o.Type == 1 || o.Type == 9;
  Indexed ix;
  if (o.Bits == 8) ix = ToIndexed(im);
  Bytes out;
  Put8(out, int(o.Id.size()));
  Put8(out, mapped ? 1 : 0);
  Put8(out, o.Type);
  Put16(out, 0);
  Put16(out, mapped ? 256 : 0);
  Put8(out, mapped ? o.MapBits : 0);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, im.W);
  Put16(out, im.H);
  Put8(out, o.Bits);
  // The low bits state how many alpha bits a pixel has, 8 at 32 bits per pixel and otherwise none;
  // 0x20 marks the top row as first and must agree with the row order chosen below.
  Put8(out, (o.Bits == 32 ? 8 : 0) | (o.TopDown ? 0x20 : 0));
  out.insert(out.end(), o.Id.begin(), o.Id.end());
  if (mapped)
    for (const Rgba& c : ix.Pal) {
      Bytes e = TgaPixel(c, o.MapBits, 0);
      out.insert(out.end(), e.begin(), e.end());
    }
  std::vector<Bytes> px;
  px.reserve(im.Px.size());
  for (int row = 0; row < im.H; ++row) {
    // Without TopDown, file row 0 is the bottom image row. Pixels are gathered in file order
    // before packing, so the run-length code needs no knowledge of the direction.
    int y = o.TopDown ? row : im.H - 1 - row;
    for (int x = 0; x < im.W; ++x) {
      size_t i = size_t(y) * im.W + x;
      if (o.Bits == 8)
        px.push_back({mapped ? ix.Index[i] : uint8_t((im.Px[i].r * 77 + im.Px[i].g * 150 + im.Px[i].b * 29) >> 8)});
      else
        px.push_back(TgaPixel(im.Px[i], o.Bits, 0));
    }
  }
  // Compression starts at type 9; both branches consume the same pixel list, so plain and
  // run-length files decode to the same image.
  if (o.Type >= 9)
    TgaRle(out, px, size_t(im.W), o.CrossRows);
  else
    for (const Bytes& p : px) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// --- BMP ---

Bytes BmpHeaders(int W, int H, int Bits, uint32_t ImageBytes, uint32_t PaletteBytes) {
  Bytes out;
  // The pixel data starts after the 14-byte file header, the 40-byte info header and the palette:
  // 54 for 24-bit images, 1078 with a 1024-byte palette. The caller must append exactly
  // PaletteBytes and then ImageBytes, or the sizes written here are wrong.
  uint32_t offset = 54 + PaletteBytes;
  Put8(out, 'B');
  Put8(out, 'M');
  Put32(out, offset + ImageBytes);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, offset);
  Put32(out, 40);
  Put32(out, uint32_t(W));
  // A positive height means that rows are stored bottom first, which is why both BMP encoders loop
  // from the last row up.
  Put32(out, uint32_t(H));
  Put16(out, 1);
  Put16(out, Bits);
  Put32(out, 0);
  Put32(out, ImageBytes);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, Bits == 8 ? 256 : 0);
  Put32(out, 0);
  return out;
}

Bytes EncodeBmp24(const Image& im) {
  // Rows are padded to a multiple of four bytes. Width 61 needs 183 bytes and gets 184, so one
  // zero byte follows each row.
  int stride = (im.W * 3 + 3) / 4 * 4;
  Bytes out = BmpHeaders(im.W, im.H, 24, uint32_t(stride) * im.H, 0);
  for (int y = im.H - 1; y >= 0; --y) {
    for (int x = 0; x < im.W; ++x) {
      const Rgba& p = im.At(x, y);
      out.insert(out.end(), {p.b, p.g, p.r});
    }
    out.resize(out.size() + size_t(stride - im.W * 3), 0);
  }
  return out;
}

Bytes EncodeBmp8(const Image& im) {
  Indexed ix = ToIndexed(im);
  int stride = (im.W + 3) / 4 * 4;
  Bytes out = BmpHeaders(im.W, im.H, 8, uint32_t(stride) * im.H, 1024);
  // Palette entries take four bytes in blue, green, red order with a zero last, making up the 1024
  // bytes announced in the header.
  for (const Rgba& c : ix.Pal) out.insert(out.end(), {c.b, c.g, c.r, 0});
  for (int y = im.H - 1; y >= 0; --y) {
    out.insert(out.end(), ix.Index.begin() + size_t(y) * im.W, ix.Index.begin() + size_t(y + 1) * im.W);
    out.resize(out.size() + size_t(stride - im.W), 0);
  }
  return out;
}

// --- PCX: one plane of 8 bits, rows of exactly the image width, palette at the end ---

Bytes EncodePcx(const Image& im, int XMin = 0, int YMin = 0) {
  Indexed ix = ToIndexed(im);
  Bytes out;
  Put8(out, 10);
  Put8(out, 5);
  Put8(out, 1);
  Put8(out, 8);
  Put16(out, XMin);
  Put16(out, YMin);
  // The window's far edges are inclusive, hence the minus one: width 7 starting at 3 ends at 9,
  // and a reader must subtract and add one to get the width back.
  Put16(out, XMin + im.W - 1);
  Put16(out, YMin + im.H - 1);
  Put16(out, 72);
  Put16(out, 72);
  out.resize(out.size() + 48, 0);
  Put8(out, 0);
  Put8(out, 1);
  Put16(out, im.W);
  Put16(out, 1);
  // Pads the header to its fixed 128 bytes; the pixel data begins right after it.
  out.resize(128, 0);
  for (int y = 0; y < im.H; ++y) {
    const uint8_t* row = ix.Index.data() + size_t(y) * im.W;
    int x = 0;
    while (x < im.W) {
      int run = 1;
      while (x + run < im.W && run < 63 && row[x + run] == row[x]) ++run;
      // A byte of 192 or more is read as a repeat count, so even a single such value needs a count
      // of one before it: 200 is stored as 193 200. Smaller lone values go out bare. The count has
      // six bits, so runs stop at 63, and they also stop at the row end.
      if (run > 1 || row[x] >= 192) Put8(out, 192 | run);
      Put8(out, row[x]);
      x += run;
    }
  }
  // The marker byte that stands before the 768-byte palette at the end of the file.
  Put8(out, 12);
  for (const Rgba& c : ix.Pal) out.insert(out.end(), {c.r, c.g, c.b});
  return out;
}

// --- PNG through libpng, into memory ---

enum class PngKind { Rgb, Rgba, Palette, PaletteAlpha, Grey, GreyAlpha, Rgb16, Palette4, RgbInterlaced };

// libpng calls this with each piece of output; the pointer is the byte vector that RunPng
// registered, so the file grows in memory.
void PngAppend(png_structp png, png_bytep data, png_size_t len) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}
// Memory needs no flushing, but the function must exist: given null, libpng would use its own
// flush, which treats the pointer as a FILE.
void PngFlush(png_structp) {}

uint8_t Grey(const Rgba& p) { return uint8_t((p.r * 77 + p.g * 150 + p.b * 29) >> 8); }

// Everything libpng is handed, prepared beforehand so that no C++ object lives
// across its error jump.
struct PngJob {
  int W = 0, H = 0, Depth = 8, Colour = PNG_COLOR_TYPE_RGB, Interlace = PNG_INTERLACE_NONE;
  std::vector<png_color> Pal;
  std::vector<png_byte> Trns;
  std::vector<Bytes> Rows;
  std::vector<png_bytep> RowPtrs;
};

// The job and out belong to the caller, so their destructors lie outside the frames a libpng error
// jumps over. On false, out may hold part of a file and must be discarded.
bool RunPng(PngJob& job, Bytes& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Covers both failures, since info is also null when png could not be created; the destroy call
  // accepts a null struct.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Any libpng error below returns here a second time with a nonzero value. png and info are not
  // changed after this point, so they still hold valid values for the clean-up.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, PngAppend, PngFlush);
  // The header must be set first, then palette and transparency, because png_write_info writes
  // them out and the pixels follow.
  png_set_IHDR(png, info, png_uint_32(job.W), png_uint_32(job.H), job.Depth, job.Colour, job.Interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!job.Pal.empty()) png_set_PLTE(png, info, job.Pal.data(), int(job.Pal.size()));
  if (!job.Trns.empty()) png_set_tRNS(png, info, job.Trns.data(), int(job.Trns.size()), nullptr);
  png_write_info(png, info);
  // Takes complete rows even for interlaced output; libpng makes the separate passes itself.
  png_write_image(png, job.RowPtrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

Bytes EncodePng(const Image& im, PngKind kind) {
  PngJob job;
  job.W = im.W;
  job.H = im.H;
  int channels = 3;
  switch (kind) {
    case PngKind::Rgba: job.Colour = PNG_COLOR_TYPE_RGBA; channels = 4; break;
    case PngKind::Palette: case PngKind::PaletteAlpha: job.Colour = PNG_COLOR_TYPE_PALETTE; channels = 1; break;
    case PngKind::Palette4: job.Colour = PNG_COLOR_TYPE_PALETTE; channels = 1; job.Depth = 4; break;
    case PngKind::Grey: job.Colour = PNG_COLOR_TYPE_GRAY; channels = 1; break;
    case PngKind::GreyAlpha: job.Colour = PNG_COLOR_TYPE_GRAY_ALPHA; channels = 2; break;
    case PngKind::Rgb16: job.Depth = 16; break;
    default: break;
  }
  if (kind == PngKind::RgbInterlaced) job.Interlace = PNG_INTERLACE_ADAM7;
  Indexed ix;
  if (job.Colour == PNG_COLOR_TYPE_PALETTE) {
    ix = ToIndexed(im);
    // The palette must not exceed what the depth can index, so 4-bit files carry only the first 16
    // entries.
    int entries = job.Depth == 4 ? 16 : 256;
    for (int i = 0; i < entries; ++i) job.Pal.push_back({ix.Pal[size_t(i)].r, ix.Pal[size_t(i)].g, ix.Pal[size_t(i)].b});
    if (kind == PngKind::PaletteAlpha)
      for (int i = 0; i < entries; ++i) job.Trns.push_back(png_byte(i * 255 / (entries - 1)));
  }
  // Rows in the file's own layout: 16-bit samples big-endian, 4-bit indices packed.
  size_t rowBytes = job.Depth == 4 ? size_t(im.W + 1) / 2 : size_t(im.W) * channels * (job.Depth / 8);
  // Zero filling matters for 4-bit rows, whose pixels are ORed in. It also leaves the spare half
  // byte clear at odd widths.
  job.Rows.assign(size_t(im.H), Bytes(rowBytes, 0));
  for (int y = 0; y < im.H; ++y)
    for (int x = 0; x < im.W; ++x) {
      const Rgba& p = im.At(x, y);
      Bytes& row = job.Rows[size_t(y)];
      uint8_t* d = job.Depth == 4 ? row.data() : row.data() + size_t(x) * channels * (job.Depth / 8);
      uint8_t index = job.Colour == PNG_COLOR_TYPE_PALETTE ? ix.Index[size_t(y) * im.W + x] : 0;
      switch (kind) {
        case PngKind::Rgba: d[0] = p.r; d[1] = p.g; d[2] = p.b; d[3] = p.a; break;
        case PngKind::Palette: case PngKind::PaletteAlpha: d[0] = index; break;
        // Two pixels share a byte, the left one in the high half: x = 2 and x = 3 both go to byte
        // 1. The mask keeps the index within the 16 entries written, so an image with more colours
        // folds onto them.
        case PngKind::Palette4: row[size_t(x / 2)] |= uint8_t((index & 15) << (x % 2 ? 0 : 4)); break;
        case PngKind::Grey: d[0] = Grey(p); break;
        case PngKind::GreyAlpha: d[0] = Grey(p); d[1] = p.a; break;
        case PngKind::Rgb16: {
          const uint8_t v[3] = {p.r, p.g, p.b};
          for (int c = 0; c < 3; ++c) {
            // The high byte comes first, so a reader that keeps the high byte recovers the
            // original value, while one that takes the low byte gets a visibly different one: 0xFF
            // is followed by 0xA5.
            d[2 * c] = v[c];
            d[2 * c + 1] = uint8_t(v[c] ^ 0x5A);  // low byte differs from the high byte
          }
          break;
        }
        default: d[0] = p.r; d[1] = p.g; d[2] = p.b; break;
      }
    }
  // These pointers lead into the row buffers, so Rows must not be resized or reassigned until
  // RunPng is done.
  for (Bytes& r : job.Rows) job.RowPtrs.push_back(r.data());
  Bytes out;
  if (!RunPng(job, out)) {
    std::printf("PNG encoding failed for %s\n", im.Name.c_str());
    return {};
  }
  return out;
}

// --- files ---

bool WriteFile(const std::filesystem::path& Path, const Bytes& Data) {
  // Catches an encoder that failed and returned no bytes, so that no empty file is left behind.
  if (Data.empty()) return false;
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) {
    std::printf("Cannot write %s\n", Path.c_str());
    return false;
  }
  bool ok = std::fwrite(Data.data(), 1, Data.size(), f) == Data.size();
  // The close comes first in the expression so that it happens even after a short write; its
  // result counts because buffered data may fail to reach the disk only then.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::printf("Cannot write %s\n", Path.c_str());
  return ok;
}

struct Variant {
  std::string Suffix;  // appended to the image name, extension included
  Bytes Data;
};

// Every format variant of one image that a sample folder holds.
std::vector<Variant> SampleVariants(const Image& im) {
  return {
      {"_32.tga", EncodeTga(im, Tga(2, 32))},
      {"_32rle.tga", EncodeTga(im, Tga(10, 32))},
      {"_24.tga", EncodeTga(im, Tga(2, 24))},
      {"_24rle.tga", EncodeTga(im, Tga(10, 24))},
      {"_24.bmp", EncodeBmp24(im)},
      {"_8.bmp", EncodeBmp8(im)},
      {".pcx", EncodePcx(im)},
      {"_rgb.png", EncodePng(im, PngKind::Rgb)},
      {"_rgba.png", EncodePng(im, PngKind::Rgba)},
      {"_pal.png", EncodePng(im, PngKind::Palette)},
  };
}

// Grey Targa types: 3 plain, 11 run-length; the same bytes as an 8-bit type 2 or
// 10 without a colour map, under the grey type number.
Bytes GreyTypeTga(const Image& im, bool RunLength) {
  Bytes out = EncodeTga(im, Tga(RunLength ? 10 : 2, 8));
  // Overwrites the type byte, which follows the ID length and the map flag in the header.
  out[2] = RunLength ? 11 : 3;
  return out;
}

Bytes CrossRowsTga(const Image& im) {
  TgaOptions o = Tga(10, 32);
  o.CrossRows = true;
  return EncodeTga(im, o);
}

// Every variant the readers accept (and a few they should refuse cleanly), small.
std::vector<Variant> SeedVariants(const Image& im) {
  return {
      {"_t1_map24.tga", EncodeTga(im, Tga(1, 8, 24))},
      {"_t1_map32.tga", EncodeTga(im, Tga(1, 8, 32))},
      {"_t2_grey8.tga", EncodeTga(im, Tga(2, 8))},
      {"_t2_16.tga", EncodeTga(im, Tga(2, 16))},
      {"_t2_24.tga", EncodeTga(im, Tga(2, 24))},
      {"_t2_32.tga", EncodeTga(im, Tga(2, 32))},
      {"_t2_32_id.tga", EncodeTga(im, Tga(2, 32, 24, "tintform seed"))},
      {"_t2_32_id10.tga", EncodeTga(im, Tga(2, 32, 24, "first ten."))},  // starts with byte 10 like a PCX
      {"_t3_grey8.tga", GreyTypeTga(im, false)},
      {"_t11_grey8.tga", GreyTypeTga(im, true)},
      {"_t2_32_topdown.tga", EncodeTga(im, Tga(2, 32, 24, "", true))},
      {"_t9_map24.tga", EncodeTga(im, Tga(9, 8, 24))},
      {"_t10_16.tga", EncodeTga(im, Tga(10, 16))},
      {"_t10_24.tga", EncodeTga(im, Tga(10, 24))},
      {"_t10_32.tga", EncodeTga(im, Tga(10, 32))},
      {"_t10_32_crossrows.tga", CrossRowsTga(im)},
      {"_24.bmp", EncodeBmp24(im)},
      {"_8.bmp", EncodeBmp8(im)},
      {".pcx", EncodePcx(im)},
      {"_window.pcx", EncodePcx(im, 3, 5)},
      {"_rgb.png", EncodePng(im, PngKind::Rgb)},
      {"_rgba.png", EncodePng(im, PngKind::Rgba)},
      {"_pal.png", EncodePng(im, PngKind::Palette)},
      {"_paltrns.png", EncodePng(im, PngKind::PaletteAlpha)},
      {"_pal4.png", EncodePng(im, PngKind::Palette4)},
      {"_grey.png", EncodePng(im, PngKind::Grey)},
      {"_greyalpha.png", EncodePng(im, PngKind::GreyAlpha)},
      {"_rgb16.png", EncodePng(im, PngKind::Rgb16)},
      {"_interlaced.png", EncodePng(im, PngKind::RgbInterlaced)},
  };
}

// The 61-pixel width forces row padding in the BMP files, and the last image has more than 256
// colours, so its palette files take the fixed cube path in ToIndexed.
std::vector<Image> SampleImages() {
  return {MakeGradient(61, 47), MakeSprite(48, 40), MakeAlphaRamp(64, 32), MakeFlat(16, 12), MakeManyColors(128, 96)};
}

// A folder that already exists is accepted, and files of the same name in it are overwritten. The
// error code overload reports failure without throwing.
bool PrepareFolder(const std::filesystem::path& Dir) {
  std::error_code ec;
  std::filesystem::create_directories(Dir, ec);
  if (ec || !std::filesystem::is_directory(Dir)) {
    std::printf("Cannot create folder %s\n", Dir.c_str());
    return false;
  }
  return true;
}

// Stops at the first failure with status 1 and leaves the files already written in place.
int WriteSamples(const std::filesystem::path& Dir) {
  if (!PrepareFolder(Dir)) return 1;
  int files = 0;
  for (const Image& im : SampleImages())
    for (const Variant& v : SampleVariants(im)) {
      if (!WriteFile(Dir / (im.Name + v.Suffix), v.Data)) return 1;
      ++files;
    }
  std::printf("%d sample textures written to %s\n", files, Dir.c_str());
  return 0;
}

// Lengths at which a seed file is cut: inside and just after each header, half way, one byte short.
std::vector<size_t> CutPoints(size_t Size) {
  std::vector<size_t> cuts = {1, 2, 13, 17, 18, 30, 53, 54, 127, 128, 200, Size / 2, Size - 1};
  std::sort(cuts.begin(), cuts.end());
  // unique removes only neighbouring duplicates, so the sort must come first. For Size = 128 the
  // list holds 127 twice, once as Size - 1, and ends up as 1, 2, 13, 17, 18, 30, 53, 54, 64, 127.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // Drops empty and full-length cuts. It also covers Size = 0, where Size - 1 wraps to a huge
  // number.
  cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [Size](size_t c) { return c == 0 || c >= Size; }), cuts.end());
  return cuts;
}

int WriteSeeds(const std::filesystem::path& Dir) {
  if (!PrepareFolder(Dir)) return 1;
  std::vector<Image> images = {MakeGradient(7, 5), MakeSprite(9, 6), MakeAlphaRamp(6, 4), MakeFlat(4, 3),
                               MakeManyColors(1, 1)};
  int files = 0;
  for (const Image& im : images) {
    bool cut = im.Name == "gradient";  // one image's variants are enough for the truncations
    for (const Variant& v : SeedVariants(im)) {
      if (!WriteFile(Dir / (im.Name + v.Suffix), v.Data)) return 1;
      ++files;
      if (!cut) continue;
      for (size_t len : CutPoints(v.Data.size())) {
        // Each copy is a prefix of the full file, named after its length, as in
        // gradient_24.bmp.cut54.
        Bytes part(v.Data.begin(), v.Data.begin() + long(len));
        if (!WriteFile(Dir / (im.Name + v.Suffix + ".cut" + std::to_string(len)), part)) return 1;
        ++files;
      }
    }
  }
  std::printf("%d seed files written to %s\n", files, Dir.c_str());
  return 0;
}

}  // namespace

// Exit status is 0 on success, 1 when a folder, an encoding or a file fails, and 2 for a wrong
// command line.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "samples") == 0) return WriteSamples(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "seeds") == 0) return WriteSeeds(argv[2]);
  std::printf("Usage: make_samples samples DIR | make_samples seeds DIR\n");
  return 2;
}
