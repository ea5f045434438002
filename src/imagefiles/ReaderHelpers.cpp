// The helpers every format reader shares.
#include "imagefiles/ReaderHelpers.h"

#include <cstdio>

#include "base/ProgramSettings.h"
#include "base/MessageLog.h"

// Gives the format readers one size check, common failure messages, the sizing of a texture's maps
// and the expansion of palette indices into 32-bit pixels. ImageWidth and ImageHeight must be set
// before the maps are allocated, since the pixel count is taken from those fields.
static_assert(MaxImagePixels == uint64_t(ImagePixelsCap), "-maxpixels starts at the readers' cap");

namespace imagereading {

bool CheckImageSize(int64_t Width, int64_t Height) {
  uint64_t pixels = 0;
  // Must come before the casts to uint64_t below, where a height of -1 would turn into a huge
  // positive number.
  if (Width <= 0 || Height <= 0) {
    LogPrintf(" Image size %lld x %lld is not supported. ", static_cast<long long>(Width),
                static_cast<long long>(Height));
    return false;
  }
  // Beyond the readers' cap of 2^28 pixels, or beyond -maxpixels (at most the cap).
  if (__builtin_mul_overflow(uint64_t(Width), uint64_t(Height), &pixels) || pixels > MaxImagePixels ||
      pixels > uint64_t(MaxInputPixels)) {
    LogPrintf(" Image size %lld x %lld is over the limit of %d pixels. ", static_cast<long long>(Width),
              static_cast<long long>(Height), MaxInputPixels);
    return false;
  }
  return true;
}

void ReportTruncated() { LogPrintf(" Input file is truncated. "); }

void ReportOutOfMemory() { LogPrintf("Out of memory."); }

bool AllocateReaderMaps(Texture& T, bool Indexed, bool Stream) {
  size_t count = size_t(T.ImageWidth) * size_t(T.ImageHeight);
  if (!AllocateMap(T.Bit32Map, count)) return false;
  if (Indexed && !AllocateMap(T.Input8BitField, count)) return false;
  if (Stream && !AllocateMap(T.StreamMap, count)) return false;
  return true;
}

// Writes Bit32Map at each index of Input8BitField without a bounds check, so both must be sized
// alike first, as AllocateReaderMaps does with Indexed set.
void PixelsFromIndices(Texture& T, bool Stream) {
  for (size_t i = 0; i < T.Input8BitField.size(); ++i) {
    const PalEntry& e = T.InputPalette[T.Input8BitField[i]];
    T.Bit32Map[i] = Pixel32{e.r, e.g, e.b, e.a};
  }
  if (Stream) T.StreamMap = T.Input8BitField;
}

}  // namespace imagereading
