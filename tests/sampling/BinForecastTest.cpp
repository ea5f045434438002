// A pass's bins counted without sampling, and the pass sampled on the pool,
// against SampleColors itself.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/ProgramSettings.h"
#include "base/WorkerPool.h"
#include "sampling/BinForecast.h"
#include "sampling/ColorBins.h"
#include "TestSupport.h"
#include "TextureTestAccess.h"

namespace {

// Checks two shortcuts for a sampling pass against SampleColors. Each combination of settings,
// depth and allowance is sampled once the plain way into a reference table. Every form of stripes,
// bands and threads then forecasts the same pass and samples it on the pool, starting from its own
// texture and empty table. The forecast must give the reference's bin and tag counts, and the pool
// must either reproduce its table and level exactly or refuse and leave its table empty.
constexpr int W = 40, H = 30;

// A noisy gradient, its top rows of low alpha, one pixel in thirteen
// transparent with its colour left in; Pool > 0: that many colours in runs of
// four; Pink: a pink stripe on the left.
std::vector<Pixel32> Picture(int Pool, bool Pink) {
  std::vector<Pixel32> Image;
  // The fixed start makes every call with the same arguments return the same picture.
  uint32_t Seed = 5;
  const auto Next = [&Seed] {
    Seed = Seed * 1103515245u + 12345u;
    return static_cast<int>((Seed >> 16) & 0xFF);
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Pixel32 p;
      if (Pink && x < 5) {
        p = Pixel32{255, 0, 255, 255};
      } else if (Pool > 0) {
        // Ten runs fill a row of 40, so the next row carries on the count: with Pool 60, row 5
        // ends at k = 59 and row 6 starts again at 0.
        const int k = (x / 4 + y * 10) % Pool;
        p = Pixel32{static_cast<unsigned char>(k * 3), static_cast<unsigned char>(200 - k), 90, 255};
      } else {
        // Braces evaluate their values left to right, so the draws from Next keep one order; as
        // function arguments they could come in any order.
        p = Pixel32{static_cast<unsigned char>(x * 6 + Next() % 24), static_cast<unsigned char>(y * 8 + Next() % 24),
                    static_cast<unsigned char>(Next()), static_cast<unsigned char>(y < 5 ? Next() % 4 : 255)};
        if ((x * 3 + y * 5) % 13 == 0) p.a = 0;
      }
      Image.push_back(p);
    }
  return Image;
}

TEST(BinForecast, CountsAndPoolPassesMatchSampleColorsAtEveryDepth) {
  struct Case {
    const char* Name;
    std::vector<std::string> Line;
    int Pool;
    bool Pink;
  };
  const std::vector<Case> Cases = {
      {"ycbcr, alpha", {"in.tga"}, 0, false},
      {"rgb, alpha", {"in.tga", "-rgb"}, 0, false},
      {"mask colour: the level is a copy", {"in.tga", "-pinkmask"}, 0, true},
      {"half size: the level is a copy", {"in.tga", "-scale", "0.5", "0.5"}, 0, false},
      {"mip levels, the small ones a bin per sample", {"in.tga", "-mips"}, 0, false},
      {"few colours in runs, mip levels", {"in.tga", "-mips"}, 60, false},
  };
  const std::vector<std::array<int, 4>> Depths = {{8, 8, 8, 8}, {7, 7, 7, 7}, {5, 5, 4, 6}, {3, 3, 3, 3}, {1, 1, 1, 1}};
  struct Form {
    size_t StripePixels, BandPixels;
    int Threads;
  };
  // The picture has 1200 pixels, so 1 << 18 and 1 << 22 exceed it while 5 and 50 cut it finely.
  const Form Forms[] = {{5, 50, 0}, {64, 1 << 22, 0}, {1 << 18, 1 << 22, 0}, {5, 333, 1}};
  int Sampled = 0, Refused = 0;
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(testsupport::ParseLine(c.Line), 0);
    const std::vector<Pixel32> Image = Picture(c.Pool, c.Pink);
    for (const std::array<int, 4>& d : Depths)
      for (const int Allowed : {60, 400, 7000}) {
        SCOPED_TRACE(std::to_string(d[0]) + std::to_string(d[1]) + std::to_string(d[2]) + std::to_string(d[3]) +
                     " allowing " + std::to_string(Allowed));
        const RunSettings& S = ProgramSettings();
        const auto Fresh = [&](ColorBinTable& Bins) {
          SetupSampleDepth(Bins, d[0], d[1], d[2], d[3], S.ColorSpace);
          SetupStatistics(Bins);
        };
        Texture Plain = MakeTexture(W, H, Image);
        ColorBinTable Want;
        Fresh(Want);
        Plain.SampleColors(S, Want, S.MipsLimit, Allowed);
        for (const Form& f : Forms) {
          SCOPED_TRACE("stripes of " + std::to_string(f.StripePixels) + ", threads " + std::to_string(f.Threads));
          ForecastLimits Limits;
          Limits.FromSamples = 0;
          Limits.StripePixels = f.StripePixels;
          Limits.BandPixels = f.BandPixels;
          Limits.EvenAlone = true;
          // Set before the forecast, so that counting and sampling both run under this setting.
          SetRunThreads(f.Threads);
          Texture t = MakeTexture(W, H, Image);
          ColorBinTable Got;
          Fresh(Got);
          BinForecast Forecast(Limits);
          ForecastPass Counted;
          // The forecast must succeed even for a pass that stops at the allowance. Got lends only
          // its shape here and is still empty when sampling starts.
          ASSERT_TRUE(Forecast.Forecast(t, S, S.MipsLimit, ShapeOf(Got), Allowed, Counted));
          EXPECT_EQ(Counted.Bins, BinNumber(Want));
          // Tags count down from 0xFFFFFFFF, one for each forced bin, so the difference is the
          // number used: five forced bins leave 0xFFFFFFFA, which gives 5.
          EXPECT_EQ(Counted.TagsTaken, 0xFFFFFFFFu - Want.UniqueTag);
          // The bins in order from the count just made, or found again.
          const BinForecast* Count = f.Threads == 0 ? &Forecast : nullptr;
          if (SampleColorsOnPool(t, S, Got, S.MipsLimit, Allowed, Limits, Count)) {
            ++Sampled;
            testsupport::ExpectSameTable(Got, Want);
            // The level is left as sampling leaves it, for the remap.
            Texture::LevelInUse A(t), B(Plain);
            EXPECT_TRUE(std::memcmp(t.Level().data(), Plain.Level().data(), t.Level().size() * sizeof(Pixel32)) == 0);
          } else {
            ++Refused;
            EXPECT_GE(BinNumber(Want), TooManyBinsFor(Allowed)) << "only a pass that stops is left to SampleColors";
            // A refused pass must not leave a partly filled table behind.
            EXPECT_EQ(BinNumber(Got), 0);
          }
          SetRunThreads(0);
        }
      }
  }
  // Both outcomes must occur, or the checks of one branch would pass without having run. An
  // allowance of 7000 cannot be reached, as even with mip levels there are fewer than 1600
  // samples.
  EXPECT_GT(Sampled, 0);
  EXPECT_GT(Refused, 0);
}

}  // namespace
