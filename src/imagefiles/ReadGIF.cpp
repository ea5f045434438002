// GIF reading through giflib: the first image of the file (plain or
// interlaced) on its logical screen, with its palette and indices; the
// transparent index of its graphic control block becomes alpha 0.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "base/Settings.h"
#include "base/MessageLog.h"

using namespace imagereading;

namespace {

// An LZW code of at least 2 bits gives at most 4096 pixels: image data that
// claims more pixels than 16384 a byte cannot be complete. The screen, which
// the image may leave partly uncovered, is held to the same bound.
constexpr uint64_t GifLargestRatio = 16384;
constexpr int GifNoTransparency = -1;

struct GifSource {
  const unsigned char* Data;
  size_t Size;
  size_t Pos;
  bool Truncated;
};

int GifRead(GifFileType* Gif, GifByteType* Out, int Count) {
  auto* src = static_cast<GifSource*>(Gif->UserData);
  size_t n = std::min(size_t(Count), src->Size - src->Pos);
  if (n < size_t(Count)) src->Truncated = true;
  std::memcpy(Out, src->Data + src->Pos, n);
  src->Pos += n;
  return int(n);
}

// Closes the file on every path.
struct GifCloser {
  GifFileType* Gif = nullptr;
  ~GifCloser() {
    if (Gif) DGifCloseFile(Gif, nullptr);
  }
};

bool ReportGifError(const GifSource& Source, int Error) {
  if (Source.Truncated) {
    ReportTruncated();
  } else {
    const char* reason = GifErrorString(Error);
    LogPrintf(" Input file is not a readable GIF file (%s). ", reason ? reason : "error");
  }
  return false;
}

// Walks the records up to the first image's descriptor, taking the
// transparent index from a graphic control block before it.
bool FindFirstImage(GifFileType* Gif, const GifSource& Source, int& Transparent) {
  Transparent = GifNoTransparency;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(Gif, &type) == GIF_ERROR) return ReportGifError(Source, Gif->Error);
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(Gif) == GIF_ERROR) return ReportGifError(Source, Gif->Error);
      return true;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      LogPrintf(" Input file is not a readable GIF file (no image). ");
      return false;
    }
    if (type != EXTENSION_RECORD_TYPE) return ReportGifError(Source, D_GIF_ERR_WRONG_RECORD);
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(Gif, &code, &block) == GIF_ERROR) return ReportGifError(Source, Gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      GraphicsControlBlock gcb;
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) Transparent = gcb.TransparentColor;
    }
    while (block) {
      if (DGifGetExtensionNext(Gif, &block) == GIF_ERROR) return ReportGifError(Source, Gif->Error);
    }
  }
}

}  // namespace

int Texture::ReadGIFFile() {
  GifSource source{FileData.data(), FileData.size(), 0, false};
  int error = 0;
  GifCloser file;
  file.Gif = DGifOpen(&source, GifRead, &error);
  if (!file.Gif) return ReportGifError(source, error);
  GifFileType* gif = file.Gif;
  int transparent = GifNoTransparency;
  if (!FindFirstImage(gif, source, transparent)) return 0;
  const GifImageDesc& frame = gif->Image;
  const uint64_t sw = uint64_t(gif->SWidth), sh = uint64_t(gif->SHeight);
  if (!CheckImageSize(int64_t(sw), int64_t(sh))) return 0;
  const uint64_t dataBytes = source.Size - source.Pos;
  const uint64_t framePixels = uint64_t(frame.Width) * uint64_t(frame.Height);
  if (framePixels / GifLargestRatio > dataBytes) {
    ReportTruncated();
    return 0;
  }
  if (sw * sh / GifLargestRatio > dataBytes) {
    LogPrintf(" Input file is not a readable GIF file (screen of %u x %u for %llu bytes of image data). ",
              unsigned(sw), unsigned(sh), static_cast<unsigned long long>(dataBytes));
    return 0;
  }
  ImageWidth = int(sw);
  ImageHeight = int(sh);
  std::vector<GifPixelType> line;
  if (!AllocateReaderMaps(*this, true, MakeStream != 0) || !AllocateMap(line, size_t(std::max(frame.Width, 1)))) {
    ReportOutOfMemory();
    return 0;
  }
  // What the image leaves uncovered shows the transparent index, else the background.
  const int fill = transparent != GifNoTransparency ? transparent : gif->SBackGroundColor;
  std::fill(Input8BitField.begin(), Input8BitField.end(), static_cast<unsigned char>(fill));
  // Interlaced rows come in four passes: every 8th row from 0, every 8th from 4,
  // every 4th from 2, every 2nd from 1.
  static const int PassStart[4] = {0, 4, 2, 1}, PassStep[4] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? PassStart[pass] : 0, step = frame.Interlace ? PassStep[pass] : 1;
    for (int row = start; row < frame.Height; row += step) {
      if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return ReportGifError(source, gif->Error);
      const int64_t y = int64_t(frame.Top) + row;
      if (y >= int64_t(sh)) continue;
      const int64_t left = frame.Left;
      for (int x = 0; x < frame.Width && left + x < int64_t(sw); ++x)
        Input8BitField[size_t(y) * size_t(sw) + size_t(left + x)] = line[size_t(x)];
    }
  }
  // The image's own colour map, else the file's; entries past it are opaque
  // black. Without any map the indices are grey levels, as decoders show them.
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  InputPalette.fill(PalEntry{0, 0, 0, OpaqueAlpha});
  if (map) {
    for (int i = 0; i < std::min(map->ColorCount, PaletteEntries); ++i)
      InputPalette[size_t(i)] = PalEntry{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, OpaqueAlpha};
  } else {
    for (int i = 0; i < PaletteEntries; ++i) {
      const auto v = static_cast<unsigned char>(i);
      InputPalette[size_t(i)] = PalEntry{v, v, v, OpaqueAlpha};
    }
  }
  if (transparent >= 0 && transparent < PaletteEntries) InputPalette[size_t(transparent)].a = 0;
  InputPaletteSize = PaletteEntries;
  PixelsFromIndices(*this, MakeStream != 0);
  return 1;
}
