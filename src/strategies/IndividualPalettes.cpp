// The default run: every queued image gets a palette of its own.
#include <cstdio>

#include "driver/Settings.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "strategies/MessageLog.h"
#include "strategies/Strategies.h"

void IndividualPalettes() {
  if (DitherSetting > 0) std::printf("Dither value: %d\n", DitherSetting);
  PrintColourSpace();
  if (MultiFile < 1) return;

  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    Texture& tex = TextureList[static_cast<size_t>(imageCnt)];
    PaletteSampleSource = &tex;
    ImageContext ctx;
    ctx.Image = &tex;
    const LogScope scope(ctx.Log);
    AnnounceImage(tex);
    const ReadAndNamed read = ReadAndName(tex, "i) Failed loading image file:  %s \n");
    if (read != ReadAndNamed::Ready) continue;  // reported and counted: the batch goes on
    QuantizeAndRemapOwnPalette(ctx);
    WriteOutput(tex, " File written: %s .\n");
    ReleaseImage(tex);
  }
}
