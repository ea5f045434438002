// Whole-number reduction factors of the output size and mip scaling helpers.
#pragma once

#include <array>
#include <cstdint>

#include "TextureClass/TextureClass.h"

constexpr int MaxMipSteps = 12;      // at most this many mip levels above the output size
constexpr int MaxBlockSide = 2048;   // a box-filter block never spans more source pixels
constexpr int ForceBinsMaxPixels = 512;  // small mip levels get one bin per pixel
constexpr int ForceBinsMinMips = 2;      // ... when more levels than this are sampled
// An image with more samples than this (about 1450 x 1450 with its mip levels)
// is not taken apart: its colours would hold up to 32 bytes a sample while it
// waits for its turn, on every thread at once. It samples straight into the table.
constexpr size_t MaxTakenSamples = size_t{1} << 21;

// The factor from a float scale: 1 / Scale in single precision, rounded to the
// nearest integer (halves to even). A factor below 1 would enlarge: it becomes 1
// and the warning is printed, once per run.
int ReductionFactor(float Scale);
// The factor from a reference size: Size / Dest (integer division), held at 1 or more.
int ReductionFactorFromSize(int Size, int Dest);

// The mean of a block's channel as the box filter rounds it: the quotient of the
// whole-number sum and the block's pixel count, formed in double and rounded
// once to float, then rounded to a byte (halves to even).
unsigned char BlockMeanByFloat(uint32_t Sum, uint32_t Pixels);

// The same means in whole numbers for one block size. The mean is monotone in
// the sum and lies between floor(Sum / Pixels) and one above, so it is that
// floor plus one exactly when the sum reaches the smallest sum of that floor
// whose mean rounds up; those sums are found once, from BlockMeanByFloat itself.
class BlockMeans {
 public:
  explicit BlockMeans(uint32_t Pixels);  // 1 <= Pixels <= MaxBlockSide^2
  unsigned char operator()(uint32_t Sum) const {  // Sum <= 255 * Pixels
    const uint32_t Floor = Sum / Pixels;
    return static_cast<unsigned char>(Floor + (Sum >= RoundsUpFrom[Floor] ? 1 : 0));
  }

 private:
  uint32_t Pixels;
  std::array<uint32_t, 256> RoundsUpFrom;  // per floor; past every sum when none rounds up
};
