// The libpng calls live in a plain function whose frame holds no objects with
// destructors, since libpng reports errors by longjmp back to its setjmp.
#include "report/Thumbnails.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <new>

namespace report {

namespace {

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
};

bool WriteRows(PngWriteJob* J) {
  if (setjmp(png_jmpbuf(J->Png))) return false;
  png_set_write_fn(J->Png, &J->Sink, SinkWrite, SinkFlush);
  png_set_IHDR(J->Png, J->Info, png_uint_32(J->Width), png_uint_32(J->Height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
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

std::vector<Pixel32> ThumbnailPixels(const Pixel32* Pixels, int Width, int Height, int ThumbWidth,
                                     int ThumbHeight) {
  std::vector<Pixel32> out(size_t(ThumbWidth) * size_t(ThumbHeight));
  for (int y = 0; y < ThumbHeight; ++y) {
    const long long sy = (2LL * y + 1) * Height / (2LL * ThumbHeight);
    for (int x = 0; x < ThumbWidth; ++x) {
      const long long sx = (2LL * x + 1) * Width / (2LL * ThumbWidth);
      out[size_t(y) * size_t(ThumbWidth) + size_t(x)] = Pixels[sy * Width + sx];
    }
  }
  return out;
}

std::vector<unsigned char> EncodeRgbaPng(const std::vector<Pixel32>& Pixels, int Width, int Height) {
  std::vector<unsigned char> bytes;
  if (Width <= 0 || Height <= 0 || Pixels.size() < size_t(Width) * size_t(Height)) return bytes;
  static_assert(sizeof(Pixel32) == 4, "RGBA rows are handed to the encoder as they are");
  std::vector<png_bytep> rows(static_cast<size_t>(Height));
  for (int y = 0; y < Height; ++y)
    rows[size_t(y)] = reinterpret_cast<png_bytep>(const_cast<Pixel32*>(&Pixels[size_t(y) * size_t(Width)]));
  PngWriteJob job{};
  job.Sink.Bytes = &bytes;
  job.Width = Width;
  job.Height = Height;
  job.Rows = rows.data();
  job.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
  if (job.Png) job.Info = png_create_info_struct(job.Png);
  const bool ok = job.Png && job.Info && WriteRows(&job);
  if (job.Png) png_destroy_write_struct(&job.Png, job.Info ? &job.Info : nullptr);
  if (!ok) bytes.clear();
  return bytes;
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
