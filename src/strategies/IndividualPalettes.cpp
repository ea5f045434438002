// The default run: every queued image gets a palette of its own.
#include <cstdio>

#include "sampling/ColorBins.h"
#include "driver/OutputNaming.h"
#include "strategies/RunSteps.h"
#include "driver/Settings.h"
#include "strategies/Strategies.h"

namespace {

constexpr runsteps::RunWideRetryRule IndividualRule{3, true};

// Samples the image until the bin table holds neither too many nor too few
// bins; the context's working depths are moved.
void SampleWithRetries(ImageContext& Ctx, Texture& Tex) {
  int sampleTries = 0;
  int narrow = 0;
  int bins = 0;
  SampleDepths& d = Ctx.Depths;
  do {
    std::printf("Component sampling depths: %d, %d, %d, %d\n", d.DepthRed, d.DepthGreen,
                d.DepthBlue, d.DepthAlpha);
    Ctx.StartSamplingPass();
    Tex.SampleColors(Ctx, BinsLimit);
    bins = BinNumber(Ctx.Bins);
    std::printf("Color bins: %d \n", bins);
  } while (runsteps::NextRunWidePass(IndividualRule, d, bins, Tex.TargetColors, sampleTries, narrow));
}

}  // namespace

void IndividualPalettes() {
  if (DitherSetting > 0) std::printf("Dither value: %d\n", DitherSetting);
  runsteps::PrintColourSpace();
  if (MultiFile < 1) return;

  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    Texture& tex = TextureList[static_cast<size_t>(imageCnt)];
    PaletteSampleSource = &tex;
    std::printf("Processing file:  %s\n", tex.InFileName.c_str());
    std::printf(" Target colors: %i \n", tex.TargetColors);
    if (!tex.ReadTextureFile()) {
      std::printf("i) Failed loading image file:  %s \n", tex.InFileName.c_str());
      runsteps::NoteUnreadImage(tex);
      return;
    }
    tex.ShowStats();
    if (!PrepareOutputFile(tex)) {
      tex.SleepTexture();
      continue;
    }
    std::printf("Dither value: %d\n", DitherSetting);

    ImageContext ctx;
    ctx.Image = &tex;
    SampleWithRetries(ctx, tex);

    if (tex.MaskFlag) tex.BlackForce = 1;
    runsteps::LimitTargetForMask(tex);
    tex.QuantizePalette(ctx);

    std::printf("Remapping to palette....\n");
    tex.Dither = DitherSetting;
    tex.CreateBit8Map();
    if (runsteps::WriteOutput(tex)) std::printf(" File written: %s .\n", tex.OutFileName.c_str());
    tex.SleepTexture();
  }
}
