// Which bin of the table a colour falls in: the components a sample is keyed
// by and adds to its bin's sums, and its bucket and key at a pass's depths.
// Sampling and the count of a pass's bins (BinForecast) key colours alike.
#pragma once

#include <algorithm>
#include <cstdint>

#include "sampling/ColorBins.h"

struct BinComponents {
  int Int[4];    // reduced-key source values, 0..255
  float Sum[4];  // values added to the bin's sums
};

// The components as floats, before rounding to the key's values and before
// the weights of luminance and alpha.
inline void RawComponentsOf(const Pixel32& p, int QuantColorSpace, float (&Raw)[4]) {
  if (QuantColorSpace == 0) {
    Raw[0] = static_cast<float>(p.r);
    Raw[1] = static_cast<float>(p.g);
    Raw[2] = static_cast<float>(p.b);
    Raw[3] = static_cast<float>(p.a);
    return;
  }
  const float r = p.r, g = p.g, b = p.b;
  Raw[0] = LumaOf(r, g, b);
  Raw[1] = BlueChromaOf(r, g, b);
  Raw[2] = RedChromaOf(r, g, b);
  Raw[3] = static_cast<float>(p.a);
}

// What a sample adds to its bin's sums.
inline void SumsOf(const Pixel32& p, int QuantColorSpace, float (&Sum)[4]) {
  RawComponentsOf(p, QuantColorSpace, Sum);
  if (QuantColorSpace == 0) return;
  Sum[0] *= LumaBinFactor;
  Sum[3] *= AlphaBinFactor;
}

inline BinComponents ComponentsOf(const Pixel32& p, int QuantColorSpace) {
  BinComponents c;
  RawComponentsOf(p, QuantColorSpace, c.Sum);
  if (QuantColorSpace == 0) {
    c.Int[0] = p.r;
    c.Int[1] = p.g;
    c.Int[2] = p.b;
    c.Int[3] = p.a;
    return c;
  }
  for (int k = 0; k < 4; ++k) c.Int[k] = RoundToByte(c.Sum[k]);
  c.Sum[0] *= LumaBinFactor;
  c.Sum[3] *= AlphaBinFactor;
  return c;
}

struct SampleKey {
  int Bucket;
  uint32_t Key;
};

inline SampleKey KeyOf(const BinComponents& c, const SampleShape& Shape) {
  const int Hash0d = std::max<int>(Shape.RedReduce, MinHashShift);
  const int Hash1d = std::max<int>(Shape.GreenReduce, MinHashShift);
  const int Hash2d = std::max<int>(Shape.BlueReduce, MinHashShift);
  const int Hash3d = std::max<int>(Shape.AlphaReduce, MinHashShift);
  const uint32_t Key = ((((static_cast<uint32_t>(c.Int[0]) >> Shape.RedReduce) * 16 +
                          (static_cast<uint32_t>(c.Int[3]) >> Shape.AlphaReduce)) * 16 +
                         (static_cast<uint32_t>(c.Int[2]) >> Shape.BlueReduce)) * 16) +
                       (static_cast<uint32_t>(c.Int[1]) >> Shape.GreenReduce);
  const int Bucket = (((c.Int[0] >> Hash0d) * 16 + (c.Int[3] >> Hash3d)) * 16 + (c.Int[2] >> Hash2d)) * 16 +
                     (c.Int[1] >> Hash1d);
  return SampleKey{Bucket, Key};
}

// A bin's identity in the table: bucket and key together (keys alone may repeat across buckets).
inline uint64_t BucketAndKeyOf(const SampleKey& k) { return (static_cast<uint64_t>(k.Bucket) << 32) | k.Key; }
