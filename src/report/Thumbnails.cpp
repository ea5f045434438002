#include "report/Thumbnails.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "report/KeptRoom.h"

namespace report {

namespace {

constexpr unsigned char ColourTypeRgb = 2, ColourTypeIndexed = 3, ColourTypeRgba = 6;
constexpr unsigned char FilterNone = 0, FilterUp = 2;
constexpr int ThumbnailDeflateLevel = 1;  // the fastest: a page holds thousands of thumbnails
constexpr size_t PngSignatureBytes = 8;
constexpr size_t PngChunkFrameBytes = 12;  // length, type and CRC around each chunk's data
constexpr size_t IhdrBytes = 13;

void PutU32be(unsigned char* Out, uint32_t V) {
  for (int k = 0; k < 4; ++k) Out[k] = static_cast<unsigned char>(V >> (8 * (3 - k)));
}

// One chunk of the file: its type and data.
struct PngChunk {
  const char* Type;
  const unsigned char* Data;
  size_t Bytes;
};

// libpng frames the chunks (lengths, CRCs) into room reserved beforehand, so
// that its write callback never allocates. Plain data only: it lives across
// setjmp, and the libpng calls are made from a frame that holds no objects
// with destructors, since libpng reports errors by longjmp.
struct FrameState {
  png_structp Png;
  unsigned char* Out;
  size_t Room, Used;
};

void FrameWrite(png_structp Png, png_bytep Data, png_size_t Count) {
  auto* s = static_cast<FrameState*>(png_get_io_ptr(Png));
  if (Count > s->Room - s->Used) png_error(Png, "thumbnail room too small");
  std::memcpy(s->Out + s->Used, Data, Count);
  s->Used += Count;
}

void FrameFlush(png_structp) {}
void FrameError(png_structp Png, png_const_charp) { png_longjmp(Png, 1); }
void FrameWarning(png_structp, png_const_charp) {}

bool FrameChunks(FrameState* S, const PngChunk* Chunks, size_t Count) {
  S->Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, FrameError, FrameWarning);
  if (!S->Png) return false;
  if (setjmp(png_jmpbuf(S->Png))) return false;
  png_set_write_fn(S->Png, S, FrameWrite, FrameFlush);
  png_write_sig(S->Png);
  for (size_t k = 0; k < Count; ++k)
    png_write_chunk(S->Png, reinterpret_cast<png_const_bytep>(Chunks[k].Type), Chunks[k].Data, Chunks[k].Bytes);
  return true;
}

// The signature and Chunks as a PNG file in Out; false when libpng failed.
bool FramePng(const PngChunk* Chunks, size_t Count, std::vector<unsigned char>& Out) {
  size_t bytes = PngSignatureBytes;
  for (size_t k = 0; k < Count; ++k) bytes += PngChunkFrameBytes + Chunks[k].Bytes;
  Out.resize(bytes);
  FrameState state{nullptr, Out.data(), bytes, 0};
  const bool ok = FrameChunks(&state, Chunks, Count);
  if (state.Png) png_destroy_write_struct(&state.Png, nullptr);
  return ok && state.Used == bytes;
}

}  // namespace

void ThumbnailSize(int Width, int Height, int& ThumbWidth, int& ThumbHeight) {
  const int w = std::max(Width, 1), h = std::max(Height, 1);
  const int longest = std::max(w, h);
  if (longest <= ThumbnailLongestSide) {
    ThumbWidth = w;
    ThumbHeight = h;
    return;
  }
  ThumbWidth = std::max(1, int((long long)w * ThumbnailLongestSide / longest));
  ThumbHeight = std::max(1, int((long long)h * ThumbnailLongestSide / longest));
}

int DisplayScale(int ThumbWidth, int ThumbHeight) {
  return std::max(1, ThumbnailLongestSide / std::max({ThumbWidth, ThumbHeight, 1}));
}

namespace {

// Fills Out (ThumbWidth x ThumbHeight) as ThumbnailPixels does.
template <class T>
void SampleThumbnail(const T* Pixels, int Width, int Height, int ThumbWidth, int ThumbHeight, std::vector<T>& Out) {
  Out.resize(size_t(ThumbWidth) * size_t(ThumbHeight));
  if (ThumbWidth == Width && ThumbHeight == Height) {  // every pixel its own
    std::copy(Pixels, Pixels + Out.size(), Out.begin());
    return;
  }
  std::vector<size_t> column(static_cast<size_t>(ThumbWidth));  // the image column of each thumbnail column
  for (int x = 0; x < ThumbWidth; ++x) column[size_t(x)] = size_t((2LL * x + 1) * Width / (2LL * ThumbWidth));
  for (int y = 0; y < ThumbHeight; ++y) {
    const long long sy = (2LL * y + 1) * Height / (2LL * ThumbHeight);
    const T* row = Pixels + sy * Width;
    T* to = Out.data() + size_t(y) * size_t(ThumbWidth);
    for (size_t x = 0; x < column.size(); ++x) to[x] = row[column[x]];
  }
}

// Working room each thread keeps from one thumbnail to the next (see KeptRoom.h).
struct CompressorRelease {
  void operator()(libdeflate_compressor* C) const { libdeflate_free_compressor(C); }
};

struct EncoderRoom {
  std::vector<unsigned char> Bytes;     // a thumbnail of few colours as indices into them
  std::vector<unsigned char> Rows;      // the rows with their filter bytes
  std::vector<unsigned char> Deflated;  // the rows compressed, the image data chunk's
  std::vector<unsigned char> Png;       // the file being built
  std::unique_ptr<libdeflate_compressor, CompressorRelease> Compressor;
};

thread_local EncoderRoom Room;

void GiveBackLargeRoom() {
  GiveBackIfLarge(Room.Bytes);
  GiveBackIfLarge(Room.Rows);
  GiveBackIfLarge(Room.Deflated);
  GiveBackIfLarge(Room.Png);
}

}  // namespace

template <class T>
std::vector<T> ThumbnailPixels(const T* Pixels, int Width, int Height, int ThumbWidth, int ThumbHeight) {
  std::vector<T> out;
  SampleThumbnail(Pixels, Width, Height, ThumbWidth, ThumbHeight, out);
  return out;
}

template std::vector<Pixel32> ThumbnailPixels(const Pixel32*, int, int, int, int);
template std::vector<unsigned char> ThumbnailPixels(const unsigned char*, int, int, int, int);

namespace {

// Each byte less the one above it, eight at a time (bytewise, modulo 256).
void SubtractAbove(const unsigned char* Row, const unsigned char* Above, size_t Count, unsigned char* Out) {
  constexpr uint64_t Highs = 0x8080808080808080u;
  size_t k = 0;
  for (; k + 8 <= Count; k += 8) {
    uint64_t a, b;
    std::memcpy(&a, Row + k, 8);
    std::memcpy(&b, Above + k, 8);
    const uint64_t d = ((a | Highs) - (b & ~Highs)) ^ ((a ^ ~b) & Highs);
    std::memcpy(Out + k, &d, 8);
  }
  for (; k < Count; ++k) Out[k] = static_cast<unsigned char>(Row[k] - Above[k]);
}

// Rows of BytesPerPixel bytes with their filter bytes: rows after the first
// are sent as their difference from the row above (the "Up" filter), which
// turns vertically flat parts into runs, of indices too (the corpus's
// thumbnails come out 6% smaller than with indexed rows unfiltered).
void FilterRows(const unsigned char* Pixels, int Width, int Height, int BytesPerPixel, std::vector<unsigned char>& Rows) {
  const size_t stride = size_t(Width) * size_t(BytesPerPixel);
  Rows.resize(size_t(Height) * (stride + 1));
  unsigned char* row = Rows.data();
  for (size_t y = 0; y < size_t(Height); ++y, row += stride + 1) {
    const unsigned char* from = Pixels + y * stride;
    row[0] = y > 0 ? FilterUp : FilterNone;
    if (y > 0) SubtractAbove(from, from - stride, stride, row + 1);
    else std::memcpy(row + 1, from, stride);
  }
}

// The same for opaque RGBA pixels sent as RGB: three bytes a pixel.
void FilterRgbRows(const Pixel32* Pixels, int Width, int Height, std::vector<unsigned char>& Rows) {
  const size_t stride = size_t(Width) * 3;
  Rows.resize(size_t(Height) * (stride + 1));
  unsigned char* row = Rows.data();
  for (size_t y = 0; y < size_t(Height); ++y, row += stride + 1) {
    const Pixel32* from = Pixels + y * size_t(Width);
    row[0] = y > 0 ? FilterUp : FilterNone;
    unsigned char* to = row + 1;
    if (y == 0) {
      for (int x = 0; x < Width; ++x, to += 3) to[0] = from[x].r, to[1] = from[x].g, to[2] = from[x].b;
      continue;
    }
    const Pixel32* above = from - Width;
    for (int x = 0; x < Width; ++x, to += 3) {
      to[0] = static_cast<unsigned char>(from[x].r - above[x].r);
      to[1] = static_cast<unsigned char>(from[x].g - above[x].g);
      to[2] = static_cast<unsigned char>(from[x].b - above[x].b);
    }
  }
}

// Rows as a zlib stream in Out; false when the compressor cannot be had.
bool Compress(const std::vector<unsigned char>& Rows, std::vector<unsigned char>& Out) {
  if (!Room.Compressor) Room.Compressor.reset(libdeflate_alloc_compressor(ThumbnailDeflateLevel));
  if (!Room.Compressor) return false;
  Out.resize(libdeflate_zlib_compress_bound(Room.Compressor.get(), Rows.size()));
  const size_t n = libdeflate_zlib_compress(Room.Compressor.get(), Rows.data(), Rows.size(), Out.data(), Out.size());
  Out.resize(n);
  return n > 0;
}

// Filtered rows as a PNG of the colour type; an indexed image names the first
// EntryCount entries of its palette (alpha only up to the last one that is
// not opaque). Empty when there is no memory for it.
std::vector<unsigned char> EncodeRows(const std::vector<unsigned char>& Rows, int Width, int Height,
                                      unsigned char ColourType, const Palette* Entries, int EntryCount) {
  std::vector<unsigned char> png;
  try {
    std::array<unsigned char, IhdrBytes> header{};
    PutU32be(header.data(), uint32_t(Width));
    PutU32be(header.data() + 4, uint32_t(Height));
    const unsigned char rest[] = {8, ColourType, 0, 0, 0};  // 8 bits, deflate, adaptive filters, not interlaced
    std::memcpy(header.data() + 8, rest, sizeof rest);
    std::array<PngChunk, 5> chunks{};
    size_t count = 0;
    chunks[count++] = {"IHDR", header.data(), header.size()};
    std::array<unsigned char, 3 * PaletteEntries> colours{};
    std::array<unsigned char, PaletteEntries> alphas{};
    if (Entries) {
      const auto first = Entries->begin(), last = Entries->begin() + EntryCount;
      size_t n = 0;
      for (auto e = first; e != last; ++e, n += 3) colours[n] = e->r, colours[n + 1] = e->g, colours[n + 2] = e->b;
      chunks[count++] = {"PLTE", colours.data(), n};
      auto alphaEnd = last;
      while (alphaEnd != first && (alphaEnd - 1)->a == 255) --alphaEnd;
      if (alphaEnd != first) {
        size_t a = 0;
        for (auto e = first; e != alphaEnd; ++e) alphas[a++] = e->a;
        chunks[count++] = {"tRNS", alphas.data(), a};
      }
    }
    if (!Compress(Rows, Room.Deflated)) return png;
    chunks[count++] = {"IDAT", Room.Deflated.data(), Room.Deflated.size()};
    chunks[count++] = {"IEND", nullptr, 0};
    if (!FramePng(chunks.data(), count, Room.Png)) return png;
    png.assign(Room.Png.begin(), Room.Png.end());
  } catch (const std::bad_alloc&) {
    png.clear();
  }
  return png;
}

// The entries an 8-bit thumbnail names: up to the highest index it uses.
int EntriesInUse(const unsigned char* Indices, size_t Count) {
  unsigned char highest = 0;
  for (size_t i = 0; i < Count; ++i) highest = std::max(highest, Indices[i]);
  return int(highest) + 1;
}

// Pixels of BytesPerPixel bytes as a PNG of the colour type (see FilterRows).
std::vector<unsigned char> EncodePng(const unsigned char* Pixels, int Width, int Height, int BytesPerPixel,
                                     unsigned char ColourType, const Palette* Entries, int EntryCount = PaletteEntries) {
  std::vector<unsigned char> png;
  try {
    FilterRows(Pixels, Width, Height, BytesPerPixel, Room.Rows);
    png = EncodeRows(Room.Rows, Width, Height, ColourType, Entries, EntryCount);
  } catch (const std::bad_alloc&) {
    png.clear();
  }
  GiveBackLargeRoom();
  return png;
}

}  // namespace

namespace {

// The pixels as indices into a palette of their colours, in order of first
// appearance, when they have at most 256 colours (one byte a pixel to encode
// instead of three or four); false when they have more.
bool IndexColours(const Pixel32* Pixels, size_t Count, std::vector<unsigned char>& Indices, Palette& Entries,
                  int& Used) {
  constexpr int SlotBits = 9;  // twice the room the colours may take
  constexpr uint32_t HashFactor = 0x9E3779B1u;
  std::array<uint32_t, size_t(1) << SlotBits> keys{};
  std::array<int16_t, size_t(1) << SlotBits> index;
  index.fill(-1);
  Indices.resize(Count);
  unsigned char* const out = Indices.data();
  Used = 0;
  uint32_t before = 0;
  int beforeIndex = -1;
  for (size_t i = 0; i < Count; ++i) {
    const Pixel32& p = Pixels[i];
    const uint32_t k = uint32_t(p.r) << 24 | uint32_t(p.g) << 16 | uint32_t(p.b) << 8 | p.a;
    if (beforeIndex < 0 || k != before) {
      uint32_t s = (k * HashFactor) >> (32 - SlotBits);
      while (index[s] >= 0 && keys[s] != k) s = (s + 1) & ((1u << SlotBits) - 1);
      if (index[s] < 0) {
        if (Used == PaletteEntries) return false;
        keys[s] = k;
        index[s] = int16_t(Used);
        Entries[size_t(Used++)] = PalEntry{p.r, p.g, p.b, p.a};
      }
      before = k;
      beforeIndex = index[s];
    }
    out[i] = static_cast<unsigned char>(beforeIndex);
  }
  return true;
}

}  // namespace

std::vector<unsigned char> EncodeRgbaPng(const std::vector<Pixel32>& Pixels, int Width, int Height) {
  const size_t count = size_t(std::max(Width, 0)) * size_t(std::max(Height, 0));
  if (count == 0 || Pixels.size() < count) return {};
  static_assert(sizeof(Pixel32) == 4, "RGBA rows are handed to the encoder as they are");
  std::vector<unsigned char>& packed = Room.Bytes;
  try {
    // At most 256 colours: an indexed image of the same colours.
    Palette entries{};
    int used = 0;
    if (IndexColours(Pixels.data(), count, packed, entries, used))
      return EncodePng(packed.data(), Width, Height, 1, ColourTypeIndexed, &entries, used);
    if (std::any_of(Pixels.begin(), Pixels.begin() + std::ptrdiff_t(count), [](const Pixel32& p) { return p.a != 255; }))
      return EncodePng(reinterpret_cast<const unsigned char*>(Pixels.data()), Width, Height, 4, ColourTypeRgba, nullptr);
    // Opaque: the same colours in three quarters of the bytes.
    FilterRgbRows(Pixels.data(), Width, Height, Room.Rows);
  } catch (const std::bad_alloc&) {
    GiveBackLargeRoom();
    return {};
  }
  std::vector<unsigned char> png = EncodeRows(Room.Rows, Width, Height, ColourTypeRgb, nullptr, 0);
  GiveBackLargeRoom();
  return png;
}

std::vector<unsigned char> EncodeIndexedPng(const std::vector<unsigned char>& Indices, int Width, int Height,
                                            const Palette& Entries) {
  if (Width <= 0 || Height <= 0 || Indices.size() < size_t(Width) * size_t(Height)) return {};
  return EncodePng(Indices.data(), Width, Height, 1, ColourTypeIndexed, &Entries,
                   EntriesInUse(Indices.data(), size_t(Width) * size_t(Height)));
}

Thumbnail SampledIndexedThumbnail(const unsigned char* Indices, int Width, int Height, const Palette& Entries) {
  Thumbnail t;
  if (!Indices || Width <= 0 || Height <= 0) return t;
  ThumbnailSize(Width, Height, t.Width, t.Height);
  SampleThumbnail(Indices, Width, Height, t.Width, t.Height, t.Indices);
  t.Entries.assign(Entries.begin(), Entries.end());
  return t;
}

Thumbnail SampledThumbnail(const Pixel32* Pixels, int Width, int Height) {
  Thumbnail t;
  if (!Pixels || Width <= 0 || Height <= 0) return t;
  ThumbnailSize(Width, Height, t.Width, t.Height);
  SampleThumbnail(Pixels, Width, Height, t.Width, t.Height, t.Colours);
  return t;
}

bool IsSampled(const Thumbnail& T) { return !T.Colours.empty() || !T.Indices.empty(); }

std::vector<unsigned char> EncodedPng(const Thumbnail& T) {
  if (!IsSampled(T)) return T.Png;
  try {
    if (!T.Colours.empty()) return EncodeRgbaPng(T.Colours, T.Width, T.Height);
    Palette entries{};
    std::copy_n(T.Entries.begin(), std::min(T.Entries.size(), entries.size()), entries.begin());
    return EncodeIndexedPng(T.Indices, T.Width, T.Height, entries);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

void EncodeThumbnail(Thumbnail& T) {
  if (!IsSampled(T)) return;
  T.Png = EncodedPng(T);
  std::vector<Pixel32>().swap(T.Colours);
  std::vector<unsigned char>().swap(T.Indices);
  std::vector<PalEntry>().swap(T.Entries);
  if (T.Png.empty()) T.Width = T.Height = 0;
}

Pixel32 HeatColour(int Error) {
  if (Error <= 0) return Pixel32{0, 0, 0, 255};
  // Stops of the ramp at log2(1 + error) = 1, 2.5, 4, 5.5, 7, 8.
  struct Stop {
    double At;
    int R, G, B;
  };
  static constexpr Stop Stops[] = {{1.0, 40, 40, 255}, {2.5, 190, 40, 255}, {4.0, 255, 40, 80},
                                   {5.5, 255, 140, 0}, {7.0, 255, 255, 0},  {8.0, 255, 255, 255}};
  const double t = std::log2(1.0 + std::min(Error, 255));
  size_t k = 0;
  while (k + 1 < std::size(Stops) && t > Stops[k + 1].At) ++k;
  if (k + 1 == std::size(Stops) || t <= Stops[0].At) {
    const Stop& s = t <= Stops[0].At ? Stops[0] : Stops[k];
    return Pixel32{uint8_t(s.R), uint8_t(s.G), uint8_t(s.B), 255};
  }
  const Stop &a = Stops[k], &b = Stops[k + 1];
  const double f = (t - a.At) / (b.At - a.At);
  const auto mix = [f](int x, int y) { return uint8_t(std::clamp(int(std::lround(x + (y - x) * f)), 0, 255)); };
  return Pixel32{mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B), 255};
}

std::vector<Pixel32> HeatMap(const Pixel32* Reference, const Pixel32* Output, size_t Count) {
  std::vector<Pixel32> heat(Count);
  for (size_t i = 0; i < Count; ++i) {
    const Pixel32 &a = Reference[i], &b = Output[i];
    // A pixel fully transparent in both is equal whatever its colours, as for PSNR.
    const int e = a.a == 0 && b.a == 0 ? 0
                                       : std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                                                   std::abs(a.a - b.a)});
    heat[i] = HeatColour(e);
  }
  return heat;
}

size_t SampledThumbnailBytes(int Width, int Height) {
  int w = 0, h = 0;
  ThumbnailSize(Width, Height, w, h);
  return size_t(w) * size_t(h) * (2 * sizeof(Pixel32) + 1);  // input, heat map, output indices
}

size_t EncodedSizeBound(const Thumbnail& T) {
  if (!IsSampled(T)) return T.Png.size();
  constexpr size_t Chunks = 1200;  // signature, IHDR, PLTE, tRNS, IEND
  const size_t bytesPerPixel = T.Colours.empty() ? 1 : sizeof(Pixel32);
  return libdeflate_zlib_compress_bound(nullptr, size_t(T.Height) * (1 + size_t(T.Width) * bytesPerPixel)) + Chunks;
}

Thumbnail MakeIndexedThumbnail(const unsigned char* Indices, int Width, int Height, const Palette& Entries) {
  Thumbnail t;
  try {
    t = SampledIndexedThumbnail(Indices, Width, Height, Entries);
  } catch (const std::bad_alloc&) {
    return Thumbnail{};
  }
  EncodeThumbnail(t);
  return t;
}

Thumbnail MakeThumbnail(const Pixel32* Pixels, int Width, int Height) {
  Thumbnail t;
  try {
    t = SampledThumbnail(Pixels, Width, Height);
  } catch (const std::bad_alloc&) {
    return Thumbnail{};
  }
  EncodeThumbnail(t);
  return t;
}

}  // namespace report
