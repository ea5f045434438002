// Bump maps: the horizontal brightness steps of an image as signed bytes, shown
// by a purple ramp for rises and a cyan ramp for falls.
#include <cmath>
#include <cstdio>
#include <new>

#include "base/Platform.h"
#include "base/BatchState.h"
#include "base/Settings.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "strategies/OrderedImages.h"
#include "specialmaps/SpecialMaps.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr unsigned char BumpPaletteAlpha = 255;

double Brightness(const Pixel32& p) { return 0.3 * p.r + 0.5 * p.g + 0.2 * p.b; }

// Entries 0..127 hold the steps 0..127, entries 255..128 the steps -1..-128.
void FillBumpPalette(Texture& tex) {
  tex.FinalPaletteSize = PaletteEntries;
  for (int i = 0; i < 128; ++i) {
    const auto Single = static_cast<unsigned char>(i);
    const auto Double = static_cast<unsigned char>(2 * i);
    tex.FinalPalette[i] = PalEntry{Double, Single, Double, BumpPaletteAlpha};
    tex.FinalPalette[255 - i] = PalEntry{Single, Double, Double, BumpPaletteAlpha};
  }
}

}  // namespace

void Texture::CreateBumpMap(float BumpBias, bool Debug) {
  if (Debug) LogPrintf(" Creating final 8 bit BUMP bitmap: ");
  OutWidth = ImageWidth;
  OutHeight = ImageHeight;
  const size_t W = ImageWidth > 0 ? size_t(ImageWidth) : 0;
  const size_t H = ImageHeight > 0 ? size_t(ImageHeight) : 0;
  Bit8Map.assign(W * H, 0);
  if (Bit32Map.size() >= W * H) {
    // The neighbour column (x + 1) AND (W - 1) wraps the last column to the first
    // for power-of-two widths and always stays within the row.
    for (size_t y = 0; y < H; ++y) {
      const Pixel32* Row = &Bit32Map[y * W];
      for (size_t x = 0; x < W; ++x) {
        const double Step = (Brightness(Row[x]) - Brightness(Row[(x + 1) & (W - 1)])) * 0.5 * BumpBias;
        double Value = std::trunc(Step);
        if (Value < -128.0) Value = -128.0;
        if (Value > 127.0) Value = 127.0;
        // Two's complement: -1 is stored as 255, -128 as 128.
        Bit8Map[y * W + x] = static_cast<unsigned char>(static_cast<int>(Value));
      }
    }
  }
  FillBumpPalette(*this);
}

void CreateBumpMaps(const RunSettings& Run, const BatchState& Batch, const RunOutcome& Outcome,
                    report::Recorder* Report) {
  if (Outcome.RunAborted) return;
  // Several images at once on the worker pool; names, files and lines in queue order.
  WorkImagesInQueueOrder(Run, Report, Batch.MultiFile, [&Run](int Index, ImageContext& ctx, ImageTurns& turns) {
    Texture& tex = TextureList[static_cast<size_t>(Index)];
    ctx.Image = &tex;
    AnnounceImage(tex);
    const ReadAndNamed read = ReadAndName(tex, ctx.Report, "i) Failed loading image file:  %s \n", turns);
    if (read != ReadAndNamed::Ready) return;  // reported and counted: the batch goes on
    LogPrintf("Bumping....\n");
    try {
      tex.CreateBumpMap(Run.BumpBias, Run.DebugInfo != 0);
    } catch (const std::bad_alloc&) {
      LogPrintf("Out of memory.\n");
      NoteImageFailure();
      turns.InTurn(Turn::Final, [&] { RemoveProbedFileIfUnwritten(tex.OutFileName); });
      ReleaseImage(tex, ctx.Report);
      return;
    }
    LogPrintf("...ready.\n");
    WriteOutputInTurn(tex, ctx.Report, turns, " File written: %s .\n", FailedWrite::KeepsName);
    ReleaseImage(tex, ctx.Report);
  });
}
