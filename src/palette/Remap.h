// The nearest-entry search of the remapping: a pixel takes the palette entry at
// the smallest weighted squared RGBA distance, the lower index on equal
// distances, and a fully transparent pixel takes the first fully transparent
// entry when the palette has one.
#pragma once

#include <array>
#include <cstdint>

#include "TextureClass/TextureClass.h"

class PaletteMatcher {
 public:
  // Entries 0..Size-1 of Entries (Size is held within 0..256) are searched.
  PaletteMatcher(const Palette& Entries, int Size);

  // The nearest entry through the fastest search the processor runs.
  int Find(const Pixel32& p) const;

  // The searches themselves, each giving the same index for every colour. The
  // vector ones run only where the processor has the instructions (HasSse2,
  // HasAvx2); elsewhere they fall back to the scalar search.
  int FindScalar(const Pixel32& p) const;
  int FindSse2(const Pixel32& p) const;
  int FindAvx2(const Pixel32& p) const;
  static bool HasSse2();
  static bool HasAvx2();

  // Distance terms: (17 dr)^2 + (32 dg)^2 + (9 db)^2 + (32 da)^2.
  static constexpr int RedWeight = 17;
  static constexpr int GreenWeight = 32;
  static constexpr int BlueWeight = 9;
  static constexpr int AlphaWeight = 32;

 private:
  static constexpr int Lanes = 8;  // entries per step of the widest search
  static constexpr int PaddedEntries = PaletteEntries;  // 256 is a multiple of Lanes

  int NearestScalar(const Pixel32& p) const;
  int NearestSse2(const Pixel32& p) const;
  int NearestAvx2(const Pixel32& p) const;

  // Weighted components, interleaved in pairs as the vector searches load them:
  // RG[2i] = 17 r, RG[2i+1] = 32 g, BA[2i] = 9 b, BA[2i+1] = 32 a. Entries past
  // Size up to a multiple of Lanes hold a value farther than any colour.
  alignas(32) std::array<int16_t, 2 * PaddedEntries> RG{};
  alignas(32) std::array<int16_t, 2 * PaddedEntries> BA{};
  int Size = 0;
  int Padded = 0;            // Size rounded up to a multiple of Lanes
  int FirstTransparent = -1;  // the first entry of alpha 0, -1 when none
};
