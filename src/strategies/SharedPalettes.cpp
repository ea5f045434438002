// Optimal shared palettes: every image is pre-sampled into a small weighed
// palette, the palettes are clustered, and each cluster's members are sampled
// together into one palette that they are all remapped to.
#include <cstdio>
#include <vector>

#include "sampling/ColorBins.h"
#include "strategies/RunSteps.h"
#include "driver/Settings.h"
#include "strategies/Strategies.h"

namespace {

constexpr int PreSampleRaisePasses = 4;
constexpr int PreSampleMaxPasses = 16;
constexpr int ClusterRaisePasses = 3;
constexpr int FullColourDepthSum = 24;
constexpr int MipsAfterFirstTrade = 2;
constexpr int PreSampleTradeGreen = 6;  // pre-sampling trades mip levels below this green depth
constexpr int ClusterTradeGreen = 5;    // cluster sampling trades mip levels below this one

// Fewer mip levels in exchange for depths reset to their start.
void TradeMipLevels(int& MipsLimit) {
  MipsLimit = MipsLimit > MipsAfterFirstTrade ? MipsAfterFirstTrade : MipsLimit - 1;
}

// The raise step of both loops: on the working red, green and blue depths.
void RaiseOrStop(SampleDepths& Depths, bool& TooCoarse, int& Narrow) {
  if (!TooCoarse) return;
  if (Depths.ColourSum() == FullColourDepthSum) {
    TooCoarse = false;
    return;
  }
  std::printf("Reverting to higher sampling depth: \n");
  runsteps::RaiseDepth(Depths.Select(Narrow % 3));
  ++Narrow;
}

// Samples one image cheaply at the pre-sampling depths. The line shows the
// run-wide depths, not the ones sampled with.
void PreSampleWithRetries(ImageContext& Ctx, Texture& Tex) {
  SampleDepths& depths = Ctx.Depths;
  depths = SampleDepths::PreSample();
  int narrow = 0;
  int sampleTries = 0;
  const int savedMipsLimit = Ctx.MipsLimit;
  for (;;) {
    std::printf("Component sampling depths: %d, %d, %d, %d MipsLimit: %d  \n", DepthRed,
                DepthGreen, DepthBlue, DepthAlpha, Ctx.MipsLimit);
    Ctx.StartSamplingPass();
    Tex.SampleColors(Ctx, BinsLimit);
    int bins = BinNumber(Ctx.Bins);
    std::printf("Sampled.");
    std::printf("Bins: %d \n", bins);
    bool tooCoarse = bins < Tex.TargetColors && sampleTries < PreSampleRaisePasses;
    ++sampleTries;
    if (bins > BinsLimit) {
      std::printf("Reverting to lower sampling depth: \n");
      runsteps::LowerDepth(depths.Select(narrow % 4));
      ++narrow;
      if (Ctx.MipsLimit > 0 && depths.DepthGreen < PreSampleTradeGreen) {
        depths = SampleDepths::PreSample();
        TradeMipLevels(Ctx.MipsLimit);
      }
    }
    RaiseOrStop(depths, tooCoarse, narrow);
    if (sampleTries >= PreSampleMaxPasses) break;
    if (!(bins > BinsLimit || tooCoarse)) break;
  }
  Ctx.MipsLimit = savedMipsLimit;
}

// Phase 1; false when an image cannot be read or would have to be enlarged.
bool PreSampleQueue(ImageContext& Ctx) {
  ClusterPal.assign(static_cast<size_t>(MultiFile), {});
  ClusterPalSize.assign(static_cast<size_t>(MultiFile), 0);
  for (int imageCnt = 0; imageCnt < MultiFile; ++imageCnt) {
    Texture& tex = TextureList[static_cast<size_t>(imageCnt)];
    PaletteSampleSource = &tex;
    Ctx.Image = &tex;
    std::printf("Pre-sampling file:  %s\n", tex.InFileName.c_str());
    if (!tex.ReadTextureFile()) {
      std::printf("Failed loading image file:  %s \n", tex.InFileName.c_str());
      runsteps::NoteUnreadImage(tex);
      return false;
    }
    if (tex.DestScaleX > tex.ImageWidth || tex.DestScaleY > tex.ImageHeight) {
      std::printf("XXX Cannot scale UP textures, only scale down -> Must be a pcx mismatch: %s\n",
                  tex.InFileName.c_str());
      runsteps::NoteUnreadImage(tex);
      return false;
    }
    PreSampleWithRetries(Ctx, tex);
    tex.QuantizeWeighedPalette(Ctx);
    tex.SleepTexture();
    std::vector<WeighedPalEntry>& pal = ClusterPal[static_cast<size_t>(imageCnt)];
    pal.assign(tex.WeighedPalette.begin(), tex.WeighedPalette.end());
    ClusterPalSize[static_cast<size_t>(imageCnt)] = tex.WeighedPaletteSize;
  }
  return true;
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
      std::printf("%s", r.Line);
      return;
    }
}

// Members of a cluster in chain order.
std::vector<int> ClusterMembers(int Cluster) {
  std::vector<int> members;
  int m = ClusterHead[static_cast<size_t>(Cluster)];
  for (int k = 0; k < ClusterMult[static_cast<size_t>(Cluster)]; ++k) {
    members.push_back(m);
    m = ClusterLink[static_cast<size_t>(m)];
  }
  return members;
}

Texture& Member(int Image) { return TextureList[static_cast<size_t>(Image)]; }

// Images whose read failed in a pass of their cluster: the run is not a clean
// one, even when the image is read again for remapping.
std::vector<char> MissedInSampling;

// One pass of the cluster loop: every member into one table.
void SampleClusterMembers(ImageContext& Ctx, const std::vector<int>& Members) {
  for (int image : Members) {
    Texture& tex = Member(image);
    PaletteSampleSource = &tex;
    Ctx.Image = &tex;
    std::printf("Sampling file:  %s\n", tex.InFileName.c_str());
    if (!tex.ReadTextureFile()) {
      std::printf("Failed loading image file:  %s \n", tex.InFileName.c_str());
      MissedInSampling[static_cast<size_t>(image)] = 1;
      tex.SleepTexture();
      continue;
    }
    tex.SampleColors(Ctx, BinsLimit);
    std::printf("Cumulative bins: %d texture: %s\n", BinNumber(Ctx.Bins), tex.InFileName.c_str());
    tex.SleepTexture();
  }
}

// Samples the members of one cluster together until the table fits.
void SampleClusterWithRetries(ImageContext& Ctx, int Cluster, const std::vector<int>& Members,
                              Texture& ClusterMaster) {
  SampleDepths& depths = Ctx.Depths;
  depths = SampleDepths::RunWide();
  int narrow = 0;
  int sampleTries = 0;
  const int savedMipsLimit = Ctx.MipsLimit;
  MissedInSampling.assign(static_cast<size_t>(MultiFile), 0);
  for (;;) {
    // The alpha shown is the run-wide one.
    std::printf("Component sampling depths: %d, %d, %d, %d  MipsLimit: %d  \n", depths.DepthRed,
                depths.DepthGreen, depths.DepthBlue, DepthAlpha, Ctx.MipsLimit);
    if (ColorSpace == 0) std::printf(" Quantizing in RGB colorspace. #1 \n");
    if (ColorSpace == 1) std::printf(" Quantizing in YCbCr colorspace. #1 \n");
    Ctx.StartSamplingPass();
    std::printf("Images in cluster : %i \n", ClusterMult[static_cast<size_t>(Cluster)]);
    for (int image : Members) {
      PaletteSampleSource = &Member(image);
      if (Member(image).MaskFlag) {
        ClusterMaster.BlackForce = 1;
        break;
      }
    }
    ClusterMaster.TargetColors = GlobalTargetColors;
    runsteps::LimitTargetForMask(ClusterMaster);
    SampleClusterMembers(Ctx, Members);

    int bins = BinNumber(Ctx.Bins);
    bool tooCoarse = bins < Member(Members.back()).TargetColors && sampleTries < ClusterRaisePasses;
    ++sampleTries;
    if (bins > BinsLimit) {
      std::printf("Reverting to lower sampling TempDepth: \n");
      runsteps::LowerDepth(depths.Select(narrow % 3));
      if (Ctx.MipsLimit > 0 && depths.DepthGreen < ClusterTradeGreen) {
        depths.DepthRed = DepthRed;
        depths.DepthGreen = DepthGreen;
        depths.DepthBlue = DepthBlue;
        TradeMipLevels(Ctx.MipsLimit);
      }
      ++narrow;
    }
    RaiseOrStop(depths, tooCoarse, narrow);
    if (narrow >= runsteps::MaxDepthChanges) break;
    if (!(bins > BinsLimit || tooCoarse)) break;
  }
  Ctx.MipsLimit = savedMipsLimit;
}

void RemapClusterMembers(const std::vector<int>& Members, const Texture& ClusterMaster) {
  for (int image : Members) {
    Texture& tex = Member(image);
    PaletteSampleSource = &tex;
    // Before the read, so that the cluster's sample shows its palette whatever happens here.
    tex.FinalPalette = ClusterMaster.FinalPalette;
    tex.FinalPaletteSize = ClusterMaster.FinalPaletteSize;
    std::printf("Remapping file:  %s\n", tex.InFileName.c_str());
    if (!runsteps::ReadForRemapping(tex, MissedInSampling[static_cast<size_t>(image)])) continue;
    std::printf("Remapping to palette...\n");
    tex.Dither = DitherSetting;
    tex.CreateBit8Map();
    std::printf(" OK.\n");
    std::printf(" \n");
    runsteps::WriteOutput(tex);
    tex.SleepTexture();
  }
}

}  // namespace

void OptimalSharedPalettes() {
  if (MultiFile < 1) return;
  // One table serves the whole run: a cluster pass whose reads all failed
  // quantizes what the table last held.
  ImageContext run;
  if (!PreSampleQueue(run)) return;

  std::printf("Merging suitable palettes...\n");
  PrintReassurance(MultiFile);
  if (AutoCommon > 0)
    ClusterPalettesByNumber();
  else
    ClusterPalettesByError();
  if (RunAborted) return;
  std::printf("Done:  %i clusters.\n", TotalClusters);
  if (DitherSetting > 0) std::printf("Dither value: %d\n", DitherSetting);

  for (int cCount = 0; cCount < TotalClusters; ++cCount) {
    std::vector<int> members = ClusterMembers(cCount);
    if (members.empty()) continue;
    Texture clusterMaster;
    SampleClusterWithRetries(run, cCount, members, clusterMaster);
    clusterMaster.QuantizePalette(run);
    RemapClusterMembers(members, clusterMaster);
    if (WritePalette) OutputPaletteSample(PaletteSampleSource, true);
  }
  WritePalette = 0;
}
