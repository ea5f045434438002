// The Targa reader: colour-mapped, true-colour, grey and grey with alpha,
// uncompressed and run-length; the footer's extension area tells how to take alpha.
#include <cstdio>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "base/ProgramSettings.h"
#include "base/MessageLog.h"

using namespace imagereading;

namespace {

const char* const TgaUnsupported = " Input file is not a supported Targa file.";

// A packet header and one value give at most 128 pixels.
constexpr uint64_t TGALongestPacket = 128;

bool IsColourMappedType(int Type) { return Type == 1 || Type == 9; }
bool IsGreyType(int Type) { return Type == 3 || Type == 11; }
bool IsRunLengthType(int Type) { return Type == 9 || Type == 10 || Type == 11; }

unsigned char FiveBitsTo8(unsigned v) { return static_cast<unsigned char>(v * 8 + v / 4); }

// Bit 15 is alpha only when the image descriptor names one alpha bit.
Pixel32 From16(unsigned v, bool AttributeAlpha) {
  unsigned char a = AttributeAlpha && !(v & 0x8000) ? 0 : OpaqueAlpha;
  return Pixel32{FiveBitsTo8((v >> 10) & 31), FiveBitsTo8((v >> 5) & 31), FiveBitsTo8(v & 31), a};
}

// How the file's alpha is taken, from the attribute type of its extension area.
enum class AlphaUse {
  Guess,          // no word on it: alpha that is 0 everywhere is taken as unused
  Ignore,         // the alpha bits hold nothing: the image is opaque
  Keep,           // alpha, even where it is 0 everywhere
  Premultiplied,  // alpha, with the colours multiplied by it
};

constexpr size_t TGAFooterSize = 26;  // extension offset, developer offset, signature
constexpr unsigned char TGAFooterSignature[] = "TRUEVISION-XFILE.";  // with its closing 0
constexpr size_t TGAExtensionSize = 495;
constexpr size_t TGAAttributeTypeAt = 494;

// Attribute types 1 and 2 say the alpha bits are undefined, 3 alpha, 4 premultiplied
// alpha. Type 0 ("no alpha") is what many writers leave there whatever they store,
// so it is taken as saying nothing, like a file without the area.
AlphaUse AlphaUseOf(const std::vector<unsigned char>& File) {
  const size_t size = File.size();
  if (size < TGAHeaderSize + TGAFooterSize ||
      !std::equal(TGAFooterSignature, TGAFooterSignature + sizeof(TGAFooterSignature), File.end() - 18))
    return AlphaUse::Guess;
  ByteReader In(File.data(), size, size - TGAFooterSize);
  uint32_t at = In.u32le();
  if (at < TGAHeaderSize || at > size - TGAFooterSize || size - TGAFooterSize - at < TGAExtensionSize)
    return AlphaUse::Guess;
  ByteReader Ext(File.data(), size, at);
  if (Ext.u16le() < TGAExtensionSize) return AlphaUse::Guess;
  switch (File[at + TGAAttributeTypeAt]) {
    case 1:
    case 2:
      return AlphaUse::Ignore;
    case 3:
      return AlphaUse::Keep;
    case 4:
      return AlphaUse::Premultiplied;
    default:
      return AlphaUse::Guess;
  }
}

// Applies the alpha rule to pixels or colour-map entries that carry alpha.
template <class Entry>
void ApplyAlphaUse(AlphaUse Use, Entry* Entries, size_t Count) {
  switch (Use) {
    case AlphaUse::Guess:
      OpaqueIfAlphaAllZero(Entries, Count);
      break;
    case AlphaUse::Ignore:
      for (size_t i = 0; i < Count; ++i) Entries[i].a = OpaqueAlpha;
      break;
    case AlphaUse::Keep:
      break;
    case AlphaUse::Premultiplied:
      for (size_t i = 0; i < Count; ++i) {
        Entry& e = Entries[i];
        if (e.a == 0 || e.a == OpaqueAlpha) continue;
        auto divide = [&](unsigned char c) {
          return static_cast<unsigned char>(std::min(255u, (unsigned(c) * 255u + e.a / 2u) / e.a));
        };
        e.r = divide(e.r);
        e.g = divide(e.g);
        e.b = divide(e.b);
      }
      break;
  }
}

// What the header says, checked against the file before anything is allocated.
struct TgaLayout {
  int64_t Width = 0, Height = 0;
  size_t PixelBytes = 0;
  size_t MapStart = 0, MapEntryBytes = 0;
  size_t DataStart = 0;
  bool UsesMap = false;  // 8-bit pixels are colour-map indices
  bool AttributeAlpha = false;  // 16-bit pixels and map entries: bit 15 is alpha
};

// Type, pixel depth and colour-map entry size.
bool IsSupportedTga(const FTGAFileHeader& T) {
  int type = T.ImageType;
  bool known = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  bool depthOk = T.BPix == 8 || T.BPix == 16 || T.BPix == 24 || T.BPix == 32;
  bool mapOk = T.CMlen == 0 || T.CMbits == 15 || T.CMbits == 16 || T.CMbits == 24 || T.CMbits == 32;
  bool pixelsOk = IsColourMappedType(type) ? T.BPix == 8 : !IsGreyType(type) || T.BPix == 8 || T.BPix == 16;
  if (!known || !depthOk || !mapOk || !pixelsOk) {
    LogPrintf("%s", TgaUnsupported);
    return false;
  }
  return true;
}

bool ValidateTga(const FTGAFileHeader& T, size_t FileSize, TgaLayout& L) {
  int type = T.ImageType;
  L.Width = T.XSize;
  L.Height = T.YSize;
  if (!CheckImageSize(L.Width, L.Height)) return false;
  L.PixelBytes = T.BPix / 8;
  L.UsesMap = T.BPix == 8 && T.CMlen > 0 && !IsGreyType(type);
  L.AttributeAlpha = (T.ImageDesc & 0x0F) == 1;
  L.MapStart = TGAHeaderSize + T.IDlen;
  L.MapEntryBytes = T.CMlen > 0 ? (T.CMbits + 7u) / 8u : 0;
  L.DataStart = L.MapStart + size_t(T.CMlen) * L.MapEntryBytes;
  if (L.DataStart > FileSize) {
    ReportTruncated();
    return false;
  }
  uint64_t pixels = uint64_t(L.Width) * uint64_t(L.Height);
  uint64_t have = FileSize - L.DataStart;
  bool shortData = IsRunLengthType(type) ? pixels > (have / (1 + L.PixelBytes) + 1) * TGALongestPacket
                                         : pixels * L.PixelBytes > have;
  if (shortData) {
    ReportTruncated();
    return false;
  }
  return true;
}

PalEntry MapEntry(const unsigned char* p, size_t Bytes, bool AttributeAlpha) {
  if (Bytes == 4) return PalEntry{p[2], p[1], p[0], p[3]};
  if (Bytes == 3) return PalEntry{p[2], p[1], p[0], OpaqueAlpha};
  Pixel32 c = From16(unsigned(p[0]) | (unsigned(p[1]) << 8), AttributeAlpha);
  return PalEntry{c.r, c.g, c.b, c.a};
}

// Expands run-length packets into Out (Out.size() bytes); false when the data ends first.
bool DecodeTgaRunLength(const unsigned char* Data, size_t Size, size_t Start, size_t PixelBytes,
                        std::vector<unsigned char>& Out) {
  size_t pos = Start, filled = 0;
  while (filled < Out.size()) {
    if (pos >= Size) return false;
    unsigned char h = Data[pos++];
    size_t count = size_t(h & 127) + 1;
    if (h & 128) {
      if (PixelBytes > Size - pos) return false;
      const unsigned char* value = Data + pos;
      pos += PixelBytes;
      for (size_t i = 0; i < count && filled < Out.size(); ++i, filled += PixelBytes)
        std::copy(value, value + PixelBytes, Out.begin() + std::ptrdiff_t(filled));
    } else {
      size_t bytes = count * PixelBytes;
      if (bytes > Size - pos) return false;
      size_t take = std::min(bytes, Out.size() - filled);  // the excess of a last packet is ignored
      std::copy(Data + pos, Data + pos + take, Out.begin() + std::ptrdiff_t(filled));
      filled += take;
      pos += bytes;
    }
  }
  return true;
}

}  // namespace

int Texture::ReadTGAFile() {
  ByteReader In(FileData.data(), FileData.size());
  FTGAFileHeader T;
  DecodeHeader(In, T);
  if (In.failed) {
    LogPrintf(" Couldn't read from input file. ");
    return 0;
  }
  if (!IsSupportedTga(T)) return 0;
  if (DebugInfo) LogPrintf("# PIXBYTES TARGA INPUT: %i", T.BPix / 8);
  TgaLayout L;
  if (!ValidateTga(T, FileData.size(), L)) return 0;
  ImageWidth = static_cast<int>(L.Width);
  ImageHeight = static_cast<int>(L.Height);
  bool stream = T.BPix == 8 && MakeStream;
  if (!AllocateReaderMaps(*this, L.UsesMap, stream)) {
    ReportOutOfMemory();
    return 0;
  }
  // Colour table: stored entry i is pixel value CMorg + i; values up to 255 are
  // kept, the rest of the table is opaque black.
  const AlphaUse alphaUse = AlphaUseOf(FileData);
  const bool mapAlpha = L.MapEntryBytes == 4 || (T.CMbits == 16 && L.AttributeAlpha);
  const size_t firstIndex = T.CMorg, endIndex = firstIndex + T.CMlen;
  Palette table;
  table.fill(PalEntry{0, 0, 0, OpaqueAlpha});
  const size_t mapped = firstIndex < size_t(PaletteEntries) ? std::min<size_t>(T.CMlen, PaletteEntries - firstIndex) : 0;
  for (size_t i = 0; i < mapped; ++i)
    table[firstIndex + i] =
        MapEntry(FileData.data() + L.MapStart + i * L.MapEntryBytes, L.MapEntryBytes, L.AttributeAlpha);
  if (mapAlpha) ApplyAlphaUse(alphaUse, table.data() + firstIndex, mapped);

  const size_t w = size_t(ImageWidth), h = size_t(ImageHeight), bpp = L.PixelBytes;
  std::vector<unsigned char> decoded;
  const unsigned char* pixels = FileData.data() + L.DataStart;
  if (IsRunLengthType(T.ImageType)) {
    if (!AllocateMap(decoded, w * h * bpp)) {
      ReportOutOfMemory();
      return 0;
    }
    if (!DecodeTgaRunLength(FileData.data(), FileData.size(), L.DataStart, bpp, decoded)) {
      ReportTruncated();
      return 0;
    }
    pixels = decoded.data();
  }
  if (T.BPix == 32) LogPrintf("COPYING 32bit image values to bit32map");
  // Bit 5: rows are stored top row first; bit 4: pixels are stored right to left.
  const bool topOrigin = (T.ImageDesc & 0x20) != 0;
  const bool rightOrigin = (T.ImageDesc & 0x10) != 0;
  for (size_t fileRow = 0; fileRow < h; ++fileRow) {
    size_t row = topOrigin ? fileRow : h - 1 - fileRow;
    const unsigned char* src = pixels + fileRow * w * bpp;
    Pixel32* dst = Bit32Map.data() + row * w;
    for (size_t fileCol = 0; fileCol < w; ++fileCol, src += bpp) {
      const size_t x = rightOrigin ? w - 1 - fileCol : fileCol;
      switch (T.BPix) {
        case 8:
          if (L.UsesMap) {
            if (*src < firstIndex || *src >= endIndex) {
              LogPrintf(" Targa colour index %d is outside the colour map. ", *src);
              return 0;
            }
            const PalEntry& e = table[*src];
            dst[x] = Pixel32{e.r, e.g, e.b, e.a};
            Input8BitField[row * w + x] = *src;
          } else {
            dst[x] = Pixel32{*src, *src, *src, OpaqueAlpha};
          }
          if (stream) StreamMap[row * w + x] = *src;
          break;
        case 16:
          if (IsGreyType(T.ImageType)) {
            dst[x] = Pixel32{src[0], src[0], src[0], src[1]};
          } else {
            dst[x] = From16(unsigned(src[0]) | (unsigned(src[1]) << 8), L.AttributeAlpha);
          }
          break;
        case 24:
          dst[x] = Pixel32{src[2], src[1], src[0], OpaqueAlpha};
          break;
        default:
          dst[x] = Pixel32{src[2], src[1], src[0], src[3]};
          break;
      }
    }
  }
  const bool pixelAlpha = T.BPix == 32 || (T.BPix == 16 && (L.AttributeAlpha || IsGreyType(T.ImageType)));
  if (pixelAlpha) ApplyAlphaUse(alphaUse, Bit32Map.data(), Bit32Map.size());
  if (L.UsesMap) {
    InputPalette = table;
    InputPaletteSize = PaletteEntries;
  }
  return 1;
}
