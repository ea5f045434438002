// The default run: every queued image gets a palette of its own.
#include <cstdio>

#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "strategies/OrderedImages.h"
#include "strategies/Strategies.h"

void IndividualPalettes(const RunSettings& Run, BatchState& Batch, report::Recorder* Report) {
  if (Run.DitherSetting > 0) std::printf("Dither value: %d\n", Run.DitherSetting);
  PrintColourSpace(Run);
  if (Batch.MultiFile < 1) return;

  // Several images at once on the worker pool; names, files and lines in queue order.
  WorkImagesInQueueOrder(Run, Report, Batch.MultiFile, [](int Index, ImageContext& ctx, ImageTurns& turns) {
    Texture& tex = TextureList[static_cast<size_t>(Index)];
    ctx.Image = &tex;
    AnnounceImage(tex);
    const ReadAndNamed read = ReadAndName(tex, ctx.Report, "i) Failed loading image file:  %s \n", turns);
    if (read != ReadAndNamed::Ready) return;  // reported and counted: the batch goes on
    QuantizeAndRemapOwnPalette(ctx);
    WriteOutputInTurn(tex, ctx.Report, turns, " File written: %s .\n");
    ReleaseImage(tex, ctx.Report);
  });
  PaletteSampleSource = &TextureList[static_cast<size_t>(Batch.MultiFile - 1)];
}
