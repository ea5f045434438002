// Mask detection: finds a flat, saturated mask colour (a pink screen, say),
// blacks out its pixels and records them in InMask.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "sampling/ColorBins.h"
#include "base/Settings.h"
#include "base/MessageLog.h"
#include "TextureClass/TextureClass.h"

namespace {

// Scores the saturated colours met on a coarse grid over the image, settles on one mask colour,
// then turns pixels close to it black and marks them in a byte map. DetectMainMask has to run
// before CreateMainMask, which acts only when MaskFlag is set and InMask is still empty.
// MaskChecked stops a repeated search, and a filled InMask stops a repeated blackening.
// DetectAndEqualizeMask runs both and then repaints the marked pixels in the single mask colour.
constexpr int MaskGridSteps = 128;          // the detection looks at 128 x 128 samples
constexpr int BrightLevel = 200;            // a channel above this rates 4
constexpr int MidLevel = 105;               // a channel above this rates 1
constexpr int BrightRating = 4;
constexpr int MidRating = 1;
constexpr int AllBrightRating = 12;         // all three channels bright: white-ish, no candidate
constexpr int ScoreRatio = 3;               // the winner must beat the second this many times
constexpr int MinWinnerScore = 409;         // and be seen more often than this
constexpr int PrimaryTolerance = 3;         // summed channel difference of the first pass
constexpr float MinMaskMagic = 0.001f;      // below this the second pass is skipped
constexpr unsigned char MaskedExact = 255;
// ScaleTexture's helpers count mask bytes of 254 and up as masked, so both marks must stay in that
// range.
constexpr unsigned char MaskedNear = 254;

// Returns 0 also when the map holds fewer pixels than the dimensions promise, so callers can index
// up to the result.
size_t MapPixels(const Texture& t) {
  if (t.ImageWidth <= 0 || t.ImageHeight <= 0) return 0;
  const size_t n = static_cast<size_t>(t.ImageWidth) * static_cast<size_t>(t.ImageHeight);
  return t.Bit32Map.size() >= n ? n : 0;
}

int RateChannel(int v) {
  if (v > BrightLevel) return BrightRating;
  if (v > MidLevel) return MidRating;
  return 0;
}

bool IsMaskCandidate(const Pixel32& p) {
  const int Rating = RateChannel(p.r) + RateChannel(p.g) + RateChannel(p.b);
  // At least one bright channel is needed: three middling ones, such as 200, 200, 200, only reach
  // 3.
  if (Rating < BrightRating || Rating >= AllBrightRating) return false;
  if (p.r < 48 && p.g < 48 && p.b > 230) return false;   // pure blue
  if (p.r > 230 && p.g < 48 && p.b < 48) return false;   // pure red
  if (p.r < 100 && p.g > 120 && p.b > 200) return false; // light sky blue
  return true;
}

bool IsPink(const PalEntry& c) { return c.r > 220 && c.g < 60 && c.b > 220; }

// Alpha is left out, so pixels differing only in alpha share one score.
uint32_t PackRGB(const Pixel32& p) {
  return (static_cast<uint32_t>(p.r) << 16) | (static_cast<uint32_t>(p.g) << 8) | p.b;
}

}  // namespace

void Texture::DetectMainMask(const RunSettings& S) {
  if (S.DebugInfo) LogPrintf("Detecting mask... \n");
  // Tested before MaskChecked, so a colour fixed in the settings replaces one detected earlier;
  // InMask is emptied to let CreateMainMask build it anew.
  if (S.ColMask && !S.PinkScreen && S.MaskMagic == 0.0f) {
    MaskColor.r = static_cast<unsigned char>(S.MaskColorR & 0xFF);
    MaskColor.g = static_cast<unsigned char>(S.MaskColorG & 0xFF);
    MaskColor.b = static_cast<unsigned char>(S.MaskColorB & 0xFF);
    MaskChecked = 1;
    MaskFlag = 1;
    std::vector<unsigned char>().swap(InMask);
    return;
  }
  if (MaskChecked) return;
  MaskChecked = 1;
  if (S.DebugInfo) LogPrintf(" sampling maskcolors... \n");

  // Candidates in order of first appearance; the index makes each lookup constant-time.
  std::vector<PalEntry> SampleColor;
  std::vector<int> SampleScore;
  std::unordered_map<uint32_t, int> Seen;
  if (MapPixels(*this) > 0) {
    for (int k = 0; k < MaskGridSteps; ++k) {
      // Below 128 rows the same row is sampled repeatedly (with 64, k = 0 and 1 both give row 0),
      // so a valid image always yields 16384 samples.
      const long long Row = static_cast<long long>(k) * ImageHeight / MaskGridSteps;
      for (int j = 0; j < MaskGridSteps; ++j) {
        const long long Col = static_cast<long long>(j) * ImageWidth / MaskGridSteps;
        const Pixel32& p = Bit32Map[static_cast<size_t>(Row * ImageWidth + Col)];
        if (!IsMaskCandidate(p)) continue;
        const auto [It, Added] = Seen.try_emplace(PackRGB(p), static_cast<int>(SampleColor.size()));
        if (Added) {
          SampleColor.push_back(PalEntry{p.r, p.g, p.b, p.a});
          SampleScore.push_back(1);
        } else {
          ++SampleScore[static_cast<size_t>(It->second)];
        }
      }
    }
  }

  int Winner = -1, WinnerScore = 0, SecondScore = 0;
  for (size_t i = 0; i < SampleScore.size(); ++i) {
    // On a tie the later colour wins and the equal score becomes the second, which rules out a
    // clear winner.
    if (SampleScore[i] >= WinnerScore) {
      SecondScore = WinnerScore;
      WinnerScore = SampleScore[i];
      Winner = static_cast<int>(i);
    } else if (SampleScore[i] >= SecondScore) {
      SecondScore = SampleScore[i];
    }
  }
  if (S.DebugInfo) {
    LogPrintf(" WinnerScore: %i", WinnerScore);
    LogPrintf(" SecondScore: %i", SecondScore);
  }
  if (Winner < 0) return;
  const PalEntry& Best = SampleColor[static_cast<size_t>(Winner)];
  // A pink winner needs no minimum score or lead.
  const bool PinkWins = S.PinkScreen && IsPink(Best);
  const bool ClearWinner =
      WinnerScore > ScoreRatio * SecondScore && WinnerScore > MinWinnerScore;
  if (PinkWins || ClearWinner) {
    MaskColor.r = Best.r;
    MaskColor.g = Best.g;
    MaskColor.b = Best.b;
    MaskFlag = 1;
  }
}

void Texture::CreateMainMask(const RunSettings& S) {
  if (!MaskFlag || !InMask.empty()) return;
  if (S.DebugInfo) LogPrintf("Creating main mask: ");
  const size_t n = MapPixels(*this);
  if (n == 0) return;  // nothing to mask in an empty image
  // Filled even if no pixel matches, so the next call returns early.
  InMask.assign(n, 0);

  const int R0 = MaskColor.r, G0 = MaskColor.g, B0 = MaskColor.b;
  int Found = 0;
  for (size_t i = 0; i < n; ++i) {
    Pixel32& p = Bit32Map[i];
    // Differences up to 2 pass: for mask 255, 0, 255 the pixel 254, 1, 255 is masked, 253, 1, 255
    // is not.
    if (std::abs(p.r - R0) + std::abs(p.g - G0) + std::abs(p.b - B0) < PrimaryTolerance) {
      p.r = p.g = p.b = 0;
      InMask[i] = MaskedExact;
      ++Found;
    }
  }
  if (S.DebugInfo) {
    LogPrintf(" Masked primary-color pixels: %i \n", Found);
    LogPrintf(" Now masking adjacent pixels... \n");
  }
  if (S.MaskMagic < MinMaskMagic) return;

  const float Yc = LumaOf(R0, G0, B0);
  const float Cb = BlueChromaOf(R0, G0, B0);
  const float Cr = RedChromaOf(R0, G0, B0);
  int FoundMore = 0;
  for (size_t i = 0; i < n; ++i) {
    // Pixels from the first pass are already black and no longer show their own colour.
    if (InMask[i] != 0) continue;
    Pixel32& p = Bit32Map[i];
    const double r = p.r, g = p.g, b = p.b;
    const double Y = 0.299 * r + 0.587 * g + 0.114 * b;
    const float BCb = static_cast<float>(0.5 * b - 0.33126 * g - 0.16874 * r + 127.5);
    const float BCr = static_cast<float>(0.5 * r - 0.41869 * g - 0.08131 * b + 127.5);
    // Brightness weighs an eighth as much as either chroma difference.
    const double D = 0.6 * (std::fabs(Y - Yc) / 1024.0 +
                            (std::fabs(static_cast<double>(BCb) - Cb) +
                             std::fabs(static_cast<double>(BCr) - Cr)) / 128.0);
    // With equal brightness and both chroma values 8 off, D is 0.6 * 16 / 128 = 0.075, masked at a
    // MaskMagic of 0.1.
    if (D < S.MaskMagic) {
      p.r = p.g = p.b = 0;
      InMask[i] = MaskedNear;
      ++FoundMore;
    }
  }
  if (S.DebugInfo) LogPrintf("Pixels masked.... %i  \n", FoundMore);
}

void Texture::DetectAndEqualizeMask(const RunSettings& S) {
  DetectMainMask(S);
  CreateMainMask(S);
  if (InMask.empty()) return;
  const size_t n = std::min(InMask.size(), Bit32Map.size());
  for (size_t i = 0; i < n; ++i) {
    // Exact and near marks both count, so slightly different shades end up identical; alpha stays
    // as it was.
    if (InMask[i] > 0) {
      Bit32Map[i].r = MaskColor.r;
      Bit32Map[i].g = MaskColor.g;
      Bit32Map[i].b = MaskColor.b;
    }
  }
}
