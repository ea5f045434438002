// The forced-palette run: every queued image is remapped to the palette of one
// reference file, its own palette when it is an 8-bit image, else one
// quantized from its colours.
#include <cstdio>

#include "strategies/QuietOutput.h"
#include "base/ProgramSettings.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "strategies/OrderedImages.h"
#include "strategies/Strategies.h"
#include "report/Recorder.h"

namespace {

constexpr const char* RemapLine = "Remapping to palette..\n";

// Fills MasterTex's FinalPalette from the reference file; false when it cannot be read.
bool LoadMasterPalette(Texture& MasterTex, report::Recorder* Report) {
  std::printf("Loading master palette from file: %s \n", EscapeControls(InPalSource, false).c_str());
  MasterTex.InFileName = InPalSource;
  if (!ReadImage(MasterTex, Report, " Could not load master palette: %s \n", false)) return false;
  const bool ownPalette = MasterTex.InputPaletteSize > 0;
  if (ownPalette) std::printf("Using palette from reference file.. \n");
  TakeOrQuantizePalette(ProgramSettings(), MasterTex);
  if (!ownPalette) MasterTex.SortPaletteByBrightness(ProgramSettings());
  ReleaseImage(MasterTex, Report);
  return true;
}

}  // namespace

void ForcePalette(report::Recorder* Report) {
  if (DitherSetting > 0) std::printf("Dither value: %d\n", DitherSetting);
  Texture masterTex;
  if (!LoadMasterPalette(masterTex, Report)) {
    NoteImageFailure();
    PaletteSampleSource = nullptr;  // no image holds a palette worth a sample
    return;
  }
  std::printf("Remapping all files to master palette..\n");
  if (Report) Report->AddSharedPalette(masterTex, TextureList, report::WholeQueue(ProgramBatch().MultiFile));
  // Several images at once on the worker pool; names, files and lines in queue order.
  WorkImagesInQueueOrder(ProgramSettings(), Report, ProgramBatch().MultiFile, [&masterTex](int Index, ImageContext& ctx, ImageTurns& turns) {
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
    if (DebugInfo) LogPrintf("Sleep the texture: ");
    ReleaseImage(tex, ctx.Report);
    if (DebugInfo) LogPrintf("Sleep the texture: DONE \n");
  });
  if (ProgramBatch().MultiFile > 0) PaletteSampleSource = &TextureList[static_cast<size_t>(ProgramBatch().MultiFile - 1)];
}
