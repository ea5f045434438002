// Small steps shared by the batch runs: the depth changes of the retry loops,
// the mask reservation and the accounting of an image whose output could not
// be written.
#pragma once

#include <algorithm>
#include <cstdio>

#include "sampling/ColorBins.h"
#include "strategies/ImageContext.h"
#include "driver/OutputNaming.h"
#include "driver/Platform.h"
#include "driver/Settings.h"
#include "TextureClass/TextureClass.h"

namespace runsteps {

constexpr int MinDepth = 1;
constexpr int MaxDepth = 8;

// One step down or up, held within 1..8. A depth below the bound (a 0 alpha)
// is lifted to it by a lowering, as a clamp does.
template <class T>
void LowerDepth(T& Depth) {
  Depth = static_cast<T>(std::max(static_cast<int>(Depth) - 1, MinDepth));
}
template <class T>
void RaiseDepth(T& Depth) {
  Depth = static_cast<T>(std::min(static_cast<int>(Depth) + 1, MaxDepth));
}

// The retry loops on the run-wide depths (individual and common palettes)
// differ in how many first passes may raise and in what counts as full depth.
struct RunWideRetryRule {
  int RaisePasses;
  bool AlphaCounts;  // full depth: red, green, blue and alpha at 8, else red, green and blue
};

constexpr int MaxDepthChanges = 24;

// The decision after a pass that left Bins bins for a palette of Target
// colours: lowers when the table overflows, raises when it is too coarse;
// true when another pass is to be made.
inline bool NextRunWidePass(const RunWideRetryRule& Rule, SampleDepths& Depths, int Bins,
                            int Target, int& SampleTries, int& Narrow) {
  bool tooCoarse = Bins < Target && SampleTries < Rule.RaisePasses;
  ++SampleTries;
  if (Bins > BinsLimit) {
    std::printf("Reverting to lower sampling depth: \n");
    LowerDepth(Depths.Select(Narrow % 4));
    ++Narrow;
  }
  if (tooCoarse) {
    const int sum = Rule.AlphaCounts ? Depths.Sum() : Depths.ColourSum();
    const int fullSum = (Rule.AlphaCounts ? 4 : 3) * MaxDepth;
    if (sum == fullSum) {
      tooCoarse = false;
    } else {
      std::printf("Reverting to higher sampling depth: \n");
      RaiseDepth(Depths.Select(Narrow % 4));
      ++Narrow;
    }
  }
  if (Narrow >= MaxDepthChanges) return false;
  return Bins > BinsLimit || tooCoarse;
}

constexpr int MaskTargetLimit = 255;  // entry 0 is kept for the mask colour or black

// A palette with its entry 0 reserved says so and leaves room for that entry.
inline void LimitTargetForMask(Texture& Tex) {
  if (!Tex.BlackForce) return;
  std::printf("Quantizing with special mask color.\n");
  if (Tex.TargetColors > MaskTargetLimit) Tex.TargetColors = MaskTargetLimit;
}

inline void PrintColourSpace() {
  if (ColorSpace == 0) std::printf("Quantizing in RGB colorspace. \n");
  if (ColorSpace == 1) std::printf("Quantizing in YCbCr colorspace. \n");
}

// Writes the record's 8-bit map; a failed write counts for the exit status and
// leaves no empty probed file behind.
inline bool WriteOutput(Texture& Tex) {
  if (Tex.WriteBit8Map()) return true;
  NoteImageFailure();
  RemoveProbedFileIfUnwritten(Tex.OutFileName);
  return false;
}

// An image that could not be read: its maps go and it counts for the exit status.
inline void NoteUnreadImage(Texture& Tex) {
  Tex.SleepTexture();
  NoteImageFailure();
}

// Colours a picture gives as a palette source: an 8-bit file its own palette,
// entry for entry; a true-colour one a palette quantized towards 256 colours in
// one sampling pass at the run-wide depths.
constexpr int SourcePaletteColors = 256;
inline void TakeOrQuantizePalette(Texture& Picture) {
  if (Picture.InputPaletteSize > 0) {
    Picture.FinalPalette = Picture.InputPalette;
    Picture.FinalPaletteSize = Picture.InputPaletteSize;
    return;
  }
  ImageContext Ctx;
  Ctx.Image = &Picture;
  Ctx.StartSamplingPass();
  Picture.SampleColors(Ctx, BinsLimit);
  Picture.TargetColors = SourcePaletteColors;
  Picture.QuantizePalette(Ctx);
}

// Reads a record whose shared palette has just been copied into it, shows its
// size and names its output; false (reported and counted) when it is to be
// skipped. MissedInSampling: its colours are missing from the palette, which
// counts for the exit status even when it is written.
inline bool ReadForRemapping(Texture& Tex, bool MissedInSampling) {
  if (!Tex.ReadTextureFile()) {
    std::printf("Failed loading image file:  %s \n", Tex.InFileName.c_str());
    NoteUnreadImage(Tex);
    return false;
  }
  if (MissedInSampling) NoteImageFailure();
  Tex.ShowStats();
  if (!PrepareOutputFile(Tex)) {
    Tex.SleepTexture();
    return false;
  }
  return true;
}

}  // namespace runsteps
