// Palettes of exactly an image's colours. When every colour the remap will
// match fits in the entries a palette may use, the palette is made of those
// colours as they are, so that every pixel keeps its value; the colours are
// counted once, at full depth, instead of sampled into bins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TextureClass/TextureClass.h"

// The distinct colours of the pixels a remap matches to the palette (one
// image's, or the union of a batch's), in order of first appearance. A fully
// transparent pixel takes the palette's first transparent entry whatever its
// colour, so transparency is only noted; pixels the mask forces to entry 0 are
// left out, as the remap never matches them.
class CountedColours {
 public:
  static constexpr int MostColours = PaletteEntries;  // counting stops past this many

  // Back to nothing counted.
  void Clear();
  // Starts a count: nothing counted yet, but counted (an empty image fits).
  void Start();
  // Adds the colours of Count pixels; a pixel whose Forced value (when Forced
  // is not null) is ForcedMark is left out.
  void Add(const Pixel32* Pixels, const unsigned char* Forced, size_t Count);
  // Adds the colours of More after these, as if its pixels followed.
  void Add(const CountedColours& More);

  bool Counted() const { return IsCounted; }
  bool TooMany() const { return Overflowed; }
  bool Transparent() const { return AnyTransparent; }
  const std::vector<Pixel32>& Colours() const { return Found; }
  const std::vector<uint64_t>& Counts() const { return PixelCounts; }
  // What sampling at full depth counts as bins: the colours, and one for the
  // transparent pixels.
  int Bins() const { return static_cast<int>(Found.size()) + (AnyTransparent ? 1 : 0); }

  static constexpr unsigned char ForcedMark = 255;

 private:
  bool Note(uint32_t Key, const Pixel32& p, uint64_t Pixels);

  static constexpr size_t IndexSlots = 1024;  // a power of two, over twice MostColours + 1
  std::vector<Pixel32> Found;
  std::vector<uint64_t> PixelCounts;
  std::vector<uint32_t> IndexKey;     // the packed colour of each slot
  std::vector<uint16_t> IndexNumber;  // its colour's number plus one; 0: empty
  bool IsCounted = false;
  bool Overflowed = false;
  bool AnyTransparent = false;
};

// Whether the counted colours fit a palette of TargetColors colours, entry 0
// reserved (for black or the mask colour, at most 255 others) or not. A
// palette that is not full gets a transparent entry 0 in any case; a full one
// has room for the transparent pixels only in their own entry.
bool ExactFits(const CountedColours& Colours, int TargetColors, bool EntryZeroReserved);

// Whether each of Colours has an entry of its own colour among the first Size
// (a fully transparent colour: a fully transparent entry). Such a palette
// leaves nothing for refinement to improve.
bool HoldsEveryColour(const Palette& Pal, int Size, const std::vector<ColourCount>& Colours);
