#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sampling/ColorBins.h"
#include "palette/Reduction.h"
#include "base/ProgramSettings.h"
#include "TestSupport.h"

namespace {

struct TestBin {
  float r, g, b, a;  // means
  float weight;
};

// The partner search paths this processor can take, the plain one first.
std::vector<PartnerSearchPath> AvailablePaths() {
  std::vector<PartnerSearchPath> Paths;
  // The order matters: the last test takes the result of the plain path as the reference for the
  // paths that follow it.
  for (PartnerSearchPath Path : {PartnerSearchPath::Plain, PartnerSearchPath::TwoWide, PartnerSearchPath::FourWide})
    if (PartnerSearchAvailable(Path)) Paths.push_back(Path);
  return Paths;
}

const char* PathName(PartnerSearchPath Path) {
  switch (Path) {
    case PartnerSearchPath::Plain:
      return "plain";
    case PartnerSearchPath::TwoWide:
      return "two wide";
    case PartnerSearchPath::FourWide:
      return "four wide";
  }
  return "?";
}

class Reduction : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ParseLine({"in.tga"}); }

  // Fills bins 1.. with the given means and weights (sums = mean x weight).
  void SetBins(const std::vector<TestBin>& Bins) {
    Table.rgb_table.assign(Bins.size() + 1, COLORBIN{});
    for (size_t i = 0; i < Bins.size(); ++i) {
      COLORBIN& Bin = Table.rgb_table[i + 1];
      Bin.r = Bins[i].r * Bins[i].weight;
      Bin.g = Bins[i].g * Bins[i].weight;
      Bin.b = Bins[i].b * Bins[i].weight;
      Bin.a = Bins[i].a * Bins[i].weight;
      Bin.weight = Bins[i].weight;
    }
    Table.Total_RGBs = static_cast<int>(Bins.size());
  }

  // The surviving bins as (mean red, weight), sorted.
  std::vector<std::pair<float, float>> RedMeans() {
    std::vector<std::pair<float, float>> Out;
    for (int i = 1; i <= Table.Total_RGBs; ++i)
      Out.emplace_back(Table.rgb_table[i].r / Table.rgb_table[i].weight, Table.rgb_table[i].weight);
    std::sort(Out.begin(), Out.end());
    return Out;
  }

  ColorBinTable Table;
  ReductionState State;
};

TEST_F(Reduction, TheCheapestPairMergesIntoItsWeightedMean) {
  SetBins({{0, 0, 0, 0, 1}, {10, 0, 0, 0, 1}, {100, 0, 0, 0, 1}});
  // ColorMetric compares the stored means, while SetBins fills only sums and weights, so the means
  // are set by hand here. The first pair then costs 100 x (1 x 1) / (1 + 1) = 50.
  for (int i = 1; i <= 3; ++i) {
    COLORBIN& Bin = Table.rgb_table[i];
    Bin.r_s = Bin.r / Bin.weight;
    Bin.g_s = Bin.b_s = Bin.a_s = 0.0f;
  }
  EXPECT_EQ(ColorMetric(Table, 1, 2), 50.0f);
  EXPECT_EQ(ColorMetric(Table, 2, 1), 50.0f);
  EXPECT_EQ(ColorMetric(Table, 1, 3), 5000.0f);
  Old_ReduceNewPalet(Table, State, 2, 1);
  ASSERT_EQ(Table.Total_RGBs, 2);
  EXPECT_EQ(RedMeans(), (std::vector<std::pair<float, float>>{{5.0f, 2.0f}, {100.0f, 1.0f}}));
}

TEST_F(Reduction, MergeCostsWeighTheDistanceByBothWeights) {
  struct Case {
    TestBin First, Second;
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
    Old_ReduceNewPalet(Table, State, 2, 1);  // no merge: sets the means
    EXPECT_FLOAT_EQ(ColorMetric(Table, 1, 2), c.Cost);
    EXPECT_EQ(ColorMetric(Table, 1, 2), ColorMetric(Table, 2, 1));
  }
}

TEST_F(Reduction, TiesMergeThePairWithTheLowerFirstBin) {
  // (1, 2) and (3, 4) both cost 50.
  SetBins({{100, 0, 0, 0, 1}, {110, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {10, 0, 0, 0, 1}});
  Old_ReduceNewPalet(Table, State, 3, 1);
  EXPECT_EQ(RedMeans(), (std::vector<std::pair<float, float>>{{0, 1}, {10, 1}, {105, 2}}));
  // The same four colours with the pairs swapped: now 0 and 10 merge, so the slot number decides
  // the tie and not the colour.
  SetBins({{0, 0, 0, 0, 1}, {10, 0, 0, 0, 1}, {100, 0, 0, 0, 1}, {110, 0, 0, 0, 1}});
  Old_ReduceNewPalet(Table, State, 3, 1);
  EXPECT_EQ(RedMeans(), (std::vector<std::pair<float, float>>{{5, 2}, {100, 1}, {110, 1}}));
}

TEST_F(Reduction, SquareRootWeightsKeepTheMeansAndShrinkLargeBins) {
  SetBins({{10, 20, 30, 40, 100}, {50, 60, 70, 80, 1}});
  // The target of 5 is above the bin count, so no merge hides the preparation. Method 2 turns
  // weight 100 into 10 and scales the sums along: green goes from 2000 to 200, and its mean stays
  // 20.
  Old_ReduceNewPalet(Table, State, 5, 2);
  ASSERT_EQ(Table.Total_RGBs, 2);
  EXPECT_EQ(Table.rgb_table[1].weight, 10.0f);
  EXPECT_EQ(Table.rgb_table[2].weight, 1.0f);
  EXPECT_FLOAT_EQ(Table.rgb_table[1].r_s, 10.0f);
  EXPECT_FLOAT_EQ(Table.rgb_table[1].a_s, 40.0f);
  EXPECT_FLOAT_EQ(Table.rgb_table[1].g / Table.rgb_table[1].weight, 20.0f);
  // Other methods keep the counts.
  SetBins({{10, 20, 30, 40, 100}, {50, 60, 70, 80, 1}});
  Old_ReduceNewPalet(Table, State, 5, 3);
  EXPECT_EQ(Table.rgb_table[1].weight, 100.0f);
  EXPECT_EQ(Table.rgb_table[1].r_s, 10.0f);

  // The square root changes which pair merges: a bin of weight 4 at 0, single
  // samples at 10 and 22. Counts: (0,10) costs 80, (10,22) 72. Roots: (0,10) 66.7.
  struct Case {
    int Method;
    std::vector<std::pair<float, float>> Result;
  };
  // Method 1 merges 10 and 22 into 16 with weight 2. Method 2 starts the first bin at weight 2 and
  // merges it with 10, giving 10 / 3 with weight 3.
  for (const Case& c : std::vector<Case>{{1, {{0.0f, 4.0f}, {16.0f, 2.0f}}},
                                         {2, {{10.0f / 3.0f, 3.0f}, {22.0f, 1.0f}}}}) {
    SCOPED_TRACE(c.Method);
    SetBins({{0, 0, 0, 0, 4}, {10, 0, 0, 0, 1}, {22, 0, 0, 0, 1}});
    Old_ReduceNewPalet(Table, State, 2, c.Method);
    ASSERT_EQ(Table.Total_RGBs, 2);
    const auto Got = RedMeans();
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(Got[i].first, c.Result[i].first);
      EXPECT_EQ(Got[i].second, c.Result[i].second);
    }
  }
}

TEST_F(Reduction, ReducingToOneLeavesTheOverallWeightedMean) {
  // Merging adds up sums and weights, so the order of merges can't change the final mean: red is
  // (0 + 30 + 400 + 60) / 10 = 49 whichever pair goes first.
  SetBins({{0, 0, 0, 0, 1}, {10, 20, 0, 0, 3}, {100, 0, 40, 8, 4}, {30, 0, 0, 0, 2}});
  Old_ReduceNewPalet(Table, State, 1, 1);
  ASSERT_EQ(Table.Total_RGBs, 1);
  const COLORBIN& Bin = Table.rgb_table[1];
  EXPECT_EQ(Bin.weight, 10.0f);
  EXPECT_FLOAT_EQ(Bin.r_s, (0 + 30 + 400 + 60) / 10.0f);
  EXPECT_FLOAT_EQ(Bin.g_s, 6.0f);
  EXPECT_FLOAT_EQ(Bin.b_s, 16.0f);
  EXPECT_FLOAT_EQ(Bin.a_s, 3.2f);
  // A target of 0 stops at one bin rather than looking for a partner that is not there.
  SetBins({{0, 0, 0, 0, 1}, {10, 0, 0, 0, 1}});
  Old_ReduceNewPalet(Table, State, 0, 1);
  EXPECT_EQ(Table.Total_RGBs, 1);
}

TEST_F(Reduction, WhenTheLastBinIsTheMergePartnerTheMergedBinTakesTheFirstSlot) {
  // Bins 2 and 3 are the cheapest pair at 1 / 2. The merged bin is built in slot 3, which is also
  // the last one, so it moves down into the freed slot 2.
  SetBins({{0, 0, 0, 0, 1}, {100, 0, 0, 0, 1}, {101, 0, 0, 0, 1}});
  Old_ReduceNewPalet(Table, State, 2, 1);
  ASSERT_EQ(Table.Total_RGBs, 2);
  EXPECT_EQ(Table.rgb_table[1].r_s, 0.0f);
  EXPECT_EQ(Table.rgb_table[2].r_s, 100.5f);
  EXPECT_EQ(Table.rgb_table[2].weight, 2.0f);
  // Otherwise the last bin moves into the first bin's slot.
  SetBins({{100, 0, 0, 0, 1}, {101, 0, 0, 0, 1}, {0, 0, 0, 0, 1}});
  Old_ReduceNewPalet(Table, State, 2, 1);
  EXPECT_EQ(Table.rgb_table[1].r_s, 0.0f);
  EXPECT_EQ(Table.rgb_table[2].r_s, 100.5f);
}

TEST_F(Reduction, YCbCrBinsWeighLuminanceByTheirScale) {
  // Luma sums are scaled by 2.625 at sampling: one step of Y costs as much as 2.625 of Cb.
  SetBins({{2.625f, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 2.625f, 0, 0, 1}});
  Old_ReduceNewPalet(Table, State, 3, 1);
  EXPECT_EQ(ColorMetric(Table, 1, 2), ColorMetric(Table, 2, 3));
}

// The same greedy merging done the slow way: every step costs all pairs.
std::vector<std::vector<float>> BruteForceMerge(std::vector<TestBin> Bins, int Target) {
  auto Cost = [](const TestBin& x, const TestBin& y) {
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
    TestBin& x = Bins[Bi];
    const TestBin y = Bins[Bj];
    const float w = x.weight + y.weight;
    x = TestBin{(x.r * x.weight + y.r * y.weight) / w, (x.g * x.weight + y.g * y.weight) / w,
                (x.b * x.weight + y.b * y.weight) / w, (x.a * x.weight + y.a * y.weight) / w, w};
    Bins.erase(Bins.begin() + static_cast<long>(Bj));
  }
  std::vector<std::vector<float>> Out;
  for (const TestBin& b : Bins) Out.push_back({b.weight, std::round(b.r), std::round(b.g)});
  std::sort(Out.begin(), Out.end());
  return Out;
}

TEST_F(Reduction, AgreesWithAnExhaustiveSearchOnRandomTables) {
  for (unsigned Seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(Seed);
    std::mt19937 Random(Seed);
    std::uniform_int_distribution<int> Component(0, 255), Weight(1, 20);
    std::vector<TestBin> Bins;
    for (int i = 0; i < 90; ++i)
      Bins.push_back(TestBin{float(Component(Random)), float(Component(Random)),
                             float(Component(Random)), float(Component(Random)),
                             float(Weight(Random))});
    SetBins(Bins);
    Old_ReduceNewPalet(Table, State, 12, 1);
    ASSERT_EQ(Table.Total_RGBs, 12);
    std::vector<std::vector<float>> Got;
    for (int i = 1; i <= 12; ++i)
      Got.push_back({Table.rgb_table[i].weight, std::round(Table.rgb_table[i].r_s), std::round(Table.rgb_table[i].g_s)});
    std::sort(Got.begin(), Got.end());
    EXPECT_EQ(Got, BruteForceMerge(Bins, 12));
  }
}

TEST_F(Reduction, DebugLinesTraceBothPasses) {
  State.DebugLines = true;  // what a context made with -debug sets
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
    std::vector<TestBin> Bins;
    for (int i = 0; i < c.Bins; ++i) Bins.push_back(TestBin{float(i * 7), 0, 0, 255, 1});
    SetBins(Bins);
    testing::internal::CaptureStdout();
    Old_ReduceNewPalet(Table, State, c.Target, 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.Expected);
  }
}

TEST(ReductionCost, HalfwayAboveLiesBetweenACostAndTheNextFloat) {
  // The next float is taken from the bits where they allow it; zero, the
  // smallest and largest floats, the no-partner cost, signed zero and
  // negative or infinite values are where a step of the bits goes wrong.
  const float Max = std::numeric_limits<float>::max(), Tiny = std::numeric_limits<float>::denorm_min();
  for (float Best : {0.0f, -0.0f, Tiny, std::numeric_limits<float>::min(), 1.0f, 0.1f, 3.5e7f, 1e30f,
                     std::nextafter(Max, 0.0f), Max, -1.0f, -Tiny, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(Best);
    const double Next = std::nextafter(Best, std::numeric_limits<float>::infinity());
    const double Halfway = HalfwayAbove(Best);
    EXPECT_EQ(Halfway, (static_cast<double>(Best) + Next) / 2);
    if (Next > Best && std::isfinite(Next)) {
      EXPECT_GT(Halfway, static_cast<double>(Best));
      EXPECT_LT(Halfway, Next);
    }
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
    std::vector<TestBin> Bins;
    for (int i = 0; i < c.Bins; ++i)
      Bins.push_back(TestBin{float(Component(Random)), float(Component(Random)),
                             float(Component(Random)), float(Component(Random)),
                             float(Weight(Random))});
    SetBins(Bins);
    for (int i = 1; i <= c.Bins; ++i) {
      COLORBIN& Bin = Table.rgb_table[i];
      Bin.r_s = Bin.r / Bin.weight;
      Bin.g_s = Bin.g / Bin.weight;
      Bin.b_s = Bin.b / Bin.weight;
      Bin.a_s = Bin.a / Bin.weight;
    }
    const ColorBinTable Start = Table;
    for (PartnerSearchPath Path : AvailablePaths()) for (bool Buckets : {false, true}) {
      SCOPED_TRACE(testing::Message() << PathName(Path) << (Buckets ? ", buckets" : ""));
      Table = Start;
      State = ReductionState();
      State.Path = Path;
      State.BucketSearches = Buckets;
      State.BucketsFrom = 1;
      RefreshMeasures(Table, State);
      for (int i = 1; i < c.Bins; ++i) {
        float Best = 1e30f;
        int BestBin = 0;
        for (int j = i + 1; j <= c.Bins; ++j) {
          const float Cost = ColorMetric(Table, i, j);
          if (Cost < Best) {
            Best = Cost;
            BestBin = j;
          }
        }
        ASSERT_EQ(Table.rgb_table[i].err, Best) << "bin " << i;
        ASSERT_EQ(Table.rgb_table[i].cc, BestBin) << "bin " << i;
      }
      EXPECT_EQ(Table.rgb_table[c.Bins].err, 1e30f);
      EXPECT_EQ(Table.rgb_table[c.Bins].cc, 0);
    }
  }
}

}  // namespace

// The merge loop as a plain scan over the bins themselves: each bin keeps its
// cheapest higher partner, strictly cheaper costs win, the last bin fills the
// freed slot, and only the bins whose partner changed are searched again.
// Every faster version must leave the table exactly as this one does.
namespace plain {

// The cost is the growth in summed squared error when two bins share one mean. It is worked out in
// double and rounded once to float, and costs that round to the same float count as a tie. Weights
// must be positive.
float Cost(const COLORBIN& x, const COLORBIN& y) {
  const double dr = double(x.r_s) - y.r_s, dg = double(x.g_s) - y.g_s;
  const double db = double(x.b_s) - y.b_s, da = double(x.a_s) - y.a_s;
  return float((dr * dr + dg * dg + db * db + da * da) * (double(x.weight) * y.weight) /
               (double(x.weight) + y.weight));
}

// Stores a pair in its lower bin, so bin i looks at i + 1 to n. Bin n finds nothing and ends with
// cost 1e30 and partner 0, which marks a bin without a partner.
void Search(std::vector<COLORBIN>& t, int i, int n) {
  t[i].err = 1e30f;
  t[i].cc = 0;
  for (int j = i + 1; j <= n; ++j) {
    const float c = Cost(t[i], t[j]);
    if (c < t[i].err) {
      t[i].err = c;
      t[i].cc = j;
    }
  }
}

// Brings costs up to date after the contents of bin Changed were replaced. It searches for itself,
// and lower bins that had it as partner search again, because their stored cost belongs to the old
// contents. Higher bins need nothing, as they don't look at lower ones.
void Repair(std::vector<COLORBIN>& t, int Changed, int n) {
  Search(t, Changed, n);
  for (int i = 1; i < Changed; ++i)
    if (t[i].cc == Changed) Search(t, i, n);
  // The new contents may also be cheaper for a lower bin that had another partner. On a tie that
  // bin keeps its partner, even one with a higher number, so the result can differ from a full
  // search.
  for (int i = 1; i < Changed; ++i) {
    const float c = Cost(t[i], t[Changed]);
    if (c < t[i].err) {
      t[i].err = c;
      t[i].cc = Changed;
    }
  }
}

// Merges the bins 1 to n in place until Target are left. Costs and partners are worked out in full
// once and then kept current after each merge.
void Reduce(std::vector<COLORBIN>& t, int n, int Target) {
  for (int i = 1; i <= n; ++i) {
    t[i].r_s = t[i].r / t[i].weight;
    t[i].g_s = t[i].g / t[i].weight;
    t[i].b_s = t[i].b / t[i].weight;
    t[i].a_s = t[i].a / t[i].weight;
  }
  for (int i = 1; i <= n; ++i) Search(t, i, n);
  while (n > Target) {
    int c1 = 0;
    float Best = 1e30f;
    for (int i = 1; i <= n; ++i)
      if (t[i].err < Best) {
        Best = t[i].err;
        c1 = i;
      }
    // With one bin left its cost is 1e30, nothing beats Best and c1 stays 0. This ends the loop
    // for a Target of 0 before slot 0 is read as a bin.
    if (c1 == 0) break;
    const int c2 = t[c1].cc;
    // A partner has the higher number, so the pair is collected in c2 and the lower slot c1
    // becomes free.
    COLORBIN& Into = t[c2];
    Into.r += t[c1].r;
    Into.g += t[c1].g;
    Into.b += t[c1].b;
    Into.a += t[c1].a;
    Into.weight += t[c1].weight;
    Into.r_s = Into.r / Into.weight;
    Into.g_s = Into.g / Into.weight;
    Into.b_s = Into.b / Into.weight;
    Into.a_s = Into.a / Into.weight;
    const int Moved = n;
    // The last bin fills the gap so that the bins stay numbered 1 to n. If c2 was the last slot,
    // this moves the merged bin itself.
    t[c1] = t[Moved];
    --n;
    // The new last bin could only have had the moved bin as partner, and now has none above it.
    t[n].err = 1e30f;
    t[n].cc = 0;
    // Bins below c1 still have the moved bin above them, just under another number. They must be
    // renumbered before Repair, which uses that number to find the bins to search again.
    for (int i = 1; i < c1; ++i)
      if (t[i].cc == Moved) t[i].cc = c1;
    // For bins above c1 the moved bin now lies below them, where they don't look, so they need
    // another partner.
    for (int i = c1 + 1; i <= n; ++i)
      if (t[i].cc == Moved) Search(t, i, n);
    Repair(t, c1, n);
    // If c2 was the last slot, the merged bin is already in c1 and was repaired there, and slot c2
    // is past the end.
    if (c2 != Moved) Repair(t, c2, n);
  }
}

}  // namespace plain

TEST_F(Reduction, LeavesTheTableExactlyAsThePlainMergeLoop) {
  // Narrow component ranges make many costs equal, so every tie rule and every
  // re-search matters; the sizes cover tables searched on one thread and on
  // several, and lengths that are not multiples of any block size. With
  // searches put off, wide ranges finish that way and narrow ones meet a tie
  // and start over: both ways are checked.
  int StartedOver = 0, Finished = 0;
  struct Case {
    int Bins, Range, Target;
    unsigned Seed;
  };
  const std::vector<Case> Cases{{97, 3, 5, 11u},     {90, 256, 12, 1u},   {90, 256, 12, 2u},
                                {90, 256, 12, 3u},   {90, 256, 12, 4u},   {333, 256, 40, 12u},
                                {1203, 5, 255, 13u}, {1500, 64, 1, 14u}};
  for (const Case& c : Cases) {
    SCOPED_TRACE(testing::Message() << c.Bins << " bins, seed " << c.Seed);
    std::mt19937 Random(c.Seed);
    std::uniform_int_distribution<int> Component(0, c.Range - 1), Weight(1, 20);
    std::vector<TestBin> Bins;
    for (int i = 0; i < c.Bins; ++i)
      Bins.push_back(TestBin{float(Component(Random)), float(Component(Random)),
                             float(Component(Random)), float(Component(Random)),
                             float(Weight(Random))});
    SetBins(Bins);
    std::vector<COLORBIN> Expected = Table.rgb_table;
    plain::Reduce(Expected, c.Bins, c.Target);
    const ColorBinTable Start = Table;
    // The loop before the buckets; the buckets from the start; the loop of
    // the buckets' form on a table too small for them.
    for (PartnerSearchPath Path : AvailablePaths()) for (bool Defer : {false, true}) for (int From : {0, 1, 1 << 30}) {
      SCOPED_TRACE(testing::Message() << PathName(Path) << (Defer ? ", searches put off" : "")
                                      << (From ? ", buckets from " : "") << From);
      Table = Start;
      State = ReductionState();
      State.Path = Path;
      State.DeferSearches = Defer;
      State.BucketSearches = From != 0;
      State.BucketsFrom = From;
      Old_ReduceNewPalet(Table, State, c.Target, 1);
      (State.StartedOver ? StartedOver : Finished) += Defer;
      ASSERT_EQ(Table.Total_RGBs, std::max(c.Target, 1));
      for (int i = 1; i <= c.Bins; ++i) {
        SCOPED_TRACE(i);
        const COLORBIN& x = Table.rgb_table[i];
        const COLORBIN& y = Expected[i];
        ASSERT_EQ(std::vector<float>({x.r, x.g, x.b, x.a, x.r_s, x.g_s, x.b_s, x.a_s, x.weight, x.err}),
                  std::vector<float>({y.r, y.g, y.b, y.a, y.r_s, y.g_s, y.b_s, y.a_s, y.weight, y.err}));
        ASSERT_EQ(x.cc, y.cc);
      }
    }
  }
  EXPECT_GT(StartedOver, 0);
  EXPECT_GT(Finished, 0);
}

TEST_F(Reduction, EverySearchPathFindsThePlainPartnersAndPalettes) {
  // Many small random tables of every length around the block sizes. Narrow
  // ranges and repeated bins give many exactly equal costs (mirror images of one
  // bin, copies of one bin), so a path that let a later partner win a tie, or
  // skipped a pair it should have offered, picks another partner.
  struct Case {
    int Range, Copies;
  };
  const std::vector<Case> Cases{{2, 1}, {3, 1}, {4, 2}, {7, 3}, {256, 1}, {256, 4}};
  ASSERT_TRUE(PartnerSearchAvailable(PartnerSearchPath::Plain));
  ASSERT_TRUE(PartnerSearchAvailable(PartnerSearchPath::TwoWide));
  std::mt19937 Random(2026);
  for (const Case& c : Cases) {
    for (int Size = 1; Size <= 75; Size += (Size < 40 ? 1 : 7)) {
      SCOPED_TRACE(testing::Message() << "range " << c.Range << ", copies " << c.Copies << ", " << Size << " bins");
      std::uniform_int_distribution<int> Component(0, c.Range - 1), Weight(1, 3), Pick(0, c.Copies - 1);
      std::vector<TestBin> Distinct, Bins;
      for (int k = 0; k < c.Copies; ++k)
        Distinct.push_back(TestBin{float(Component(Random)), float(Component(Random)), float(Component(Random)),
                                   float(Component(Random)), float(Weight(Random))});
      for (int i = 0; i < Size; ++i)
        Bins.push_back(c.Copies > 1 && i % 2 ? Distinct[size_t(Pick(Random))]
                                             : TestBin{float(Component(Random)), float(Component(Random)),
                                                       float(Component(Random)), float(Component(Random)),
                                                       float(Weight(Random))});
      SetBins(Bins);
      for (int i = 1; i <= Size; ++i) {
        COLORBIN& Bin = Table.rgb_table[i];
        Bin.r_s = Bin.r / Bin.weight;
        Bin.g_s = Bin.g / Bin.weight;
        Bin.b_s = Bin.b / Bin.weight;
        Bin.a_s = Bin.a / Bin.weight;
      }
      const ColorBinTable Start = Table;
      std::vector<std::pair<float, int>> PlainPartners;
      std::vector<COLORBIN> PlainPalette;
      for (PartnerSearchPath Path : AvailablePaths()) for (bool Buckets : {false, true}) {
        const bool Reference = Path == PartnerSearchPath::Plain && !Buckets;  // the plain loop
        SCOPED_TRACE(testing::Message() << PathName(Path) << (Buckets ? ", buckets" : ""));
        Table = Start;
        State = ReductionState();
        State.Path = Path;
        State.DeferSearches = !Reference;
        State.BucketSearches = Buckets;
        State.BucketsFrom = 1;
        RefreshMeasures(Table, State);
        std::vector<std::pair<float, int>> Partners;
        for (int i = 1; i <= Size; ++i) Partners.emplace_back(Table.rgb_table[i].err, Table.rgb_table[i].cc);
        Table = Start;
        Old_ReduceNewPalet(Table, State, std::max(1, Size / 5), 1);
        if (Reference) {
          PlainPartners = Partners;
          PlainPalette = Table.rgb_table;
          continue;
        }
        ASSERT_EQ(Partners, PlainPartners);
        ASSERT_EQ(Table.Total_RGBs, std::max(1, Size / 5));
        for (int i = 1; i <= Size; ++i) {
          SCOPED_TRACE(i);
          const COLORBIN& x = Table.rgb_table[size_t(i)];
          const COLORBIN& y = PlainPalette[size_t(i)];
          ASSERT_EQ(std::vector<float>({x.r, x.g, x.b, x.a, x.weight, x.err}),
                    std::vector<float>({y.r, y.g, y.b, y.a, y.weight, y.err}));
          ASSERT_EQ(x.cc, y.cc);
        }
      }
    }
  }
}

TEST_F(Reduction, BucketsLeaveTheTableOfThePlainLoopOnSampledImages) {
  // Tables sampled from tiny images as a run samples them, in both colour
  // spaces, with and without alpha, under both weight methods: component
  // levels on a coarse grid give many equal weights and equal distances, so
  // a bucket passed over that held an equal cost of a lower number, or a
  // bound a rounding too tight, picks another partner. BucketsFrom above 1
  // leaves the buckets part way through, for a scan of the rest.
  struct Case {
    int Pixels, Levels;
    bool Alpha;
    int ColourSpace, Method, Target, BucketsFrom;
    unsigned Seed;
  };
  const std::vector<Case> Cases{
      {60, 3, false, 0, 1, 4, 1, 21u},         {300, 4, true, 1, 1, 20, 1, 22u},
      {2500, 10, false, 0, 1, 255, 1, 23u},    {2500, 6, true, 0, 2, 255, 1, 24u},
      {4000, 12, false, 1, 1, 255, 1, 25u},    {4000, 12, true, 1, 2, 64, 1, 26u},
      {5000, 256, true, 0, 1, 255, 1500, 27u}, {5000, 256, false, 1, 1, 255, 1500, 28u},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(testing::Message() << c.Pixels << " pixels, " << c.Levels << " levels, seed " << c.Seed);
    std::mt19937 Random(c.Seed);
    std::uniform_int_distribution<int> Level(0, c.Levels - 1), Repeat(1, 3);
    auto Component = [&] { return static_cast<unsigned char>(Level(Random) * 255 / (c.Levels - 1)); };
    std::vector<Pixel32> Image;
    while (static_cast<int>(Image.size()) < c.Pixels) {
      const Pixel32 p{Component(), Component(), Component(), c.Alpha ? Component() : static_cast<unsigned char>(255)};
      for (int k = Repeat(Random); k > 0; --k) Image.push_back(p);
    }
    ColorBinTable Sampled;
    SetupSampleDepth(Sampled, 8, 8, 8, 8, c.ColourSpace);
    SetupStatistics(Sampled);
    AccumulateStatistics(Sampled, Image.data(), static_cast<int>(Image.size()), 1, 1.0f, 0, 500000);
    ASSERT_GT(Sampled.Total_RGBs, c.Target);

    ColorBinTable Expected = Sampled;
    ReductionState Plain;
    Plain.Path = PartnerSearchPath::Plain;
    Plain.DeferSearches = false;
    Plain.BucketSearches = false;
    Old_ReduceNewPalet(Expected, Plain, c.Target, c.Method);
    for (PartnerSearchPath Path : AvailablePaths()) for (bool Defer : {false, true}) {
      SCOPED_TRACE(testing::Message() << PathName(Path) << (Defer ? ", searches put off" : ""));
      Table = Sampled;
      State = ReductionState();
      State.Path = Path;
      State.DeferSearches = Defer;
      State.BucketsFrom = c.BucketsFrom;
      Old_ReduceNewPalet(Table, State, c.Target, c.Method);
      // The buckets were used: still there at the end, or left at the bound.
      EXPECT_EQ(State.Buckets.BuiltFor() > 0, c.BucketsFrom == 1);
      ASSERT_EQ(Table.Total_RGBs, Expected.Total_RGBs);
      ASSERT_EQ(Table.rgb_table.size(), Expected.rgb_table.size());
      for (size_t i = 1; i < Table.rgb_table.size(); ++i) {
        SCOPED_TRACE(i);
        const COLORBIN& x = Table.rgb_table[i];
        const COLORBIN& y = Expected.rgb_table[i];
        ASSERT_EQ(std::vector<float>({x.r, x.g, x.b, x.a, x.r_s, x.g_s, x.b_s, x.a_s, x.weight, x.err}),
                  std::vector<float>({y.r, y.g, y.b, y.a, y.r_s, y.g_s, y.b_s, y.a_s, y.weight, y.err}));
        ASSERT_EQ(x.cc, y.cc);
      }
    }
  }
}
