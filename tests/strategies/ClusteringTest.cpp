#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CaptureOutput.h"
#include "driver/Platform.h"
#include "driver/PlatformFaults.h"
#include "driver/Settings.h"
#include "strategies/Strategies.h"
#include "TestSupport.h"

namespace {

using PaletteList = std::vector<std::vector<WeighedPalEntry>>;

WeighedPalEntry Entry(int r, int g, int b, float w) {
  WeighedPalEntry e;
  e.r = static_cast<unsigned char>(r);
  e.g = static_cast<unsigned char>(g);
  e.b = static_cast<unsigned char>(b);
  e.a = 255;
  e.weight = w;
  return e;
}

// One single-entry palette of weight 1 per red value: the distance between two
// images is then |r1 - r2| / sqrt(3).
PaletteList Reds(const std::vector<int>& RedValues) {
  PaletteList pals;
  for (int r : RedValues) pals.push_back({Entry(r, 0, 0, 1.0f)});
  return pals;
}

std::string ImageName(int i) { return "img" + std::to_string(i) + ".tga"; }

// Queues one image per palette, as the shared-palette run leaves them.
void SetPalettes(const PaletteList& Pals) {
  testsupport::ParseLine({"in.tga"});
  testsupport::ResetQueue();
  MultiFile = static_cast<int>(Pals.size());
  ClusterPal.assign(Pals.size(), std::vector<WeighedPalEntry>(PaletteEntries));
  ClusterPalSize.assign(Pals.size(), 0);
  for (size_t i = 0; i < Pals.size(); ++i) {
    std::copy(Pals[i].begin(), Pals[i].end(), ClusterPal[i].begin());
    ClusterPalSize[i] = static_cast<int>(Pals[i].size());
    TextureList[i].InFileName = ImageName(static_cast<int>(i));
  }
}

// The members of every cluster in chain order, by cluster number.
std::vector<std::vector<int>> Chains() {
  std::vector<std::vector<int>> chains;
  for (int c = 0; c < TotalClusters; ++c) {
    std::vector<int> members;
    int m = ClusterHead[c];
    for (int k = 0; k < ClusterMult[c]; ++k, m = ClusterLink[m]) members.push_back(m);
    chains.push_back(members);
  }
  return chains;
}

std::string Sci(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%e", v);
  return buf;
}

// The printed distance between two single-entry red palettes.
std::string RedDistance(int Diff) {
  return Sci(static_cast<float>(std::sqrt(static_cast<double>(Diff * Diff) / 3.0)));
}

std::string ByNumberLine(int Clusters, const std::string& Dist, int Name1, int Name2) {
  return "Clusters: " + std::to_string(Clusters) + " Smallest distance " + Dist + " between [" +
         ImageName(Name1) + "] and [" + ImageName(Name2) + "] \n";
}

std::string ByErrorLine(int Clusters, const std::string& Dist, int C1, int C2) {
  return "#Clusters: " + std::to_string(Clusters) + "  - Smallest distance " + Dist + " between [" +
         std::to_string(C1) + "] and [" + std::to_string(C2) + "] \n";
}

// The error of P1 against P2 exactly as defined: every product in single
// precision, the sum in double, 1e25 where P2 has no entries.
float DefinedError(const std::vector<WeighedPalEntry>& P1, const std::vector<WeighedPalEntry>& P2) {
  if (P1.empty()) return 0.0f;
  double sum = 0.0;
  for (const WeighedPalEntry& e : P1) {
    float best = 1e25f;
    for (const WeighedPalEntry& f : P2) {
      float dr = static_cast<float>(e.r - f.r), dg = static_cast<float>(e.g - f.g),
            db = static_cast<float>(e.b - f.b);
      float d = e.weight * (dr * dr + dg * dg + db * db);
      if (d < best) best = d;
    }
    sum += best;
  }
  return static_cast<float>(std::sqrt(sum / 3.0));
}

TEST(InterPalErrorTest, WeighsTheFirstPaletteAgainstItsNearestEntries) {
  PaletteList pals = {{Entry(0, 0, 0, 1.0f), Entry(10, 0, 0, 0.5f)},
                      {Entry(3, 4, 0, 2.0f), Entry(10, 0, 0, 2.0f)},
                      {},
                      {Entry(0, 0, 0, 1.0f)}};
  SetPalettes(pals);
  // (0,0,0) is 25 from (3,4,0); (10,0,0) is in the other palette.
  EXPECT_EQ(InterPalError(0, 1), static_cast<float>(std::sqrt(25.0 / 3.0)));
  // The other way round the weights of 2 count.
  EXPECT_EQ(InterPalError(1, 0), static_cast<float>(std::sqrt(50.0 / 3.0)));
  // Nothing to match against: 1e25 per entry; an empty first palette has no error.
  EXPECT_EQ(InterPalError(0, 2), static_cast<float>(std::sqrt(2.0 * double(1e25f) / 3.0)));
  EXPECT_EQ(InterPalError(2, 0), 0.0f);
  EXPECT_EQ(InterPalError(0, 0), 0.0f);
  // Alpha plays no part.
  ClusterPal[3][0].a = 0;
  EXPECT_EQ(InterPalError(3, 0), 0.0f);
}

// Palettes of random sizes (the first one empty) with tight spreads, which make
// many ties, and some weights of 0.
PaletteList RandomPalettes(int Count, unsigned Seed) {
  std::mt19937 rng(Seed);
  PaletteList pals;
  for (int p = 0; p < Count; ++p) {
    int size = p == 0 ? 0 : static_cast<int>(rng() % 257);
    int spread = 1 + static_cast<int>(rng() % 256);
    int base = static_cast<int>(rng() % 256);
    std::vector<WeighedPalEntry> pal;
    for (int i = 0; i < size; ++i) {
      auto comp = [&] { return (base + static_cast<int>(rng() % spread)) % 256; };
      float w = static_cast<float>(rng() % 100000) / 7919.0f;
      if (i % 17 == 3) w = 0.0f;
      pal.push_back(Entry(comp(), comp(), comp(), w));
    }
    pals.push_back(pal);
  }
  return pals;
}

TEST(InterPalErrorTest, MatchesTheDefinitionBitForBit) {
  const PaletteList pals = RandomPalettes(24, 12345);
  SetPalettes(pals);
  for (size_t i = 0; i < pals.size(); ++i)
    for (size_t j = 0; j < pals.size(); ++j) {
      SCOPED_TRACE(testing::Message() << "palettes " << i << " and " << j);
      EXPECT_EQ(InterPalError(static_cast<int>(i), static_cast<int>(j)), DefinedError(pals[i], pals[j]));
    }
}

// Merging by error down to one cluster, done plainly from the defined errors:
// the lines it prints and the final chain.
std::pair<std::string, std::vector<int>> PlainMergeByError(const PaletteList& Pals) {
  const size_t n = Pals.size();
  std::vector<std::vector<float>> err(n, std::vector<float>(n));
  for (size_t x = 0; x < n; ++x)
    for (size_t y = 0; y < n; ++y)
      err[x][y] = std::min(DefinedError(Pals[y], Pals[x]), DefinedError(Pals[x], Pals[y]));
  std::vector<std::vector<int>> clusters;
  for (size_t c = 0; c < n; ++c) clusters.push_back({static_cast<int>(c)});
  auto distance = [&](size_t a, size_t b) {
    float largest = 0.0f;
    for (int x : clusters[a])
      for (int y : clusters[b]) largest = std::max(largest, err[size_t(x)][size_t(y)]);
    return largest;
  };
  std::string out = "Max error requirement: " + Sci(1e35f) + " \n";
  size_t c1 = 0, c2 = 0;  // the last pair found stays in the closing line
  while (clusters.size() > 1) {
    float best = 1e30f;
    for (size_t a = 0; a + 1 < clusters.size(); ++a)
      for (size_t b = a + 1; b < clusters.size(); ++b)
        if (distance(a, b) < best) {
          best = distance(a, b);
          c2 = a;
          c1 = b;
        }
    out += ByErrorLine(static_cast<int>(clusters.size()), Sci(best), int(c1), int(c2));
    clusters[c1].insert(clusters[c1].end(), clusters[c2].begin(), clusters[c2].end());
    clusters[c2] = clusters.back();
    clusters.pop_back();
  }
  out += ByErrorLine(1, Sci(1e30f), int(c1), int(c2));
  return {out, clusters[0]};
}

TEST(ClusterPalettesTest, ManyPalettesMergeAsThePlainDefinitionSays) {
  // Enough palettes for the matrix to be built on several threads; none of them
  // empty, so that every column of the matrix counts.
  PaletteList pals = RandomPalettes(41, 777);
  pals.erase(pals.begin());
  SetPalettes(pals);
  CommonError = 1e35f;
  CaptureOutput out;
  ClusterPalettesByError();
  const auto expected = PlainMergeByError(pals);
  EXPECT_EQ(out.Text(), expected.first);
  EXPECT_EQ(Chains(), std::vector<std::vector<int>>{expected.second});
}

struct ClusterCase {
  const char* Name;
  PaletteList Palettes;
  bool ByNumber;
  int AutoCommonValue;
  float CommonErrorValue;
  std::string Output;
  std::vector<std::vector<int>> ExpectedChains;
};

std::vector<ClusterCase> ClusterCases() {
  const std::string none = Sci(static_cast<float>(1e30f));
  return {
      {"identical palettes merge first", Reds({0, 0, 100}), true, 2, 0.0f,
       ByNumberLine(3, Sci(0.0), 1, 0), {{2}, {1, 0}}},
      {"five images into two, complete linkage", Reds({0, 10, 30, 200, 215}), true, 2, 0.0f,
       ByNumberLine(5, RedDistance(10), 1, 0) + ByNumberLine(4, RedDistance(15), 3, 4) +
           ByNumberLine(3, RedDistance(30), 2, 1),
       {{3, 4}, {2, 1, 0}}},
      {"no merge when the wanted number is not below the images", Reds({0, 50, 100}), true, 3, 0.0f,
       "", {{0}, {1}, {2}}},
      {"by number a tie goes to the last pair", Reds({0, 10, 100, 110}), true, 3, 0.0f,
       ByNumberLine(4, RedDistance(10), 3, 2), {{0}, {1}, {3, 2}}},
      {"the merged chain lists the higher cluster's members first", Reds({0, 200, 10}), true, 1, 0.0f,
       ByNumberLine(3, RedDistance(10), 2, 0) + ByNumberLine(2, RedDistance(200), 1, 2),
       {{1, 2, 0}}},
      {"error 0 merges nothing", Reds({0, 50, 120}), false, 0, 0.0f,
       "Max error requirement: 0.000000e+00 \n" + ByErrorLine(3, RedDistance(50), 1, 0),
       {{0}, {1}, {2}}},
      {"by error a tie goes to the first pair", Reds({0, 10, 100, 110}), false, 0, 6.0f,
       "Max error requirement: " + Sci(6.0f) + " \n" + ByErrorLine(4, RedDistance(10), 1, 0) +
           ByErrorLine(3, RedDistance(10), 2, 0) + ByErrorLine(2, RedDistance(110), 1, 0),
       {{2, 3}, {1, 0}}},
      {"huge error merges down to one cluster", Reds({0, 10, 100}), false, 0, 1e35f,
       "Max error requirement: " + Sci(1e35f) + " \n" + ByErrorLine(3, RedDistance(10), 1, 0) +
           ByErrorLine(2, RedDistance(100), 1, 0) + ByErrorLine(1, none, 1, 0),
       {{1, 0, 2}}},
      {"a single image", Reds({7}), false, 0, 1.0f,
       "Max error requirement: " + Sci(1.0f) + " \n" + ByErrorLine(1, none, 0, 0), {{0}}},
      {"the matrix keeps the smaller direction",
       {{Entry(0, 0, 0, 1.0f), Entry(100, 0, 0, 1.0f)}, {Entry(0, 0, 0, 1.0f)}}, false, 0, 0.0f,
       "Max error requirement: 0.000000e+00 \n" + ByErrorLine(2, Sci(0.0), 1, 0) +
           ByErrorLine(1, none, 1, 0),
       {{1, 0}}},
  };
}

TEST(ClusterPalettesTest, MergesTheClosestClustersInOrder) {
  for (const ClusterCase& c : ClusterCases()) {
    SCOPED_TRACE(c.Name);
    SetPalettes(c.Palettes);
    AutoCommon = c.AutoCommonValue;
    CommonError = c.CommonErrorValue;
    CaptureOutput out;
    if (c.ByNumber)
      ClusterPalettesByNumber();
    else
      ClusterPalettesByError();
    EXPECT_EQ(out.Text(), c.Output);
    EXPECT_EQ(Chains(), c.ExpectedChains);
    EXPECT_TRUE(ErrorMeasures.empty());
    EXPECT_EQ(RunAborted, 0);
  }
}

TEST(ClusterDistanceTest, IsTheLargestErrorBetweenMembers) {
  SetPalettes(Reds({0, 0, 0}));
  ErrorMeasures = {0.0f, 1.0f, 5.0f,  //
                   1.0f, 0.0f, 3.0f,  //
                   5.0f, 3.0f, 0.0f};
  ClusterHead = {1, 2, 0};
  ClusterLink = {0, 0, 2};
  ClusterMult = {2, 1, 0};  // cluster 0 holds images 1 and 0, cluster 2 nothing
  TotalClusters = 3;
  EXPECT_EQ(ClusterDistance(0, 1), 5.0f);
  EXPECT_EQ(ClusterDistance(1, 0), 5.0f);
  EXPECT_EQ(ClusterDistance(0, 0), 1.0f);
  EXPECT_EQ(ClusterDistance(0, 2), 0.0f);
  EXPECT_EQ(ClusterDistance(2, 1), 0.0f);
}

TEST(ClusterPalettesTest, ReportsMissingMemoryForTheMatrixAndStops) {
  for (bool byNumber : {true, false}) {
    SCOPED_TRACE(byNumber ? "by number" : "by error");
    SetPalettes(Reds({0, 10, 20}));
    AutoCommon = 1;
    PlatformFaults.FailAllocation = true;
    CaptureOutput out;
    if (byNumber)
      ClusterPalettesByNumber();
    else
      ClusterPalettesByError();
    PlatformFaults.FailAllocation = false;
    EXPECT_EQ(out.Text(), " Not enough memory for clustering palettes.\n");
    EXPECT_EQ(RunAborted, 1);
    EXPECT_EQ(TotalClusters, 0);
  }
}

}  // namespace
