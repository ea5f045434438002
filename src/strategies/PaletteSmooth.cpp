// The palette smoothing run: the smoothed palette of each 8-bit input image is
// put on an example picture, reduced to its own brightness-ordered palette.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/Platform.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "strategies/OrderedImages.h"
#include "strategies/Strategies.h"
#include "report/Recorder.h"

namespace {

constexpr const char* UnreadLine = "Failed loading image file:  %s \n";

// Reads the example picture and maps it to its own brightness-ordered palette,
// undithered.
bool PrepareExample(const RunSettings& Run, Texture& Example, report::Recorder* Report) {
  LogPrintf("reading example picture: ");
  Example.InFileName = Run.InPalSource;
  if (!ReadImage(Example, Report, UnreadLine, false)) return false;
  TakeOrQuantizePalette(Run, Example);
  Example.SortPaletteByBrightness(Run);
  Example.CreateBit8Map(Run);
  return true;
}

}  // namespace

void PaletteSmooth(const RunSettings& Run, const BatchState& Batch, report::Recorder* Report) {
  std::printf("Palette smoothing selected.\n");
  if (Batch.MultiFile <= 0) return;
  // Several images at once on the worker pool; names, files and lines in queue order.
  WorkImagesInQueueOrder(Run, Report, Batch.MultiFile, [&Run](int Index, ImageContext& ctx, ImageTurns& turns) {
    Texture& tex = TextureList[static_cast<size_t>(Index)];
    ctx.Image = &tex;
    if (!ReadImage(tex, ctx.Report, UnreadLine)) return;
    tex.ShowStats();
    report::Recorder* rec = ctx.Report;
    if (tex.InputPaletteSize <= 0) {
      // A true-colour input has no palette to smooth; its output would be all black.
      constexpr const char* NotEightBit = " Palette smoothing needs an 8-bit input image: %s \n";
      LogPrintf(NotEightBit, EscapeControls(tex.InFileName, false).c_str());
      if (rec) rec->Finish(tex, false, report::StepFailure("not_8bit", report::FormatLine(NotEightBit, tex.InFileName)));
      ReleaseImage(tex, rec);
      NoteImageFailure();
      return;
    }
    tex.Modulate = Run.Modulate;
    tex.SmoothPalette();
    if (rec) rec->AddSmoothedPalette(tex);

    Texture example;
    if (!PrepareExample(Run, example, rec)) {
      if (rec) rec->Finish(tex, false, report::StepFailure("palette_unreadable", report::FormatLine(UnreadLine, Run.InPalSource)));
      ReleaseImage(tex, rec);
      NoteImageFailure();
      return;
    }
    example.FinalPalette = tex.FinalPalette;
    example.FinalPaletteSize = tex.FinalPaletteSize;
    if (!NameOutput(tex, rec, turns)) {
      ReleaseImage(tex, rec);
      ReleaseImage(example, rec);
      return;
    }
    example.OutFileName = tex.OutFileName;
    if (rec) rec->PictureMapped(tex, example);
    if (!turns.WorkedAlongsideOthers()) {
      turns.InTurn(Turn::Final, [&] {
        std::string said;
        bool written;
        {
          const LogCapture writer;
          written = WriteOutput(example, rec);
          said = writer.Text();
        }
        if (rec) rec->Finish(tex, written, report::WriteFailure(said));
      });
    } else {
      // Written and flushed now, put in place in the final turn, which the worker does not wait for.
      auto held = std::make_shared<HeldOutput>();
      std::string said;
      bool prepared;
      {
        const LogCapture writer;
        prepared = WriteHeldOutput(example, *held, said);
        said = writer.Text();
      }
      // What finishing the write needs of the example: its name, and its maps no longer.
      auto out = std::make_shared<Texture>(std::move(example));
      out->SleepTexture();
      turns.Finally([&tex, rec, held, out, prepared, said = std::move(said)] {
        std::string all = said;
        bool written;
        {
          const LogCapture finishing;
          written = PlaceAndFinishWrite(*out, rec, *held, prepared, said, nullptr, FailedWrite::ReleasesName);
          all += finishing.Text();
        }
        if (rec) rec->Finish(tex, written, report::WriteFailure(all));
      });
    }
    ReleaseImage(tex, rec);
    ReleaseImage(example, rec);
  });
  PaletteSampleSource = &TextureList[static_cast<size_t>(Batch.MultiFile - 1)];
}
