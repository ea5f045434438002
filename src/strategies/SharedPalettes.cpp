// Optimal shared palettes: every image is pre-sampled into a small weighed
// palette, the palettes are clustered, and each cluster's members are sampled
// together into one palette that they are all remapped to.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "strategies/QuietOutput.h"
#include "base/BatchState.h"
#include "base/WorkerPool.h"
#include "strategies/BatchSampling.h"
#include "strategies/DecodedImages.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "strategies/OrderedImages.h"
#include "strategies/Strategies.h"
#include "report/Recorder.h"

namespace {

constexpr const char* UnreadLine = "Failed loading image file:  %s \n";
constexpr const char* TooSmallLine = "XXX Cannot scale UP textures, only scale down -> Must be a pcx mismatch: %s\n";
constexpr RemapTexts ClusterRemap{"Remapping to palette...\n", " OK.\n \n"};

// Takes the records of the images that could not be read out of the queue:
// they are reported and counted, and the clustering never sees them.
void DropUnreadImages(ClusterState& Clusters, const BatchRecords& Records, const std::vector<char>& Unread) {
  int kept = 0;
  for (int imageCnt = 0; imageCnt < Records.Count; ++imageCnt) {
    const size_t from = static_cast<size_t>(imageCnt);
    if (Unread[from]) continue;
    const size_t to = static_cast<size_t>(kept++);
    if (to == from) continue;
    Records.List[to] = std::move(Records.List[from]);
    Clusters.ClusterPal[to] = std::move(Clusters.ClusterPal[from]);
    Clusters.ClusterPalSize[to] = Clusters.ClusterPalSize[from];
  }
  Records.Count = kept;
  Clusters.ClusterPal.resize(static_cast<size_t>(kept));
  Clusters.ClusterPalSize.resize(static_cast<size_t>(kept));
}

enum class PreSampled { Done, Unread, TooSmall };

// Pre-samples one image cheaply into a weighed palette of its own (its first
// line, which names it, printed by the caller), with Ctx's log current. An
// unreadable image, or one that would have to be enlarged, is
// reported in its lines and counted by the caller.
PreSampled PreSampleImage(ImageContext& Ctx, ClusterState& Clusters, const BatchRecords& Records,
                          DecodedImages& Images, int ImageCnt) {
  Texture& tex = Records[ImageCnt];
  Ctx.Image = &tex;
  report::Recorder* rec = Ctx.Report;
  if (!Images.Read(tex, UnreadLine, false)) {
    if (rec) rec->Finish(tex, false);  // the read noted why
    return PreSampled::Unread;
  }
  if (tex.DestScaleX > tex.ImageWidth || tex.DestScaleY > tex.ImageHeight) {
    LogPrintf(TooSmallLine, EscapeControls(tex.InFileName, false).c_str());
    if (rec) rec->Finish(tex, false, report::StepFailure("too_small", report::FormatLine(TooSmallLine, tex.InFileName)));
    Images.Release(tex);
    return PreSampled::TooSmall;
  }
  SampleWithRetries(Ctx, PreSampleRetries);
  tex.QuantizeWeighedPalette(*Ctx.Settings, Ctx.Bins, Ctx.Reduction);
  Images.Keep(tex);  // for the cluster's sampling and the remap
  std::vector<WeighedPalEntry>& pal = Clusters.ClusterPal[static_cast<size_t>(ImageCnt)];
  pal.assign(tex.WeighedPalette.begin(), tex.WeighedPalette.end());
  Clusters.ClusterPalSize[static_cast<size_t>(ImageCnt)] = tex.WeighedPaletteSize;
  return PreSampled::Done;
}

constexpr int ImagesPerThreadAtOnce = 2;  // images pre-sampled at once, per thread

// Phase 1: each image sampled cheaply into a weighed palette of its own; an
// image that cannot be read is skipped. False when an image would have to be
// enlarged or none could be read. The failures of the program's queue are
// noted in its outcome as they are printed.
//
// Images are pre-sampled a few at a time on the worker pool, each with a
// context and collected lines of its own, and their lines are printed in queue
// order. The context of the last image read becomes the run's, so that the
// run's context ends as one carried through the whole queue would.
bool PreSampleQueue(ImageContext& Run, ClusterState& Clusters, const BatchRecords& Records, DecodedImages& Images) {
  const int Count = Records.Count;
  Clusters.ClusterPal.assign(static_cast<size_t>(Count), {});
  Clusters.ClusterPalSize.assign(static_cast<size_t>(Count), 0);
  std::vector<char> unread(static_cast<size_t>(Count), 0);
  const int step = std::max(1, RunThreads() * ImagesPerThreadAtOnce);
  for (int first = 0; first < Count; first += step) {
    const int count = std::min(step, Count - first);
    std::vector<std::unique_ptr<ImageContext>> contexts(static_cast<size_t>(count));
    std::vector<PreSampled> results(static_cast<size_t>(count), PreSampled::Done);
    std::vector<std::exception_ptr> threw(static_cast<size_t>(count));
    {
      // A quiet run cuts the lines where each image starts, in the loop below.
      const QuietImages Quiet;
      ParallelFor(count, 0, [&](int i) {
        try {
          contexts[static_cast<size_t>(i)] = std::make_unique<ImageContext>(*Run.Settings, LogMode::Collect);
          ImageContext& ctx = *contexts[static_cast<size_t>(i)];
          ctx.Report = Run.Report;
          const LogScope scope(ctx.Log);
          results[static_cast<size_t>(i)] = PreSampleImage(ctx, Clusters, Records, Images, first + i);
        } catch (...) {
          threw[static_cast<size_t>(i)] = std::current_exception();
        }
      });
    }
    int lastRead = -1;
    for (int i = 0; i < count; ++i) {
      const int imageCnt = first + i;
      Texture& tex = Records[imageCnt];
      if (Records.ProgramQueue()) PaletteSampleSource = &tex;
      // As one image after another prints: its start, its first line, the rest;
      // an image that threw stops the run after its lines.
      NoteImageStart(tex);
      LogPrintf("Pre-sampling file:  %s\n", EscapeControls(tex.InFileName, false).c_str());
      if (contexts[static_cast<size_t>(i)]) contexts[static_cast<size_t>(i)]->Log.PassOn(CurrentLog());
      if (threw[static_cast<size_t>(i)]) std::rethrow_exception(threw[static_cast<size_t>(i)]);
      const PreSampled result = results[static_cast<size_t>(i)];
      if (result != PreSampled::Done && Records.ProgramQueue()) NoteImageFailure();
      if (result == PreSampled::TooSmall) return false;
      if (result == PreSampled::Unread) unread[static_cast<size_t>(imageCnt)] = 1;
      if (result == PreSampled::Done) lastRead = i;
    }
    if (lastRead >= 0) {
      Run = std::move(*contexts[static_cast<size_t>(lastRead)]);
      Run.Log = MessageLog();
    }
  }
  DropUnreadImages(Clusters, Records, unread);
  if (Records.ProgramQueue()) PaletteSampleSource = Records.Count > 0 ? &Records[Records.Count - 1] : nullptr;
  return Records.Count > 0;
}

struct Reassurance {
  int Above;
  const char* Line;
};
constexpr Reassurance ReassuranceLines[] = {
    {140, "(woohoo! see you next millennium...)"}, {120, "(don't rush me! this is difficult...)"},
    {100, "(see you tomorrow...)"},                {70, "(go grab a cup of coffee...)"},
    {50, "(please be patient...)"},                {30, "(bear with me...)"},
    {10, "(just a sec.)"},
};

void PrintReassurance(int Images) {
  for (const Reassurance& r : ReassuranceLines)
    if (Images > r.Above) {
      LogPrintf("%s", r.Line);
      return;
    }
}

// Members of a cluster in chain order.
std::vector<int> ClusterMembers(const ClusterState& Clusters, int Cluster) {
  std::vector<int> members;
  int m = Clusters.ClusterHead[static_cast<size_t>(Cluster)];
  for (int k = 0; k < Clusters.ClusterMult[static_cast<size_t>(Cluster)]; ++k) {
    members.push_back(m);
    m = Clusters.ClusterLink[static_cast<size_t>(m)];
  }
  return members;
}

// One pass of the cluster loop: every member into one table. Missed marks the
// images whose read failed: the run is not a clean one, even when the image is
// read again for remapping.
int SampleClusterMembers(ImageContext& Ctx, const BatchRecords& Records, DecodedImages& Images,
                         const std::vector<int>& Members, Texture& ClusterMaster, std::vector<char>& Missed) {
  const RunSettings& S = *Ctx.Settings;
  // The loop keeps alpha at the run-wide depth unless a full table takes the
  // colours to their lowest depths.
  LogPrintf("Component sampling depths: %d, %d, %d, %d  MipsLimit: %d  \n", Ctx.Depths.DepthRed,
            Ctx.Depths.DepthGreen, Ctx.Depths.DepthBlue, Ctx.Depths.DepthAlpha, Ctx.MipsLimit);
  if (S.ColorSpace == 0) LogPrintf(" Quantizing in RGB colorspace. #1 \n");
  if (S.ColorSpace == 1) LogPrintf(" Quantizing in YCbCr colorspace. #1 \n");
  Ctx.StartSamplingPass();
  LogPrintf("Images in cluster : %i \n", static_cast<int>(Members.size()));
  bool masked = false;
  for (int image : Members) masked = masked || Records[image].MaskFlag;
  ClusterMaster.TargetColors = S.GlobalTargetColors;
  ReserveEntryZero(ClusterMaster, masked);
  const BatchPassLines lines{
      [](const Texture& tex) {
        NoteImageStart(tex);
        LogPrintf("Sampling file:  %s\n", EscapeControls(tex.InFileName, false).c_str());
      },
      UnreadLine, false,
      [](const Texture& tex, int bins) {
        LogPrintf("Cumulative bins: %d texture: %s\n", bins, EscapeControls(tex.InFileName, false).c_str());
      }};
  SampleImagesIntoOneTable(Ctx, Records, Members, Images, lines, Missed);
  return BinNumber(Ctx.Bins);
}

// The members at once on the worker pool; names, files and lines in member order.
void RemapClusterMembers(const RunSettings& Run, const std::vector<int>& Members, const Texture& ClusterMaster,
                         DecodedImages& Images, const std::vector<char>& Missed, report::Recorder* Report) {
  const int Count = static_cast<int>(Members.size());
  WorkImagesInQueueOrder(Run, Report, Count, [&](int Index, ImageContext& ctx, ImageTurns& turns) {
    const int image = Members[static_cast<size_t>(Index)];
    Texture& tex = TextureList[static_cast<size_t>(image)];
    ctx.Image = &tex;
    // Before the read, so that the cluster's sample shows its palette whatever happens here.
    tex.FinalPalette = ClusterMaster.FinalPalette;
    tex.FinalPaletteSize = ClusterMaster.FinalPaletteSize;
    NoteImageStart(tex);
    LogPrintf("Remapping file:  %s\n", EscapeControls(tex.InFileName, false).c_str());
    if (!ReadForRemapping(tex, ctx.Report, Missed[static_cast<size_t>(image)], turns, &Images)) return;
    RemapAndWrite(ctx, tex, ClusterRemap, turns);
    Images.Release(tex);
  });
  if (Count > 0) PaletteSampleSource = &TextureList[static_cast<size_t>(Members.back())];
}

// What the run holds besides its images while it clusters: the distance matrix,
// each image's weighed palette and a working allowance for the threads.
constexpr uint64_t ClusterWorkingBytes = uint64_t{192} << 20;
constexpr uint64_t ClusterBytesPerImage = 8192;

uint64_t ClusteringNeeds(int Images) {
  const uint64_t n = static_cast<uint64_t>(std::max(Images, 0));
  return n * n * sizeof(float) + n * ClusterBytesPerImage + ClusterWorkingBytes;
}

}  // namespace

bool MakeSharedPalettes(const RunSettings& S, const BatchRecords& Records, DecodedImages& Images,
                        const ClusterPaletteMade& Made, bool& Aborted, report::Recorder* Report) {
  Aborted = false;
  // One table serves the whole run: a cluster pass whose reads all failed
  // quantizes what the table last held.
  ImageContext run(S);
  run.Report = Report;
  ClusterState Clusters;
  if (!PreSampleQueue(run, Clusters, Records, Images)) return false;

  LogPrintf("Merging suitable palettes...\n");
  PrintReassurance(Records.Count);
  const bool Clustered = S.AutoCommon > 0
                             ? ClusterPalettesByNumber(Clusters, S.AutoCommon, Records.List, Records.Count)
                             : ClusterPalettesByError(Clusters, S.CommonError, Records.List, Records.Count);
  if (!Clustered) {
    Aborted = true;
    return false;
  }
  LogPrintf("Done:  %i clusters.\n", Clusters.TotalClusters);
  if (S.DitherSetting > 0) LogPrintf("Dither value: %d\n", S.DitherSetting);

  for (int cCount = 0; cCount < Clusters.TotalClusters; ++cCount) {
    std::vector<int> members = ClusterMembers(Clusters, cCount);
    if (members.empty()) continue;
    Texture clusterMaster;
    // A failed read counts once per cluster, whichever pass it happened in.
    std::vector<char> missed(static_cast<size_t>(Records.Count), 0);
    SampleWithRetries(run, ClusterRetries, Records[members.back()].TargetColors, [&] {
      return SampleClusterMembers(run, Records, Images, members, clusterMaster, missed);
    });
    MakePalette(clusterMaster, run);
    std::vector<Texture*> images;
    for (int image : members) images.push_back(&Records[image]);
    RefineSharedPalette(S, clusterMaster, images);
    if (!Made(members, clusterMaster, missed)) return false;
  }
  return true;
}

bool OptimalSharedPalettes(const RunSettings& Run, BatchState& Batch, RunOutcome& Outcome, report::Recorder* Report) {
  if (Batch.MultiFile < 1) return false;
  DecodedImages decoded(Run, Report, ClusteringNeeds(Batch.MultiFile));
  bool aborted = false;
  const bool made = MakeSharedPalettes(Run, ProgramQueueRecords(Batch), decoded,
                                       [&](const std::vector<int>& Members, Texture& ClusterMaster,
                                           const std::vector<char>& Missed) {
                                         if (Report) Report->AddSharedPalette(ClusterMaster, TextureList, Members);
                                         RemapClusterMembers(Run, Members, ClusterMaster, decoded, Missed, Report);
                                         if (Run.WritePalette) OutputPaletteSample(Run, PaletteSampleSource, true);
                                         return true;
                                       },
                                       aborted, Report);
  if (aborted) Outcome.RunAborted = 1;
  return made && Run.WritePalette;
}
