// The libpng calls live in a plain function whose frame holds no objects with
// destructors, since libpng reports errors by longjmp back to its setjmp.
#include "report/Thumbnails.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <new>

namespace report {

namespace {

constexpr int ThumbnailCompressionLevel = 1;

struct PngSink {
  std::vector<unsigned char>* Bytes;
};

void SinkWrite(png_structp Png, png_bytep Data, png_size_t Count) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(Png));
  bool ok = true;
  try {
    sink->Bytes->insert(sink->Bytes->end(), Data, Data + Count);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) png_error(Png, "out of memory");
}

void SinkFlush(png_structp) {}

void SilentError(png_structp Png, png_const_charp) { png_longjmp(Png, 1); }
void SilentWarning(png_structp, png_const_charp) {}

// Plain data only: it lives across setjmp.
struct PngWriteJob {
  png_structp Png;
  png_infop Info;
  PngSink Sink;
  int Width, Height;
  png_bytepp Rows;
  const png_color* Colours;  // an indexed image's palette, else null
  const png_byte* Alpha;     // its alpha values, or null when all are opaque
  int Entries;
};

bool WriteRows(PngWriteJob* J) {
  if (setjmp(png_jmpbuf(J->Png))) return false;
  png_set_write_fn(J->Png, &J->Sink, SinkWrite, SinkFlush);
  png_set_IHDR(J->Png, J->Info, png_uint_32(J->Width), png_uint_32(J->Height), 8,
               J->Colours ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (J->Colours) png_set_PLTE(J->Png, J->Info, J->Colours, J->Entries);
  if (J->Colours && J->Alpha) png_set_tRNS(J->Png, J->Info, J->Alpha, J->Entries, nullptr);
  // Thumbnails are made for every image of a run: speed matters more than size.
  png_set_compression_level(J->Png, ThumbnailCompressionLevel);
  png_set_filter(J->Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(J->Png, J->Info);
  png_write_image(J->Png, J->Rows);
  png_write_end(J->Png, nullptr);
  return true;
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

template <class T>
std::vector<T> ThumbnailPixels(const T* Pixels, int Width, int Height, int ThumbWidth, int ThumbHeight) {
  std::vector<T> out(size_t(ThumbWidth) * size_t(ThumbHeight));
  for (int y = 0; y < ThumbHeight; ++y) {
    const long long sy = (2LL * y + 1) * Height / (2LL * ThumbHeight);
    for (int x = 0; x < ThumbWidth; ++x) {
      const long long sx = (2LL * x + 1) * Width / (2LL * ThumbWidth);
      out[size_t(y) * size_t(ThumbWidth) + size_t(x)] = Pixels[sy * Width + sx];
    }
  }
  return out;
}

template std::vector<Pixel32> ThumbnailPixels(const Pixel32*, int, int, int, int);
template std::vector<unsigned char> ThumbnailPixels(const unsigned char*, int, int, int, int);

namespace {

// Encodes rows of BytesPerPixel bytes; an indexed image names its palette.
std::vector<unsigned char> EncodePng(const unsigned char* Pixels, int Width, int Height, int BytesPerPixel,
                                     const Palette* Entries) {
  std::vector<unsigned char> bytes;
  std::vector<png_bytep> rows(static_cast<size_t>(Height));
  for (int y = 0; y < Height; ++y)
    rows[size_t(y)] = const_cast<png_bytep>(Pixels + size_t(y) * size_t(Width) * size_t(BytesPerPixel));
  std::array<png_color, PaletteEntries> colours{};
  std::array<png_byte, PaletteEntries> alpha{};
  bool opaque = true;
  if (Entries)
    for (int i = 0; i < PaletteEntries; ++i) {
      const PalEntry& e = (*Entries)[size_t(i)];
      colours[size_t(i)] = png_color{e.r, e.g, e.b};
      alpha[size_t(i)] = e.a;
      opaque = opaque && e.a == 255;
    }
  PngWriteJob job{};
  job.Sink.Bytes = &bytes;
  job.Width = Width;
  job.Height = Height;
  job.Rows = rows.data();
  job.Colours = Entries ? colours.data() : nullptr;
  job.Alpha = Entries && !opaque ? alpha.data() : nullptr;
  job.Entries = PaletteEntries;
  job.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
  if (job.Png) job.Info = png_create_info_struct(job.Png);
  const bool ok = job.Png && job.Info && WriteRows(&job);
  if (job.Png) png_destroy_write_struct(&job.Png, job.Info ? &job.Info : nullptr);
  if (!ok) bytes.clear();
  return bytes;
}

}  // namespace

std::vector<unsigned char> EncodeRgbaPng(const std::vector<Pixel32>& Pixels, int Width, int Height) {
  if (Width <= 0 || Height <= 0 || Pixels.size() < size_t(Width) * size_t(Height)) return {};
  static_assert(sizeof(Pixel32) == 4, "RGBA rows are handed to the encoder as they are");
  return EncodePng(reinterpret_cast<const unsigned char*>(Pixels.data()), Width, Height, 4, nullptr);
}

std::vector<unsigned char> EncodeIndexedPng(const std::vector<unsigned char>& Indices, int Width, int Height,
                                            const Palette& Entries) {
  if (Width <= 0 || Height <= 0 || Indices.size() < size_t(Width) * size_t(Height)) return {};
  return EncodePng(Indices.data(), Width, Height, 1, &Entries);
}

Thumbnail MakeIndexedThumbnail(const unsigned char* Indices, int Width, int Height, const Palette& Entries) {
  Thumbnail t;
  if (!Indices || Width <= 0 || Height <= 0) return t;
  ThumbnailSize(Width, Height, t.Width, t.Height);
  t.Png = EncodeIndexedPng(ThumbnailPixels(Indices, Width, Height, t.Width, t.Height), t.Width, t.Height, Entries);
  if (t.Png.empty()) t.Width = t.Height = 0;
  return t;
}

Thumbnail MakeThumbnail(const Pixel32* Pixels, int Width, int Height) {
  Thumbnail t;
  if (!Pixels || Width <= 0 || Height <= 0) return t;
  ThumbnailSize(Width, Height, t.Width, t.Height);
  t.Png = EncodeRgbaPng(ThumbnailPixels(Pixels, Width, Height, t.Width, t.Height), t.Width, t.Height);
  if (t.Png.empty()) t.Width = t.Height = 0;
  return t;
}

}  // namespace report
