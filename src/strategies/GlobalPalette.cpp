// The common-palette run: the whole queue feeds one bin table, one palette is
// quantized from it, and every image is remapped to that palette.
#include <cstdio>
#include <vector>

#include "sampling/ColorBins.h"
#include "driver/Driver.h"
#include "strategies/RunSteps.h"
#include "driver/Settings.h"
#include "strategies/Strategies.h"

namespace {

constexpr runsteps::RunWideRetryRule CommonRule{4, false};

// Images whose read failed in a sampling pass: the run is not a clean one, even
// when the image is read again for remapping.
std::vector<char> MissedInSampling;

// One pass: every queued image, read one after another, into one table.
void SampleWholeQueue() {
  std::printf("Component sampling depths: %d, %d, %d, %d \n", DepthRed, DepthGreen, DepthBlue,
              DepthAlpha);
  runsteps::PrintColourSpace();
  SetupSampleDepth(DepthRed, DepthGreen, DepthBlue, DepthAlpha, ColorSpace);
  SetupStatistics();
  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    ThisTexture = &TextureList[static_cast<size_t>(imageCnt)];
    Texture& tex = *ThisTexture;
    std::printf(" Target colors: %i \n", tex.TargetColors);
    std::printf("Sampling file:  %s\n", tex.InFileName.c_str());
    if (!tex.ReadTextureFile()) {
      std::printf("Failed loading image file:  %s \n", tex.InFileName.c_str());
      MissedInSampling[static_cast<size_t>(imageCnt)] = 1;
      tex.SleepTexture();
      continue;
    }
    tex.ShowStats();
    tex.SampleColors(BinsLimit);
    tex.SleepTexture();
    std::printf("Cumulative color bins:  %i\n", BinNumber());
  }
}

// The retry loop over whole-queue passes; the depths stay as it leaves them.
void SampleQueueWithRetries() {
  int sampleTries = 0;
  int narrow = 0;
  MissedInSampling.assign(static_cast<size_t>(MultiFile), 0);
  do {
    SampleWholeQueue();
  } while (runsteps::NextRunWidePass(CommonRule, BinNumber(), GlobalTargetColors, sampleTries, narrow));
}

void RemapToCommonPalette(const Texture& MasterTex) {
  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    ThisTexture = &TextureList[static_cast<size_t>(imageCnt)];
    Texture& tex = *ThisTexture;
    // Before the read, so that every queued record carries the common palette.
    tex.FinalPalette = MasterTex.FinalPalette;
    tex.FinalPaletteSize = MasterTex.FinalPaletteSize;
    std::printf("Remapping file to common palette:  %s\n", tex.InFileName.c_str());
    if (!runsteps::ReadForRemapping(tex, MissedInSampling[static_cast<size_t>(imageCnt)])) continue;
    std::printf("Remapping to palette...\n");
    tex.Dither = DitherSetting;
    tex.CreateBit8Map();
    std::printf("Writing remapped image...\n");
    runsteps::WriteOutput(tex);
    if (DebugInfo) std::printf("Sleep the texture: ");
    tex.SleepTexture();
    if (DebugInfo) std::printf("Sleep the texture: DONE \n");
  }
}

}  // namespace

void GlobalPalette() {
  if (DitherSetting > 0) std::printf("Dither value: %d\n", DitherSetting);
  if (MultiFile < 1) return;
  SampleQueueWithRetries();

  Texture masterTex;
  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt)
    if (TextureList[static_cast<size_t>(imageCnt)].MaskFlag) {
      masterTex.BlackForce = 1;
      break;
    }
  masterTex.TargetColors = GlobalTargetColors;
  runsteps::LimitTargetForMask(masterTex);
  masterTex.QuantizePalette();
  RemapToCommonPalette(masterTex);
}
