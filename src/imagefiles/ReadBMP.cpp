// The BMP reader: palettized files of 1, 2, 4 and 8 bits (8 and 4 bits also
// run-length coded), 16- and 32-bit files with any channel masks, and 24-bit
// true colour; the 40- to 124-byte info headers, the 12-byte header with 16-bit
// sides and 3-byte palette entries, and the 16- to 39-byte headers that hold
// the fields up to their size.
#include <array>
#include <cstdio>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "base/ProgramSettings.h"
#include "base/MessageLog.h"

using namespace imagereading;

namespace {

constexpr uint32_t BitmapRLE8 = 1;
constexpr uint32_t BitmapRLE4 = 2;
constexpr uint32_t BitmapAlphaBitfields = 6;  // uncompressed with colour and alpha masks
constexpr size_t CoreHeaderSize = 12;         // 16-bit sides, no further fields
constexpr size_t ShortestLongHeader = 16;     // from here to 39 bytes: the 40-byte fields up to the size
constexpr size_t MaskOffset = BitmapFileHeaderSize + BitmapInfoHeaderSize;  // where the first channel mask lies
constexpr unsigned AlphaChannel = 3;
// A run code of two bytes writes at most 255 pixels; end-of-line and delta codes
// skip pixels, which legitimately leaves rows to index 0. Beyond this many
// pixels for each byte of run-length data an image would be almost nothing but
// pixels no run reaches: such a header is refused before its map is allocated.
constexpr uint64_t RunLengthLargestRatio = 4096;

// One channel of a masked pixel: its bits and the largest value they hold (0: no such channel).
struct ChannelMask {
  uint32_t Mask = 0;
  int Shift = 0;
  uint64_t Largest = 0;
};

// What the BMP headers say, checked, in the form the decoder needs.
struct BmpLayout {
  int64_t Width = 0, Height = 0;
  bool TopDown = false;
  int Bits = 0;
  uint32_t Compression = BitmapRGB;
  bool FileAlpha = false;  // uncompressed 32-bit pixels carry alpha in their fourth byte
  bool Masked = false;     // 16- and 32-bit pixels are read through Masks
  std::array<ChannelMask, 4> Masks{};  // red, green, blue, alpha
  size_t PaletteStart = 0, PaletteCount = 0, PaletteEntryBytes = 4;
  size_t PixelStart = 0;
  uint32_t OffsetInPalette = 0;  // the file's pixel-data offset when it points into the palette, else 0
  uint64_t Stride = 0, RowBytes = 0;
};

const char* const BmpDepthMessage = " Input file is not a 24/32 bit truecolor BMP. Use -8 to override. ";

bool IsIndexedDepth(int Bits) { return Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8; }
bool IsKnownDepth(int Bits) { return IsIndexedDepth(Bits) || Bits == 16 || Bits == 24 || Bits == 32; }
bool IsShortHeader(uint32_t Size) {
  return Size == CoreHeaderSize || (Size >= ShortestLongHeader && Size < BitmapInfoHeaderSize);
}

// Compressions meant for printers (JPEG and PNG data in a BMP) and those of the
// headers shorter than 40 bytes are named.
void ReportCompression(uint32_t Compression, uint32_t HeaderSize) {
  const bool shortHeader = HeaderSize < BitmapInfoHeaderSize;
  const char* name = nullptr;
  if (shortHeader && Compression == 3) name = "Huffman";
  if (shortHeader && Compression == 4) name = "run-length 24-bit";
  if (!shortHeader && Compression == 4) name = "JPEG";
  if (!shortHeader && Compression == 5) name = "PNG";
  if (name) {
    LogPrintf(" BMP compression %u (%s) is not supported. ", unsigned(Compression), name);
  } else {
    LogPrintf(" BMP compression %u is not supported. ", unsigned(Compression));
  }
}

// The info header in the 40-byte record: the 12-byte header's 16-bit fields, a
// 16- to 39-byte header's fields up to its size (the rest 0). False: it is cut.
bool ReadInfoHeader(const std::vector<unsigned char>& File, FBitmapInfoHeader& I) {
  ByteReader In(File.data(), File.size(), BitmapFileHeaderSize);
  uint32_t size = In.u32le();
  if (In.failed || !IsShortHeader(size)) {
    ByteReader Full(File.data(), File.size(), BitmapFileHeaderSize);
    DecodeHeader(Full, I);
    return !Full.failed;
  }
  if (BitmapFileHeaderSize + size > File.size()) return false;
  if (size == CoreHeaderSize) {
    I.biSize = size;
    I.biWidth = In.u16le();
    I.biHeight = In.u16le();
    I.biPlanes = In.u16le();
    I.biBitCount = In.u16le();
    return true;
  }
  std::array<unsigned char, BitmapInfoHeaderSize> padded{};
  std::copy(File.begin() + BitmapFileHeaderSize, File.begin() + BitmapFileHeaderSize + size, padded.begin());
  ByteReader Short(padded.data(), padded.size());
  DecodeHeader(Short, I);
  return true;
}

// A mask of adjacent bits (or none) becomes a channel; false for scattered bits.
bool MakeChannel(uint32_t Mask, ChannelMask& C) {
  C = ChannelMask{};
  if (Mask == 0) return true;
  C.Mask = Mask;
  C.Shift = __builtin_ctz(Mask);
  uint64_t bits = uint64_t(Mask) >> C.Shift;
  if ((bits & (bits + 1)) != 0) return false;
  C.Largest = bits;
  return true;
}

// Channel masks: the 555 layout for uncompressed 16-bit files, else those of the file
// (inside headers of 52 bytes and more, else right after the 40-byte header).
bool ReadChannelMasks(const std::vector<unsigned char>& File, const FBitmapInfoHeader& I, BmpLayout& L) {
  std::array<uint32_t, 4> masks = {0x7C00u, 0x03E0u, 0x001Fu, 0};
  if (I.biCompression != BitmapRGB) {
    ByteReader In(File.data(), File.size(), MaskOffset);
    masks[0] = In.u32le();
    masks[1] = In.u32le();
    masks[2] = In.u32le();
    bool alphaMask = I.biCompression == BitmapAlphaBitfields || I.biSize >= 56;
    masks[3] = alphaMask ? In.u32le() : 0;
    if (In.failed) {
      LogPrintf(" Couldn't read 2nd header from input file. ");
      return false;
    }
    // The masks that lie past the header push the palette back.
    if (I.biSize < 52) L.PaletteStart += I.biCompression == BitmapAlphaBitfields ? 16 : 12;
    else if (I.biSize < 56 && I.biCompression == BitmapAlphaBitfields) L.PaletteStart += 4;
  }
  for (size_t c = 0; c < masks.size(); ++c) {
    if (!MakeChannel(masks[c], L.Masks[c])) {
      LogPrintf(" BMP channel masks %08X %08X %08X %08X are not supported. ", unsigned(masks[0]),
                  unsigned(masks[1]), unsigned(masks[2]), unsigned(masks[3]));
      return false;
    }
  }
  L.Masked = true;
  return true;
}

// Compression and depth: each refusal with the message that names its cause.
bool CheckDepthAndCompression(const FBitmapInfoHeader& I) {
  const uint32_t c = I.biCompression;
  const int bits = I.biBitCount;
  if (c != BitmapRGB && c != BitmapRLE8 && c != BitmapRLE4 && c != BitmapBitfields && c != BitmapAlphaBitfields) {
    ReportCompression(c, I.biSize);
    return false;
  }
  if (!IsKnownDepth(bits)) {
    LogPrintf(" BMP of %d bits per pixel is not supported. ", bits);
    return false;
  }
  if ((c == BitmapRLE8 && bits != 8) || (c == BitmapRLE4 && bits != 4)) {
    ReportCompression(c, I.biSize);
    return false;
  }
  if (IsIndexedDepth(bits) && !Allow8) {
    LogPrintf("%s", BmpDepthMessage);
    return false;
  }
  // Headers shorter than 40 bytes use codes 3 and 4 for compressions of their own.
  bool masks = c == BitmapBitfields || c == BitmapAlphaBitfields;
  if (masks && (I.biSize < BitmapInfoHeaderSize || (bits != 16 && bits != 32))) {
    ReportCompression(c, I.biSize);
    return false;
  }
  return true;
}

// Palette entries: as many as the file names (all that the depth allows when it
// names none), held to 256, to 2^bits and to what fits before the pixel data.
bool PlacePalette(const std::vector<unsigned char>& File, const FBitmapFileHeader& F, const FBitmapInfoHeader& I,
                  BmpLayout& L) {
  // bfOffBits is trusted when it points past the smallest headers and into the file.
  const size_t smallest = BitmapFileHeaderSize + std::min<size_t>(I.biSize, BitmapInfoHeaderSize);
  const bool offsetTrusted = F.bfOffBits >= smallest && F.bfOffBits < File.size();
  if (IsIndexedDepth(L.Bits)) {
    L.PaletteEntryBytes = I.biSize == CoreHeaderSize ? 3 : 4;
    const size_t most = size_t(1) << L.Bits;
    L.PaletteCount = (I.biClrUsed == 0 || I.biClrUsed > most) ? most : I.biClrUsed;
    if (offsetTrusted) {
      size_t room = F.bfOffBits > L.PaletteStart ? (F.bfOffBits - L.PaletteStart) / L.PaletteEntryBytes : 0;
      // An offset that leaves no room for a single entry points into the
      // palette itself: the palette is taken by its count, the pixels follow it.
      if (room == 0) {
        L.PixelStart = L.PaletteStart + L.PaletteEntryBytes * L.PaletteCount;
        L.OffsetInPalette = F.bfOffBits;
        return true;
      }
      L.PaletteCount = std::min(L.PaletteCount, room);
    }
  }
  size_t paletteEnd = L.PaletteStart + L.PaletteEntryBytes * L.PaletteCount;
  if (paletteEnd > File.size()) {
    ReportTruncated();
    return false;
  }
  L.PixelStart = offsetTrusted ? F.bfOffBits : paletteEnd;
  return true;
}

// A file whose pixel-data offset points into its palette is read with the
// pixels right after the palette only when they are all there.
bool ReportOffsetInPalette(const BmpLayout& L) {
  LogPrintf(" BMP pixel data offset %u points into the palette of %u entries. ", unsigned(L.OffsetInPalette),
            unsigned(L.PaletteCount));
  return false;
}

// Run-length indices: a count and a value (two pixels a byte in 4-bit files) give
// a run; a 0 count and 0 end the line, 1 the bitmap, 2 move by the next two bytes,
// more give that many literal pixels padded to an even byte count. Runs past the
// row or the image are cut; pixels never reached keep index 0. Without Out the
// codes are only walked. The bytes up to the end of the bitmap, or 0 when the
// data ends before it.
size_t ReadRunLengthIndices(const unsigned char* Data, size_t Size, size_t Pos, const BmpLayout& L, size_t W,
                            size_t H, unsigned char* Out) {
  const bool nibbles = L.Bits == 4;
  const size_t start = Pos;
  uint64_t x = 0, y = 0;
  auto put = [&](uint64_t Count, auto ValueAt) {
    if (Out && y < H) {
      unsigned char* dst = Out + (L.TopDown ? y : H - 1 - y) * W;
      for (uint64_t i = 0; i < Count && x + i < W; ++i) dst[x + i] = ValueAt(i);
    }
    x += Count;
  };
  for (;;) {
    if (Size - Pos < 2) return 0;
    const unsigned count = Data[Pos], code = Data[Pos + 1];
    Pos += 2;
    if (count > 0) {
      put(count, [&](uint64_t i) -> unsigned char { return nibbles ? (i & 1 ? code & 15 : code >> 4) : code; });
    } else if (code == 0) {
      x = 0;
      ++y;
    } else if (code == 1) {
      return Pos - start;
    } else if (code == 2) {
      if (Size - Pos < 2) return 0;
      x += Data[Pos];
      y += Data[Pos + 1];
      Pos += 2;
    } else {
      const size_t bytes = nibbles ? (code + 1) / 2 : code;
      if (Size - Pos < bytes) return 0;
      const unsigned char* literal = Data + Pos;
      put(code, [&](uint64_t i) -> unsigned char {
        return nibbles ? (i & 1 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i];
      });
      Pos += std::min(bytes + (bytes & 1), Size - Pos);
    }
  }
}

// Run-length data is walked once before anything is allocated: it must reach
// its end of bitmap, and the image may hold at most RunLengthLargestRatio
// pixels for each byte of it.
bool CheckRunLength(const std::vector<unsigned char>& File, const BmpLayout& L) {
  if (L.PixelStart > File.size()) {
    ReportTruncated();
    return false;
  }
  const size_t bytes =
      ReadRunLengthIndices(File.data(), File.size(), L.PixelStart, L, size_t(L.Width), size_t(L.Height), nullptr);
  if (bytes == 0) {
    ReportTruncated();
    return false;
  }
  if (uint64_t(L.Width) * uint64_t(L.Height) / RunLengthLargestRatio >= bytes) {
    LogPrintf(" BMP run-length data of %llu bytes cannot fill %lld x %lld pixels. ",
              static_cast<unsigned long long>(bytes), static_cast<long long>(L.Width),
              static_cast<long long>(L.Height));
    return false;
  }
  return true;
}

// Checks the headers against the file before anything is allocated.
bool ValidateBmp(const std::vector<unsigned char>& File, const FBitmapFileHeader& F, const FBitmapInfoHeader& I,
                 BmpLayout& L) {
  if (!IsShortHeader(I.biSize) && (I.biSize < BitmapInfoHeaderSize || I.biSize > BitmapLargestInfoHeader)) {
    LogPrintf(" BMP info header of %u bytes is not supported. ", static_cast<unsigned>(I.biSize));
    return false;
  }
  if (BitmapFileHeaderSize + I.biSize > File.size()) {
    LogPrintf(" Couldn't read 2nd header from input file. ");
    return false;
  }
  if (!CheckDepthAndCompression(I)) return false;
  L.Bits = I.biBitCount;
  L.Compression = I.biCompression;
  L.PaletteStart = BitmapFileHeaderSize + I.biSize;
  if (L.Bits == 32 && L.Compression == BitmapRGB) {
    L.FileAlpha = true;
  } else if (L.Bits == 16 || L.Bits == 32) {
    if (!ReadChannelMasks(File, I, L)) return false;
  }
  L.Width = I.biWidth;
  L.TopDown = I.biHeight < 0;
  L.Height = L.TopDown ? -int64_t(I.biHeight) : int64_t(I.biHeight);
  if (!CheckImageSize(L.Width, L.Height)) return false;
  if (!PlacePalette(File, F, I, L)) return false;
  if (L.Compression == BitmapRLE8 || L.Compression == BitmapRLE4) {
    if (L.OffsetInPalette && (L.PixelStart > File.size() || !ReadRunLengthIndices(File.data(), File.size(), L.PixelStart,
                                                                                   L, 0, 0, nullptr)))
      return ReportOffsetInPalette(L);
    return CheckRunLength(File, L);
  }
  L.RowBytes = (uint64_t(L.Width) * uint64_t(L.Bits) + 7) / 8;
  L.Stride = (L.RowBytes + 3) & ~uint64_t(3);
  // The last row's padding may be missing; its pixels may not.
  uint64_t needed = L.Stride * uint64_t(L.Height - 1) + L.RowBytes;
  if (L.PixelStart > File.size() || needed > File.size() - L.PixelStart) {
    if (L.OffsetInPalette) return ReportOffsetInPalette(L);
    ReportTruncated();
    return false;
  }
  return true;
}

// Palette entries are blue, green, red and a fourth byte (not in 3-byte entries),
// which is alpha in 8-bit files only: this program writes its palette alpha there,
// while writers of fewer bits leave any value in it. The rest is opaque black.
void ReadBmpPalette(const std::vector<unsigned char>& File, const BmpLayout& L, Palette& Out) {
  Out.fill(PalEntry{0, 0, 0, OpaqueAlpha});
  const bool alpha = L.PaletteEntryBytes == 4 && L.Bits == 8;
  const unsigned char* p = File.data() + L.PaletteStart;
  for (size_t i = 0; i < L.PaletteCount; ++i, p += L.PaletteEntryBytes)
    Out[i] = PalEntry{p[2], p[1], p[0], alpha ? p[3] : OpaqueAlpha};
  OpaqueIfAlphaAllZero(Out.data(), L.PaletteCount);
}

// Indices of uncompressed rows; pixels of fewer than 8 bits fill each byte from its top bit.
void ReadPackedIndices(const unsigned char* Pixels, const BmpLayout& L, size_t W, size_t H, unsigned char* Out) {
  const unsigned bits = unsigned(L.Bits), perByte = 8 / bits, lowMask = (1u << bits) - 1;
  for (size_t fileRow = 0; fileRow < H; ++fileRow) {
    size_t row = L.TopDown ? fileRow : H - 1 - fileRow;
    const unsigned char* src = Pixels + fileRow * L.Stride;
    unsigned char* dst = Out + row * W;
    if (bits == 8) {
      std::copy(src, src + W, dst);
      continue;
    }
    for (size_t x = 0; x < W; ++x) {
      unsigned shift = 8 - bits * unsigned(x % perByte + 1);
      dst[x] = static_cast<unsigned char>((src[x / perByte] >> shift) & lowMask);
    }
  }
}

unsigned char ChannelValue(uint32_t Pixel, const ChannelMask& C) {
  if (C.Largest == 0) return 0;  // a colour without bits
  uint64_t v = (Pixel & C.Mask) >> C.Shift;
  if (C.Largest == 255) return static_cast<unsigned char>(v);
  return static_cast<unsigned char>((v * 255 + C.Largest / 2) / C.Largest);
}

// 16- and 32-bit pixels through their channel masks, each channel scaled to 0..255;
// without an alpha mask the pixels are opaque.
void ReadMaskedPixels(const unsigned char* Pixels, const BmpLayout& L, size_t W, size_t H, Pixel32* Out) {
  const size_t bytes = size_t(L.Bits) / 8;
  const bool alpha = L.Masks[AlphaChannel].Mask != 0;
  for (size_t fileRow = 0; fileRow < H; ++fileRow) {
    size_t row = L.TopDown ? fileRow : H - 1 - fileRow;
    const unsigned char* src = Pixels + fileRow * L.Stride;
    Pixel32* dst = Out + row * W;
    for (size_t x = 0; x < W; ++x, src += bytes) {
      uint32_t v = uint32_t(src[0]) | (uint32_t(src[1]) << 8);
      if (bytes == 4) v |= (uint32_t(src[2]) << 16) | (uint32_t(src[3]) << 24);
      dst[x] = Pixel32{ChannelValue(v, L.Masks[0]), ChannelValue(v, L.Masks[1]), ChannelValue(v, L.Masks[2]),
                       alpha ? ChannelValue(v, L.Masks[AlphaChannel]) : OpaqueAlpha};
    }
  }
}

}  // namespace

int Texture::ReadBMPFile() {
  ByteReader In(FileData.data(), FileData.size());
  FBitmapFileHeader F;
  DecodeHeader(In, F);
  FBitmapInfoHeader I;
  if (In.failed || !ReadInfoHeader(FileData, I)) {
    LogPrintf(" Couldn't read 2nd header from input file. ");
    return 0;
  }
  BmpLayout L;
  if (!ValidateBmp(FileData, F, I, L)) return 0;
  ImageWidth = static_cast<int>(L.Width);
  ImageHeight = static_cast<int>(L.Height);
  const bool indexed = IsIndexedDepth(L.Bits);
  const bool stream = indexed && MakeStream;
  if (!AllocateReaderMaps(*this, indexed, stream)) {
    ReportOutOfMemory();
    return 0;
  }
  const size_t w = size_t(ImageWidth), h = size_t(ImageHeight);
  const unsigned char* pixels = FileData.data() + L.PixelStart;
  if (indexed) {
    ReadBmpPalette(FileData, L, InputPalette);
    InputPaletteSize = PaletteEntries;
    if (L.Compression == BitmapRLE8 || L.Compression == BitmapRLE4) {
      ReadRunLengthIndices(FileData.data(), FileData.size(), L.PixelStart, L, w, h, Input8BitField.data());
    } else {
      ReadPackedIndices(pixels, L, w, h, Input8BitField.data());
    }
    PixelsFromIndices(*this, stream);
    return 1;
  }
  if (L.Masked) {
    ReadMaskedPixels(pixels, L, w, h, Bit32Map.data());
    if (L.Masks[AlphaChannel].Mask != 0) OpaqueIfAlphaAllZero(Bit32Map.data(), Bit32Map.size());
    return 1;
  }
  for (size_t fileRow = 0; fileRow < h; ++fileRow) {
    size_t row = L.TopDown ? fileRow : h - 1 - fileRow;
    const unsigned char* src = pixels + fileRow * L.Stride;
    Pixel32* dst = Bit32Map.data() + row * w;
    if (L.Bits == 24) {
      for (size_t x = 0; x < w; ++x, src += 3) dst[x] = Pixel32{src[2], src[1], src[0], OpaqueAlpha};
    } else {
      for (size_t x = 0; x < w; ++x, src += 4) dst[x] = Pixel32{src[2], src[1], src[0], src[3]};
    }
  }
  if (L.FileAlpha) OpaqueIfAlphaAllZero(Bit32Map.data(), Bit32Map.size());
  return 1;
}
