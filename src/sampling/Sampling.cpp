// Sampling of one image into the bin table, and the box-filter reduction of
// the image to its output size and mip levels.
#include "sampling/Sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "sampling/ColorBins.h"
#include "driver/Settings.h"
#include "strategies/ImageContext.h"
#include "strategies/MessageLog.h"

namespace {

constexpr int MaxFactor = 1 << 30;  // beyond any image side; keeps the cast defined
constexpr int MaxMipShift = 30;
constexpr unsigned char MaskedAtOutput = 255;

int NoEnlarging() {
  CurrentLog().PrintOncePerRun(
      OnceLine::EnlargingWarning,
      " Warning: output sizes cannot be larger than the input; scale 1 used. \n");
  return 1;
}

size_t SourcePixels(const Texture& t) {
  if (t.ImageWidth <= 0 || t.ImageHeight <= 0) return 0;
  const size_t n = static_cast<size_t>(t.ImageWidth) * static_cast<size_t>(t.ImageHeight);
  return t.Bit32Map.size() >= n ? n : 0;
}

// The mean of a block's channel held as a float, then rounded to a byte. The
// quotient is formed in double and rounded once to float: for sums below 2^24
// that is exactly the float quotient, and it stays exact for larger sums.
unsigned char BlockMean(uint64_t Sum, double PixCount) {
  return RoundToByte(static_cast<float>(static_cast<double>(Sum) / PixCount));
}

}  // namespace

int ReductionFactor(float Scale) {
  const float Rounded = std::nearbyint(1.0f / Scale);
  if (!(Rounded >= 1.0f)) return NoEnlarging();  // also catches NaN
  if (Rounded >= static_cast<float>(MaxFactor)) return MaxFactor;
  return static_cast<int>(Rounded);
}

int ReductionFactorFromSize(int Size, int Dest) {
  if (Size <= 0) return 1;  // an empty image has nothing to reduce
  if (Dest <= 0 || Size < Dest) return NoEnlarging();
  return Size / Dest;
}

void Texture::SampleColors(ImageContext& Ctx, int MaxAllowed) {
  const LogScope Scope(Ctx.Log);
  const size_t Source = SourcePixels(*this);
  Importance = 1.0f;
  if (SizeBias && Source > 0) Importance = 65536.0f / static_cast<float>(Source);

  MipsNeeded = 0;
  if (SampleMips) {
    const int w = ImageWidth > 0 ? ImageWidth / ReductionFactor(ScaleX) : 0;
    const int h = ImageHeight > 0 ? ImageHeight / ReductionFactor(ScaleY) : 0;
    for (int k = 1; k <= MaxMipSteps; ++k)
      if ((w >> k) != 0 || (h >> k) != 0) ++MipsNeeded;
    MipsNeeded = std::min(MipsNeeded, Ctx.MipsLimit);
  }
  if (DebugInfo) LogPrintf(" Mip number: %d ", MipsNeeded);
  if (MipsNeeded < 0) return;

  for (int Level = 0; Level <= MipsNeeded; ++Level) {
    if (DebugInfo) LogPrintf(" Scaling... ");
    ScaleTexture(Level);
    if (DebugInfo) LogPrintf("Done.\n");
    const long long LevelPixels = static_cast<long long>(TempWidth) * TempHeight;
    const int ForceBins =
        (MipsNeeded > ForceBinsMinMips && LevelPixels <= ForceBinsMaxPixels) ? 1 : 0;
    const float Weight = static_cast<float>(1 << Level) * Importance;
    // An empty image adds no sample; the call still sets the bin count.
    AccumulateStatistics(Ctx.Bins, TempMap.data(), Source > 0 ? TempWidth : 0, Source > 0 ? TempHeight : 0,
                         Weight, ForceBins, MaxAllowed);
    std::vector<Pixel32>().swap(TempMap);
  }
}

void Texture::ScaleTexture(int MipLevel) {
  if (InMask.empty() && MaskCheckRequested) {
    DetectMainMask();
    CreateMainMask();
    if (!InMask.empty() && DebugInfo)
      LogPrintf(" Masking is activated for %s \n", InFileName.c_str());
  }
  int IntScaleU, IntScaleV;
  if (DestScaleX != 0 && DestScaleY != 0) {
    IntScaleU = ReductionFactorFromSize(ImageWidth, DestScaleX);
    IntScaleV = ReductionFactorFromSize(ImageHeight, DestScaleY);
  } else {
    IntScaleU = ReductionFactor(ScaleX);
    IntScaleV = ReductionFactor(ScaleY);
  }
  const int Shift = std::clamp(MipLevel, 0, MaxMipShift);
  const int Width = std::max(ImageWidth, 0), Height = std::max(ImageHeight, 0);
  int MipWidth = (Width / IntScaleU) >> Shift;
  int MipHeight = (Height / IntScaleV) >> Shift;
  if (DebugInfo) {
    LogPrintf("ImageWidth, ImageHeight: %d %d \n", ImageWidth, ImageHeight);
    LogPrintf("MipWidth, MipHeight: %d %d \n", MipWidth, MipHeight);
    LogPrintf("MipLevel, ScaleY, IntScaleV: %d %e %d \n", MipLevel, static_cast<double>(ScaleY),
                IntScaleV);
  }
  MipWidth = std::max(MipWidth, 1);
  MipHeight = std::max(MipHeight, 1);
  TempWidth = MipWidth;
  TempHeight = MipHeight;
  const size_t OutPixels = static_cast<size_t>(MipWidth) * static_cast<size_t>(MipHeight);
  std::vector<Pixel32>().swap(TempMap);
  std::vector<unsigned char>().swap(TempMask);
  TempMap.assign(OutPixels, Pixel32{});
  TempMask.assign(OutPixels, 0);
  if (DebugInfo) LogPrintf("ImWidth,MipWidth: %i %i ", ImageWidth, MipWidth);

  const int BlockU = std::clamp(Width / MipWidth, 1, MaxBlockSide);
  const int MipBlockV = std::clamp(Height / MipHeight, 1, MaxBlockSide);
  if (DebugInfo) LogPrintf("Scaling without masking. \n");

  const size_t Source = SourcePixels(*this);
  if (Source > 0) {
    const bool HasMask = InMask.size() >= Source;
    // Blocks never reach past the image: MipWidth * BlockU <= Width (likewise rows).
    const int UsedU = std::min(BlockU, Width), UsedV = std::min(MipBlockV, Height);
    const int BlockPixels = std::max(UsedU * UsedV, 1);
    const double PixCount = BlockPixels;
    for (int v = 0; v < MipHeight; ++v) {
      for (int u = 0; u < MipWidth; ++u) {
        const size_t X0 = static_cast<size_t>(u) * BlockU;
        const size_t Y0 = static_cast<size_t>(v) * MipBlockV;
        // Whole-number sums stay exact for any block; a float sum would drift once
        // it passes 2^24 (blocks of more than about 256 x 256 pixels).
        uint64_t Sr = 0, Sg = 0, Sb = 0, Sa = 0;
        int Masked = 0;
        for (int y = 0; y < UsedV; ++y) {
          const size_t Row = (Y0 + y) * static_cast<size_t>(Width) + X0;
          for (int x = 0; x < UsedU; ++x) {
            const Pixel32& p = Bit32Map[Row + x];
            Sr += p.r;
            Sg += p.g;
            Sb += p.b;
            Sa += p.a;
            if (HasMask && InMask[Row + x] >= 254) ++Masked;
          }
        }
        Pixel32& Out = TempMap[static_cast<size_t>(v) * MipWidth + u];
        Out.r = BlockMean(Sr, PixCount);
        Out.g = BlockMean(Sg, PixCount);
        Out.b = BlockMean(Sb, PixCount);
        Out.a = BlockMean(Sa, PixCount);
        // At least half of the block masked: the output pixel goes to entry 0.
        if (HasMask && 2 * Masked >= BlockPixels)
          TempMask[static_cast<size_t>(v) * MipWidth + u] = MaskedAtOutput;
      }
    }
  }
  if (DebugInfo) LogPrintf("Scaling done. \n");
}
