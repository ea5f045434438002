// Remapping: the image at output size is mapped pixel by pixel to the nearest
// palette entry under a weighted squared RGBA distance, then the alpha display
// options are applied to the palette that will be written.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "driver/Settings.h"
#include "palette/Dither.h"
#include "strategies/MessageLog.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr int RedWeight = 17;    // the distance is (17 dr)^2 + (32 dg)^2 + (9 db)^2 + (32 da)^2
constexpr int GreenWeight = 32;
constexpr int BlueWeight = 9;
constexpr int AlphaWeight = 32;
constexpr int TableCentre = 256;                 // table position of a difference of 0
constexpr int BestDistanceStart = 1073741824;    // above any real distance
constexpr unsigned char ForcedToEntry0 = 255;

// Remembers recent pixel colours and their entries: textures repeat colours a
// lot, and a remembered colour always gets the same entry again.
class MatchCache {
 public:
  bool Find(uint32_t Key, int& Index) const {
    const Slot& s = Slots[SlotOf(Key)];
    if (!s.Used || s.Key != Key) return false;
    Index = s.Index;
    return true;
  }
  void Store(uint32_t Key, int Index) { Slots[SlotOf(Key)] = Slot{Key, Index, true}; }

 private:
  static constexpr int SlotBits = 14;
  struct Slot {
    uint32_t Key = 0;
    int Index = 0;
    bool Used = false;
  };
  static size_t SlotOf(uint32_t Key) { return (Key * 2654435761u) >> (32 - SlotBits); }
  std::vector<Slot> Slots = std::vector<Slot>(size_t{1} << SlotBits);
};

uint32_t PackRGBA(const Pixel32& p) {
  return (static_cast<uint32_t>(p.r) << 24) | (static_cast<uint32_t>(p.g) << 16) |
         (static_cast<uint32_t>(p.b) << 8) | p.a;
}

void FillMatchTable(std::array<int, MatchTableSize>& Table, int k) {
  for (int i = 0; i < PaletteEntries; ++i) {
    const int Term = (k * i) * (k * i);
    Table[TableCentre + i] = Term;
    Table[TableCentre - i] = Term;
  }
}

}  // namespace

void Texture::BuildColorMatchTables() {
  FillMatchTable(MatchTableR, RedWeight);
  FillMatchTable(MatchTableG, GreenWeight);
  FillMatchTable(MatchTableB, BlueWeight);
  FillMatchTable(MatchTableA, AlphaWeight);
  LastBestMatch = -1;
}

int Texture::BestColor(int r, int g, int b, int a) {
  r = std::clamp(r, 0, 255);
  g = std::clamp(g, 0, 255);
  b = std::clamp(b, 0, 255);
  a = std::clamp(a, 0, 255);
  // Rows of the tables indexed directly by the entry's component.
  const int* TR = MatchTableR.data() + (TableCentre - r);
  const int* TG = MatchTableG.data() + (TableCentre - g);
  const int* TB = MatchTableB.data() + (TableCentre - b);
  const int* TA = MatchTableA.data() + (TableCentre - a);
  const int n = std::clamp(FinalPaletteSize, 0, PaletteEntries);
  int Best = BestDistanceStart;
  int BestIndex = 0;
  for (int i = 0; i < n; ++i) {
    const PalEntry& e = FinalPalette[i];
    if (e.a == 0 && a == 0) return i;  // a transparent pixel takes the first transparent entry
    // All terms are non-negative: a partial sum at or above the best cannot win.
    int d = TG[e.g] + TA[e.a];
    if (d >= Best) continue;
    d += TR[e.r];
    if (d >= Best) continue;
    d += TB[e.b];
    if (d < Best) {
      Best = d;
      BestIndex = i;
    }
  }
  return BestIndex;
}

void Texture::CreateBit8Map() {
  ScaleTexture(0);
  const bool MaskStep = MaskCheckRequested && !TempMask.empty();
  if (MaskStep) BlackForce = 1;
  if (DebugInfo) LogPrintf(" Creating final 8 bit bitmap: ");

  OutWidth = TempWidth;
  OutHeight = TempHeight;
  const size_t n = std::min(static_cast<size_t>(std::max(OutWidth, 0)) *
                                static_cast<size_t>(std::max(OutHeight, 0)),
                            TempMap.size());
  std::vector<unsigned char>().swap(Bit8Map);
  Bit8Map.assign(n, 0);
  BuildColorMatchTables();

  MatchCache Cache;
  if (Dither > 0) {
    const std::vector<unsigned char> NoMask;
    const DitherSource Source{TempMap, OutWidth, OutHeight, MaskStep && MaskFlag > 0 ? TempMask : NoMask};
    DitherToPalette(Source, FinalPalette, FinalPaletteSize, Dither,
                    [&](int r, int g, int b, int a) {
                      const uint32_t Key = PackRGBA(Pixel32{static_cast<unsigned char>(r),
                                                            static_cast<unsigned char>(g),
                                                            static_cast<unsigned char>(b),
                                                            static_cast<unsigned char>(a)});
                      int Index;
                      if (!Cache.Find(Key, Index)) {
                        Index = BestColor(r, g, b, a);
                        Cache.Store(Key, Index);
                      }
                      return Index;
                    },
                    Bit8Map);
  } else {
    for (size_t i = 0; i < n; ++i) {
      const Pixel32& p = TempMap[i];
      const uint32_t Key = PackRGBA(p);
      int Index;
      if (!Cache.Find(Key, Index)) {
        Index = BestColor(p.r, p.g, p.b, p.a);
        Cache.Store(Key, Index);
      }
      Bit8Map[i] = static_cast<unsigned char>(Index);
    }
  }

  if (MaskStep && MaskFlag > 0) {
    if (DebugInfo) LogPrintf("Masking Out Colors...");
    const size_t Masked = std::min(n, TempMask.size());
    for (size_t i = 0; i < Masked; ++i)
      if (TempMask[i] == ForcedToEntry0) Bit8Map[i] = 0;
  }

  if (VisibleAlpha)
    for (PalEntry& e : FinalPalette) e.b = e.a;
  if (MultiplyAlpha) {
    for (PalEntry& e : FinalPalette) {
      const float f = static_cast<float>(e.a) * (1.0f / 255.0f);
      e.b = static_cast<unsigned char>(static_cast<float>(e.b) * f);
      e.g = static_cast<unsigned char>(static_cast<float>(e.g) * f);
      e.r = static_cast<unsigned char>(static_cast<float>(e.r) * f);
    }
  }
  if (OnlyAlpha)
    for (PalEntry& e : FinalPalette) e.r = e.g = e.b = e.a;
}
