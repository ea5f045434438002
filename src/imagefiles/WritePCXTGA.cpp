// The 8-bit PCX and colour-mapped Targa writers.
#include <cstdio>

#include "imagefiles/ImageFiles.h"
#include "base/ProgramSettings.h"
#include "base/MessageLog.h"

namespace {

// Writes an indexed image and its palette as PCX or as colour-mapped Targa. Both functions check
// the size, create the file, write an encoded header and return what FinishOutputFile gives. The
// layouts differ: PCX has the pixels from the top row down and then the palette, Targa the palette
// first and then the rows from the bottom up.
constexpr unsigned char PCXPaletteMarker = 12;
constexpr unsigned char PCXSingleRun = 0xC1;  // a run of one pixel, for indices of 192 and more

}  // namespace

int WritePCXFile(const std::string& fname, int width, int height, unsigned char* pixels, PalEntry* palptr) {
  if (DebugInfo) LogPrintf("Writing PCX file data header\n");
  // hdpi and BytesPerLine hold the width itself, so the width must fit 16 bits too.
  if (!CheckOutputSize(fname, width, height, LargestSide16, 0)) return 0;
  FastFileClass file;
  file.CreateNewFile(fname);
  if (file.GetError()) return ReportOpenFailure(" Could not open PCX file %s for writing.\n", fname);
  FPCXFileHeader P;
  P.Manufacturer = 10;
  P.Version = 5;
  P.Encoding = 1;
  P.BitsPerPixel = 8;
  // These are the last column and row, not sizes: a width of 640 is stored as 639.
  P.XMax = uint16_t(width - 1);
  P.YMax = uint16_t(height - 1);
  P.hdpi = uint16_t(width);
  P.vdpi = uint16_t(height);
  P.NumPlanes = 1;
  P.BytesPerLine = uint16_t(width);
  std::vector<unsigned char> header;
  EncodeHeader(P, header);
  file.Write(header.data(), header.size());
  const size_t count = size_t(width) * size_t(height);
  for (size_t i = 0; i < count; ++i) {
    // In PCX data a byte of 192 or more is a run count, so index 200 goes out as 0xC1, 200, while
    // index 100 stands for itself.
    if (pixels[i] >= 192) file.WriteByte(PCXSingleRun);
    file.WriteByte(pixels[i]);
  }
  // Readers look for this marker 769 bytes before the end of the file, so nothing may follow the
  // 768 palette bytes.
  file.WriteByte(PCXPaletteMarker);
  for (int i = 0; i < PaletteEntries; ++i) {
    file.WriteByte(palptr[i].r);
    file.WriteByte(palptr[i].g);
    file.WriteByte(palptr[i].b);
  }
  return FinishOutputFile(file, fname);
}

int WriteTGAFile(const std::string& fname, int width, int height, unsigned char* pixels, PalEntry* palptr) {
  if (!CheckOutputSize(fname, width, height, LargestSide16, 0)) return 0;
  FastFileClass file;
  file.CreateNewFile(fname);
  if (file.GetError()) return ReportOpenFailure(" Could not open TGA file %s for writing.\n", fname);
  FTGAFileHeader T;
  T.ColmpType = 1;
  T.ImageType = 1;
  T.CMlen = PaletteEntries;
  // Four bytes per entry keep the palette's alpha; the loop below must write exactly that many.
  T.CMbits = 32;
  T.XSize = uint16_t(width);
  T.YSize = uint16_t(height);
  T.BPix = 8;
  std::vector<unsigned char> header;
  EncodeHeader(T, header);
  file.Write(header.data(), header.size());
  for (int i = 0; i < PaletteEntries; ++i) {
    file.WriteByte(palptr[i].b);
    file.WriteByte(palptr[i].g);
    file.WriteByte(palptr[i].r);
    file.WriteByte(palptr[i].a);
  }
  // Bottom row first; the caller's map is left as it is.
  for (int row = height - 1; row >= 0; --row) file.Write(pixels + size_t(row) * size_t(width), size_t(width));
  return FinishOutputFile(file, fname);
}
