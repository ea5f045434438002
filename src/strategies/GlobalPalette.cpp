// The common-palette run: the whole queue feeds one bin table, one palette is
// quantized from it, and every image is remapped to that palette.
#include <cstdio>
#include <vector>

#include "strategies/QuietOutput.h"
#include "strategies/BatchSampling.h"
#include "strategies/DecodedImages.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "strategies/OrderedImages.h"
#include "strategies/Strategies.h"
#include "report/Recorder.h"

namespace {

constexpr RemapTexts CommonRemap{"Remapping to palette...\n", "Writing remapped image...\n"};

// One pass: every record into the queue's one table. Missed marks the
// records whose read failed: the run is not a clean one, even when the image
// is read again for remapping.
int SampleWholeQueue(ImageContext& Queue, const BatchRecords& Records, DecodedImages& Images,
                     std::vector<char>& Missed) {
  const SampleDepths& d = Queue.Depths;
  LogPrintf("Component sampling depths: %d, %d, %d, %d \n", d.DepthRed, d.DepthGreen, d.DepthBlue,
            d.DepthAlpha);
  PrintColourSpace(*Queue.Settings);
  Queue.StartSamplingPass();
  std::vector<int> queue(static_cast<size_t>(Records.Count));
  for (int imageCnt = 0; imageCnt < Records.Count; ++imageCnt) queue[static_cast<size_t>(imageCnt)] = imageCnt;
  const BatchPassLines lines{
      [](const Texture& tex) {
        LogPrintf(" Target colors: %i \n", tex.TargetColors);
        NoteImageStart(tex);
        LogPrintf("Sampling file:  %s\n", EscapeControls(tex.InFileName, false).c_str());
      },
      "Failed loading image file:  %s \n", true,
      [](const Texture&, int bins) { LogPrintf("Cumulative color bins:  %i\n", bins); }};
  SampleImagesIntoOneTable(Queue, Records, queue, Images, lines, Missed);
  return BinNumber(Queue.Bins);
}

bool AnyMasked(const BatchRecords& Records) {
  for (int imageCnt = 0; imageCnt < Records.Count; ++imageCnt)
    if (Records[imageCnt].MaskFlag) return true;
  return false;
}

// Several images at once on the worker pool; names, files and lines in queue order.
void RemapToCommonPalette(const RunSettings& Run, int Count, const Texture& MasterTex, DecodedImages& Images,
                          const std::vector<char>& Missed, report::Recorder* Report) {
  WorkImagesInQueueOrder(Run, Report, Count, [&](int Index, ImageContext& ctx, ImageTurns& turns) {
    Texture& tex = TextureList[static_cast<size_t>(Index)];
    ctx.Image = &tex;
    // Before the read, so that every queued record carries the common palette.
    tex.FinalPalette = MasterTex.FinalPalette;
    tex.FinalPaletteSize = MasterTex.FinalPaletteSize;
    NoteImageStart(tex);
    LogPrintf("Remapping file to common palette:  %s\n", EscapeControls(tex.InFileName, false).c_str());
    if (!ReadForRemapping(tex, ctx.Report, Missed[static_cast<size_t>(Index)], turns, &Images)) return;
    RemapAndWrite(ctx, tex, CommonRemap, turns);
    if (Run.DebugInfo) LogPrintf("Sleep the texture: ");
    Images.Release(tex);
    if (Run.DebugInfo) LogPrintf("Sleep the texture: DONE \n");
  });
  if (Count > 0) PaletteSampleSource = &TextureList[static_cast<size_t>(Count - 1)];
}

}  // namespace

Texture MakeCommonPalette(const RunSettings& Run, const BatchRecords& Records, DecodedImages& Images,
                          std::vector<char>& Missed, report::Recorder* Report) {
  ImageContext queue(Run);
  queue.Report = Report;
  SampleWithRetries(queue, CommonRetries, Run.GlobalTargetColors,
                    [&] { return SampleWholeQueue(queue, Records, Images, Missed); });
  Texture masterTex;
  masterTex.TargetColors = Run.GlobalTargetColors;
  ReserveEntryZero(masterTex, AnyMasked(Records));
  MakePalette(masterTex, queue);
  std::vector<Texture*> images;
  for (int imageCnt = 0; imageCnt < Records.Count; ++imageCnt) images.push_back(&Records[imageCnt]);
  RefineSharedPalette(Run, masterTex, images);
  return masterTex;
}

void GlobalPalette(const RunSettings& Run, BatchState& Batch, report::Recorder* Report) {
  if (Run.DitherSetting > 0) std::printf("Dither value: %d\n", Run.DitherSetting);
  if (Batch.MultiFile < 1) return;
  DecodedImages decoded(Run, Report);
  std::vector<char> missed(static_cast<size_t>(Batch.MultiFile), 0);
  const Texture masterTex = MakeCommonPalette(Run, ProgramQueueRecords(Batch), decoded, missed, Report);
  if (Report) Report->AddSharedPalette(masterTex, TextureList, report::WholeQueue(Batch.MultiFile));
  RemapToCommonPalette(Run, Batch.MultiFile, masterTex, decoded, missed, Report);
}
