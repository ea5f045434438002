// Palettes of exactly an image's colours: the count of the colours the remap
// will match, the rule for when they fit, and the palette made of them.
#include "palette/ExactPalette.h"

#include <algorithm>

#include "base/MessageLog.h"
#include "palette/Refine.h"
#include "base/Settings.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr int EntriesWithReservedZero = PaletteEntries - 1;
constexpr uint32_t SlotMultiplier = 0x9E3779B1u;  // spreads packed colours over the slots

// Puts each component in its own byte, red on top and alpha lowest, so two keys are equal exactly
// when all four components are. Colour (1, 2, 3, 255) gives 0x010203FF.
uint32_t PackRGBA(const Pixel32& p) {
  return (static_cast<uint32_t>(p.r) << 24) | (static_cast<uint32_t>(p.g) << 16) |
         (static_cast<uint32_t>(p.b) << 8) | p.a;
}

}  // namespace

void CountedColours::Clear() { *this = CountedColours{}; }

// The counting Add ignores its input until this has run, as it returns at once while IsCounted is
// unset.
void CountedColours::Start() {
  Clear();
  IsCounted = true;
}

// Counts Pixels more of colour p; false once there are more colours than MostColours.
bool CountedColours::Note(uint32_t Key, const Pixel32& p, uint64_t Pixels) {
  if (IndexKey.empty()) {
    IndexKey.assign(IndexSlots, 0);
    IndexNumber.assign(IndexSlots, 0);
  }
  // The product wraps at 32 bits and the shift leaves its top ten, 0..1023. The mask, here and in
  // the probe below, needs IndexSlots to be a power of two.
  size_t i = static_cast<size_t>((Key * SlotMultiplier) >> 22) & (IndexSlots - 1);
  // IndexNumber holds the position in Found plus one, so 0 marks a free slot and ends the probe;
  // there must be more slots than MostColours for one to remain.
  while (IndexNumber[i] != 0) {
    if (IndexKey[i] == Key) {
      PixelCounts[IndexNumber[i] - 1u] += Pixels;
      return true;
    }
    i = (i + 1) & (IndexSlots - 1);
  }
  // Tested after the lookup, so a full table still counts more pixels of the colours it holds and
  // just a new colour overflows it.
  if (Found.size() >= static_cast<size_t>(MostColours)) {
    Overflowed = true;
    return false;
  }
  Found.push_back(p);
  PixelCounts.push_back(Pixels);
  IndexKey[i] = Key;
  IndexNumber[i] = static_cast<uint16_t>(Found.size());
  return true;
}

void CountedColours::Add(const Pixel32* Pixels, const unsigned char* Forced, size_t Count) {
  if (!IsCounted || Overflowed || Pixels == nullptr) return;
  // A run of one colour is looked up once.
  uint32_t RunKey = 0;
  Pixel32 RunColour{};
  uint64_t RunLength = 0;
  for (size_t n = 0; n < Count; ++n) {
    // Skipping a pixel here or below doesn't end the run: A, forced, A is noted once with a length
    // of 2.
    if (Forced && Forced[n] == ForcedMark) continue;
    const Pixel32& p = Pixels[n];
    if (p.a == 0) {
      AnyTransparent = true;
      continue;
    }
    const uint32_t Key = PackRGBA(p);
    // The length test keeps the initial RunKey of 0 from passing for a colour already seen.
    if (RunLength > 0 && Key == RunKey) {
      ++RunLength;
      continue;
    }
    if (RunLength > 0 && !Note(RunKey, RunColour, RunLength)) return;
    RunKey = Key;
    RunColour = p;
    RunLength = 1;
  }
  // The loop notes a run when the next colour begins, so the last one is still pending here.
  if (RunLength > 0) Note(RunKey, RunColour, RunLength);
}

void CountedColours::Add(const CountedColours& More) {
  if (!IsCounted || Overflowed) return;
  // A union with an unknown or overflowed set is unknown too, so its state is taken over and later
  // additions are ignored.
  if (!More.IsCounted || More.Overflowed) {
    Overflowed = More.Overflowed;
    IsCounted = More.IsCounted;
    return;
  }
  AnyTransparent = AnyTransparent || More.AnyTransparent;
  for (size_t k = 0; k < More.Found.size(); ++k)
    if (!Note(PackRGBA(More.Found[k]), More.Found[k], More.PixelCounts[k])) return;
}

bool ExactFits(const CountedColours& Colours, int TargetColors, bool EntryZeroReserved) {
  if (!Colours.Counted() || Colours.TooMany()) return false;
  const int Limit = EntryZeroReserved ? std::min(TargetColors, EntriesWithReservedZero) : TargetColors;
  const int n = static_cast<int>(Colours.Colours().size());
  // Transparent pixels aren't among the n colours, so they need an entry left over: with n equal
  // to PaletteEntries, one such pixel makes the fit fail.
  return n <= Limit && (!Colours.Transparent() || n < PaletteEntries);
}

// A fully transparent colour is matched by an entry of zero alpha whatever its red, green and
// blue; others need all four components equal. An empty list is held by every palette.
bool HoldsEveryColour(const Palette& Pal, int Size, const std::vector<ColourCount>& Colours) {
  std::vector<uint32_t> Entries;
  bool Transparent = false;
  for (int i = 0; i < std::clamp(Size, 0, PaletteEntries); ++i) {
    const PalEntry& e = Pal[static_cast<size_t>(i)];
    Entries.push_back(PackRGBA(Pixel32{e.r, e.g, e.b, e.a}));
    Transparent = Transparent || e.a == 0;
  }
  std::sort(Entries.begin(), Entries.end());
  for (const ColourCount& c : Colours) {
    const bool Held = c.Colour.a == 0 ? Transparent
                                      : std::binary_search(Entries.begin(), Entries.end(), PackRGBA(c.Colour));
    if (!Held) return false;
  }
  return true;
}

void Texture::CountRemappedColours(const RunSettings& Run, CountedColours& Out) {
  ScaleTexture(Run, 0);
  const LevelInUse Reading(*this);
  const std::vector<Pixel32>& Pixels = Level();
  // The mask is found while the level is scaled; the remap forces its pixels to entry 0.
  const bool Forced = Run.MaskCheckRequested && MaskFlag > 0 && TempMask.size() >= Pixels.size();
  // A negative size counts as 0, and the smaller of the two keeps the read within the level's
  // pixels.
  const size_t n = std::min(Pixels.size(), static_cast<size_t>(std::max(TempWidth, 0)) *
                                               static_cast<size_t>(std::max(TempHeight, 0)));
  Out.Start();
  Out.Add(Pixels.data(), Forced ? TempMask.data() : nullptr, n);
}

// Expects colours that passed ExactFits, as those past PaletteEntries would be dropped. Entries
// start in the order the colours were found, weighted by their pixel counts; the rest are zeroed
// with weight 0.
void Texture::TakeExactPalette(const CountedColours& Colours, const RunSettings& Run) {
  const std::vector<Pixel32>& Found = Colours.Colours();
  LogPrintf("Quantizing...Colors: %i -> %i ", Colours.Bins(), TargetColors);
  LogPrintf("Done.\n");
  const int n = std::min(static_cast<int>(Found.size()), PaletteEntries);
  for (int i = 0; i < PaletteEntries; ++i) {
    const bool Used = i < n;
    const Pixel32 c = Used ? Found[static_cast<size_t>(i)] : Pixel32{};
    FinalPalette[static_cast<size_t>(i)] = PalEntry{c.r, c.g, c.b, c.a};
    PalWeights[static_cast<size_t>(i)] = Used ? static_cast<float>(Colours.Counts()[static_cast<size_t>(i)]) : 0.0f;
  }
  FinalPaletteSize = n;
  InsertReservedEntry(Run);
  SortPaletteByBrightness(Run);
}
