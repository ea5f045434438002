// Palette ordering (dark to bright, duplicates dropped) and smoothing (runs of
// equal channel values turned into linear ramps).
#include <algorithm>
#include <array>
#include <cstdio>

#include "base/Settings.h"
#include "base/MessageLog.h"
#include "TextureClass/TextureClass.h"

namespace {

// Orders a palette from dark to bright without repeats, or builds one whose flat channel runs
// become ramps. Sorting rewrites FinalPalette and may lower FinalPaletteSize; smoothing reads
// InputPalette, replaces FinalPalette and leaves the size alone.
constexpr int EndOfList = -1;

// Alpha has no part in the key, so entries differing only in alpha tie here and SameColour tells
// them apart.
int BrightnessKey(const PalEntry& e) { return 42 * e.r + 50 * e.g + 15 * e.b; }

bool SameColour(const PalEntry& x, const PalEntry& y) {
  return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

unsigned char& Channel(PalEntry& e, int c) { return c == 0 ? e.r : (c == 1 ? e.g : e.b); }

}  // namespace

// Insertion sort over a linked list of indices: SortArray[i] holds the entry after i, and colours
// move only once the order is known. Ties keep their earlier order, and a dropped duplicate is
// never linked.
void Texture::SortPaletteByBrightness(const RunSettings& S) {
  const int n = std::clamp(FinalPaletteSize, 0, PaletteEntries);
  if (S.DebugInfo) LogPrintf("Sorting palette...- colors: %i ", FinalPaletteSize);
  const int s = (S.ColMask || S.PinkMask) ? 1 : 0;  // a reserved mask entry 0 stays in place
  int NewSize = n;

  if (n > s) {
    std::array<int, PaletteEntries> Brightness{};
    std::array<int, PaletteEntries> SortArray{};
    for (int i = s; i < n; ++i) Brightness[i] = BrightnessKey(FinalPalette[i]);
    int SortedHead = s;
    int SortedColors = 1;
    SortArray[s] = EndOfList;
    if (S.DebugInfo) LogPrintf("Startcolor: %i   PaletteSize  %i \n", s, n);

    for (int i = s + 1; i < n; ++i) {
      if (S.DebugInfo) LogPrintf("Sorting color: %i \n", i);
      // Only a strictly darker entry becomes the head, so the walk below starts at a brightness no
      // greater than that of i.
      if (Brightness[i] < Brightness[SortedHead]) {
        SortArray[i] = SortedHead;
        SortedHead = i;
        ++SortedColors;
        continue;
      }
      int p = SortedHead;
      while (SortArray[p] != EndOfList && Brightness[SortArray[p]] <= Brightness[i]) p = SortArray[p];
      if (Brightness[p] == Brightness[i] && SameColour(FinalPalette[p], FinalPalette[i])) {
        if (S.DebugInfo) LogPrintf(" !!!!! Duplicate colors: %i  %i \n", i, p);
        continue;
      }
      SortArray[i] = SortArray[p];
      SortArray[p] = i;
      ++SortedColors;
    }

    // A full copy keeps a reserved entry 0, as the loop writes only from s on.
    Palette TempPalette = FinalPalette;
    int Pos = s;
    for (int i = SortedHead; i != EndOfList; i = SortArray[i]) TempPalette[Pos++] = FinalPalette[i];
    FinalPalette = TempPalette;
    NewSize = s + SortedColors;
    if (S.DebugInfo) {
      LogPrintf("  %i Colors were sorted !\n", SortedColors);
      LogPrintf("  %i Colors in total !\n", NewSize);
    }
  }

  FinalPaletteSize = NewSize;
  // Unused entries differ from one another, so none of them repeats a colour.
  for (int k = NewSize; k < PaletteEntries; ++k)
    FinalPalette[k] = PalEntry{0, 0, 0, static_cast<unsigned char>(255 - k)};
  if (S.DebugInfo) LogPrintf("Final palette size: %i. done. \n", NewSize);
}

void Texture::SmoothPalette() {
  Palette SmoothPal = InputPalette;
  std::array<int, 3> Span{0, 0, 0};  // RedSpan, GreenSpan, BlueSpan
  std::array<int, 3> Last{0, 0, 0};  // LastRed, LastGreen, LastBlue
  constexpr int LastEntry = PaletteEntries - 1;

  for (int i = 0; i < PaletteEntries; ++i) {
    const std::array<int, 3> Value{SmoothPal[i].r, SmoothPal[i].g, SmoothPal[i].b};
    if (i > 0) {
      for (int c = 0; c < 3; ++c) {
        int& S = Span[c];
        const bool Differs = Value[c] != Last[c];
        if (!Differs) ++S;
        // A run that fills the whole channel has no entry before it: left alone.
        if ((Differs || (i == LastEntry && S > 0)) && i - S - 1 >= 0) {
          // The ramp runs from the entry before the repeats to entry i. For 10, 10, 10, 40 at
          // entries 0 to 3, S is 2 and Start 10, so Delta is 30 / 3 = 10 and entries 1 and 2
          // become 20 and 30.
          const int Start = Channel(SmoothPal[i - S - 1], c);
          const float Delta = static_cast<float>(Value[c] - Start) / static_cast<float>(S + 1);
          float Sum = static_cast<float>(Start);
          for (int j = i - S; j < i; ++j) {
            Sum += Delta;
            Channel(SmoothPal[j], c) =
                static_cast<unsigned char>(std::clamp(static_cast<int>(Sum + 0.5f), 0, 255));
          }
        }
        if (Differs) S = 0;
      }
    }
    // Ramps write only entries below i, so Value still holds the input's values and runs are found
    // in those.
    Last = Value;
  }

  if (Modulate != 0) {
    for (PalEntry& e : SmoothPal) {
      // Each new channel needs the old values of the other two, so all are read first. Results run
      // from (512 - 510) >> 2 = 0 to 512 >> 2 = 128.
      const int r = e.r, g = e.g, b = e.b;
      e.r = static_cast<unsigned char>((512 - g - b) >> 2);
      e.g = static_cast<unsigned char>((512 - r - b) >> 2);
      e.b = static_cast<unsigned char>((512 - r - g) >> 2);
    }
  }
  FinalPalette = SmoothPal;
}
