// The PCX reader: 8 bits per pixel, one plane, run-length data, 256-colour palette at the end.
#include <cstdio>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "driver/Settings.h"

using namespace imagereading;

namespace {

// A run byte and its value give at most 63 pixels.
constexpr uint64_t PCXLongestRun = 63;

bool ValidatePcx(const FPCXFileHeader& P, size_t FileSize, int64_t& Width, int64_t& Height) {
  if (P.BitsPerPixel != 8 || P.NumPlanes != 1) {
    std::printf("PCX: Bad header (%i/%i)", P.BitsPerPixel, P.NumPlanes);
    return false;
  }
  if (P.XMax < P.XMin || P.YMax < P.YMin) {
    std::printf(" PCX window %u..%u x %u..%u has no positive size. ", unsigned(P.XMin), unsigned(P.XMax),
                unsigned(P.YMin), unsigned(P.YMax));
    return false;
  }
  Width = int64_t(P.XMax) - P.XMin + 1;
  Height = int64_t(P.YMax) - P.YMin + 1;
  if (!CheckImageSize(Width, Height)) return false;
  if (FileSize < PCXHeaderSize + PCXPaletteSize) {
    ReportTruncated();
    return false;
  }
  uint64_t dataBytes = FileSize - PCXHeaderSize - PCXPaletteSize;
  if (std::max<uint64_t>(P.BytesPerLine, uint64_t(Width)) * uint64_t(Height) > dataBytes * PCXLongestRun) {
    ReportTruncated();
    return false;
  }
  return true;
}

}  // namespace

int Texture::ReadPCXFile() {
  ByteReader In(FileData.data(), FileData.size());
  FPCXFileHeader P;
  DecodeHeader(In, P);
  if (In.failed) {
    std::printf(" Couldn't read from input file. ");
    return 0;
  }
  int64_t width = 0, height = 0;
  if (!ValidatePcx(P, FileData.size(), width, height)) return 0;
  ImageWidth = static_cast<int>(width);
  ImageHeight = static_cast<int>(height);
  bool stream = MakeStream != 0;
  if (!AllocateReaderMaps(*this, true, stream)) {
    ReportOutOfMemory();
    return 0;
  }
  // The run-length data lies between the header and the palette; the marker byte
  // before the palette is never needed by a complete image. Lines hold
  // BytesPerLine bytes (writers pad them to an even count); the bytes past the
  // width are dropped. Runs may cross line ends.
  const size_t paletteStart = FileData.size() - PCXPaletteSize;
  const unsigned char* data = FileData.data();
  const size_t w = size_t(ImageWidth);
  const uint64_t line = std::max<uint64_t>(P.BytesPerLine, w);
  const uint64_t total = line * uint64_t(ImageHeight);
  uint64_t filled = 0, x = 0;
  size_t pos = PCXHeaderSize, out = 0;
  auto put = [&](unsigned char Value, uint64_t Count) {
    for (uint64_t i = 0; i < Count; ++i, ++filled) {
      if (x < w) Input8BitField[out++] = Value;
      if (++x == line) x = 0;
    }
  };
  while (filled < total) {
    if (pos >= paletteStart) {
      ReportTruncated();
      return 0;
    }
    unsigned char c = data[pos++];
    if (c >= 192) {
      if (pos >= paletteStart) {
        ReportTruncated();
        return 0;
      }
      unsigned char value = data[pos++];
      put(value, std::min<uint64_t>(c - 192u, total - filled));  // never past the end of the image
    } else {
      put(c, 1);
    }
  }
  const unsigned char* pal = data + paletteStart;
  for (size_t i = 0; i < size_t(PaletteEntries); ++i, pal += 3) InputPalette[i] = PalEntry{pal[0], pal[1], pal[2], OpaqueAlpha};
  InputPaletteSize = PaletteEntries;
  PixelsFromIndices(*this, stream);
  std::printf("PCX file read.");
  return 1;
}
