// PNG reading and writing through libpng. The libpng calls live in plain
// functions whose frames hold no objects with destructors, since libpng reports
// errors by longjmp back to the setjmp of the function that made the call.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/Platform.h"
#include "base/ProgramSettings.h"
#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "base/MessageLog.h"

using namespace imagereading;

namespace {

constexpr size_t PngSignatureBytes = 8;
constexpr png_uint_32 PngLargestSide = png_uint_32(1) << 28;
// libpng reads each chunk before the image data into memory by its length, and
// inflates compressed text and profiles: no ancillary chunk may need more.
constexpr uint32_t PngLargestAncillaryChunk = uint32_t(8) << 20;
constexpr png_alloc_size_t PngLargestChunk = PngLargestAncillaryChunk;
// Text, palette-suggestion and unknown chunks libpng keeps at most.
constexpr png_uint_32 PngChunkCacheMax = 256;
constexpr size_t PngChunkFrameBytes = 12;  // length, type and CRC around each chunk's data
// Deflate never packs more than about 1032 bytes into one; raw pixel data that
// needs more than this many times the compressed bytes cannot be in the file.
constexpr uint64_t DeflateLargestRatio = 1100;

struct PngSource {
  const unsigned char* Data;
  size_t Size;
  size_t Pos;
  bool Truncated;
  size_t GivenBack;  // the bytes before this were read and their pages given back
};

// The file read into memory is given back as libpng reads it, in steps of this
// many bytes: a large image's pixels fill the memory its file leaves.
constexpr size_t GiveBackStep = size_t(4) << 20;

// Plain data only: it lives across setjmp.
struct PngReadState {
  png_structp Png;
  png_infop Info;
  PngSource Source;
  char Message[256];
  png_uint_32 Width, Height;
  int BitDepth, ColorType, Channels;
  int PaletteCount;
  png_color Colours[256];
  int AlphaCount;
  png_byte Alpha[256];
};

void PngErrorFn(png_structp Png, png_const_charp Msg) {
  auto* message = static_cast<char*>(png_get_error_ptr(Png));
  std::snprintf(message, 256, "%s", Msg ? Msg : "error");
  png_longjmp(Png, 1);
}

void PngWarningFn(png_structp, png_const_charp) {}

void PngReadFn(png_structp Png, png_bytep Out, png_size_t Count) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(Png));
  if (Count > src->Size - src->Pos) {
    src->Truncated = true;
    png_error(Png, "file ends early");
  }
  std::memcpy(Out, src->Data + src->Pos, Count);
  src->Pos += Count;
  if (src->Pos - src->GivenBack >= GiveBackStep) {
    GiveBackPages(src->Data + src->GivenBack, src->Pos - src->GivenBack);
    src->GivenBack = src->Pos;
  }
}

bool PngReadHeader(PngReadState* S) {
  S->Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, S->Message, PngErrorFn, PngWarningFn);
  if (!S->Png) return false;
  S->Info = png_create_info_struct(S->Png);
  if (!S->Info) return false;
  if (setjmp(png_jmpbuf(S->Png))) return false;
  png_set_user_limits(S->Png, PngLargestSide, PngLargestSide);
  png_set_chunk_cache_max(S->Png, PngChunkCacheMax);
  png_set_chunk_malloc_max(S->Png, PngLargestChunk);
  png_set_read_fn(S->Png, &S->Source, PngReadFn);
  png_read_info(S->Png, S->Info);
  png_get_IHDR(S->Png, S->Info, &S->Width, &S->Height, &S->BitDepth, &S->ColorType, nullptr, nullptr, nullptr);
  S->Channels = png_get_channels(S->Png, S->Info);
  S->PaletteCount = 0;
  S->AlphaCount = 0;
  if (S->ColorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(S->Png, S->Info, &colours, &count) && colours) {
      S->PaletteCount = count < 256 ? count : 256;
      std::memcpy(S->Colours, colours, sizeof(png_color) * size_t(S->PaletteCount));
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_tRNS(S->Png, S->Info, &alpha, &alphaCount, nullptr) && alpha) {
      S->AlphaCount = alphaCount < 256 ? alphaCount : 256;
      std::memcpy(S->Alpha, alpha, size_t(S->AlphaCount));
    }
  }
  return true;
}

// Indexed images come out as one index byte per pixel, all others as 8-bit RGBA.
bool PngReadPixels(PngReadState* S, bool Indexed, png_bytepp Rows, size_t RowBytes) {
  if (setjmp(png_jmpbuf(S->Png))) return false;
  if (Indexed) {
    png_set_packing(S->Png);
  } else {
    png_set_expand(S->Png);
    png_set_strip_16(S->Png);
    png_set_gray_to_rgb(S->Png);
    png_set_add_alpha(S->Png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(S->Png);
  png_read_update_info(S->Png, S->Info);
  if (png_get_rowbytes(S->Png, S->Info) != RowBytes) png_error(S->Png, "unexpected row layout");
  png_read_image(S->Png, Rows);
  return true;
}

void PngReadDestroy(PngReadState* S) {
  if (S->Png) png_destroy_read_struct(&S->Png, S->Info ? &S->Info : nullptr, nullptr);
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool IsChunkTypeLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Walks the chunks before the image data, which libpng would read into memory
// by the lengths they claim. An ancillary chunk that runs past the end of the
// file or is larger than libpng may allocate is refused: false, with the
// reason in Message. A critical chunk cut short or a malformed chunk type is
// left to libpng, which reports it as before.
bool CheckChunksBeforeImageData(const unsigned char* Data, size_t Size, char* Message, size_t MessageBytes) {
  size_t pos = PngSignatureBytes;
  while (pos <= Size && Size - pos >= 8) {
    const uint64_t length = BigEndian32(Data + pos);
    const unsigned char* type = Data + pos + 4;
    if (!std::all_of(type, type + 4, IsChunkTypeLetter) || std::memcmp(type, "IDAT", 4) == 0 ||
        std::memcmp(type, "IEND", 4) == 0)
      return true;
    const bool ancillary = (type[0] & 0x20) != 0;
    const bool runsPast = length + PngChunkFrameBytes > Size - pos;
    const char* reason = runsPast ? "chunk runs past the end of the file"
                         : length > PngLargestAncillaryChunk ? "chunk is too large"
                                                             : nullptr;
    if (ancillary && reason) {
      std::snprintf(Message, MessageBytes, "%.4s: %s", reinterpret_cast<const char*>(type), reason);
      return false;
    }
    if (runsPast) return true;
    pos += size_t(length) + PngChunkFrameBytes;
  }
  return true;
}

// Sum of the IDAT chunk lengths, walking the chunk list within the file.
uint64_t CompressedImageBytes(const unsigned char* Data, size_t Size) {
  uint64_t total = 0;
  size_t pos = PngSignatureBytes;
  while (pos <= Size && Size - pos >= 8) {
    uint64_t length = BigEndian32(Data + pos);
    if (std::memcmp(Data + pos + 4, "IDAT", 4) == 0) total += length;
    if (std::memcmp(Data + pos + 4, "IEND", 4) == 0) break;
    if (length + PngChunkFrameBytes > Size - pos) {
      total += std::min<uint64_t>(length, Size - pos);
      break;
    }
    pos += size_t(length) + PngChunkFrameBytes;
  }
  return total;
}

struct PngWriteState {
  png_structp Png;
  png_infop Info;
  char Message[256];
};

void PngWriteFn(png_structp Png, png_bytep Data, png_size_t Count) {
  static_cast<FastFileClass*>(png_get_io_ptr(Png))->Write(Data, Count);
}

void PngFlushFn(png_structp) {}

// Indexed rows deflated whole by libdeflate (several times faster than zlib's
// stream, and no larger): the rows, each behind its filter byte (none, as
// libpng chooses for palette rows), compressed at this level.
constexpr int IndexedDeflateLevel = 6;
constexpr size_t ImageDataChunkBytes = size_t(1) << 20;  // the compressed rows go in chunks of at most this size
constexpr png_byte FilterNone = 0;

struct DeflatedRows {
  std::unique_ptr<unsigned char[]> Bytes;
  size_t Size = 0;
};

struct CompressorRelease {
  void operator()(libdeflate_compressor* C) const { libdeflate_free_compressor(C); }
};

// Rows of at most this many bytes are deflated by zlib with a window and
// tables sized to them: libdeflate's compressor takes 656 KB to set up, more
// time than a small image's whole compression, and compresses them no smaller.
constexpr size_t SmallRowsBytes = 8192;
constexpr int SmallRowsLevel = 6;
constexpr int SmallestWindowBits = 9, LargestWindowBits = 15;
constexpr int LargestMemoryLevel = 8;
constexpr size_t DeflateLookahead = 262;  // the window a match needs beyond the bytes it reaches back to

int BitLength(size_t Value) {
  int bits = 0;
  for (; Value != 0; Value >>= 1) ++bits;
  return bits;
}

// Small rows as one zlib stream: a window that holds them all, and a table of
// pending symbols (1 << (level + 6) of them) that holds them in one block.
bool DeflateSmallRows(const unsigned char* Rows, size_t Bytes, DeflatedRows& Out) {
  const int WindowBits = std::clamp(BitLength(Bytes + DeflateLookahead - 1), SmallestWindowBits, LargestWindowBits);
  const int MemoryLevel = std::clamp(BitLength(Bytes) - 6, 1, LargestMemoryLevel);
  z_stream Stream{};
  if (deflateInit2(&Stream, SmallRowsLevel, Z_DEFLATED, WindowBits, MemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  const size_t Room = deflateBound(&Stream, uLong(Bytes));
  bool Done = false;
  try {
    Out.Bytes = std::make_unique_for_overwrite<unsigned char[]>(Room);
    Stream.next_in = const_cast<unsigned char*>(Rows);
    Stream.avail_in = uInt(Bytes);
    Stream.next_out = Out.Bytes.get();
    Stream.avail_out = uInt(Room);
    Done = deflate(&Stream, Z_FINISH) == Z_STREAM_END;
    Out.Size = Done ? size_t(Stream.total_out) : 0;
  } catch (const std::bad_alloc&) {
    Out = DeflatedRows{};
  }
  deflateEnd(&Stream);
  return Done;
}

// Rows (filter bytes included) as one zlib stream; false when there is no memory for it.
bool DeflateRows(const unsigned char* Rows, size_t Bytes, DeflatedRows& Out) {
  if (Bytes <= SmallRowsBytes) return DeflateSmallRows(Rows, Bytes, Out);
  try {
    const std::unique_ptr<libdeflate_compressor, CompressorRelease> Compressor(
        libdeflate_alloc_compressor(IndexedDeflateLevel));
    if (!Compressor) return false;
    const size_t Room = libdeflate_zlib_compress_bound(Compressor.get(), Bytes);
    // Left unset: only the pages the stream is written to are ever touched.
    Out.Bytes = std::make_unique_for_overwrite<unsigned char[]>(Room);
    Out.Size = libdeflate_zlib_compress(Compressor.get(), Rows, Bytes, Out.Bytes.get(), Room);
  } catch (const std::bad_alloc&) {
    Out = DeflatedRows{};
  }
  return Out.Size > 0;
}

// The indices as rows behind their filter bytes, compressed; false when there is no memory for it.
bool DeflateIndexedRows(int Width, int Height, const unsigned char* Pixels, DeflatedRows& Out) {
  const size_t W = size_t(Width), H = size_t(Height);
  std::vector<unsigned char> Rows;
  try {
    Rows.resize(H * (W + 1));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t y = 0; y < H; ++y) {
    Rows[y * (W + 1)] = FilterNone;
    std::memcpy(Rows.data() + y * (W + 1) + 1, Pixels + y * W, W);
  }
  return DeflateRows(Rows.data(), Rows.size(), Out);
}

// The same, the rows made in Indices itself where it has room for the filter
// bytes (no copy of the image), and Indices put back as it was afterwards.
bool DeflateIndexedRowsInPlace(int Width, int Height, std::vector<unsigned char>& Indices, DeflatedRows& Out) {
  const size_t W = size_t(Width), H = size_t(Height), n = W * H;
  if (Indices.size() != n || Indices.capacity() < n + H) return DeflateIndexedRows(Width, Height, Indices.data(), Out);
  Indices.resize(n + H);  // within the capacity: the indices stay where they are
  unsigned char* p = Indices.data();
  for (size_t y = H; y-- > 0;) {  // the last row moves farthest; each lands past its source
    std::memmove(p + y * (W + 1) + 1, p + y * W, W);
    p[y * (W + 1)] = FilterNone;
  }
  const bool Done = DeflateRows(p, n + H, Out);
  for (size_t y = 0; y < H; ++y) std::memmove(p + y * W, p + y * (W + 1) + 1, W);
  Indices.resize(n);
  return Done;
}

// Writes an 8-bit indexed image (Palette non-null) or a true-colour one from
// 4-byte pixels; an indexed image's rows come deflated already (Deflated, of
// DeflatedSize bytes) or, when Deflated is null, are deflated by libpng.
bool PngWriteImage(PngWriteState* S, FastFileClass* File, int Width, int Height, const unsigned char* Pixels,
                   const PalEntry* Palette, bool Alpha, const unsigned char* Deflated, size_t DeflatedSize) {
  S->Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, S->Message, PngErrorFn, PngWarningFn);
  if (!S->Png) return false;
  S->Info = png_create_info_struct(S->Png);
  if (!S->Info) return false;
  if (setjmp(png_jmpbuf(S->Png))) return false;
  png_set_write_fn(S->Png, File, PngWriteFn, PngFlushFn);
  size_t rowBytes = size_t(Width);
  if (Palette) {
    png_set_IHDR(S->Png, S->Info, png_uint_32(Width), png_uint_32(Height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    png_byte alpha[256];
    int alphaCount = 0;
    for (int i = 0; i < 256; ++i) {
      colours[i].red = Palette[i].r;
      colours[i].green = Palette[i].g;
      colours[i].blue = Palette[i].b;
      alpha[i] = Palette[i].a;
      if (Palette[i].a != 255) alphaCount = i + 1;  // trailing opaque entries need no tRNS byte
    }
    png_set_PLTE(S->Png, S->Info, colours, 256);
    if (alphaCount > 0) png_set_tRNS(S->Png, S->Info, alpha, alphaCount, nullptr);
  } else {
    png_set_IHDR(S->Png, S->Info, png_uint_32(Width), png_uint_32(Height), 8,
                 Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    rowBytes = size_t(Width) * 4;
  }
  png_write_info(S->Png, S->Info);
  if (Palette && Deflated) {
    static const png_byte ImageData[5] = "IDAT", End[5] = "IEND";
    for (size_t At = 0; At < DeflatedSize; At += ImageDataChunkBytes)
      png_write_chunk(S->Png, ImageData, Deflated + At, std::min(ImageDataChunkBytes, DeflatedSize - At));
    png_write_chunk(S->Png, End, nullptr, 0);
    return true;
  }
  if (!Palette && !Alpha) png_set_filler(S->Png, 0, PNG_FILLER_AFTER);  // drop the unused fourth byte
  for (int y = 0; y < Height; ++y) png_write_row(S->Png, Pixels + size_t(y) * rowBytes);
  png_write_end(S->Png, S->Info);
  return true;
}

void PngWriteDestroy(PngWriteState* S) {
  if (S->Png) png_destroy_write_struct(&S->Png, S->Info ? &S->Info : nullptr);
}

int WritePngCommon(const std::string& Name, int Width, int Height, const unsigned char* Pixels,
                   const PalEntry* Palette, bool Alpha, PngRows Rows = PngRows::Streamed,
                   std::vector<unsigned char>* Room = nullptr) {
  FastFileClass file;
  file.CreateNewFile(Name);
  if (file.GetError()) return ReportOpenFailure(" Could not open PNG file %s for writing.\n", Name);
  // Without memory for the rows at once, libpng deflates them row by row.
  DeflatedRows deflated;
  if (Palette && Rows == PngRows::Whole && Width > 0 && Height > 0) {
    if (Room)
      DeflateIndexedRowsInPlace(Width, Height, *Room, deflated);
    else
      DeflateIndexedRows(Width, Height, Pixels, deflated);
  }
  PngWriteState state{};
  bool ok = PngWriteImage(&state, &file, Width, Height, Pixels, Palette, Alpha, deflated.Bytes.get(), deflated.Size);
  PngWriteDestroy(&state);
  if (!ok) file.MarkFailed();
  return FinishOutputFile(file, Name);
}

}  // namespace

bool IsPNGSignature(const unsigned char* Data, size_t Size) {
  static const unsigned char Signature[PngSignatureBytes] = {137, 80, 78, 71, 13, 10, 26, 10};
  return Size >= PngSignatureBytes && std::memcmp(Data, Signature, PngSignatureBytes) == 0;
}

namespace {
constexpr size_t PngHeaderBytes = 33;                   // signature and IHDR chunk
constexpr uint64_t LargePngPixels = uint64_t(1) << 22;  // a map this large is made before the file is read
}  // namespace

FileStartPeek Texture::LargePngPeek() {
  FileStartPeek Peek;
  Peek.Bytes = PngHeaderBytes;
  // A smaller file cannot hold a map that large (the ratio check below).
  Peek.From = LargePngPixels / DeflateLargestRatio;
  Peek.See = [this](const unsigned char* Start, uint64_t FileBytes) { PrepareLargePngMap(Start, FileBytes); };
  return Peek;
}

void Texture::PrepareLargePngMap(const unsigned char* h, uint64_t fileBytes) {
  std::vector<Pixel32>().swap(MapBeforeRead);
  if (!IsPNGSignature(h, PngHeaderBytes) || std::memcmp(h + 12, "IHDR", 4) != 0) return;
  const uint64_t w = BigEndian32(h + 16), height = BigEndian32(h + 20);
  // Only a map the reader fills as it is (not through an index map), and
  // within the bounds the reader checks once the file is read.
  if (h[25] == PNG_COLOR_TYPE_PALETTE) return;
  const uint64_t pixels = w * height;
  if (pixels < LargePngPixels || pixels > MaxImagePixels || pixels > uint64_t(MaxInputPixels)) return;
  if (pixels / DeflateLargestRatio > fileBytes) return;
  if (!AllocateMap(MapBeforeRead, size_t(pixels))) return;
  GiveBackPages(MapBeforeRead.data(), MapBeforeRead.size() * sizeof(Pixel32));
}

int Texture::ReadPNGFile() {
  char refused[sizeof(PngReadState::Message)];
  if (!CheckChunksBeforeImageData(FileData.data(), FileData.size(), refused, sizeof refused)) {
    LogPrintf(" Input file is not a readable PNG file (%s). ", refused);
    return 0;
  }
  PngReadState state{};
  // FileData is not read again once libpng has read it: its pages are given back as it goes.
  state.Source = PngSource{FileData.data(), FileData.size(), 0, false, 0};
  bool ok = PngReadHeader(&state);
  bool indexed = state.ColorType == PNG_COLOR_TYPE_PALETTE;
  if (ok) {
    uint64_t w = state.Width, h = state.Height;
    // Bytes that the image data inflates to: a filter byte per row plus the samples.
    uint64_t raw = h * (1 + (w * uint64_t(state.Channels) * uint64_t(state.BitDepth) + 7) / 8);
    if (!CheckImageSize(int64_t(w), int64_t(h))) {
      PngReadDestroy(&state);
      return 0;
    }
    if (raw / DeflateLargestRatio > CompressedImageBytes(FileData.data(), FileData.size())) {
      PngReadDestroy(&state);
      ReportTruncated();
      return 0;
    }
    ImageWidth = int(w);
    ImageHeight = int(h);
    std::vector<png_bytep> rows;
    if (!indexed && MapBeforeRead.size() == size_t(w * h)) Bit32Map.swap(MapBeforeRead);
    const bool mapMade = Bit32Map.size() == size_t(w * h);
    bool allocated = (mapMade || AllocateMap(Bit32Map, size_t(w * h))) && AllocateMap(rows, size_t(h)) &&
                     (!indexed || AllocateMap(Input8BitField, size_t(w * h))) &&
                     (!indexed || !MakeStream || AllocateMap(StreamMap, size_t(w * h)));
    if (!allocated) {
      PngReadDestroy(&state);
      ReportOutOfMemory();
      return 0;
    }
    // The maps' zeros are given back; their pages come back as the rows are written.
    if (!mapMade) GiveBackPages(Bit32Map.data(), Bit32Map.size() * sizeof(Pixel32));
    GiveBackPages(Input8BitField.data(), Input8BitField.size());
    for (size_t y = 0; y < size_t(h); ++y)
      rows[y] = indexed ? Input8BitField.data() + y * size_t(w)
                        : reinterpret_cast<png_bytep>(Bit32Map.data() + y * size_t(w));
    // The chunks after the image data are never read: nothing in them is needed.
    ok = PngReadPixels(&state, indexed, rows.data(), size_t(w) * (indexed ? 1 : 4));
  }
  if (!ok) {
    if (state.Source.Truncated) {
      ReportTruncated();
    } else {
      LogPrintf(" Input file is not a readable PNG file (%s). ", state.Message);
    }
    PngReadDestroy(&state);
    return 0;
  }
  if (indexed) {
    InputPalette.fill(PalEntry{0, 0, 0, OpaqueAlpha});
    for (int i = 0; i < state.PaletteCount; ++i) {
      InputPalette[size_t(i)] = PalEntry{state.Colours[i].red, state.Colours[i].green, state.Colours[i].blue,
                                         i < state.AlphaCount ? state.Alpha[i] : OpaqueAlpha};
    }
    InputPaletteSize = PaletteEntries;
    PixelsFromIndices(*this, MakeStream != 0);
  }
  PngReadDestroy(&state);
  return 1;
}

int WritePNGFile(const std::string& fname, int width, int height, const unsigned char* pixels,
                 const PalEntry* palptr, PngRows Rows) {
  return WritePngCommon(fname, width, height, pixels, palptr, false, Rows);
}

int WritePNGFileInPlace(const std::string& fname, int width, int height, std::vector<unsigned char>& indices,
                        const PalEntry* palptr) {
  return WritePngCommon(fname, width, height, indices.data(), palptr, false, PngRows::Whole, &indices);
}

int WritePNG32File(const std::string& fname, int width, int height, const Pixel32* pixels, bool Alpha) {
  return WritePngCommon(fname, width, height, reinterpret_cast<const unsigned char*>(pixels), nullptr, Alpha);
}
