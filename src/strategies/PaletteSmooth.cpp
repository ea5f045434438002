// The palette smoothing run: the smoothed palette of each 8-bit input image is
// put on an example picture, reduced to its own brightness-ordered palette.
#include <cstdio>

#include "driver/Settings.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "strategies/MessageLog.h"
#include "strategies/Strategies.h"

namespace {

constexpr const char* UnreadLine = "Failed loading image file:  %s \n";

// Reads the example picture and maps it to its own brightness-ordered palette,
// undithered.
bool PrepareExample(Texture& Example) {
  LogPrintf("reading example picture: ");
  Example.InFileName = InPalSource;
  if (!ReadImage(Example, UnreadLine, false)) return false;
  TakeOrQuantizePalette(Example);
  Example.SortPaletteByBrightness();
  Example.CreateBit8Map();
  return true;
}

}  // namespace

void PaletteSmooth() {
  std::printf("Palette smoothing selected.\n");
  Allow8 = 1;
  if (MultiFile <= 0) return;
  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    Texture& tex = TextureList[static_cast<size_t>(imageCnt)];
    PaletteSampleSource = &tex;
    ImageContext ctx;
    ctx.Image = &tex;
    const LogScope scope(ctx.Log);
    if (!ReadImage(tex, UnreadLine)) continue;
    tex.ShowStats();
    if (tex.InputPaletteSize <= 0) {
      // A true-colour input has no palette to smooth; its output would be all black.
      LogPrintf(" Palette smoothing needs an 8-bit input image: %s \n", tex.InFileName.c_str());
      ReleaseImage(tex);
      NoteImageFailure();
      continue;
    }
    tex.Modulate = Modulate;
    tex.SmoothPalette();

    Texture example;
    if (!PrepareExample(example)) {
      ReleaseImage(tex);
      NoteImageFailure();
      continue;
    }
    example.FinalPalette = tex.FinalPalette;
    example.FinalPaletteSize = tex.FinalPaletteSize;
    if (!NameOutput(tex)) {
      ReleaseImage(tex);
      ReleaseImage(example);
      continue;
    }
    example.OutFileName = tex.OutFileName;
    WriteOutput(example);
    ReleaseImage(tex);
    ReleaseImage(example);
  }
}
