// Clean masks: every pixel at or near the mask colour repainted with the exact
// mask colour, written as a true-colour image.
#include <cstdio>
#include <new>

#include "driver/OutputNaming.h"
#include "driver/Platform.h"
#include "driver/Settings.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "strategies/MessageLog.h"
#include "specialmaps/SpecialMaps.h"
#include "TextureClass/TextureClass.h"

void MakeCleanMasks() {
  for (int k = 0; k < MultiFile && !RunAborted; ++k) {
    Texture& tex = TextureList[k];
    ImageContext ctx;
    ctx.Image = &tex;
    const LogScope scope(ctx.Log);
    LogPrintf("Pre-sampling file:  %s\n", tex.InFileName.c_str());
    if (!ReadImage(tex, "Failed loading image file:  %s \n")) continue;  // reported and counted
    if (!NameOutput(tex)) {
      ReleaseImage(tex);
      continue;
    }
    try {
      tex.DetectAndEqualizeMask();
      if (!tex.WriteBit24Map()) NoteImageFailure();
    } catch (const std::bad_alloc&) {
      LogPrintf("Out of memory.\n");
      NoteImageFailure();
      RemoveProbedFileIfUnwritten(tex.OutFileName);
    }
    ReleaseImage(tex);
  }
}
