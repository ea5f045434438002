// The default run: every queued image gets a palette of its own.
#include <cstdio>

#include "sampling/ColorBins.h"
#include "driver/Driver.h"
#include "strategies/RunSteps.h"
#include "driver/Settings.h"
#include "strategies/Strategies.h"

namespace {

constexpr runsteps::RunWideRetryRule IndividualRule{3, true};

// Samples the image until the bin table holds neither too many nor too few
// bins; the run-wide depths are moved and left for the caller to restore.
void SampleWithRetries(Texture& Tex) {
  int sampleTries = 0;
  int narrow = 0;
  int bins = 0;
  do {
    std::printf("Component sampling depths: %d, %d, %d, %d\n", DepthRed, DepthGreen, DepthBlue,
                DepthAlpha);
    SetupSampleDepth(DepthRed, DepthGreen, DepthBlue, DepthAlpha, ColorSpace);
    SetupStatistics();
    Tex.SampleColors(BinsLimit);
    bins = BinNumber();
    std::printf("Color bins: %d \n", bins);
  } while (runsteps::NextRunWidePass(IndividualRule, bins, Tex.TargetColors, sampleTries, narrow));
}

}  // namespace

void IndividualPalettes() {
  if (DitherSetting > 0) std::printf("Dither value: %d\n", DitherSetting);
  runsteps::PrintColourSpace();
  if (MultiFile < 1) return;

  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    ThisTexture = &TextureList[static_cast<size_t>(imageCnt)];
    Texture& tex = *ThisTexture;
    std::printf("Processing file:  %s\n", tex.InFileName.c_str());
    std::printf(" Target colors: %i \n", tex.TargetColors);
    if (!tex.ReadTextureFile()) {
      std::printf("i) Failed loading image file:  %s \n", tex.InFileName.c_str());
      runsteps::NoteUnreadImage(tex);
      return;
    }
    tex.ShowStats();
    if (!PrepareOutputFile()) {
      tex.SleepTexture();
      continue;
    }
    std::printf("Dither value: %d\n", DitherSetting);

    const unsigned char savedRed = DepthRed, savedGreen = DepthGreen, savedBlue = DepthBlue,
                        savedAlpha = DepthAlpha;
    SampleWithRetries(tex);
    DepthRed = savedRed;
    DepthGreen = savedGreen;
    DepthBlue = savedBlue;
    DepthAlpha = savedAlpha;

    if (tex.MaskFlag) tex.BlackForce = 1;
    runsteps::LimitTargetForMask(tex);
    tex.QuantizePalette();

    std::printf("Remapping to palette....\n");
    tex.Dither = DitherSetting;
    tex.CreateBit8Map();
    if (runsteps::WriteOutput(tex)) std::printf(" File written: %s .\n", tex.OutFileName.c_str());
    tex.SleepTexture();
  }
}
