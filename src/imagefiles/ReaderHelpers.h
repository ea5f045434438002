// Reader helpers shared by the format readers: the size check every reader
// passes its width and height through, the common messages, and the maps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagefiles/ImageFiles.h"
#include "TextureClass/TextureClass.h"

// Each prints its message on failure.
namespace imagereading {
constexpr unsigned char OpaqueAlpha = 255;  // alpha of pixels from inputs without alpha
// Width and height both positive and their product within MaxImagePixels.
bool CheckImageSize(int64_t Width, int64_t Height);
void ReportTruncated();
void ReportOutOfMemory();
// Sizes Bit32Map (and Input8BitField when Indexed, StreamMap when Stream); false: out of memory.
bool AllocateReaderMaps(Texture& T, bool Indexed, bool Stream);
// A 32-bit image or palette (Pixel32 or PalEntry) whose alpha bytes are all 0
// is taken as opaque: writers that leave that byte unused store zeros.
template <class Entry>
void OpaqueIfAlphaAllZero(Entry* Entries, size_t Count) {
  for (size_t i = 0; i < Count; ++i)
    if (Entries[i].a != 0) return;
  for (size_t i = 0; i < Count; ++i) Entries[i].a = OpaqueAlpha;
}
// Fills Bit32Map from Input8BitField through InputPalette, and StreamMap with
// a copy of the indices when Stream.
void PixelsFromIndices(Texture& T, bool Stream);
}  // namespace imagereading
