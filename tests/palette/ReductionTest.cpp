#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ColorBins.h"
#include "Reduction.h"
#include "Settings.h"
#include "TestSupport.h"

namespace {

struct BinSpec {
  float r, g, b, a;  // means
  float weight;
};

// Fills bins 1.. with the given means and weights (sums = mean x weight).
void SetBins(const std::vector<BinSpec>& Bins) {
  rgb_table.assign(Bins.size() + 1, COLORBIN{});
  for (size_t i = 0; i < Bins.size(); ++i) {
    COLORBIN& Bin = rgb_table[i + 1];
    Bin.r = Bins[i].r * Bins[i].weight;
    Bin.g = Bins[i].g * Bins[i].weight;
    Bin.b = Bins[i].b * Bins[i].weight;
    Bin.a = Bins[i].a * Bins[i].weight;
    Bin.weight = Bins[i].weight;
  }
  Total_RGBs = static_cast<int>(Bins.size());
}

// The surviving bins as (mean red, weight), sorted.
std::vector<std::pair<float, float>> RedMeans() {
  std::vector<std::pair<float, float>> Out;
  for (int i = 1; i <= Total_RGBs; ++i)
    Out.emplace_back(rgb_table[i].r / rgb_table[i].weight, rgb_table[i].weight);
  std::sort(Out.begin(), Out.end());
  return Out;
}

class Reduction : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ParseLine({"in.tga"});
    InitializeGlobals();
  }
};

TEST_F(Reduction, TheCheapestPairMergesIntoItsWeightedMean) {
  SetBins({{0, 0, 0, 0, 1}, {10, 0, 0, 0, 1}, {100, 0, 0, 0, 1}});
  for (int i = 1; i <= 3; ++i) {
    COLORBIN& Bin = rgb_table[i];
    Bin.r_s = Bin.r / Bin.weight;
    Bin.g_s = Bin.b_s = Bin.a_s = 0.0f;
  }
  EXPECT_EQ(ColorMetric(1, 2), 50.0f);
  EXPECT_EQ(ColorMetric(2, 1), 50.0f);
  EXPECT_EQ(ColorMetric(1, 3), 5000.0f);
  Old_ReduceNewPalet(2, 1);
  ASSERT_EQ(Total_RGBs, 2);
  EXPECT_EQ(RedMeans(), (std::vector<std::pair<float, float>>{{5.0f, 2.0f}, {100.0f, 1.0f}}));
}

TEST_F(Reduction, MergeCostsWeighTheDistanceByBothWeights) {
  struct Case {
    BinSpec First, Second;
    float Cost;
  };
  const std::vector<Case> Cases{
      {{0, 0, 0, 0, 1}, {3, 4, 0, 0, 1}, 12.5f},        // 25 x 1 / 2
      {{1, 1, 1, 1, 3}, {2, 2, 2, 2, 1}, 3.0f},         // 4 x 3 / 4
      {{0, 0, 0, 0, 2}, {0, 0, 0, 10, 2}, 100.0f},      // alpha counts like colour
      {{0, 0, 0, 0, 100}, {0, 0, 0, 0, 7}, 0.0f},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Cost);
    SetBins({c.First, c.Second});
    Old_ReduceNewPalet(2, 1);  // no merge: sets the means
    EXPECT_FLOAT_EQ(ColorMetric(1, 2), c.Cost);
    EXPECT_EQ(ColorMetric(1, 2), ColorMetric(2, 1));
  }
}

TEST_F(Reduction, TiesMergeThePairWithTheLowerFirstBin) {
  // (1, 2) and (3, 4) both cost 50.
  SetBins({{100, 0, 0, 0, 1}, {110, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {10, 0, 0, 0, 1}});
  Old_ReduceNewPalet(3, 1);
  EXPECT_EQ(RedMeans(), (std::vector<std::pair<float, float>>{{0, 1}, {10, 1}, {105, 2}}));
  SetBins({{0, 0, 0, 0, 1}, {10, 0, 0, 0, 1}, {100, 0, 0, 0, 1}, {110, 0, 0, 0, 1}});
  Old_ReduceNewPalet(3, 1);
  EXPECT_EQ(RedMeans(), (std::vector<std::pair<float, float>>{{5, 2}, {100, 1}, {110, 1}}));
}

TEST_F(Reduction, SquareRootWeightsKeepTheMeansAndShrinkLargeBins) {
  SetBins({{10, 20, 30, 40, 100}, {50, 60, 70, 80, 1}});
  Old_ReduceNewPalet(5, 2);
  ASSERT_EQ(Total_RGBs, 2);
  EXPECT_EQ(rgb_table[1].weight, 10.0f);
  EXPECT_EQ(rgb_table[2].weight, 1.0f);
  EXPECT_FLOAT_EQ(rgb_table[1].r_s, 10.0f);
  EXPECT_FLOAT_EQ(rgb_table[1].a_s, 40.0f);
  EXPECT_FLOAT_EQ(rgb_table[1].g / rgb_table[1].weight, 20.0f);
  // Other methods keep the counts.
  SetBins({{10, 20, 30, 40, 100}, {50, 60, 70, 80, 1}});
  Old_ReduceNewPalet(5, 3);
  EXPECT_EQ(rgb_table[1].weight, 100.0f);
  EXPECT_EQ(rgb_table[1].r_s, 10.0f);

  // The square root changes which pair merges: a bin of weight 4 at 0, single
  // samples at 10 and 22. Counts: (0,10) costs 80, (10,22) 72. Roots: (0,10) 66.7.
  struct Case {
    int Method;
    std::vector<std::pair<float, float>> Result;
  };
  for (const Case& c : std::vector<Case>{{1, {{0.0f, 4.0f}, {16.0f, 2.0f}}},
                                         {2, {{10.0f / 3.0f, 3.0f}, {22.0f, 1.0f}}}}) {
    SCOPED_TRACE(c.Method);
    SetBins({{0, 0, 0, 0, 4}, {10, 0, 0, 0, 1}, {22, 0, 0, 0, 1}});
    Old_ReduceNewPalet(2, c.Method);
    ASSERT_EQ(Total_RGBs, 2);
    const auto Got = RedMeans();
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(Got[i].first, c.Result[i].first);
      EXPECT_EQ(Got[i].second, c.Result[i].second);
    }
  }
}

TEST_F(Reduction, ReducingToOneLeavesTheOverallWeightedMean) {
  SetBins({{0, 0, 0, 0, 1}, {10, 20, 0, 0, 3}, {100, 0, 40, 8, 4}, {30, 0, 0, 0, 2}});
  Old_ReduceNewPalet(1, 1);
  ASSERT_EQ(Total_RGBs, 1);
  const COLORBIN& Bin = rgb_table[1];
  EXPECT_EQ(Bin.weight, 10.0f);
  EXPECT_FLOAT_EQ(Bin.r_s, (0 + 30 + 400 + 60) / 10.0f);
  EXPECT_FLOAT_EQ(Bin.g_s, 6.0f);
  EXPECT_FLOAT_EQ(Bin.b_s, 16.0f);
  EXPECT_FLOAT_EQ(Bin.a_s, 3.2f);
  // A target of 0 stops at one bin rather than looking for a partner that is not there.
  SetBins({{0, 0, 0, 0, 1}, {10, 0, 0, 0, 1}});
  Old_ReduceNewPalet(0, 1);
  EXPECT_EQ(Total_RGBs, 1);
}

TEST_F(Reduction, WhenTheLastBinIsTheMergePartnerTheMergedBinTakesTheFirstSlot) {
  SetBins({{0, 0, 0, 0, 1}, {100, 0, 0, 0, 1}, {101, 0, 0, 0, 1}});
  Old_ReduceNewPalet(2, 1);
  ASSERT_EQ(Total_RGBs, 2);
  EXPECT_EQ(rgb_table[1].r_s, 0.0f);
  EXPECT_EQ(rgb_table[2].r_s, 100.5f);
  EXPECT_EQ(rgb_table[2].weight, 2.0f);
  // Otherwise the last bin moves into the first bin's slot.
  SetBins({{100, 0, 0, 0, 1}, {101, 0, 0, 0, 1}, {0, 0, 0, 0, 1}});
  Old_ReduceNewPalet(2, 1);
  EXPECT_EQ(rgb_table[1].r_s, 0.0f);
  EXPECT_EQ(rgb_table[2].r_s, 100.5f);
}

TEST_F(Reduction, YCbCrBinsWeighLuminanceByTheirScale) {
  // Luma sums are scaled by 2.625 at sampling: one step of Y costs as much as 2.625 of Cb.
  SetBins({{2.625f, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 2.625f, 0, 0, 1}});
  Old_ReduceNewPalet(3, 1);
  EXPECT_EQ(ColorMetric(1, 2), ColorMetric(2, 3));
}

// The same greedy merging done the slow way: every step costs all pairs.
std::vector<std::vector<float>> BruteForceMerge(std::vector<BinSpec> Bins, int Target) {
  auto Cost = [](const BinSpec& x, const BinSpec& y) {
    const double d = (double(x.r) - y.r) * (double(x.r) - y.r) + (double(x.g) - y.g) * (double(x.g) - y.g) +
                     (double(x.b) - y.b) * (double(x.b) - y.b) + (double(x.a) - y.a) * (double(x.a) - y.a);
    return static_cast<float>(d * (double(x.weight) * y.weight) / (double(x.weight) + y.weight));
  };
  while (static_cast<int>(Bins.size()) > Target) {
    size_t Bi = 0, Bj = 1;
    float Best = 1e30f;
    for (size_t i = 0; i < Bins.size(); ++i)
      for (size_t j = i + 1; j < Bins.size(); ++j)
        if (Cost(Bins[i], Bins[j]) < Best) {
          Best = Cost(Bins[i], Bins[j]);
          Bi = i;
          Bj = j;
        }
    BinSpec& x = Bins[Bi];
    const BinSpec y = Bins[Bj];
    const float w = x.weight + y.weight;
    x = BinSpec{(x.r * x.weight + y.r * y.weight) / w, (x.g * x.weight + y.g * y.weight) / w,
                (x.b * x.weight + y.b * y.weight) / w, (x.a * x.weight + y.a * y.weight) / w, w};
    Bins.erase(Bins.begin() + static_cast<long>(Bj));
  }
  std::vector<std::vector<float>> Out;
  for (const BinSpec& b : Bins) Out.push_back({b.weight, std::round(b.r), std::round(b.g)});
  std::sort(Out.begin(), Out.end());
  return Out;
}

TEST_F(Reduction, AgreesWithAnExhaustiveSearchOnRandomTables) {
  for (unsigned Seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(Seed);
    std::mt19937 Random(Seed);
    std::uniform_int_distribution<int> Component(0, 255), Weight(1, 20);
    std::vector<BinSpec> Bins;
    for (int i = 0; i < 90; ++i)
      Bins.push_back(BinSpec{float(Component(Random)), float(Component(Random)),
                             float(Component(Random)), float(Component(Random)),
                             float(Weight(Random))});
    SetBins(Bins);
    Old_ReduceNewPalet(12, 1);
    ASSERT_EQ(Total_RGBs, 12);
    std::vector<std::vector<float>> Got;
    for (int i = 1; i <= 12; ++i)
      Got.push_back({rgb_table[i].weight, std::round(rgb_table[i].r_s), std::round(rgb_table[i].g_s)});
    std::sort(Got.begin(), Got.end());
    EXPECT_EQ(Got, BruteForceMerge(Bins, 12));
  }
}

TEST_F(Reduction, DebugLinesTraceBothPasses) {
  testsupport::ParseLine({"in.tga", "-debug"});
  struct Case {
    int Bins, Target;
    const char* Expected;
  };
  const std::vector<Case> Cases{
      {0, 1, " OLD_ReduceNewPalet \n\nTotal RGB colors after merging  0 "},
      {1, 1, " OLD_ReduceNewPalet \n\nTotal RGB colors after merging  1 "},
      {3, 2, " OLD_ReduceNewPalet \n\rPass1:     4 \nTotal RGB colors after merging  2 "},
      {33, 32, " OLD_ReduceNewPalet \n\rPass1:    34 \nTotal RGB colors after merging  32 "},
      {65, 31,
       " OLD_ReduceNewPalet \n\rPass1:    34 \rPass1:    66 \n\rPass2:    65 \rPass2:    33 \n"
       "Total RGB colors after merging  31 "},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Bins);
    std::vector<BinSpec> Bins;
    for (int i = 0; i < c.Bins; ++i) Bins.push_back(BinSpec{float(i * 7), 0, 0, 255, 1});
    SetBins(Bins);
    testing::internal::CaptureStdout();
    Old_ReduceNewPalet(c.Target, 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.Expected);
  }
}

TEST_F(Reduction, LargeTablesFindTheSamePartnersAsAPlainSearch) {
  // Big enough to be searched on several threads; the narrow ranges make many
  // costs equal, so the lowest-numbered partner must win every tie.
  struct Case {
    int Bins, Range;
    unsigned Seed;
  };
  for (const Case& c : std::vector<Case>{{1500, 4, 5u}, {2100, 256, 6u}}) {
    SCOPED_TRACE(c.Bins);
    std::mt19937 Random(c.Seed);
    std::uniform_int_distribution<int> Component(0, c.Range - 1), Weight(1, 9);
    std::vector<BinSpec> Bins;
    for (int i = 0; i < c.Bins; ++i)
      Bins.push_back(BinSpec{float(Component(Random)), float(Component(Random)),
                             float(Component(Random)), float(Component(Random)),
                             float(Weight(Random))});
    SetBins(Bins);
    for (int i = 1; i <= c.Bins; ++i) {
      COLORBIN& Bin = rgb_table[i];
      Bin.r_s = Bin.r / Bin.weight;
      Bin.g_s = Bin.g / Bin.weight;
      Bin.b_s = Bin.b / Bin.weight;
      Bin.a_s = Bin.a / Bin.weight;
    }
    RefreshMeasures();
    for (int i = 1; i < c.Bins; ++i) {
      float Best = 1e30f;
      int BestBin = 0;
      for (int j = i + 1; j <= c.Bins; ++j) {
        const float Cost = ColorMetric(i, j);
        if (Cost < Best) {
          Best = Cost;
          BestBin = j;
        }
      }
      ASSERT_EQ(rgb_table[i].err, Best) << "bin " << i;
      ASSERT_EQ(rgb_table[i].cc, BestBin) << "bin " << i;
    }
    EXPECT_EQ(rgb_table[c.Bins].err, 1e30f);
    EXPECT_EQ(rgb_table[c.Bins].cc, 0);
  }
}

}  // namespace
