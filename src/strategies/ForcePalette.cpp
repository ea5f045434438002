// The forced-palette run: every queued image is remapped to the palette of one
// reference file, its own palette when it is an 8-bit image, else one
// quantized from its colours.
#include <cstdio>

#include "strategies/QuietOutput.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "strategies/OrderedImages.h"
#include "strategies/Strategies.h"
#include "report/Recorder.h"

namespace {

constexpr const char* RemapLine = "Remapping to palette..\n";

// Fills MasterTex's FinalPalette from the reference file; false when it cannot be read.
bool LoadMasterPalette(const RunSettings& Run, Texture& MasterTex, report::Recorder* Report) {
  std::printf("Loading master palette from file: %s \n", EscapeControls(Run.InPalSource, false).c_str());
  MasterTex.InFileName = Run.InPalSource;
  if (!ReadImage(MasterTex, Report, " Could not load master palette: %s \n", false)) return false;
  const bool ownPalette = MasterTex.InputPaletteSize > 0;
  if (ownPalette) std::printf("Using palette from reference file.. \n");
  TakeOrQuantizePalette(Run, MasterTex);
  if (!ownPalette) MasterTex.SortPaletteByBrightness(Run);
  ReleaseImage(MasterTex, Report);
  return true;
}

}  // namespace

void ForcePalette(const RunSettings& Run, const BatchState& Batch, report::Recorder* Report) {
  if (Run.DitherSetting > 0) std::printf("Dither value: %d\n", Run.DitherSetting);
  Texture masterTex;
  if (!LoadMasterPalette(Run, masterTex, Report)) {
    NoteImageFailure();
    PaletteSampleSource = nullptr;  // no image holds a palette worth a sample
    return;
  }
  std::printf("Remapping all files to master palette..\n");
  if (Report) Report->AddSharedPalette(masterTex, TextureList, report::WholeQueue(Batch.MultiFile));
  // Several images at once on the worker pool; names, files and lines in queue order.
  WorkImagesInQueueOrder(Run, Report, Batch.MultiFile, [&](int Index, ImageContext& ctx, ImageTurns& turns) {
    Texture& tex = TextureList[static_cast<size_t>(Index)];
    ctx.Image = &tex;
    NoteImageStart(tex);
    LogPrintf("Remapping file:  %s\n", EscapeControls(tex.InFileName, false).c_str());
    if (ReadAndName(tex, ctx.Report, "+ image file:  %s \n", turns) != ReadAndNamed::Ready) return;
    tex.FinalPalette = masterTex.FinalPalette;
    tex.FinalPaletteSize = masterTex.FinalPaletteSize;
    LogPrintf("%s", RemapLine);
    RemapImage(*ctx.Settings, tex, ctx.Report);
    WriteOutputInTurn(tex, ctx.Report, turns);
    if (Run.DebugInfo) LogPrintf("Sleep the texture: ");
    ReleaseImage(tex, ctx.Report);
    if (Run.DebugInfo) LogPrintf("Sleep the texture: DONE \n");
  });
  if (Batch.MultiFile > 0) PaletteSampleSource = &TextureList[static_cast<size_t>(Batch.MultiFile - 1)];
}
