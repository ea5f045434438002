/*
 * Checks how visibility weights per pixel and weights per channel steer a palette towards the
 * errors that show in an image. ErrorVisibility turns an image into weights, CountColours adds
 * them up per colour, and RefinePalette moves the entries by those counts, while ShownWeightsOf
 * yields channel weights that matching and refinement have to share. The images are synthetic and
 * drawn from generators with fixed seeds; many checks compare ratios or ranges, since the standard
 * distributions may give other numbers under another library. The fixture parses a bare command
 * line before each test and resets the thread count after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "base/ProgramSettings.h"
#include "base/WorkerPool.h"
#include "palette/ErrorVisibility.h"
#include "palette/Refine.h"
#include "palette/Remap.h"
#include "TestSupport.h"

namespace {

// Columns 0 to 15 form the left half and 16 to 31 the right, 512 pixels each.
constexpr int Side = 32;

Pixel32 Px(int r, int g, int b, int a = 255) {
  // Clamping comes before the cast, which would wrap: -3 has to become 0, not 253.
  auto Byte = [](int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); };
  return Pixel32{Byte(r), Byte(g), Byte(b), Byte(a)};
}

// A Side x Side image whose left half is Left(x, y) and right half Right(x, y).
std::vector<Pixel32> Halves(const std::function<Pixel32(int, int)>& Left, const std::function<Pixel32(int, int)>& Right) {
  std::vector<Pixel32> Image;
  // Row by row, so pixel (x, y) lands at y * Side + x, the index the other helpers use. It also
  // fixes the order in which Left and Right draw from a generator they share.
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) Image.push_back(x < Side / 2 ? Left(x, y) : Right(x, y));
  return Image;
}

// The mean weight of the left and of the right half, the two columns next to
// the middle left out (their windows reach over it).
std::pair<double, double> HalfMeans(const std::vector<float>& w) {
  double Sum[2] = {}, n[2] = {};
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) {
      // Skips columns 11 to 21, which leaves 11 columns on the left and 10 on the right; hence
      // each half is divided by its own pixel count.
      if (std::abs(x - Side / 2) < 6) continue;
      const int k = x < Side / 2 ? 0 : 1;
      Sum[k] += w[static_cast<size_t>(y * Side + x)];
      n[k] += 1.0;
    }
  return {Sum[0] / n[0], Sum[1] / n[1]};
}

class Visibility : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ParseLine({"in.tga"}); }
  // The thread count outlives a test, so a test that sets it must not pass its value on to the
  // next.
  void TearDown() override { SetRunThreads(0); }
};

TEST_F(Visibility, FlatAndNeutralPlanesWeighMoreThanBusyOrColouredOnes) {
  std::mt19937 Random(5);
  std::uniform_int_distribution<int> Small(-1, 1), Large(-40, 40);
  struct Case {
    const char* Name;
    std::vector<Pixel32> Image;
    double LeftOverRight;  // the left half's mean weight over the right's at least this
  };
  // The cases draw from one generator in the order listed, so adding or moving a case changes the
  // images of those after it.
  const std::vector<Case> Cases{
      {"flat grey beside a grey of noisy tints",
       Halves([&](int, int) { const int v = 120 + Small(Random); return Px(v, v, v); },
              [&](int, int) { return Px(120 + Large(Random), 120, 120 + Large(Random)); }),
       1.5},
      {"flat grey beside flat red, the same small noise",
       Halves([&](int, int) { return Px(110 + Small(Random), 110 + Small(Random), 110 + Small(Random)); },
              [&](int, int) { return Px(200 + Small(Random), 40 + Small(Random), 40 + Small(Random)); }),
       1.2},
      {"flat grey beside noisy colours over a translucent ground",
       Halves([&](int, int) { return Px(90 + Small(Random), 90, 90, 200); },
              [&](int, int) { return Px(128 + Large(Random), 128 + Large(Random), 128 + Large(Random), 200); }),
       1.5},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<float> w = ErrorVisibility(c.Image, Side, Side);
    ASSERT_EQ(w.size(), c.Image.size());
    double Sum = 0.0;
    for (float v : w) {
      // The range is symmetric as a ratio: a pixel may count at most MaxVisibility times as much
      // as an average one, or that many times less.
      EXPECT_GE(v, 1.0f / MaxVisibility);
      EXPECT_LE(v, MaxVisibility);
      Sum += v;
    }
    // A mean of one keeps the total weight equal to the number of pixels, so weighting shifts
    // importance between pixels without inflating the counts. The tolerance covers float rounding.
    EXPECT_NEAR(Sum / static_cast<double>(w.size()), 1.0, 1e-4);
    const auto [Left, Right] = HalfMeans(w);
    EXPECT_GT(Left, c.LeftOverRight * Right) << Left << " " << Right;
  }
}

TEST_F(Visibility, InvisibleImagesAndEmptyOnesWeighOneAndThreadsChangeNothing) {
  // Alpha 0 makes all 16 pixels invisible, and the weights must then be exactly 1, not just close
  // to it.
  const std::vector<Pixel32> Clear(16, Px(30, 60, 90, 0));
  EXPECT_EQ(ErrorVisibility(Clear, 4, 4), std::vector<float>(16, 1.0f));
  EXPECT_TRUE(ErrorVisibility({}, 0, 0).empty());
  // The result is sized by width times height, here 4, even though only 3 pixels are given.
  EXPECT_EQ(ErrorVisibility(std::vector<Pixel32>(3), 2, 2), std::vector<float>(4, 1.0f));  // too few pixels

  std::mt19937 Random(8);
  std::uniform_int_distribution<int> Byte(0, 255);
  std::vector<Pixel32> Image;
  // Every seventh pixel gets a random alpha and the rest are opaque, so the thread comparison
  // covers both translucent and solid colours.
  for (int i = 0; i < 64 * 48; ++i) Image.push_back(Px(Byte(Random), Byte(Random) / 4, 90, i % 7 ? 255 : Byte(Random)));
  SetRunThreads(1);
  const std::vector<float> One = ErrorVisibility(Image, 64, 48);
  SetRunThreads(4);
  // Compares the floats for equality, so splitting the work must not change even the rounding of a
  // sum.
  EXPECT_EQ(ErrorVisibility(Image, 64, 48), One);
}

TEST_F(Visibility, WeightedCountsSumEachColoursPixelWeights) {
  // The colour (9, 9, 9) sits at indices 0, 2 and 4, so its count shows whether weights from
  // separate places are added together.
  const std::vector<Pixel32> Image{Px(9, 9, 9), Px(1, 2, 3, 4), Px(9, 9, 9), Px(255, 0, 255), Px(9, 9, 9)};
  struct Case {
    const char* Name;
    std::vector<float> Weights;
    std::vector<unsigned char> Forced;
    std::vector<uint64_t> Expected;  // for (1, 2, 3, 4), (9, 9, 9), (255, 0, 255) or the colours left
  };
  // A count is the summed weight in sixteenths. With uneven weights (9, 9, 9) gets (0.5 + 1 + 3) *
  // 16 = 72, while 0.001 * 16 would round to 0 and is held at 1 so that the colour isn't lost. The
  // forced list is one shorter than the image, and the last pixel, past its end, still counts.
  const std::vector<Case> Cases{
      {"weights of one", std::vector<float>(5, 1.0f), {}, {16, 48, 16}},
      {"uneven weights", {0.5f, 2.0f, 1.0f, 0.25f, 3.0f}, {}, {32, 72, 4}},
      {"a colour weighing nearly nothing keeps a unit", {1.0f, 0.001f, 1.0f, 1.0f, 1.0f}, {}, {1, 48, 16}},
      {"pixels past the weights weigh one", {2.0f, 2.0f}, {}, {32, 64, 16}},
      {"forced pixels are left out", {1.0f, 1.0f, 2.0f, 1.0f, 1.0f}, {0, 0, 0, DitherForcedMark}, {16, 64}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    const ColourCounts Counts = CountColours(Image, c.Forced, c.Weights);
    // Stops the test on a wrong number of colours, since the loop below indexes Expected by the
    // position in Counts.
    ASSERT_EQ(Counts.size(), c.Expected.size());
    for (size_t i = 0; i < Counts.size(); ++i) EXPECT_EQ(Counts[i].Count, c.Expected[i]) << i;
  }
}

// The composite error per pixel of the pixels of one half under Pal.
double HalfError(const std::vector<Pixel32>& Image, const Palette& Pal, int Size, bool LeftHalf) {
  const PaletteMatcher Matcher(Pal, Size, SearchMetric::Composite);
  double Sum = 0.0, n = 0.0;
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) {
      if ((x < Side / 2) != LeftHalf) continue;
      const Pixel32& p = Image[static_cast<size_t>(y * Side + x)];
      Sum += CompositeError(p, Pal[static_cast<size_t>(Matcher.Find(p))]);
      n += 1.0;
    }
  return Sum / n;
}

// A Side x Side image: a smooth tint across a grey on the left, random colours on the right.
std::vector<Pixel32> TintedGreyBesideNoise(unsigned Seed) {
  std::mt19937 Random(Seed);
  std::uniform_int_distribution<int> Byte(0, 255);
  // Red rises and blue falls along x while all channels rise slowly with y: (100, 102, 108) at the
  // top left, (110, 105, 104) at the bottom right of the half. That makes 32 colours of 16 pixels
  // each, against a right half of mostly single ones.
  return Halves([](int x, int y) { return Px(100 + x / 2 + y / 8, 102 + y / 8, 108 - x / 2 + y / 8); },
                [&](int, int) { return Px(Byte(Random), Byte(Random), Byte(Random)); });
}

// Copies Start to the front of a zeroed palette and refines it under the composite metric.
// Matching and refinement are given the same metric, so that both judge an entry alike.
Palette RefinedComposite(const std::vector<PalEntry>& Start, const ColourCounts& Colours) {
  Palette Pal{};
  for (size_t i = 0; i < Start.size(); ++i) Pal[i] = Start[i];
  RefinePalette(Pal, static_cast<int>(Start.size()), {}, Colours, 8,
                [](const Palette& P, int n) {
                  // The search is built for the palette handed in and outlives this call, so it
                  // captures the matcher by shared pointer to keep it alive.
                  const auto M = std::make_shared<const PaletteMatcher>(P, n, SearchMetric::Composite);
                  return NearestEntrySearch([M](int r, int g, int b, int a) { return M->Find(Px(r, g, b, a)); });
                },
                SearchMetric::Composite);
  return Pal;
}

// Refined with the visibility weights, the palette spends more of its entries
// on the flat grey, whose error (which a flat neutral area shows) falls below
// what the plain counts give.
TEST_F(Visibility, RefiningWithTheWeightsLowersTheErrorOfAFlatGrey) {
  // Three greys and five colours, but only the first entry lies within the range of the left
  // half's tint, so lowering the error there means drawing other entries over to it.
  const std::vector<PalEntry> Start{{104, 104, 104, 255}, {60, 60, 60, 255}, {200, 200, 200, 255},
                                    {200, 60, 60, 255},   {60, 200, 60, 255}, {60, 60, 200, 255},
                                    {200, 200, 60, 255},  {60, 200, 200, 255}};
  const int Size = static_cast<int>(Start.size());
  for (unsigned Seed : {12u, 13u, 14u}) {
    SCOPED_TRACE(Seed);
    const std::vector<Pixel32> Image = TintedGreyBesideNoise(Seed);
    const Palette Plain = RefinedComposite(Start, CountColours(Image, {}));
    // Differs from the plain run only in the weights passed to CountColours, so any gain comes
    // from them.
    const Palette Weighed = RefinedComposite(Start, CountColours(Image, {}, ErrorVisibility(Image, Side, Side)));
    const double PlainGrey = HalfError(Image, Plain, Size, true);
    const double WeighedGrey = HalfError(Image, Weighed, Size, true);
    // The grey error has to fall by more than a tenth, for each of the seeds.
    EXPECT_LT(WeighedGrey, 0.9 * PlainGrey) << WeighedGrey << " " << PlainGrey;
  }
}

// The composite distance's weights for an image's look: raised for a channel
// that the lightness and colour planes of its colours follow more than a
// typical texture's, never below the base ones.
TEST_F(Visibility, TheChannelsAnImagesLookFollowsAreWeighedMore) {
  std::mt19937 Random(21);
  std::uniform_int_distribution<int> Byte(0, 255), Small(-3, 3), Large(-60, 60);
  // Calls Colour once per pixel, so a generator behind it yields a fresh colour each time.
  auto Image = [&](const std::function<Pixel32()>& Colour) {
    std::vector<Pixel32> v;
    for (int i = 0; i < Side * Side; ++i) v.push_back(Colour());
    return v;
  };
  struct Case {
    const char* Name;
    std::vector<Pixel32> Pixels;
    // Both bounds are inclusive; equal ones, as for the greys, demand that exact red weight.
    int LeastRed, MostRed;
  };
  const std::vector<Case> Cases{
      {"dark saturated reds that vary in red", Image([&] { return Px(130 + Large(Random), 12 + Small(Random), 6 + Small(Random)); }),
       28, 32},
      {"greys", Image([&] { const int v = Byte(Random); return Px(v, v, v); }), 24, 24},
      {"random colours", Image([&] { return Px(Byte(Random), Byte(Random), Byte(Random)); }), 24, 25},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    const ShownWeights W = ShownWeightsOf(c.Pixels, Side, Side);
    // Green stays at 32 whatever the image, while red and blue can move.
    EXPECT_EQ(W.Green, 32);
    EXPECT_GE(W.Red, c.LeastRed);
    EXPECT_LE(W.Red, c.MostRed);
    EXPECT_GE(W.Blue, BaseShownWeights.Blue);
    EXPECT_LE(W.Blue, MaxShownWeight);
    // MeasureVisibility has to return the very weights that ErrorVisibility gives, so callers can
    // use either.
    EXPECT_EQ(MeasureVisibility(c.Pixels, Side, Side).Weights, ErrorVisibility(c.Pixels, Side, Side));
  }
  EXPECT_EQ(ShownWeightsOf({}, 0, 0), BaseShownWeights);
  EXPECT_EQ(ShownWeightsOf(std::vector<Pixel32>(16, Px(200, 10, 10, 0)), 4, 4), BaseShownWeights);  // nothing visible
}

// Saturated reds of a lava-like texture: refined and matched under the image's
// own weights (red raised), the red error, which its lightness and red-green
// plane follow, falls below what the base weights leave.
TEST_F(Visibility, AnImagesOwnWeightsLowerTheErrorOfTheChannelItsLookFollows) {
  for (unsigned Seed : {31u, 32u}) {
    SCOPED_TRACE(Seed);
    std::mt19937 Random(Seed);
    std::uniform_int_distribution<int> Red(90, 250), Green(20, 90), Blue(0, 25);
    std::vector<Pixel32> Image;
    for (int i = 0; i < Side * Side; ++i) {
      const int r = Red(Random);
      // Green scales with red, so dark pixels stay red: a draw of 90 gives 32 at red 90 and 90 at
      // red 250.
      Image.push_back(Px(r, Green(Random) * r / 250, Blue(Random)));
    }
    const ShownWeights Own = ShownWeightsOf(Image, Side, Side);
    // Without a raised red weight both runs below would be nearly the same and the comparison
    // would prove nothing.
    ASSERT_GT(Own.Red, BaseShownWeights.Red);
    const ColourCounts Colours = CountColours(Image, {}, ErrorVisibility(Image, Side, Side));
    // Runs the whole path under W and returns the mean squared error of red alone. W goes to the
    // search, the refinement and the final matcher alike; the counts are shared, so W is all that
    // differs between two calls.
    auto RedError = [&](const ShownWeights& W) {
      Palette Pal{};
      // Starts from an even ramp along the image's reds, from (90, 20, 0) to (240, 80, 15).
      for (int j = 0; j < 16; ++j)
        Pal[static_cast<size_t>(j)] = PalEntry{static_cast<unsigned char>(90 + 10 * j), static_cast<unsigned char>(20 + 4 * j),
                                               static_cast<unsigned char>(j), 255};
      RefinePalette(Pal, 16, {}, Colours, 8,
                    [W](const Palette& P, int n) {
                      const auto M = std::make_shared<const PaletteMatcher>(P, n, SearchMetric::Composite, W);
                      return NearestEntrySearch([M](int r, int g, int b, int a) { return M->Find(Px(r, g, b, a)); });
                    },
                    SearchMetric::Composite, W);
      const PaletteMatcher Matcher(Pal, 16, SearchMetric::Composite, W);
      double Sum = 0.0;
      for (const Pixel32& p : Image) {
        const double d = p.r - Pal[static_cast<size_t>(Matcher.Find(p))].r;
        Sum += d * d;
      }
      return Sum / static_cast<double>(Image.size());
    };
    const double Base = RedError(BaseShownWeights), Raised = RedError(Own);
    EXPECT_LT(Raised, 0.9 * Base) << Raised << " " << Base;
  }
}

}  // namespace
