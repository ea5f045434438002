// Palette finishing: the reduced bins become the image's palette (with black or
// the mask colour reserved at entry 0) or its weighed palette.
#include <algorithm>
#include <cstdio>

#include "sampling/ColorBins.h"
#include "palette/Reduction.h"
#include "base/Settings.h"
#include "base/MessageLog.h"
#include "TextureClass/TextureClass.h"

namespace {

// Turns colour bins into palette entries. Both quantizing methods first reduce the bins to
// TargetColors and then convert them, one into FinalPalette with its reserved entry, the other
// into WeighedPalette with each colour's share of the weight. A bin holds channel sums, so
// dividing by its weight gives the mean colour. Bins count from 1 and entries from 0, so bin i
// becomes entry i - 1.
struct BinColour {
  double Red, Green, Blue, Alpha;  // before rounding
};

// Converts one bin back to RGBA, undoing the YCbCr transform and its factors.
BinColour ConvertBin(const ColorBinTable& Bins, int i, bool DebugLines) {
  const COLORBIN& Bin = Bins.rgb_table[i];
  const double sum = Bin.weight;
  BinColour c{};
  if (Bins.QuantColorSpace == 0) {
    c.Red = Bin.r / sum;
    c.Green = Bin.g / sum;
    c.Blue = Bin.b / sum;
    c.Alpha = Bin.a / sum;
  } else {
    const double Y = Bin.r / (sum * static_cast<double>(LumaBinFactor));
    const double Cb = Bin.g / sum - static_cast<double>(ChromaOffset);
    const double Cr = Bin.b / sum - static_cast<double>(ChromaOffset);
    c.Red = Y + 1.402 * Cr;
    c.Green = Y - 0.344136 * Cb - 0.714136 * Cr;
    c.Blue = Y + 1.772 * Cb;
    c.Alpha = Bin.a / (static_cast<double>(AlphaBinFactor) * sum);
  }
  if (DebugLines)
    LogPrintf(" Color Float entry:[%i]  %f %f %f %f \n", i, c.Red, c.Green, c.Blue, c.Alpha);
  return c;
}

PalEntry ToEntry(const BinColour& c) {
  return PalEntry{RoundToByte(c.Red), RoundToByte(c.Green), RoundToByte(c.Blue),
                  RoundToByte(c.Alpha)};
}

// Bins that can become palette entries: never more than the palette or the table holds.
int FinishedBins(const ColorBinTable& Bins) {
  // Slot 0 of the table is not a bin, hence the minus one. An empty table gives 0 and not -1,
  // which would make the clamp's upper bound lower than its lower one.
  const int Stored = Bins.rgb_table.empty() ? 0 : static_cast<int>(Bins.rgb_table.size()) - 1;
  return std::clamp(Bins.Total_RGBs, 0, std::min(Stored, PaletteEntries));
}

// RGB bins tie so often that their reduction mostly runs the plain merge loop,
// whose many searches pay off in buckets only from larger tables (measured over
// real textures: about a tenth fewer instructions with -perceptual and -rgb).
constexpr int RgbBucketsFrom = 5000;

// The table size from which the reduction searches in buckets, for the run's
// colour space; the same palettes either way.
void ChooseBucketsFrom(const RunSettings& S, ReductionState& Reduction) {
  static const int Usual = ReductionState{}.BucketsFrom;
  Reduction.BucketsFrom = S.ColorSpace == 0 ? RgbBucketsFrom : Usual;
}

}  // namespace

void Texture::ShowStats() {
  LogPrintf("Image input size: %d x %d  \n", ImageHeight, ImageWidth);
}

void Texture::QuantizePalette(const RunSettings& S, ColorBinTable& Bins, ReductionState& Reduction) {
  LogPrintf("Quantizing...Colors: %i -> %i ", Bins.Total_RGBs, TargetColors);
  ChooseBucketsFrom(S, Reduction);
  Old_ReduceNewPalet(Bins, Reduction, TargetColors, S.WeighMethod);
  LogPrintf("Done.\n");
  FixPalette(S, Bins);
  SortPaletteByBrightness(S);
}

void Texture::QuantizeWeighedPalette(const RunSettings& S, ColorBinTable& Bins, ReductionState& Reduction) {
  LogPrintf("Quantizing... Colors: %i -> %i ", Bins.Total_RGBs, TargetColors);
  ChooseBucketsFrom(S, Reduction);
  Old_ReduceNewPalet(Bins, Reduction, TargetColors, S.WeighMethod);
  LogPrintf("Done.\n");
  FixWeighedPalette(S, Bins);
  SortPaletteByBrightness(S);
}

void Texture::FixPalette(const RunSettings& S, const ColorBinTable& Bins) {
  if (S.DebugInfo) LogPrintf("Fixing palette: total colors %i \n", Bins.Total_RGBs);
  const int n = FinishedBins(Bins);
  for (int i = 1; i <= n; ++i) {
    FinalPalette[i - 1] = ToEntry(ConvertBin(Bins, i, S.DebugInfo != 0));
    if (S.DebugInfo)
      LogPrintf("Final alpha entry %i is %f ", i, static_cast<double>(FinalPalette[i - 1].a));
    PalWeights[i - 1] = Bins.rgb_table[i].weight;
  }
  for (int k = n; k < PaletteEntries; ++k) {
    FinalPalette[k] = PalEntry{0, 0, 0, 0};
    PalWeights[k] = 0.0f;
  }
  FinalPaletteSize = n;
  InsertReservedEntry(S);
}

void Texture::InsertReservedEntry(const RunSettings& S) {
  if (S.DebugInfo) LogPrintf("Insert reserved colors into palette...");
  if (BlackForce || FinalPaletteSize < PaletteEntries) {
    // A full palette drops its last colour to make room for black.
    const int Kept = std::min(FinalPaletteSize, PaletteEntries - 1);
    for (int k = Kept; k > 0; --k) FinalPalette[k] = FinalPalette[k - 1];
    FinalPalette[0] = PalEntry{0, 0, 0, 0};
    FinalPaletteSize = Kept + 1;
  }
  if (S.ColMask) {
    if (S.DebugInfo)
      LogPrintf("ColMask color 0 forced. To: %i %i %i \n", S.MaskColorR, S.MaskColorG, S.MaskColorB);
    FinalPalette[0] = PalEntry{static_cast<unsigned char>(S.MaskColorR & 0xFF),
                               static_cast<unsigned char>(S.MaskColorG & 0xFF),
                               static_cast<unsigned char>(S.MaskColorB & 0xFF), 0};
  }
  if (S.DebugInfo) LogPrintf("Inserting mask color RGB choice:");
  if (S.PinkMask) {
    if (S.DebugInfo) LogPrintf("Inserting mask color RGB choice: PINK ");
    FinalPalette[0] = PalEntry{255, 0, 255, 0};
  }
}

void Texture::FixWeighedPalette(const RunSettings& S, const ColorBinTable& Bins) {
  if (S.DebugInfo) LogPrintf("Fixing palette: total colors %i \n", Bins.Total_RGBs);
  const int n = FinishedBins(Bins);
  float AccumWeight = 0.0f;
  for (int i = 1; i <= n; ++i) AccumWeight += Bins.rgb_table[i].weight;
  for (int i = 1; i <= n; ++i) {
    const PalEntry e = ToEntry(ConvertBin(Bins, i, S.DebugInfo != 0));
    WeighedPalEntry& w = WeighedPalette[i - 1];
    w.r = e.r;
    w.g = e.g;
    w.b = e.b;
    w.a = e.a;
    w.weight = Bins.rgb_table[i].weight / AccumWeight;
  }
  for (int k = n; k < PaletteEntries; ++k) WeighedPalette[k] = WeighedPalEntry{};
  WeighedPaletteSize = n;
}
