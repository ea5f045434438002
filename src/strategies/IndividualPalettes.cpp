// The default run: every queued image gets a palette of its own.
#include <cstdio>

#include "base/ProgramSettings.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "strategies/OrderedImages.h"
#include "strategies/Strategies.h"

void IndividualPalettes() {
  if (DitherSetting > 0) std::printf("Dither value: %d\n", DitherSetting);
  PrintColourSpace(ProgramSettings());
  if (ProgramBatch().MultiFile < 1) return;

  // Several images at once on the worker pool; names, files and lines in queue order.
  WorkImagesInQueueOrder(ProgramSettings(), ProgramBatch().MultiFile, [](int Index, ImageContext& ctx, ImageTurns& turns) {
    Texture& tex = TextureList[static_cast<size_t>(Index)];
    ctx.Image = &tex;
    AnnounceImage(tex);
    const ReadAndNamed read = ReadAndName(tex, "i) Failed loading image file:  %s \n", turns);
    if (read != ReadAndNamed::Ready) return;  // reported and counted: the batch goes on
    QuantizeAndRemapOwnPalette(ctx);
    WriteOutputInTurn(tex, turns, " File written: %s .\n");
    ReleaseImage(tex);
  });
  PaletteSampleSource = &TextureList[static_cast<size_t>(ProgramBatch().MultiFile - 1)];
}
