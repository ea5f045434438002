// Sampling of one image into the bin table, and the box-filter reduction of
// the image to its output size and mip levels.
#include "sampling/Sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "sampling/ColorBins.h"
#include "base/Settings.h"
#include "base/MessageLog.h"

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

// Maps a source row's colours to the output as they are: a block of one pixel.
void CopyRows(const Texture& t, int OutWidth, int OutHeight, bool HasMask, std::vector<Pixel32>& Out,
              std::vector<unsigned char>& OutMask) {
  const size_t Width = static_cast<size_t>(t.ImageWidth), OutW = static_cast<size_t>(OutWidth);
  for (size_t v = 0; v < static_cast<size_t>(OutHeight); ++v) {
    const Pixel32* Src = t.Bit32Map.data() + v * Width;
    std::copy(Src, Src + OutW, Out.data() + v * OutW);
    if (!HasMask) continue;
    const unsigned char* Mask = t.InMask.data() + v * Width;
    for (size_t u = 0; u < OutW; ++u) OutMask[v * OutW + u] = Mask[u] >= 254 ? MaskedAtOutput : 0;
  }
}

// Sums each block of BlockU x BlockV source pixels into its output pixel, one
// output row at a time: the row's sums grow source row by source row.
void BoxFilter(const Texture& t, int OutWidth, int OutHeight, int BlockU, int BlockV, bool HasMask,
               std::vector<Pixel32>& Out, std::vector<unsigned char>& OutMask) {
  const size_t Width = static_cast<size_t>(t.ImageWidth), OutW = static_cast<size_t>(OutWidth);
  const uint32_t BlockPixels = static_cast<uint32_t>(BlockU) * static_cast<uint32_t>(BlockV);
  const BlockMeans Mean(BlockPixels);
  // Whole-number sums stay exact for any block: at most 255 x 2048 x 2048 < 2^32.
  std::vector<std::array<uint32_t, 5>> Sums(OutW);
  for (size_t v = 0; v < static_cast<size_t>(OutHeight); ++v) {
    std::fill(Sums.begin(), Sums.end(), std::array<uint32_t, 5>{});
    for (size_t y = v * BlockV; y < (v + 1) * BlockV; ++y) {
      const Pixel32* Src = t.Bit32Map.data() + y * Width;
      const unsigned char* Mask = HasMask ? t.InMask.data() + y * Width : nullptr;
      for (size_t u = 0; u < OutW; ++u) {
        std::array<uint32_t, 5>& S = Sums[u];
        const size_t X0 = u * BlockU;
        for (size_t x = X0; x < X0 + BlockU; ++x) {
          S[0] += Src[x].r;
          S[1] += Src[x].g;
          S[2] += Src[x].b;
          S[3] += Src[x].a;
          if (Mask && Mask[x] >= 254) ++S[4];
        }
      }
    }
    for (size_t u = 0; u < OutW; ++u) {
      const std::array<uint32_t, 5>& S = Sums[u];
      Out[v * OutW + u] = Pixel32{Mean(S[0]), Mean(S[1]), Mean(S[2]), Mean(S[3])};
      // At least half of the block masked: the output pixel goes to entry 0.
      if (HasMask && 2 * S[4] >= BlockPixels) OutMask[v * OutW + u] = MaskedAtOutput;
    }
  }
}

// A level that is the image gives up on being one when more than this share
// of its pixels are transparent with a colour: keeping their colours to put
// back would cost more than the copy.
constexpr size_t ClearedPixelsShare = 4;  // at most one pixel in this many

// The fully transparent pixels of the image whose colour sampling clears, with
// that colour; false when there are too many of them.
bool FindPixelsToClear(const std::vector<Pixel32>& Image, std::vector<Texture::ClearedPixel>& Out) {
  Out.clear();
  const size_t Limit = Image.size() / ClearedPixelsShare;
  for (size_t i = 0; i < Image.size(); ++i) {
    const Pixel32& p = Image[i];
    if (p.a != 0 || (p.r | p.g | p.b) == 0) continue;
    if (Out.size() >= Limit) {
      std::vector<Texture::ClearedPixel>().swap(Out);
      return false;
    }
    Out.push_back(Texture::ClearedPixel{static_cast<uint32_t>(i), p});
  }
  return true;
}

bool SameMaps(const Texture::ScaleSource& a, const Texture::ScaleSource& b) {
  return a.Pixels == b.Pixels && a.PixelCount == b.PixelCount && a.Mask == b.Mask && a.MaskCount == b.MaskCount &&
         a.Width == b.Width && a.Height == b.Height;
}

// Whether the level in TempMap (or the image itself) is complete for OutPixels
// pixels with a mask of MaskPixels.
bool LevelComplete(bool IsImage, const std::vector<Pixel32>& Map, const std::vector<unsigned char>& Mask,
                   size_t OutPixels, size_t MaskPixels) {
  return IsImage || (Map.size() == OutPixels && Mask.size() == MaskPixels);
}

// Puts the level in TempMap aside and brings the one scaled as From back into
// it; false when From was not kept. Levels of other maps are dropped.
bool TakeKeptLevel(Texture& t, const Texture::ScaleSource& From, size_t OutPixels, size_t MaskPixels) {
  std::vector<Texture::KeptLevel>& Kept = t.KeptLevels;
  if (!Kept.empty() && !SameMaps(Kept.front().From, From)) Kept.clear();
  if (t.ScaledFrom.Level >= 0 && SameMaps(t.ScaledFrom, From) && (t.LevelIsImage || !t.TempMap.empty())) {
    auto Old = std::find_if(Kept.begin(), Kept.end(), [&](const Texture::KeptLevel& k) { return k.From == t.ScaledFrom; });
    if (Old == Kept.end()) Old = Kept.insert(Kept.end(), Texture::KeptLevel{});
    *Old = Texture::KeptLevel{t.ScaledFrom, std::move(t.TempMap), std::move(t.TempMask), t.LevelIsImage,
                              t.LevelCleared};
    t.TempMap.clear();
    t.TempMask.clear();
    t.LevelIsImage = false;
    t.LevelCleared = false;
    t.ScaledFrom = Texture::ScaleSource{};
  }
  const auto Found = std::find_if(Kept.begin(), Kept.end(), [&](const Texture::KeptLevel& k) {
    return k.From == From && LevelComplete(k.IsImage, k.Map, k.Mask, OutPixels, MaskPixels);
  });
  if (Found == Kept.end()) return false;
  t.TempMap = std::move(Found->Map);
  t.TempMask = std::move(Found->Mask);
  t.LevelIsImage = Found->IsImage;
  t.LevelCleared = Found->Cleared;
  t.ScaledFrom = From;
  Kept.erase(Found);
  return true;
}

}  // namespace

void Texture::ReleaseScaled() {
  SampledColours = ImageColours{};
  std::vector<ScaleSource>().swap(SampledColoursFrom);
  ReleaseLevel();
  std::vector<KeptLevel>().swap(KeptLevels);
  std::vector<ClearedPixel>().swap(ClearedPixels);
}

void Texture::ReleaseLevel() {
  RestoreImage();
  std::vector<Pixel32>().swap(TempMap);
  std::vector<unsigned char>().swap(TempMask);
  LevelIsImage = false;
  LevelCleared = false;
  ScaledFrom = ScaleSource{};
}

void Texture::ClearImage() {
  if (ImageCleared) return;
  for (const ClearedPixel& c : ClearedPixels) {
    Pixel32& p = Bit32Map[c.Index];
    p.r = p.g = p.b = 0;
  }
  ImageCleared = true;
}

void Texture::RestoreImage() {
  if (!ImageCleared) return;
  for (const ClearedPixel& c : ClearedPixels) Bit32Map[c.Index] = c.Was;
  ImageCleared = false;
}

Texture::LevelInUse::LevelInUse(Texture& t) : Tex(t) {
  ++Tex.LevelReaders;
  if (Tex.LevelIsImage && Tex.LevelCleared) Tex.ClearImage();
}

Texture::LevelInUse::~LevelInUse() {
  if (--Tex.LevelReaders == 0) Tex.RestoreImage();
}

unsigned char BlockMeanByFloat(uint32_t Sum, uint32_t Pixels) {
  return RoundToByte(static_cast<float>(static_cast<double>(Sum) / static_cast<double>(Pixels)));
}

BlockMeans::BlockMeans(uint32_t BlockPixels) : Pixels(std::max<uint32_t>(BlockPixels, 1)) {
  RoundsUpFrom.fill(UINT32_MAX);
  // Floor q covers the sums q * Pixels .. (q + 1) * Pixels - 1; the mean of
  // (q + 1) * Pixels is q + 1, so a binary search finds where q turns into q + 1.
  for (uint32_t q = 0; q < 255; ++q) {
    uint32_t Lo = q * Pixels, Hi = (q + 1) * Pixels;  // BlockMeanByFloat(Hi) == q + 1
    while (Lo < Hi) {
      const uint32_t Mid = Lo + (Hi - Lo) / 2;
      if (BlockMeanByFloat(Mid, Pixels) > q)
        Hi = Mid;
      else
        Lo = Mid + 1;
    }
    RoundsUpFrom[q] = Lo;
  }
}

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

void Texture::ForEachSampledLevel(const RunSettings& S, int MipsLimit, const LevelSampler& Sample) {
  const size_t Source = SourcePixels(*this);
  Importance = 1.0f;
  if (S.SizeBias && Source > 0) Importance = 65536.0f / static_cast<float>(Source);

  MipsNeeded = 0;
  if (S.SampleMips) {
    const int w = ImageWidth > 0 ? ImageWidth / ReductionFactor(S.ScaleX) : 0;
    const int h = ImageHeight > 0 ? ImageHeight / ReductionFactor(S.ScaleY) : 0;
    for (int k = 1; k <= MaxMipSteps; ++k)
      if ((w >> k) != 0 || (h >> k) != 0) ++MipsNeeded;
    MipsNeeded = std::min(MipsNeeded, MipsLimit);
  }
  if (S.DebugInfo) LogPrintf(" Mip number: %d ", MipsNeeded);
  if (MipsNeeded < 0) return;

  for (int Level = 0; Level <= MipsNeeded; ++Level) {
    if (S.DebugInfo) LogPrintf(" Scaling... ");
    ScaleTexture(S, Level);
    if (S.DebugInfo) LogPrintf("Done.\n");
    const long long LevelPixels = static_cast<long long>(TempWidth) * TempHeight;
    const int ForceBins =
        (MipsNeeded > ForceBinsMinMips && LevelPixels <= ForceBinsMaxPixels) ? 1 : 0;
    // An empty image adds no sample; the call still sets the bin count.
    if (!Sample(Source > 0 ? TempWidth : 0, Source > 0 ? TempHeight : 0, ForceBins)) return;
    // The levels stay (TempMap and KeptLevels) for the next pass and the remap.
  }
}

void Texture::SampleColors(const RunSettings& S, ColorBinTable& Bins, int MipsLimit, int MaxAllowed) {
  ForEachSampledLevel(S, MipsLimit, [&](int Width, int Height, int ForceBins) {
    if (LevelIsImage) {
      // The image is read as the level, its colours cleared as it is sampled, not in place.
      AccumulateStatisticsOf(Bins, Bit32Map.data(), Width, Height, ForceBins, MaxAllowed);
      LevelCleared = true;
    } else {
      AccumulateStatistics(Bins, TempMap.data(), Width, Height, Importance, ForceBins, MaxAllowed);
    }
    return true;
  });
}

void Texture::VisitSampledLevels(const RunSettings& S, int MipsLimit, const LevelVisitor& Visit) {
  ForEachSampledLevel(S, MipsLimit, [&](int Width, int Height, int ForceBins) {
    const Pixel32* Pixels = Width > 0 && Height > 0 ? Level().data() : nullptr;
    return Visit(Pixels, Width, Height, ForceBins);
  });
}

bool Texture::TakeSamples(const RunSettings& S, const SampleShape& Shape, int MipsLimit, TakenSamples& Out) {
  int Level = 0;
  bool Taken = true;
  std::vector<unsigned char> Forced;
  // Every level is scaled (and kept) even when the samples are not taken, so
  // that sampling straight into a table later finds them ready.
  ForEachSampledLevel(S, MipsLimit, [&](int Width, int Height, int ForceBins) {
    if (!Taken) return true;
    // A level's colours are kept while the level is scaled from the same maps.
    const size_t At = static_cast<size_t>(Level);
    if (Level < SampledColours.Levels() &&
        !(SampledColoursFrom[At] == ScaledFrom && SampledColours.ColourSpace == Shape.QuantColorSpace)) {
      SampledColours.KeepLevels(Level);
      SampledColoursFrom.resize(At);
    }
    if (Level >= SampledColours.Levels()) {
      const long long Pixels = static_cast<long long>(Width) * Height;
      if (SampledColours.ColourOf.size() + static_cast<size_t>(Pixels) > MaxTakenSamples ||
          !AppendColourLevel(SampledColours, this->Level().data(), Pixels, Shape.QuantColorSpace)) {
        Taken = false;
        return true;
      }
      SampledColoursFrom.push_back(ScaledFrom);
    }
    Forced.push_back(static_cast<unsigned char>(ForceBins));
    ++Level;
    return true;
  });
  if (!Taken) {
    SampledColours = ImageColours{};
    SampledColoursFrom.clear();
    return false;
  }
  KeyColours(Out, SampledColours, Level, Shape);
  Out.Forced = std::move(Forced);
  return true;
}

void Texture::ScaleTexture(const RunSettings& S, int MipLevel) {
  // The mask and the levels are made from the image as read.
  RestoreImage();
  if (InMask.empty() && S.MaskCheckRequested) {
    DetectMainMask(S);
    CreateMainMask(S);
    if (!InMask.empty() && S.DebugInfo)
      LogPrintf(" Masking is activated for %s \n", EscapeControls(InFileName, false).c_str());
  }
  int IntScaleU, IntScaleV;
  if (DestScaleX != 0 && DestScaleY != 0) {
    IntScaleU = ReductionFactorFromSize(ImageWidth, DestScaleX);
    IntScaleV = ReductionFactorFromSize(ImageHeight, DestScaleY);
  } else {
    IntScaleU = ReductionFactor(S.ScaleX);
    IntScaleV = ReductionFactor(S.ScaleY);
  }
  const int Shift = std::clamp(MipLevel, 0, MaxMipShift);
  const int Width = std::max(ImageWidth, 0), Height = std::max(ImageHeight, 0);
  int MipWidth = (Width / IntScaleU) >> Shift;
  int MipHeight = (Height / IntScaleV) >> Shift;
  if (S.DebugInfo) {
    LogPrintf("ImageWidth, ImageHeight: %d %d \n", ImageWidth, ImageHeight);
    LogPrintf("MipWidth, MipHeight: %d %d \n", MipWidth, MipHeight);
    LogPrintf("MipLevel, ScaleY, IntScaleV: %d %e %d \n", MipLevel, static_cast<double>(S.ScaleY),
                IntScaleV);
  }
  MipWidth = std::max(MipWidth, 1);
  MipHeight = std::max(MipHeight, 1);
  TempWidth = MipWidth;
  TempHeight = MipHeight;
  const size_t OutPixels = static_cast<size_t>(MipWidth) * static_cast<size_t>(MipHeight);
  const ScaleSource From{Bit32Map.data(), Bit32Map.size(), InMask.data(), InMask.size(),
                         ImageWidth,      ImageHeight,     IntScaleU,     IntScaleV,
                         Shift};
  const size_t Source = SourcePixels(*this);
  const bool HasMask = Source > 0 && InMask.size() >= Source;
  const size_t MaskPixels = HasMask ? OutPixels : 0;
  // The same maps scaled to the same size again: the scaled image is kept.
  const bool Kept = (ScaledFrom == From && LevelComplete(LevelIsImage, TempMap, TempMask, OutPixels, MaskPixels)) ||
                    TakeKeptLevel(*this, From, OutPixels, MaskPixels);
  // The image at full size with nothing masked is its own level 0.
  const bool WholeImage = Source > 0 && !HasMask && !CopyLevelZero && Bit32Map.size() == OutPixels &&
                          MipWidth == ImageWidth && MipHeight == ImageHeight;
  if (!Kept) {
    ScaledFrom = ScaleSource{};
    std::vector<Pixel32>().swap(TempMap);
    std::vector<unsigned char>().swap(TempMask);
    LevelIsImage = WholeImage && FindPixelsToClear(Bit32Map, ClearedPixels);
    LevelCleared = false;
    if (!LevelIsImage) {
      TempMap.assign(OutPixels, Pixel32{});
      TempMask.assign(MaskPixels, 0);
    }
  }
  if (S.DebugInfo) LogPrintf("ImWidth,MipWidth: %i %i ", ImageWidth, MipWidth);

  const int BlockU = std::clamp(Width / MipWidth, 1, MaxBlockSide);
  const int MipBlockV = std::clamp(Height / MipHeight, 1, MaxBlockSide);
  if (S.DebugInfo) LogPrintf("Scaling without masking. \n");

  if (!Kept && Source > 0 && !LevelIsImage) {
    // Blocks never reach past the image: MipWidth * BlockU <= Width (likewise rows).
    const int UsedU = std::min(BlockU, Width), UsedV = std::min(MipBlockV, Height);
    if (UsedU == 1 && UsedV == 1)
      CopyRows(*this, MipWidth, MipHeight, HasMask, TempMap, TempMask);
    else
      BoxFilter(*this, MipWidth, MipHeight, UsedU, UsedV, HasMask, TempMap, TempMask);
  }
  if (!Kept) ScaledFrom = From;
  // A reader of the level scaling another level meanwhile gets it back as it was.
  if (LevelIsImage && LevelCleared && LevelReaders > 0) ClearImage();
  if (S.DebugInfo) LogPrintf("Scaling done. \n");
}
