// The palette smoothing run: the smoothed palette of each 8-bit input image is
// put on an example picture, reduced to its own brightness-ordered palette.
#include <cstdio>

#include "sampling/ColorBins.h"
#include "driver/OutputNaming.h"
#include "strategies/RunSteps.h"
#include "driver/Settings.h"
#include "strategies/Strategies.h"

namespace {

// Reads the example picture and maps it to its own brightness-ordered palette.
bool PrepareExample(Texture& Example) {
  std::printf("reading example picture: ");
  Allow8 = 1;
  Example.InFileName = InPalSource;
  if (!Example.ReadTextureFile()) {
    std::printf("Failed loading image file:  %s \n", InPalSource.c_str());
    return false;
  }
  runsteps::TakeOrQuantizePalette(Example);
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
    if (!tex.ReadTextureFile()) {
      std::printf("Failed loading image file:  %s \n", tex.InFileName.c_str());
      runsteps::NoteUnreadImage(tex);
      continue;
    }
    tex.ShowStats();
    if (tex.InputPaletteSize <= 0) {
      // A true-colour input has no palette to smooth; its output would be all black.
      std::printf(" Palette smoothing needs an 8-bit input image: %s \n", tex.InFileName.c_str());
      runsteps::NoteUnreadImage(tex);
      continue;
    }
    tex.Modulate = Modulate;
    tex.SmoothPalette();

    Texture example;
    if (!PrepareExample(example)) {
      example.SleepTexture();
      runsteps::NoteUnreadImage(tex);
      continue;
    }
    example.FinalPalette = tex.FinalPalette;
    example.FinalPaletteSize = tex.FinalPaletteSize;
    if (!PrepareOutputFile(tex)) {
      tex.SleepTexture();
      example.SleepTexture();
      continue;
    }
    example.OutFileName = tex.OutFileName;
    runsteps::WriteOutput(example);
    tex.SleepTexture();
    example.SleepTexture();
  }
}
