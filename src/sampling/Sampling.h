// Whole-number reduction factors of the output size and mip scaling helpers.
#pragma once

#include "TextureClass/TextureClass.h"

constexpr int MaxMipSteps = 12;      // at most this many mip levels above the output size
constexpr int MaxBlockSide = 2048;   // a box-filter block never spans more source pixels
constexpr int ForceBinsMaxPixels = 512;  // small mip levels get one bin per pixel
constexpr int ForceBinsMinMips = 2;      // ... when more levels than this are sampled

// The factor from a float scale: 1 / Scale in single precision, rounded to the
// nearest integer (halves to even). A factor below 1 would enlarge: it becomes 1
// and the warning is printed, once per run.
int ReductionFactor(float Scale);
// The factor from a reference size: Size / Dest (integer division), held at 1 or more.
int ReductionFactorFromSize(int Size, int Dest);
