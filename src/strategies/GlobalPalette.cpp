// The common-palette run: the whole queue feeds one bin table, one palette is
// quantized from it, and every image is remapped to that palette.
#include <cstdio>
#include <vector>

#include "sampling/ColorBins.h"
#include "strategies/RunSteps.h"
#include "driver/Settings.h"
#include "strategies/Strategies.h"

namespace {

constexpr runsteps::RunWideRetryRule CommonRule{4, false};

// Images whose read failed in a sampling pass: the run is not a clean one, even
// when the image is read again for remapping.
std::vector<char> MissedInSampling;

// One pass: every queued image, read one after another, into one table.
void SampleWholeQueue(ImageContext& Queue) {
  const SampleDepths& d = Queue.Depths;
  std::printf("Component sampling depths: %d, %d, %d, %d \n", d.DepthRed, d.DepthGreen,
              d.DepthBlue, d.DepthAlpha);
  runsteps::PrintColourSpace();
  Queue.StartSamplingPass();
  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    Texture& tex = TextureList[static_cast<size_t>(imageCnt)];
    PaletteSampleSource = &tex;
    Queue.Image = &tex;
    std::printf(" Target colors: %i \n", tex.TargetColors);
    std::printf("Sampling file:  %s\n", tex.InFileName.c_str());
    if (!tex.ReadTextureFile()) {
      std::printf("Failed loading image file:  %s \n", tex.InFileName.c_str());
      MissedInSampling[static_cast<size_t>(imageCnt)] = 1;
      tex.SleepTexture();
      continue;
    }
    tex.ShowStats();
    tex.SampleColors(Queue, BinsLimit);
    tex.SleepTexture();
    std::printf("Cumulative color bins:  %i\n", BinNumber(Queue.Bins));
  }
}

// The retry loop over whole-queue passes into the queue's one table.
void SampleQueueWithRetries(ImageContext& Queue) {
  int sampleTries = 0;
  int narrow = 0;
  MissedInSampling.assign(static_cast<size_t>(MultiFile), 0);
  do {
    SampleWholeQueue(Queue);
  } while (runsteps::NextRunWidePass(CommonRule, Queue.Depths, BinNumber(Queue.Bins),
                                     GlobalTargetColors, sampleTries, narrow));
}

void RemapToCommonPalette(const Texture& MasterTex) {
  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    Texture& tex = TextureList[static_cast<size_t>(imageCnt)];
    PaletteSampleSource = &tex;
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
  ImageContext queue;
  SampleQueueWithRetries(queue);

  Texture masterTex;
  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt)
    if (TextureList[static_cast<size_t>(imageCnt)].MaskFlag) {
      masterTex.BlackForce = 1;
      break;
    }
  masterTex.TargetColors = GlobalTargetColors;
  runsteps::LimitTargetForMask(masterTex);
  masterTex.QuantizePalette(queue);
  RemapToCommonPalette(masterTex);
}
