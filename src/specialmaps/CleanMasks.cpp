// Clean masks: every pixel at or near the mask colour repainted with the exact
// mask colour, written as a true-colour image.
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
#include "report/Recorder.h"
#include "TextureClass/TextureClass.h"

namespace {

void ReportOutOfMemory(const Texture& Tex, report::Recorder* Report, ImageTurns& Turns) {
  LogPrintf("Out of memory.\n");
  if (Report) Report->Finish(Tex, false, report::StepFailure("out_of_memory", "Out of memory."));
  NoteImageFailure();
  Turns.InTurn(Turn::Final, [&] { RemoveProbedFileIfUnwritten(Tex.OutFileName); });
}

}  // namespace

void MakeCleanMasks(const RunSettings& Run, const BatchState& Batch, const RunOutcome& Outcome, report::Recorder* Report) {
  if (Outcome.RunAborted) return;
  // Several images at once on the worker pool; names, files and lines in queue order.
  WorkImagesInQueueOrder(Run, Report, Batch.MultiFile, [](int Index, ImageContext& ctx, ImageTurns& turns) {
    Texture& tex = TextureList[static_cast<size_t>(Index)];
    ctx.Image = &tex;
    LogPrintf("Pre-sampling file:  %s\n", EscapeControls(tex.InFileName, false).c_str());
    if (!ReadImage(tex, ctx.Report, "Failed loading image file:  %s \n")) return;  // reported and counted
    if (!NameOutput(tex, ctx.Report, turns)) {
      ReleaseImage(tex, ctx.Report);
      return;
    }
    report::Recorder* rec = ctx.Report;
    try {
      if (rec) rec->KeepInput(tex);
      tex.DetectAndEqualizeMask(*ctx.Settings);
      if (rec) rec->Cleaned(tex);
    } catch (const std::bad_alloc&) {
      ReportOutOfMemory(tex, rec, turns);
      ReleaseImage(tex, ctx.Report);
      return;
    }
    bool outOfMemory = false;
    turns.InTurn(Turn::Final, [&] {
      try {
        std::string said;
        bool written;
        {
          const LogCapture writer;
          written = tex.WriteBit24Map() != 0;
          said = writer.Text();
        }
        if (written)
          NoteImageWritten();
        else
          NoteImageFailure();
        if (rec) rec->Finish(tex, written, report::WriteFailure(said));
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
    });
    if (outOfMemory) ReportOutOfMemory(tex, rec, turns);
    ReleaseImage(tex, ctx.Report);
  });
}
