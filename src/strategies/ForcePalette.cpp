// The forced-palette run: every queued image is remapped to the palette of one
// reference file, its own palette when it is an 8-bit image, else one
// quantized from its colours.
#include <cstdio>

#include "sampling/ColorBins.h"
#include "driver/OutputNaming.h"
#include "strategies/RunSteps.h"
#include "driver/Settings.h"
#include "strategies/Strategies.h"

namespace {

// Fills MasterTex's FinalPalette from the reference file; false when it cannot be read.
bool LoadMasterPalette(Texture& MasterTex) {
  std::printf("Loading master palette from file: %s \n", InPalSource.c_str());
  MasterTex.InFileName = InPalSource;
  if (!MasterTex.ReadTextureFile()) {
    std::printf(" Could not load master palette: %s \n", InPalSource.c_str());
    MasterTex.SleepTexture();
    return false;
  }
  const bool ownPalette = MasterTex.InputPaletteSize > 0;
  if (ownPalette) std::printf("Using palette from reference file.. \n");
  runsteps::TakeOrQuantizePalette(MasterTex);
  if (!ownPalette) MasterTex.SortPaletteByBrightness();
  MasterTex.SleepTexture();
  return true;
}

}  // namespace

void ForcePalette() {
  if (DitherSetting > 0) std::printf("Dither value: %d\n", DitherSetting);
  Texture masterTex;
  if (!LoadMasterPalette(masterTex)) {
    NoteImageFailure();
    PaletteSampleSource = nullptr;  // no image holds a palette worth a sample
    return;
  }
  std::printf("Remapping all files to master palette..\n");
  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    Texture& tex = TextureList[static_cast<size_t>(imageCnt)];
    PaletteSampleSource = &tex;
    std::printf("Remapping file:  %s\n", tex.InFileName.c_str());
    if (!tex.ReadTextureFile()) {
      std::printf("+ image file:  %s \n", tex.InFileName.c_str());
      runsteps::NoteUnreadImage(tex);
      continue;
    }
    tex.ShowStats();
    if (!PrepareOutputFile(tex)) {
      tex.SleepTexture();
      continue;
    }
    std::printf("Remapping to palette..\n");
    tex.FinalPalette = masterTex.FinalPalette;
    tex.FinalPaletteSize = masterTex.FinalPaletteSize;
    tex.Dither = DitherSetting;
    tex.CreateBit8Map();
    runsteps::WriteOutput(tex);
    if (DebugInfo) std::printf("Sleep the texture: ");
    tex.SleepTexture();
    if (DebugInfo) std::printf("Sleep the texture: DONE \n");
  }
}
