// Clean masks: every pixel at or near the mask colour repainted with the exact
// mask colour, written as a true-colour image.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "base/Platform.h"
#include "base/BatchState.h"
#include "base/Settings.h"
#include "imagefiles/ImageFiles.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "strategies/OrderedImages.h"
#include "specialmaps/SpecialMaps.h"
#include "report/Recorder.h"
#include "TextureClass/TextureClass.h"

namespace {

// Ends an image that ran out of memory: logs it, tells the recorder, counts the failure, and waits
// for the final turn to drop the probed file. It takes that turn itself, so it is called from
// outside one.
void ReportOutOfMemory(const Texture& Tex, report::Recorder* Report, ImageTurns& Turns) {
  LogPrintf("Out of memory.\n");
  if (Report) Report->Finish(Tex, false, report::StepFailure("out_of_memory", "Out of memory."));
  NoteImageFailure();
  Turns.InTurn(Turn::Final, [&] { RemoveProbedFileIfUnwritten(Tex.OutFileName); });
}

// Writes the cleaned image; Said gets what the writer printed.
bool WriteCleanMask(Texture& Tex, std::string& Said) {
  // The capture must live across the write and until its text is copied into Said.
  const LogCapture writer;
  const bool written = Tex.WriteBit24Map() != 0;
  Said = writer.Text();
  return written;
}

// Counts the image exactly once, as written or failed. Both callers run it inside the final turn,
// which keeps the results in queue order.
void FinishCleanMask(const Texture& Tex, report::Recorder* Report, bool Written, const std::string& Said) {
  if (Written)
    NoteImageWritten();
  else
    NoteImageFailure();
  if (Report) Report->Finish(Tex, Written, report::WriteFailure(Said));
}

}  // namespace

// Each image is read, named, cleaned and written by one worker. A failure ends only that image's
// work, and the batch goes on.
void MakeCleanMasks(const RunSettings& Run, const BatchState& Batch, const RunOutcome& Outcome, report::Recorder* Report) {
  if (Outcome.RunAborted) return;
  // Several images at once on the worker pool; names, files and lines in queue order.
  WorkImagesInQueueOrder(Run, Report, Batch.MultiFile, [](int Index, ImageContext& ctx, ImageTurns& turns) {
    Texture& tex = TextureList[static_cast<size_t>(Index)];
    ctx.Image = &tex;
    LogPrintf("Pre-sampling file:  %s\n", EscapeControls(tex.InFileName, false).c_str());
    if (!ReadImage(tex, ctx.Report, "Failed loading image file:  %s \n")) return;  // reported and counted
    // From here on the image is loaded, so each early exit has to release it.
    if (!NameOutput(tex, ctx.Report, turns)) {
      ReleaseImage(tex, ctx.Report);
      return;
    }
    report::Recorder* rec = ctx.Report;
    try {
      // The recorder must get the image before the mask step changes it, and again afterwards.
      if (rec) rec->KeepInput(tex);
      tex.DetectAndEqualizeMask(*ctx.Settings);
      if (rec) rec->Cleaned(tex);
    } catch (const std::bad_alloc&) {
      ReportOutOfMemory(tex, rec, turns);
      ReleaseImage(tex, ctx.Report);
      return;
    }
    if (!turns.WorkedAlongsideOthers()) {
      // Carries the failure out of the turn, because ReportOutOfMemory takes a final turn of its
      // own.
      bool outOfMemory = false;
      turns.InTurn(Turn::Final, [&] {
        try {
          std::string said;
          const bool written = WriteCleanMask(tex, said);
          FinishCleanMask(tex, rec, written, said);
        } catch (const std::bad_alloc&) {
          outOfMemory = true;
        }
      });
      if (outOfMemory) ReportOutOfMemory(tex, rec, turns);
    } else {
      // Written and flushed now; put in place in the final turn, which the worker does not wait for.
      auto held = std::make_shared<HeldOutput>();
      bool prepared = false;
      std::string said;
      try {
        // Scoped to the try block, so the hold ends before the placement is queued.
        const HoldPlacement hold(*held);
        prepared = WriteCleanMask(tex, said);
      } catch (const std::bad_alloc&) {
        ReportOutOfMemory(tex, rec, turns);
        ReleaseImage(tex, ctx.Report);
        return;
      }
      // May run after the worker has moved on, so it shares ownership of held and owns said; tex
      // stays valid as an element of TextureList.
      turns.Finally([&tex, rec, held, prepared, said = std::move(said)]() mutable {
        try {
          bool written = false;
          if (prepared) {
            const LogCapture placing;
            // ReportFailedPlacement runs only when Place fails, and a nonzero result from it still
            // counts as written.
            written = held->Place() || ReportFailedPlacement(tex.OutFileName, held->TargetAppeared()) != 0;
            said += placing.Text();
          }
          FinishCleanMask(tex, rec, written, said);
        } catch (const std::bad_alloc&) {
          // Repeats the steps of ReportOutOfMemory without its InTurn, as this already is the
          // final turn.
          LogPrintf("Out of memory.\n");
          if (rec) rec->Finish(tex, false, report::StepFailure("out_of_memory", "Out of memory."));
          NoteImageFailure();
          RemoveProbedFileIfUnwritten(tex.OutFileName);
        }
      });
    }
    ReleaseImage(tex, ctx.Report);
  });
}
