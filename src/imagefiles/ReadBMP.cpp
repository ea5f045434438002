// The BMP reader: 24- and 32-bit true colour, 8-bit palettized.
#include <cstdio>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "driver/Settings.h"

using namespace imagereading;

namespace {

// What the BMP headers say, checked, in the form the decoder needs.
struct BmpLayout {
  int64_t Width = 0, Height = 0;
  bool TopDown = false;
  int Bits = 0;
  bool FileAlpha = false;  // 32-bit pixels carry alpha in their fourth byte
  size_t PaletteStart = 0, PaletteCount = 0;
  size_t PixelStart = 0;
  uint64_t Stride = 0, RowBytes = 0;
};

const char* const BmpDepthMessage = " Input file is not a 24/32 bit truecolor BMP. Use -8 to override. ";

bool ReadBitfieldMasks(const std::vector<unsigned char>& File, const FBitmapInfoHeader& I, bool& Alpha) {
  // Masks sit inside headers of 52 bytes and more, else right after the 40-byte header.
  size_t at = BitmapFileHeaderSize + BitmapInfoHeaderSize;
  ByteReader In(File.data(), File.size(), at);
  uint32_t r = In.u32le(), g = In.u32le(), b = In.u32le();
  uint32_t a = I.biSize >= 56 ? In.u32le() : 0;
  if (In.failed) {
    std::printf(" Couldn't read 2nd header from input file. ");
    return false;
  }
  if (r != 0x00FF0000u || g != 0x0000FF00u || b != 0x000000FFu || (a != 0xFF000000u && a != 0)) {
    std::printf(" BMP compression %d is not supported. ", static_cast<int>(I.biCompression));
    return false;
  }
  Alpha = a != 0;
  return true;
}

// Checks the headers against the file before anything is allocated.
bool ValidateBmp(const std::vector<unsigned char>& File, const FBitmapFileHeader& F, const FBitmapInfoHeader& I,
                 BmpLayout& L) {
  if (I.biSize < BitmapInfoHeaderSize || I.biSize > BitmapLargestInfoHeader) {
    std::printf(" BMP info header of %u bytes is not supported. ", static_cast<unsigned>(I.biSize));
    return false;
  }
  if (BitmapFileHeaderSize + I.biSize > File.size()) {
    std::printf(" Couldn't read 2nd header from input file. ");
    return false;
  }
  if (I.biCompression != BitmapRGB && I.biCompression != BitmapBitfields) {
    std::printf(" BMP compression %d is not supported. ", static_cast<int>(I.biCompression));
    return false;
  }
  if (I.biBitCount != 8 && I.biBitCount != 24 && I.biBitCount != 32) {
    std::printf(" BMP of %d bits per pixel is not supported. ", I.biBitCount);
    return false;
  }
  if (I.biBitCount == 8 && !Allow8) {
    std::printf("%s", BmpDepthMessage);
    return false;
  }
  L.Bits = I.biBitCount;
  L.FileAlpha = L.Bits == 32;
  L.PaletteStart = BitmapFileHeaderSize + I.biSize;
  if (I.biCompression == BitmapBitfields) {
    if (L.Bits != 32) {
      std::printf(" BMP compression %d is not supported. ", static_cast<int>(I.biCompression));
      return false;
    }
    if (!ReadBitfieldMasks(File, I, L.FileAlpha)) return false;
    if (I.biSize < 52) L.PaletteStart += 12;
  }
  L.Width = I.biWidth;
  L.TopDown = I.biHeight < 0;
  L.Height = L.TopDown ? -int64_t(I.biHeight) : int64_t(I.biHeight);
  if (!CheckImageSize(L.Width, L.Height)) return false;
  // bfOffBits is trusted when it points past the smallest headers and into the file.
  const bool offsetTrusted = F.bfOffBits >= BitmapFileHeaderSize + BitmapInfoHeaderSize && F.bfOffBits < File.size();
  if (L.Bits == 8) {
    // As many entries as the file names (256 when it names none or more), held to
    // what fits before the pixel data.
    L.PaletteCount = (I.biClrUsed == 0 || I.biClrUsed > 256) ? 256 : I.biClrUsed;
    if (offsetTrusted) {
      size_t room = F.bfOffBits > L.PaletteStart ? (F.bfOffBits - L.PaletteStart) / 4 : 0;
      L.PaletteCount = std::min(L.PaletteCount, room);
    }
  }
  size_t paletteEnd = L.PaletteStart + 4 * L.PaletteCount;
  if (paletteEnd > File.size()) {
    ReportTruncated();
    return false;
  }
  L.PixelStart = offsetTrusted ? F.bfOffBits : paletteEnd;
  L.RowBytes = uint64_t(L.Width) * uint64_t(L.Bits / 8);
  L.Stride = (L.RowBytes + 3) & ~uint64_t(3);
  // The last row's padding may be missing; its pixels may not.
  uint64_t needed = L.Stride * uint64_t(L.Height - 1) + L.RowBytes;
  if (L.PixelStart > File.size() || needed > File.size() - L.PixelStart) {
    ReportTruncated();
    return false;
  }
  return true;
}

}  // namespace

int Texture::ReadBMPFile() {
  ByteReader In(FileData.data(), FileData.size());
  FBitmapFileHeader F;
  DecodeHeader(In, F);
  FBitmapInfoHeader I;
  DecodeHeader(In, I);
  if (In.failed) {
    std::printf(" Couldn't read 2nd header from input file. ");
    return 0;
  }
  BmpLayout L;
  if (!ValidateBmp(FileData, F, I, L)) return 0;
  ImageWidth = static_cast<int>(L.Width);
  ImageHeight = static_cast<int>(L.Height);
  bool indexed = L.Bits == 8;
  bool stream = indexed && MakeStream;
  if (!AllocateReaderMaps(*this, indexed, stream)) {
    ReportOutOfMemory();
    return 0;
  }
  const size_t w = size_t(ImageWidth), h = size_t(ImageHeight);
  if (indexed) {
    for (int i = 0; i < PaletteEntries; ++i) InputPalette[size_t(i)] = PalEntry{0, 0, 0, OpaqueAlpha};
    const unsigned char* p = FileData.data() + L.PaletteStart;
    for (size_t i = 0; i < L.PaletteCount; ++i, p += 4) InputPalette[i] = PalEntry{p[2], p[1], p[0], p[3]};
    OpaqueIfAlphaAllZero(InputPalette.data(), L.PaletteCount);
    InputPaletteSize = PaletteEntries;
  }
  for (size_t fileRow = 0; fileRow < h; ++fileRow) {
    size_t row = L.TopDown ? fileRow : h - 1 - fileRow;
    const unsigned char* src = FileData.data() + L.PixelStart + fileRow * L.Stride;
    Pixel32* dst = Bit32Map.data() + row * w;
    if (indexed) {
      unsigned char* idx = Input8BitField.data() + row * w;
      for (size_t x = 0; x < w; ++x) {
        idx[x] = src[x];
        const PalEntry& e = InputPalette[src[x]];
        dst[x] = Pixel32{e.r, e.g, e.b, e.a};
      }
      if (stream) std::copy(idx, idx + w, StreamMap.data() + row * w);
    } else if (L.Bits == 24) {
      for (size_t x = 0; x < w; ++x, src += 3) dst[x] = Pixel32{src[2], src[1], src[0], OpaqueAlpha};
    } else {
      for (size_t x = 0; x < w; ++x, src += 4)
        dst[x] = Pixel32{src[2], src[1], src[0], L.FileAlpha ? src[3] : OpaqueAlpha};
    }
  }
  if (L.Bits == 32 && L.FileAlpha) OpaqueIfAlphaAllZero(Bit32Map.data(), Bit32Map.size());
  return 1;
}
