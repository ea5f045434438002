#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <vector>

#include "sampling/ColorBins.h"
#include "base/ProgramSettings.h"
#include "TestSupport.h"

namespace {

class ColorBins : public ::testing::Test {
 protected:
  ColorBinTable Bins;
  void SetUp() override {
    testsupport::ParseLine({"in.tga"});
    Bins = ColorBinTable();
    SetupSampleDepth(Bins, 8, 8, 8, 8, 0);
    SetupStatistics(Bins);
  }
  void Add(std::vector<Pixel32>& Image, int ForceBins = 0, int MaxAllowed = 7000) {
    AccumulateStatistics(Bins, Image.data(), static_cast<int>(Image.size()), 1, 1.0f, ForceBins,
                         MaxAllowed);
  }
};

// The head of every bucket's chain in the table's current pass.
std::vector<int> Heads(const ColorBinTable& t) {
  std::vector<int> h(static_cast<size_t>(HashTableEntries));
  for (int b = 0; b < HashTableEntries; ++b) h[static_cast<size_t>(b)] = BucketHead(t, b);
  return h;
}

// Sums of a bin divided by its weight.
void ExpectMean(const COLORBIN& Bin, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(Bin.r / Bin.weight, r);
  EXPECT_FLOAT_EQ(Bin.g / Bin.weight, g);
  EXPECT_FLOAT_EQ(Bin.b / Bin.weight, b);
  EXPECT_FLOAT_EQ(Bin.a / Bin.weight, a);
}

TEST_F(ColorBins, DistinctColoursGetOneBinEachWithExactSumsInOrderOfArrival) {
  // 300 distinct colours, colour i repeated (i % 3) + 1 times, interleaved.
  std::vector<Pixel32> Image;
  for (int rep = 0; rep < 3; ++rep)
    for (int i = 0; i < 300; ++i)
      if (rep <= i % 3)
        Image.push_back(Pixel32{static_cast<unsigned char>(i % 256),
                                static_cast<unsigned char>(i / 256 * 40), 7, 200});
  Add(Image);
  ASSERT_EQ(BinNumber(Bins), 300);
  EXPECT_EQ(Bins.Total_RGBs, 300);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const COLORBIN& Bin = Bins.rgb_table[i + 1];
    const float n = static_cast<float>(i % 3 + 1);
    EXPECT_EQ(Bin.weight, n);
    EXPECT_EQ(Bin.r, n * static_cast<float>(i % 256));
    EXPECT_EQ(Bin.g, n * static_cast<float>(i / 256 * 40));
    EXPECT_EQ(Bin.b, n * 7.0f);
    EXPECT_EQ(Bin.a, n * 200.0f);
  }
}

TEST_F(ColorBins, ColoursDifferingBelowTheDepthShareABinWithTheWeightedMean) {
  SetupSampleDepth(Bins, 5, 8, 8, 8, 0);  // red keeps its top 5 bits
  SetupStatistics(Bins);
  std::vector<Pixel32> Image{{64, 10, 10, 255}, {70, 10, 10, 255}, {70, 10, 10, 255}};
  Add(Image);
  ASSERT_EQ(BinNumber(Bins), 1);
  EXPECT_EQ(Bins.rgb_table[1].weight, 3.0f);
  ExpectMean(Bins.rgb_table[1], 68.0f, 10.0f, 10.0f, 255.0f);
}

TEST_F(ColorBins, EqualKeysInDifferentBucketsStaySeparate) {
  // Each pair has the same key at depth 8 (the key's fields overlap), but the
  // top four bits put the two colours in different buckets.
  struct Pair {
    Pixel32 First, Second;
  };
  const std::vector<Pair> Pairs{
      {{1, 0, 0, 4}, {0, 0, 0, 20}},      // red against alpha
      {{0, 16, 0, 255}, {0, 0, 1, 255}},  // green against blue
      {{0, 0, 16, 9}, {0, 0, 0, 10}},     // blue against alpha
  };
  for (const Pair& p : Pairs) {
    SCOPED_TRACE(static_cast<int>(p.First.r) * 1000 + p.First.g);
    SetupStatistics(Bins);
    std::vector<Pixel32> Image{p.First, p.Second, p.First};
    Add(Image);
    ASSERT_EQ(BinNumber(Bins), 2);
    EXPECT_EQ(Bins.rgb_table[1].BinID, Bins.rgb_table[2].BinID);
    EXPECT_EQ(Bins.rgb_table[1].weight, 2.0f);
    EXPECT_EQ(Bins.rgb_table[2].weight, 1.0f);
    EXPECT_EQ(Bins.rgb_table[2].a, static_cast<float>(p.Second.a));
  }
}

TEST_F(ColorBins, TransparentPixelsAreBlankedIntoOneBin) {
  // (1, 0, 0, 0) is blanked before keying, so it joins the other transparent pixels.
  std::vector<Pixel32> Image{{1, 0, 0, 0}, {10, 20, 30, 0}, {0, 0, 0, 16}, {200, 0, 0, 0}};
  Add(Image);
  ASSERT_EQ(BinNumber(Bins), 2);
  EXPECT_EQ(Bins.rgb_table[1].weight, 3.0f);
  ExpectMean(Bins.rgb_table[1], 0.0f, 0.0f, 0.0f, 0.0f);
  ExpectMean(Bins.rgb_table[2], 0.0f, 0.0f, 0.0f, 16.0f);
  for (int i : {0, 1, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Image[i].r + Image[i].g + Image[i].b, 0);
  }
  EXPECT_EQ(Image[2].a, 16);
}

TEST_F(ColorBins, YCbCrBinsHoldScaledLumaChromaAndDoubledAlpha) {
  SetupSampleDepth(Bins, 8, 8, 8, 8, 1);
  SetupStatistics(Bins);
  std::vector<Pixel32> Image{{0, 0, 0, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}};
  Add(Image);
  ASSERT_EQ(BinNumber(Bins), 2);
  const COLORBIN& Black = Bins.rgb_table[1];
  EXPECT_EQ(Black.r, 0.0f);
  EXPECT_EQ(Black.g, 2 * 127.5f);
  EXPECT_EQ(Black.b, 2 * 127.5f);
  EXPECT_EQ(Black.a, 2 * 510.0f);
  // Cb and Cr of black are 127.5, keyed as 128 (halves to even).
  EXPECT_EQ(Black.BinID, ((0u * 16 + 255u) * 16 + 128u) * 16 + 128u);
  const float Y = 0.299f * 255.0f + 0.587f * 255.0f + 0.114f * 255.0f;
  EXPECT_EQ(Bins.rgb_table[2].r, Y * 2.625f);
  EXPECT_NEAR(Bins.rgb_table[2].g, 127.5f, 1e-3f);
}

TEST_F(ColorBins, ForcedBinsGiveEveryPixelItsOwnBinWithAFreshTag) {
  std::vector<Pixel32> Image(5, Pixel32{9, 9, 9, 255});
  const uint32_t TagBefore = Bins.UniqueTag;
  Add(Image, 1);
  ASSERT_EQ(BinNumber(Bins), 5);
  EXPECT_EQ(Bins.UniqueTag, TagBefore - 5);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Bins.rgb_table[i].BinID, TagBefore - (i - 1));
  // Unforced samples of the same colour still find a bin of their own key.
  std::vector<Pixel32> Again(3, Pixel32{9, 9, 9, 255});
  Add(Again);
  EXPECT_EQ(BinNumber(Bins), 6);
  EXPECT_EQ(Bins.rgb_table[6].weight, 3.0f);
}

TEST_F(ColorBins, SamplingStopsTenBinsAboveTheAllowance) {
  std::vector<Pixel32> Image;
  for (int i = 0; i < 300; ++i) Image.push_back(Pixel32{static_cast<unsigned char>(i % 256),
                                                        static_cast<unsigned char>(i / 256), 0, 255});
  Add(Image, 0, 100);
  EXPECT_EQ(BinNumber(Bins), 110);
  EXPECT_EQ(Bins.Total_RGBs, 110);
  // The ceiling holds even for an allowance beyond it, up to the largest int.
  for (int Allowance : {1 << 30, INT_MAX}) {
    SCOPED_TRACE(Allowance);
    std::vector<Pixel32> Copy = Image;
    SetupStatistics(Bins);
    Add(Copy, 0, Allowance);
    EXPECT_EQ(BinNumber(Bins), 300);
  }
}

TEST_F(ColorBins, DepthsMapToShiftsHeldWithinRange) {
  struct Case {
    int Depth;
    int Shift;
  };
  for (const Case& c : std::vector<Case>{{8, 0}, {9, 0}, {7, 1}, {1, 7}, {0, 8}, {-3, 8}}) {
    SCOPED_TRACE(c.Depth);
    SetupSampleDepth(Bins, c.Depth, 8, 8, 8, 0);
    EXPECT_EQ(Bins.RedReduce, c.Shift);
  }
  // Depth 0 takes the component out of the key (and of the bucket).
  std::vector<Pixel32> Image{{0, 5, 5, 255}, {255, 5, 5, 255}, {100, 5, 5, 255}};
  std::vector<Pixel32> Copy = Image;
  SetupSampleDepth(Bins, 8, 8, 8, 8, 0);
  SetupStatistics(Bins);
  Add(Image);
  EXPECT_EQ(BinNumber(Bins), 3);
  SetupSampleDepth(Bins, 0, 8, 8, 8, 0);
  SetupStatistics(Bins);
  Add(Copy);
  ASSERT_EQ(BinNumber(Bins), 1);
  EXPECT_EQ(Bins.rgb_table[1].BinID, ((0u * 16 + 255u) * 16 + 5u) * 16 + 5u);
}

TEST_F(ColorBins, AccumulatingTwiceDoublesTheBinsAndAResetStartsOver) {
  std::vector<Pixel32> Image{{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}};
  std::vector<Pixel32> Copy = Image;
  Add(Image);
  Add(Copy);
  ASSERT_EQ(BinNumber(Bins), 2);
  EXPECT_EQ(Bins.rgb_table[1].weight, 4.0f);
  EXPECT_EQ(Bins.rgb_table[1].r, 4.0f);
  EXPECT_EQ(Bins.rgb_table[2].a, 16.0f);

  SetupStatistics(Bins);
  EXPECT_EQ(BinNumber(Bins), 0);
  std::vector<Pixel32> Other{{5, 6, 7, 8}};
  Add(Other);
  ASSERT_EQ(BinNumber(Bins), 1);
  EXPECT_EQ(Bins.rgb_table[1].weight, 1.0f);
  EXPECT_EQ(Bins.rgb_table.size(), 257u);
}

TEST_F(ColorBins, TheTableGrowsPastManyStepsAndAnEmptyImageAddsNothing) {
  std::vector<Pixel32> Image;
  for (int i = 0; i < 2000; ++i)
    Image.push_back(Pixel32{static_cast<unsigned char>(i % 256), static_cast<unsigned char>(i / 256),
                            0, 255});
  Add(Image);
  EXPECT_EQ(BinNumber(Bins), 2000);
  EXPECT_GE(Bins.rgb_table.size(), 2001u);
  EXPECT_EQ(Bins.rgb_table[2000].r, static_cast<float>(1999 % 256));

  Bins.Total_RGBs = 77;
  SetupStatistics(Bins);
  AccumulateStatistics(Bins, Image.data(), 0, 5, 1.0f, 0, 7000);
  EXPECT_EQ(BinNumber(Bins), 0);
  EXPECT_EQ(Bins.Total_RGBs, 0);
  AccumulateStatistics(Bins, nullptr, 4, 4, 1.0f, 0, 7000);
  EXPECT_EQ(BinNumber(Bins), 0);
}

// The index finds every colour's bin exactly as walking the bucket chains does:
// the same bins, numbers, sums, chains and stops, over images with many and few
// colours, both colour spaces, every depth, forced bins, passes of several
// images and a pass cut short by the bin allowance.
TEST(ColorBinIndex, SameTableAsWalkingTheChains) {
  struct Case {
    const char* Name;
    int Depth;      // every component
    int Space;      // 0 RGB, 1 YCbCr
    int Mask;       // bits of noise kept per component
    int ForceBins;
    int MaxAllowed;
  };
  const Case cases[] = {
      {"full depth RGB, all colours", 8, 0, 0xff, 0, 65536}, {"YCbCr depth 7", 7, 1, 0xff, 0, 7000},
      {"YCbCr depth 5, few colours", 5, 1, 0xe0, 0, 7000},  {"depth 1", 1, 0, 0xff, 0, 7000},
      {"depth 3 RGB", 3, 0, 0xff, 0, 7000},                 {"forced bins", 7, 1, 0xff, 1, 65536},
      {"cut short by the allowance", 8, 1, 0xff, 0, 300},    {"alpha mostly 0", 6, 1, 0x0f, 0, 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ColorBinTable byIndex, byChains;
    for (ColorBinTable* t : {&byIndex, &byChains}) {
      SetupSampleDepth(*t, c.Depth, c.Depth, c.Depth, c.Depth, c.Space);
      SetupStatistics(*t);
    }
    unsigned seed = 77u;
    for (int image = 0; image < 3; ++image) {  // three images into one table, as a common palette does
      std::vector<Pixel32> px(static_cast<size_t>(90 * 70));
      for (size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned n = seed >> 8;
        px[i] = Pixel32{static_cast<unsigned char>(n & c.Mask), static_cast<unsigned char>((n >> 8) & c.Mask),
                        static_cast<unsigned char>(i % 90 * 2), static_cast<unsigned char>((n >> 16) & c.Mask)};
        if (i % 7 == 0 && i > 0) px[i] = px[i - 1];  // runs of one colour
      }
      std::vector<Pixel32> copy = px;
      AccumulateStatistics(byIndex, px.data(), 90, 70, 1.0f, c.ForceBins, c.MaxAllowed);
      AccumulateStatisticsByChains(byChains, copy.data(), 90, 70, 1.0f, c.ForceBins, c.MaxAllowed);
      ASSERT_EQ(0, std::memcmp(px.data(), copy.data(), px.size() * sizeof(Pixel32)));
    }
    ASSERT_EQ(byIndex.bin_counter, byChains.bin_counter);
    EXPECT_EQ(byIndex.Total_RGBs, byChains.Total_RGBs);
    EXPECT_EQ(byIndex.UniqueTag, byChains.UniqueTag);
    EXPECT_EQ(Heads(byIndex), Heads(byChains));
    for (int b = 1; b < byIndex.bin_counter; ++b) {
      const COLORBIN &x = byIndex.rgb_table[static_cast<size_t>(b)], &y = byChains.rgb_table[static_cast<size_t>(b)];
      ASSERT_EQ(0, std::memcmp(&x, &y, sizeof(COLORBIN))) << "bin " << b;
    }
    // A new pass starts the index over: the second pass's table is the first's again.
    if (c.ForceBins) continue;
    for (ColorBinTable* t : {&byIndex, &byChains}) SetupStatistics(*t);
    std::vector<Pixel32> px(64, Pixel32{1, 2, 3, 4});
    std::vector<Pixel32> copy = px;
    AccumulateStatistics(byIndex, px.data(), 8, 8, 1.0f, 0, c.MaxAllowed);
    AccumulateStatisticsByChains(byChains, copy.data(), 8, 8, 1.0f, 0, c.MaxAllowed);
    EXPECT_EQ(byIndex.bin_counter, 2);
    EXPECT_EQ(byChains.bin_counter, 2);
  }
}

// Tables equal in every bin, chain and counter.
void ExpectSameTable(const ColorBinTable& x, const ColorBinTable& y) {
  ASSERT_EQ(x.bin_counter, y.bin_counter);
  EXPECT_EQ(x.Total_RGBs, y.Total_RGBs);
  EXPECT_EQ(x.UniqueTag, y.UniqueTag);
  EXPECT_EQ(Heads(x), Heads(y));
  EXPECT_EQ(x.SamplesLeftOut, y.SamplesLeftOut);
  for (int b = 1; b < x.bin_counter; ++b)
    ASSERT_EQ(0, std::memcmp(&x.rgb_table[static_cast<size_t>(b)], &y.rgb_table[static_cast<size_t>(b)], sizeof(COLORBIN)))
        << "bin " << b;
}

// Images sampled apart (their colours kept from pass to pass, keyed afresh)
// and added in queue order give the table that sampling them straight into it
// gives: over both colour spaces, several depths, mip levels with forced bins,
// a pass cut short by the allowance inside an image, an image without samples,
// and a second pass at other depths from the same kept colours.
TEST(TakenSamples, SameTableAsSamplingStraightIn) {
  struct Case {
    const char* Name;
    int Depth;  // of the first pass; the second samples one less
    int Space;
    int Mask;   // bits of noise kept per component
    int MaxAllowed;
    unsigned ForcedLevels;  // bit k: level k has a bin per sample
  };
  const Case cases[] = {
      {"YCbCr depth 7", 7, 1, 0xff, 65536, 0},          {"RGB full depth", 8, 0, 0xff, 65536, 0},
      {"YCbCr few colours", 6, 1, 0xe0, 7000, 0},      {"forced small levels", 7, 1, 0xff, 65536, 0xc},
      {"cut short inside an image", 8, 1, 0xff, 3000, 0}, {"alpha mostly 0", 5, 1, 0x0f, 7000, 0xc},
      {"depth 2 RGB", 2, 0, 0xff, 7000, 0},            {"cut short in forced levels", 2, 1, 0xff, 700, 0xc},
      // Not a pass sampling makes (forced levels are the smallest), but one the table takes sample by sample.
      {"a forced level between others", 7, 1, 0xff, 65536, 0x2},
  };
  struct Level {
    int W, H;
  };
  const Level levels[] = {{90, 70}, {45, 35}, {22, 17}, {11, 8}};
  bool anyLeftOut = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Four images of four levels each (the third without samples), a pixel map per level.
    std::vector<std::vector<std::vector<Pixel32>>> images(4);
    unsigned seed = 91u;
    for (size_t im = 0; im < images.size(); ++im)
      for (const Level& l : levels) {
        std::vector<Pixel32> px(im == 2 ? 0 : static_cast<size_t>(l.W * l.H));
        for (size_t i = 0; i < px.size(); ++i) {
          seed = seed * 1103515245u + 12345u;
          const unsigned n = seed >> 8;
          px[i] = Pixel32{static_cast<unsigned char>(n & c.Mask), static_cast<unsigned char>((n >> 8) & c.Mask),
                          static_cast<unsigned char>(i % 90 * 2), static_cast<unsigned char>((n >> 16) & c.Mask)};
          if (i % 5 == 0 && i > 0) px[i] = px[i - 1];
        }
        images[im].push_back(px);
      }
    std::vector<ImageColours> kept(images.size());
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      const int depth = c.Depth - pass;
      ColorBinTable straight, taken;
      for (ColorBinTable* t : {&straight, &taken}) {
        SetupSampleDepth(*t, depth, depth, depth, depth, c.Space);
        SetupStatistics(*t);
      }
      long long given = 0;
      for (size_t im = 0; im < images.size(); ++im) {
        TakenSamples samples;
        for (size_t lv = 0; lv < images[im].size(); ++lv) {
          std::vector<Pixel32> copy = images[im][lv];
          const int forced = (c.ForcedLevels >> lv) & 1;
          const int w = copy.empty() ? 0 : levels[lv].W, h = copy.empty() ? 0 : levels[lv].H;
          given += static_cast<long long>(w) * h;
          AccumulateStatistics(straight, copy.data(), w, h, 1.0f, forced, c.MaxAllowed);
          if (pass == 0) {
            ASSERT_TRUE(AppendColourLevel(kept[im], images[im][lv].data(), static_cast<long long>(w) * h, c.Space));
          }
        }
        KeyColours(samples, kept[im], static_cast<int>(images[im].size()), ShapeOf(taken));
        for (size_t lv = 0; lv < images[im].size(); ++lv) samples.Forced[lv] = (c.ForcedLevels >> lv) & 1;
        AddTakenSamples(taken, samples, c.MaxAllowed);
      }
      ExpectSameTable(straight, taken);
      // Every sample given is in a bin or counted as left out.
      double inBins = 0.0;
      for (int b = 1; b < straight.bin_counter; ++b) inBins += straight.rgb_table[static_cast<size_t>(b)].weight;
      EXPECT_EQ(static_cast<long long>(inBins) + straight.SamplesLeftOut, given);
      anyLeftOut = anyLeftOut || straight.SamplesLeftOut > 0;
    }
  }
  EXPECT_TRUE(anyLeftOut);  // the cases cut short leave samples out
}

// A table reused for pass after pass (nothing cleared between them) holds
// after each pass what a fresh table sampled with that pass alone holds: the
// same bins, sums, chains and heads, through the index and through the chains,
// over passes at other depths, colour spaces, forced bins and allowances, so
// that the buckets an earlier pass used must count as empty.
TEST(ColorBinIndex, AReusedTableIsAFreshOnePassAfterPass) {
  struct Pass {
    int Depth, Space, Mask, ForceBins, MaxAllowed;
    bool ByChains;
  };
  const Pass passes[] = {{8, 0, 0xff, 0, 65536, false}, {5, 1, 0xe0, 0, 7000, false}, {7, 1, 0xff, 0, 300, true},
                         {3, 0, 0xff, 0, 7000, false},  {6, 1, 0x0f, 1, 65536, false}, {8, 0, 0xf0, 0, 7000, true},
                         {4, 1, 0xff, 0, 7000, false}};
  ColorBinTable reused;
  unsigned seed = 5u;
  for (size_t k = 0; k < std::size(passes); ++k) {
    const Pass& p = passes[k];
    SCOPED_TRACE(k);
    std::vector<Pixel32> px(static_cast<size_t>(60 * 40));
    for (size_t i = 0; i < px.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const unsigned n = seed >> 8;
      px[i] = Pixel32{static_cast<unsigned char>(n & p.Mask), static_cast<unsigned char>((n >> 8) & p.Mask),
                      static_cast<unsigned char>((n >> 16) & p.Mask), static_cast<unsigned char>(i % 3 == 0 ? 255 : n >> 24)};
    }
    ColorBinTable fresh;
    for (ColorBinTable* t : {&reused, &fresh}) {
      SetupSampleDepth(*t, p.Depth, p.Depth, p.Depth, p.Depth, p.Space);
      SetupStatistics(*t);
      std::vector<Pixel32> copy = px;
      for (int half = 0; half < 2; ++half) {  // two images into the pass
        (p.ByChains ? AccumulateStatisticsByChains : AccumulateStatistics)(
            *t, copy.data() + half * 30 * 40, 30, 40, 1.0f, p.ForceBins, p.MaxAllowed);
      }
    }
    ASSERT_EQ(reused.bin_counter, fresh.bin_counter);
    EXPECT_EQ(reused.Total_RGBs, fresh.Total_RGBs);
    EXPECT_EQ(reused.SamplesLeftOut, fresh.SamplesLeftOut);
    EXPECT_EQ(Heads(reused), Heads(fresh));
    for (int b = 1; b < fresh.bin_counter; ++b) {
      SCOPED_TRACE(b);
      const COLORBIN &x = reused.rgb_table[static_cast<size_t>(b)], &y = fresh.rgb_table[static_cast<size_t>(b)];
      ASSERT_EQ(x.NextBin, y.NextBin);
      if (!p.ForceBins) {
        ASSERT_EQ(x.BinID, y.BinID);  // forced tags count down over the table's life
      }
      ASSERT_EQ(x.weight, y.weight);
      ASSERT_EQ(x.r, y.r);
      ASSERT_EQ(x.g, y.g);
      ASSERT_EQ(x.b, y.b);
      ASSERT_EQ(x.a, y.a);
    }
  }
}

// A pass that samples fewer levels keys only the colours seen in them, and the
// kept colours cut to fewer levels number as if only those had been taken.
TEST(TakenSamples, FewerLevelsTakeOnlyTheirColours) {
  ImageColours colours;
  std::vector<Pixel32> first{{1, 1, 1, 255}, {2, 2, 2, 255}, {1, 1, 1, 255}};
  std::vector<Pixel32> second{{3, 3, 3, 255}, {2, 2, 2, 255}, {9, 9, 9, 0}, {4, 4, 4, 0}};
  ASSERT_TRUE(AppendColourLevel(colours, first.data(), 3, 0));
  ASSERT_TRUE(AppendColourLevel(colours, second.data(), 4, 0));
  // Fully transparent pixels are one colour, whatever their RGB.
  EXPECT_EQ(colours.Colours.size(), 4u);
  EXPECT_EQ(colours.ColourOf, (std::vector<uint32_t>{0, 1, 0, 2, 1, 3, 3}));
  ColorBinTable table;
  SetupSampleDepth(table, 8, 8, 8, 8, 0);
  SetupStatistics(table);
  TakenSamples samples;
  KeyColours(samples, colours, 1, ShapeOf(table));
  EXPECT_EQ(samples.BinOfColour.size(), 2u);
  AddTakenSamples(table, samples, 7000);
  EXPECT_EQ(BinNumber(table), 2);
  EXPECT_EQ(table.rgb_table[1].weight, 2.0f);
  colours.KeepLevels(1);
  EXPECT_EQ(colours.Colours.size(), 2u);
  ASSERT_TRUE(AppendColourLevel(colours, second.data() + 2, 2, 0));
  EXPECT_EQ(colours.ColourOf, (std::vector<uint32_t>{0, 1, 0, 2, 2}));
}

}  // namespace
