// The PCX reader: 8 bits per pixel in one plane with the 256-colour palette at
// the end; 1, 2 and 4 bits in one plane and 1 bit in 2 to 4 planes with the
// header's 16-colour palette; 8 bits in 3 or 4 planes as true colour (with alpha).
// All of them run-length coded.
#include <cstdio>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "base/MessageLog.h"

using namespace imagereading;

namespace {

// A run byte and its value give at most 63 pixels.
constexpr uint64_t PCXLongestRun = 63;
constexpr unsigned char PCXPaletteMarker = 12;  // the byte before a 256-colour palette
constexpr unsigned char PCXLastOldVersion = 3;  // versions up to this one may lack that palette
constexpr size_t HeaderPaletteEntries = 16;

// The standard 16-colour palette, for files whose header palette is all zero.
constexpr unsigned char StandardPalette[HeaderPaletteEntries][3] = {
    {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},  {170, 0, 0},    {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// What the header says, checked against the file before anything is allocated.
struct PcxLayout {
  int64_t Width = 0, Height = 0;
  unsigned Bits = 0, Planes = 0;
  uint64_t Line = 0;         // bytes of one plane's line as stored (the bytes past the width are dropped)
  size_t DataEnd = 0;        // the run-length data ends here
  bool EndPalette = false;   // the 256-colour palette fills the last 768 bytes
};

bool IsTrueColour(const PcxLayout& L) { return L.Bits == 8 && L.Planes > 1; }

bool IsSupportedLayout(unsigned Bits, unsigned Planes) {
  if (Planes == 1) return Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8;
  if (Bits == 1) return Planes <= 4;
  return Bits == 8 && (Planes == 3 || Planes == 4);
}

// Old files whose 8-bit pixels have no 256-colour palette behind them use the header's.
bool HasEndPalette(const FPCXFileHeader& P, const std::vector<unsigned char>& File) {
  if (P.BitsPerPixel != 8 || P.NumPlanes != 1) return false;
  if (P.Version > PCXLastOldVersion) return true;
  return File.size() >= PCXHeaderSize + PCXPaletteSize + 1 &&
         File[File.size() - PCXPaletteSize - 1] == PCXPaletteMarker;
}

bool ValidatePcx(const FPCXFileHeader& P, const std::vector<unsigned char>& File, PcxLayout& L) {
  if (!IsSupportedLayout(P.BitsPerPixel, P.NumPlanes)) {
    LogPrintf("PCX: Bad header (%i/%i)", P.BitsPerPixel, P.NumPlanes);
    return false;
  }
  if (P.XMax < P.XMin || P.YMax < P.YMin) {
    LogPrintf(" PCX window %u..%u x %u..%u has no positive size. ", unsigned(P.XMin), unsigned(P.XMax),
                unsigned(P.YMin), unsigned(P.YMax));
    return false;
  }
  L.Width = int64_t(P.XMax) - P.XMin + 1;
  L.Height = int64_t(P.YMax) - P.YMin + 1;
  if (!CheckImageSize(L.Width, L.Height)) return false;
  L.Bits = P.BitsPerPixel;
  L.Planes = P.NumPlanes;
  L.EndPalette = HasEndPalette(P, File);
  if (L.EndPalette && File.size() < PCXHeaderSize + PCXPaletteSize) {
    ReportTruncated();
    return false;
  }
  L.DataEnd = File.size() - (L.EndPalette ? PCXPaletteSize : 0);
  L.Line = std::max<uint64_t>(P.BytesPerLine, (uint64_t(L.Width) * L.Bits + 7) / 8);
  uint64_t dataBytes = L.DataEnd - PCXHeaderSize;
  if (L.Line * L.Planes * uint64_t(L.Height) > dataBytes * PCXLongestRun) {
    ReportTruncated();
    return false;
  }
  return true;
}

// Expands the run-length data between Start and End: a byte of 192 or more and the
// next one give a run of (byte - 192) values, any other byte is one value. Put
// takes (value, count); never more than Total values. False when the data ends first.
template <class Sink>
bool DecodePcxRuns(const unsigned char* Data, size_t Start, size_t End, uint64_t Total, Sink Put) {
  uint64_t filled = 0;
  size_t pos = Start;
  while (filled < Total) {
    if (pos >= End) return false;
    unsigned char c = Data[pos++];
    uint64_t count = 1;
    if (c >= 192) {
      if (pos >= End) return false;
      count = std::min<uint64_t>(c - 192u, Total - filled);  // never past the end of the image
      c = Data[pos++];
    }
    Put(c, count);
    filled += count;
  }
  return true;
}

// The 16 header entries (the standard ones when all are zero); 1-bit single-plane
// images are black and white. The other entries are opaque black.
void HeaderPalette(const FPCXFileHeader& P, Palette& Out) {
  Out.fill(PalEntry{0, 0, 0, OpaqueAlpha});
  if (P.BitsPerPixel == 1 && P.NumPlanes == 1) {
    Out[1] = PalEntry{255, 255, 255, OpaqueAlpha};
    return;
  }
  bool allZero = std::all_of(P.OldColorMap.begin(), P.OldColorMap.end(), [](unsigned char c) { return c == 0; });
  for (size_t i = 0; i < HeaderPaletteEntries; ++i) {
    const unsigned char* c = allZero ? StandardPalette[i] : &P.OldColorMap[3 * i];
    Out[i] = PalEntry{c[0], c[1], c[2], OpaqueAlpha};
  }
}

// Indices from one decoded scan line (each plane's line in turn): packed pixels
// fill each byte from its top bit; with several 1-bit planes, plane p gives bit p
// of the index.
void IndicesFromScan(const unsigned char* Scan, const PcxLayout& L, size_t W, unsigned char* Out) {
  const unsigned perByte = 8 / L.Bits, lowMask = (1u << L.Bits) - 1;
  for (size_t x = 0; x < W; ++x) {
    unsigned index = 0;
    for (unsigned p = 0; p < L.Planes; ++p) {
      unsigned shift = 8 - L.Bits * unsigned(x % perByte + 1);
      index |= ((Scan[p * L.Line + x / perByte] >> shift) & lowMask) << p;
    }
    Out[x] = static_cast<unsigned char>(index);
  }
}

// Pixels from one scan line of red, green, blue (and alpha) lines.
void PixelsFromScan(const unsigned char* Scan, const PcxLayout& L, size_t W, Pixel32* Out) {
  const unsigned char *r = Scan, *g = r + L.Line, *b = g + L.Line, *a = b + L.Line;
  for (size_t x = 0; x < W; ++x) Out[x] = Pixel32{r[x], g[x], b[x], L.Planes == 4 ? a[x] : OpaqueAlpha};
}

}  // namespace

int Texture::ReadPCXFile() {
  ByteReader In(FileData.data(), FileData.size());
  FPCXFileHeader P;
  DecodeHeader(In, P);
  if (In.failed) {
    LogPrintf(" Couldn't read from input file. ");
    return 0;
  }
  PcxLayout L;
  if (!ValidatePcx(P, FileData, L)) return 0;
  ImageWidth = static_cast<int>(L.Width);
  ImageHeight = static_cast<int>(L.Height);
  const bool indexed = !IsTrueColour(L);
  const bool stream = indexed && MakeStream;
  if (!AllocateReaderMaps(*this, indexed, stream)) {
    ReportOutOfMemory();
    return 0;
  }
  const unsigned char* data = FileData.data();
  const size_t w = size_t(ImageWidth), h = size_t(ImageHeight);
  if (L.Bits == 8 && L.Planes == 1) {
    // Runs go straight into the indices; they may cross line ends.
    uint64_t x = 0;
    size_t out = 0;
    auto put = [&](unsigned char Value, uint64_t Count) {
      for (uint64_t i = 0; i < Count; ++i) {
        if (x < w) Input8BitField[out++] = Value;
        if (++x == L.Line) x = 0;
      }
    };
    if (!DecodePcxRuns(data, PCXHeaderSize, L.DataEnd, L.Line * uint64_t(h), put)) {
      ReportTruncated();
      return 0;
    }
  } else {
    // One scan line at a time: runs may cross line ends, so each full line is
    // turned into its row as it completes.
    std::vector<unsigned char> scan;
    if (!AllocateMap(scan, size_t(L.Line * L.Planes))) {
      ReportOutOfMemory();
      return 0;
    }
    size_t filled = 0, y = 0;
    auto put = [&](unsigned char Value, uint64_t Count) {
      while (Count > 0) {
        size_t n = size_t(std::min<uint64_t>(Count, scan.size() - filled));
        std::fill_n(scan.begin() + std::ptrdiff_t(filled), n, Value);
        filled += n;
        Count -= n;
        if (filled < scan.size()) continue;
        if (indexed) {
          IndicesFromScan(scan.data(), L, w, Input8BitField.data() + y * w);
        } else {
          PixelsFromScan(scan.data(), L, w, Bit32Map.data() + y * w);
        }
        filled = 0;
        ++y;
      }
    };
    if (!DecodePcxRuns(data, PCXHeaderSize, L.DataEnd, uint64_t(scan.size()) * h, put)) {
      ReportTruncated();
      return 0;
    }
    if (!indexed) {
      if (L.Planes == 4) OpaqueIfAlphaAllZero(Bit32Map.data(), Bit32Map.size());
      LogPrintf("PCX file read.");
      return 1;
    }
  }
  if (L.EndPalette) {
    const unsigned char* pal = data + L.DataEnd;
    for (size_t i = 0; i < size_t(PaletteEntries); ++i, pal += 3)
      InputPalette[i] = PalEntry{pal[0], pal[1], pal[2], OpaqueAlpha};
  } else {
    HeaderPalette(P, InputPalette);
  }
  InputPaletteSize = PaletteEntries;
  PixelsFromIndices(*this, stream);
  LogPrintf("PCX file read.");
  return 1;
}
