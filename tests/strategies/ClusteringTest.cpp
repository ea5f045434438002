#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CaptureOutput.h"
#include "driver/Driver.h"
#include "base/Platform.h"
#include "base/PlatformFaults.h"
#include "base/ProgramSettings.h"
#include "base/WorkerPool.h"
#include "strategies/Strategies.h"
#include "TestSupport.h"

namespace {

// The clustering the tests set up and look at.
ClusterState Clusters;

// The shared-palette run's clustering of the queue, with the run's settings;
// a clustering that cannot be done aborts the run.
void ClusterQueueByNumber() {
  if (!ClusterPalettesByNumber(Clusters, AutoCommon, TextureList, ProgramBatch().MultiFile))
    ProgramOutcome().RunAborted = 1;
}
void ClusterQueueByError() {
  if (!ClusterPalettesByError(Clusters, CommonError, TextureList, ProgramBatch().MultiFile))
    ProgramOutcome().RunAborted = 1;
}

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
  ProgramBatch().MultiFile = static_cast<int>(Pals.size());
  if (TextureList.size() < Pals.size()) TextureList.resize(Pals.size());
  Clusters.ClusterPal.assign(Pals.size(), std::vector<WeighedPalEntry>(PaletteEntries));
  Clusters.ClusterPalSize.assign(Pals.size(), 0);
  Clusters.Images = static_cast<int>(Pals.size());
  Clusters.Records = &TextureList;
  for (size_t i = 0; i < Pals.size(); ++i) {
    std::copy(Pals[i].begin(), Pals[i].end(), Clusters.ClusterPal[i].begin());
    Clusters.ClusterPalSize[i] = static_cast<int>(Pals[i].size());
    TextureList[i].InFileName = ImageName(static_cast<int>(i));
  }
}

// The members of every cluster in chain order, by cluster number.
std::vector<std::vector<int>> Chains() {
  std::vector<std::vector<int>> chains;
  for (int c = 0; c < Clusters.TotalClusters; ++c) {
    std::vector<int> members;
    int m = Clusters.ClusterHead[c];
    for (int k = 0; k < Clusters.ClusterMult[c]; ++k, m = Clusters.ClusterLink[m]) members.push_back(m);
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
  EXPECT_EQ(InterPalError(Clusters, 0, 1), static_cast<float>(std::sqrt(25.0 / 3.0)));
  // The other way round the weights of 2 count.
  EXPECT_EQ(InterPalError(Clusters, 1, 0), static_cast<float>(std::sqrt(50.0 / 3.0)));
  // Nothing to match against: 1e25 per entry; an empty first palette has no error.
  EXPECT_EQ(InterPalError(Clusters, 0, 2), static_cast<float>(std::sqrt(2.0 * double(1e25f) / 3.0)));
  EXPECT_EQ(InterPalError(Clusters, 2, 0), 0.0f);
  EXPECT_EQ(InterPalError(Clusters, 0, 0), 0.0f);
  // Alpha plays no part.
  Clusters.ClusterPal[3][0].a = 0;
  EXPECT_EQ(InterPalError(Clusters, 3, 0), 0.0f);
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
      EXPECT_EQ(InterPalError(Clusters, static_cast<int>(i), static_cast<int>(j)), DefinedError(pals[i], pals[j]));
    }
}

struct ClusterRun {
  std::string Output;
  std::vector<std::vector<int>> Chains;
};

// The clustering done plainly, as it was first written: the matrix of defined
// errors, E(x, y) the error of palette y against x, made symmetric by keeping
// the smaller of E(x, y) and E(y, x) for x <= y; then at every merge a search
// over every pair of clusters with each distance taken afresh as the largest
// error between their members. The lines it prints and the final chains.
using ErrorTable = std::vector<std::vector<float>>;

ErrorTable PlainErrors(const PaletteList& Pals) {
  const size_t n = Pals.size();
  ErrorTable err(n, std::vector<float>(n));
  for (size_t x = 0; x < n; ++x)
    for (size_t y = 0; y < n; ++y) err[x][y] = DefinedError(Pals[y], Pals[x]);
  for (size_t x = 0; x < n; ++x)
    for (size_t y = x; y < n; ++y) err[x][y] = err[y][x] = std::min(err[x][y], err[y][x]);
  return err;
}

ClusterRun PlainClustering(const ErrorTable& err, bool ByNumber, int Wanted, float MaxError) {
  const size_t n = err.size();
  std::vector<std::vector<int>> clusters;
  for (size_t c = 0; c < n; ++c) clusters.push_back({static_cast<int>(c)});
  auto distance = [&](size_t a, size_t b) {
    float largest = 0.0f;
    for (int x : clusters[a])
      for (int y : clusters[b]) largest = std::max(largest, err[size_t(x)][size_t(y)]);
    return largest;
  };
  size_t c1 = 0, c2 = 0;  // the last pair found stays for the closing by-error line
  float best = 1e30f;
  bool found = false;
  auto search = [&](bool TakeEqual) {
    best = 1e30f;
    found = false;
    for (size_t a = 0; a + 1 < clusters.size(); ++a)
      for (size_t b = a + 1; b < clusters.size(); ++b) {
        const float d = distance(a, b);
        if (TakeEqual ? d <= best : d < best) {
          best = d;
          c2 = a;
          c1 = b;
          found = true;
        }
      }
  };
  auto merge = [&] {
    clusters[c1].insert(clusters[c1].end(), clusters[c2].begin(), clusters[c2].end());
    clusters[c2] = clusters.back();
    clusters.pop_back();
  };
  std::string out;
  if (ByNumber) {
    while (clusters.size() > size_t(std::max(Wanted, 0)) && clusters.size() > 1) {
      search(true);
      if (!found) break;
      out += ByNumberLine(static_cast<int>(clusters.size()), Sci(best), clusters[c1][0], clusters[c2][0]);
      merge();
    }
  } else {
    out = "Max error requirement: " + Sci(MaxError) + " \n";
    for (;;) {
      best = 1e30f;
      found = false;
      if (clusters.size() >= 2) search(false);
      out += ByErrorLine(static_cast<int>(clusters.size()), Sci(best), int(c1), int(c2));
      if (best > MaxError) break;
      if (clusters.size() <= 1 || !found) break;
      merge();
    }
  }
  return {out, clusters};
}

TEST(ClusterPalettesTest, ManyPalettesMergeAsThePlainDefinitionSays) {
  // Enough palettes for the matrix to be built on several threads; none of them
  // empty, so that every column of the matrix counts.
  PaletteList pals = RandomPalettes(41, 777);
  pals.erase(pals.begin());
  SetPalettes(pals);
  CommonError = 1e35f;
  CaptureOutput out;
  ClusterQueueByError();
  const ClusterRun expected = PlainClustering(PlainErrors(pals), false, 0, 1e35f);
  EXPECT_EQ(out.Text(), expected.Output);
  EXPECT_EQ(Chains(), expected.Chains);
  ASSERT_EQ(expected.Chains.size(), 1u);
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
      ClusterQueueByNumber();
    else
      ClusterQueueByError();
    EXPECT_EQ(out.Text(), c.Output);
    EXPECT_EQ(Chains(), c.ExpectedChains);
    EXPECT_TRUE(Clusters.ErrorMeasures.empty());
    EXPECT_EQ(ProgramOutcome().RunAborted, 0);
  }
}

TEST(ClusterDistanceTest, IsTheLargestErrorBetweenMembers) {
  SetPalettes(Reds({0, 0, 0}));
  Clusters.ErrorMeasures = {0.0f, 1.0f, 5.0f,  //
                   1.0f, 0.0f, 3.0f,  //
                   5.0f, 3.0f, 0.0f};
  Clusters.ClusterHead = {1, 2, 0};
  Clusters.ClusterLink = {0, 0, 2};
  Clusters.ClusterMult = {2, 1, 0};  // cluster 0 holds images 1 and 0, cluster 2 nothing
  Clusters.TotalClusters = 3;
  EXPECT_EQ(ClusterDistance(Clusters, 0, 1), 5.0f);
  EXPECT_EQ(ClusterDistance(Clusters, 1, 0), 5.0f);
  EXPECT_EQ(ClusterDistance(Clusters, 0, 0), 1.0f);
  EXPECT_EQ(ClusterDistance(Clusters, 0, 2), 0.0f);
  EXPECT_EQ(ClusterDistance(Clusters, 2, 1), 0.0f);
}

TEST(ClusterPalettesTest, ReportsMissingMemoryForTheMatrixAndStops) {
  for (bool byNumber : {true, false}) {
    SCOPED_TRACE(byNumber ? "by number" : "by error");
    SetPalettes(Reds({0, 10, 20}));
    AutoCommon = 1;
    PlatformFaults.FailAllocation = true;
    CaptureOutput out;
    if (byNumber)
      ClusterQueueByNumber();
    else
      ClusterQueueByError();
    PlatformFaults.FailAllocation = false;
    EXPECT_EQ(out.Text(), " Not enough memory for clustering palettes.\n");
    EXPECT_EQ(ProgramOutcome().RunAborted, 1);
    EXPECT_EQ(Clusters.TotalClusters, 0);
  }
}

}  // namespace

namespace {

// Palette sets that make the merging's choices hard: tight random palettes,
// a few palettes repeated (many distances of 0 and many equal ones), single
// reds from a small range (ties everywhere), near copies of one palette
// (both directions' errors close together), weights below 0, NaN, 0 and
// huge (negative and NaN errors, infinite products), and palettes longer than
// a stretch of the running sum whose later entries weigh below 0 (a sum that
// falls again).
enum class Family { Tight, Repeated, SmallReds, NearCopies, OddWeights, FallingSums };

PaletteList MakeFamily(Family F, int Count, unsigned Seed) {
  std::mt19937 rng(Seed);
  PaletteList pals;
  switch (F) {
    case Family::Tight:
      return RandomPalettes(Count, Seed);
    case Family::Repeated: {
      const PaletteList base = RandomPalettes(4, Seed);
      for (int p = 0; p < Count; ++p) pals.push_back(base[rng() % base.size()]);
      return pals;
    }
    case Family::SmallReds: {
      std::vector<int> reds;
      for (int p = 0; p < Count; ++p) reds.push_back(static_cast<int>(rng() % 5));
      return Reds(reds);
    }
    case Family::NearCopies: {
      const std::vector<WeighedPalEntry> base = RandomPalettes(2, Seed)[1];
      for (int p = 0; p < Count; ++p) {
        std::vector<WeighedPalEntry> pal = base;
        for (WeighedPalEntry& e : pal)
          if (rng() % 3 == 0) e.g = static_cast<unsigned char>(std::min(255, e.g + 1));
        pals.push_back(pal);
      }
      return pals;
    }
    case Family::OddWeights: {
      const float odd[] = {-1.5f, std::nanf(""), 0.0f, -0.0f, 3e38f, 1.0f, 0.25f};
      for (int p = 0; p < Count; ++p) {
        std::vector<WeighedPalEntry> pal;
        const int size = static_cast<int>(rng() % 5);
        for (int i = 0; i < size; ++i)
          pal.push_back(Entry(static_cast<int>(rng() % 8) * 30, static_cast<int>(rng() % 4) * 60, 0,
                              odd[rng() % (sizeof odd / sizeof odd[0])]));
        pals.push_back(pal);
      }
      return pals;
    }
    case Family::FallingSums: {
      for (int p = 0; p < Count; ++p) {
        std::vector<WeighedPalEntry> pal;
        const int size = 33 + static_cast<int>(rng() % 12);
        for (int i = 0; i < size; ++i)
          pal.push_back(Entry(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                              static_cast<int>(rng() % 256),
                              i < 32 ? static_cast<float>(1 + rng() % 4) : -0.01f * static_cast<float>(rng() % 50)));
        pals.push_back(pal);
      }
      return pals;
    }
  }
  return pals;
}

const char* FamilyName(Family F) {
  switch (F) {
    case Family::Tight: return "tight";
    case Family::Repeated: return "repeated";
    case Family::SmallReds: return "small reds";
    case Family::NearCopies: return "near copies";
    case Family::OddWeights: return "odd weights";
    case Family::FallingSums: return "falling sums";
  }
  return "";
}

struct Mode {
  bool ByNumber;
  int Wanted;      // by number: clusters to stop at (0 or less: count / 2)
  float MaxError;  // by error
};

int WantedFor(const Mode& M, size_t Count) { return M.Wanted > 0 ? M.Wanted : static_cast<int>(Count) / 2; }

// Clusters the palettes already set; the chains it leaves.
std::vector<std::vector<int>> Cluster(const Mode& M) {
  AutoCommon = WantedFor(M, Clusters.ClusterPal.size());
  CommonError = M.MaxError;
  if (M.ByNumber)
    ClusterQueueByNumber();
  else
    ClusterQueueByError();
  return Chains();
}

ClusterRun RunClustering(const Mode& M) {
  CaptureOutput out;
  std::vector<std::vector<int>> chains = Cluster(M);
  return {out.Text(), chains};
}

// Every mode on one palette set, with the vector search and without: the
// lines printed by all the runs together, and each run's chains.
void ExpectPlainResults(const PaletteList& Pals, const std::vector<Mode>& Modes) {
  SetPalettes(Pals);
  const ErrorTable errors = PlainErrors(Pals);
  std::string wantText;
  std::vector<std::vector<std::vector<int>>> want, got;
  std::vector<int> aborted;
  CaptureOutput out;
  for (const Mode& m : Modes) {
    const ClusterRun plain = PlainClustering(errors, m.ByNumber, WantedFor(m, Pals.size()), m.MaxError);
    for (bool vectors : {true, false}) {
      SetVectorPaletteSearch(vectors);
      got.push_back(Cluster(m));
      aborted.push_back(ProgramOutcome().RunAborted + (Clusters.ErrorMeasures.empty() ? 0 : 2));
      wantText += plain.Output;
      want.push_back(plain.Chains);
    }
  }
  SetVectorPaletteSearch(true);
  EXPECT_EQ(out.Text(), wantText);
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "mode " << k / 2 << (k % 2 ? ", scalar search" : ", vector search"));
    EXPECT_EQ(got[k], want[k]);
    EXPECT_EQ(aborted[k], 0);  // not aborted, and the matrix released
  }
}

const std::vector<Mode> Modes = {{true, 1, 0.0f},  {true, 2, 0.0f},   {true, 0, 0.0f},  {false, 0, 0.0f},
                      {false, 0, 1.0f}, {false, 0, 30.0f}, {false, 0, 1e35f}};

// Ties after a renumbering are rare per set, so the tie-rich families get more seeds.
struct FamilySeeds {
  Family F;
  unsigned Seeds;
};
const FamilySeeds SeededFamilies[] = {{Family::Tight, 3},      {Family::Repeated, 8},
                                      {Family::SmallReds, 24}, {Family::NearCopies, 3},
                                      {Family::OddWeights, 8}, {Family::FallingSums, 8}};

TEST(ClusterPalettesTest, MergesAsThePlainSearchOverEveryPairDoes) {
  for (const FamilySeeds& f : SeededFamilies)
    for (int count : {2, 3, 9, 17, 33})
      for (unsigned seed = 1; seed <= f.Seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << FamilyName(f.F) << ", " << count << " palettes, seed " << seed);
        ExpectPlainResults(MakeFamily(f.F, count, seed), Modes);
      }
}

TEST(InterPalErrorTest, VectorAndScalarSearchesAgreeWithTheDefinition) {
  for (Family f : {Family::Tight, Family::NearCopies, Family::OddWeights, Family::FallingSums}) {
    const PaletteList pals = MakeFamily(f, 12, 99);
    SetPalettes(pals);
    for (bool vectors : {true, false}) {
      SetVectorPaletteSearch(vectors);
      for (size_t i = 0; i < pals.size(); ++i)
        for (size_t j = 0; j < pals.size(); ++j) {
          SCOPED_TRACE(testing::Message() << FamilyName(f) << (vectors ? " vector" : " scalar")
                                          << ", palettes " << i << " and " << j);
          const float want = DefinedError(pals[i], pals[j]);
          const float got = InterPalError(Clusters, static_cast<int>(i), static_cast<int>(j));
          if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got));
          else
            EXPECT_EQ(got, want);
        }
    }
  }
  SetVectorPaletteSearch(true);
}

// Enough clusters for the rows to be searched on several threads at the start.
TEST(ClusterPalettesTest, ManyClustersMergeAsThePlainSearchDoes) {
  SetRunThreads(15);
  for (Family f : {Family::Repeated, Family::SmallReds}) {
    SCOPED_TRACE(FamilyName(f));
    ExpectPlainResults(MakeFamily(f, 400, 5), {Mode{true, 3, 0.0f}, Mode{false, 0, 1.0f}});
  }
  SetRunThreads(0);
}

// Enough clusters for a merge's updates to run on the pool: one thread and
// fifteen give the same lines and the same chains.
TEST(ClusterPalettesTest, ManyClustersMergeTheSameOnAnyNumberOfThreads) {
  std::mt19937 rng(17);
  PaletteList pals;
  for (int p = 0; p < 4300; ++p) {
    std::vector<WeighedPalEntry> pal;
    for (int i = 0; i <= p % 3; ++i)
      pal.push_back(Entry(static_cast<int>(rng() % 40), static_cast<int>(rng() % 40), 0,
                          static_cast<float>(1 + rng() % 3)));
    pals.push_back(pal);
  }
  for (const Mode& m : {Mode{true, 2, 0.0f}, Mode{false, 0, 1e35f}}) {
    SCOPED_TRACE(m.ByNumber ? "by number" : "by error");
    SetPalettes(pals);
    SetRunThreads(1);
    const ClusterRun one = RunClustering(m);
    SetRunThreads(15);
    const ClusterRun many = RunClustering(m);
    EXPECT_EQ(one.Output, many.Output);
    EXPECT_EQ(one.Chains, many.Chains);
    EXPECT_EQ(many.Chains.size(), m.ByNumber ? 2u : 1u);
  }
  SetRunThreads(0);
}

TEST(ClusterPalettesTest, RefusesMoreImagesThanTheMatrixBudgetHolds) {
  // 400 bytes of memory: three quarters of it hold 75 distances, a matrix of 8 x 8.
  struct Case {
    int Images;
    bool ByNumber;
    std::string Output;
  };
  const Case cases[] = {
      {9, true, " Too many images to cluster at once: 9 (limit 8). \n"},
      {9, false, " Too many images to cluster at once: 9 (limit 8). \n"},
      {8, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Images << (c.ByNumber ? " by number" : " by error"));
    std::vector<int> reds;
    for (int i = 0; i < c.Images; ++i) reds.push_back(i * 10);
    SetPalettes(Reds(reds));
    AutoCommon = c.Images;
    CommonError = 0.0f;
    PlatformFaults.PhysicalMemory = 400;
    CaptureOutput out;
    if (c.ByNumber)
      ClusterQueueByNumber();
    else
      ClusterQueueByError();
    PlatformFaults.PhysicalMemory = 0;
    EXPECT_EQ(out.Text(), c.Output);
    const bool refused = !c.Output.empty();
    EXPECT_EQ(ProgramOutcome().RunAborted, refused ? 1 : 0);
    EXPECT_EQ(Clusters.TotalClusters, refused ? 0 : c.Images);
    EXPECT_TRUE(Clusters.ErrorMeasures.empty());
    ProgramOutcome().RunAborted = 0;
  }
}

}  // namespace

namespace {

// A whole shared-palette run in this process over a folder of small images,
// with a given number of threads: what it prints, its status and the bytes of
// every output, by name.
struct WholeRun {
  int Status = 0;
  std::string Printed;
  std::vector<std::pair<std::string, std::vector<unsigned char>>> Outputs;
  bool operator==(const WholeRun&) const = default;
};

WholeRun RunSharedPalettes(const testsupport::TempDir& Dir, const std::vector<std::string>& Switches,
                           int Threads) {
  testsupport::ResetQueue();
  ResetAllSettings();
  const std::string out = Dir.File("out" + std::to_string(Threads)) + "/";
  std::vector<std::string> storage = {"tintform", Dir.File("in") + "/*", out};
  storage.insert(storage.end(), Switches.begin(), Switches.end());
  storage.insert(storage.end(), {"-threads", std::to_string(Threads)});
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  WholeRun run;
  ::mkdir(out.c_str(), 0755);
  {
    CaptureOutput captured;
    run.Status = RunTintform(static_cast<int>(storage.size()), argv.data());
    run.Printed = captured.Text();
  }
  // The output folder's name appears in the lines: make them comparable.
  for (size_t at; (at = run.Printed.find(out)) != std::string::npos;) run.Printed.replace(at, out.size(), "out/");
  for (const std::string& name : FindMatchingFiles(out + "*")) {
    run.Outputs.emplace_back(BareFileName(name), testsupport::ReadFileBytes(name));
    ::unlink(name.c_str());
  }
  ::rmdir(out.c_str());
  SetRunThreads(0);
  testsupport::ResetQueue();
  ResetAllSettings();
  return run;
}

// Images of a few colour families with noise, some with transparent corners;
// Broken names the images written as files no reader accepts.
void WriteImageFolder(const testsupport::TempDir& Dir, int Count, const std::vector<int>& Broken) {
  ::mkdir(Dir.File("in").c_str(), 0755);
  std::mt19937 rng(31);
  for (int i = 0; i < Count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/img%03d.tga", i);
    if (std::find(Broken.begin(), Broken.end(), i) != Broken.end()) {
      testsupport::WriteFileBytes(Dir.File(name), {1, 2, 3});
      continue;
    }
    const int side = 8 + i % 3 * 4;
    std::vector<Pixel32> px(static_cast<size_t>(side) * side);
    const int family = i % 4;
    for (size_t k = 0; k < px.size(); ++k) {
      Pixel32& p = px[k];
      p.r = static_cast<unsigned char>(family * 60 + rng() % 40);
      p.g = static_cast<unsigned char>((family * 97) % 256 ^ (rng() % 64));
      p.b = static_cast<unsigned char>(255 - family * 50 - rng() % 30);
      p.a = (i % 5 == 0 && k < 3) ? 0 : 255;
    }
    testsupport::WriteTestTGA32(Dir.File(name), side, side, px);
  }
}

TEST(SharedPaletteRunTest, OneThreadAndManyPrintAndWriteTheSame) {
  struct Case {
    const char* Name;
    int Images;
    std::vector<int> Broken;
    std::vector<std::string> Switches;
    const char* Absent = nullptr;  // a text the run must not print
  };
  const Case cases[] = {
      {"into three", 40, {}, {"-autocommon", "3"}},
      {"by error", 40, {}, {"-error", "20"}},
      {"an unreadable image is left out", 40, {33}, {"-autocommon", "2"}},
      {"unreadable images early and late", 40, {4, 35}, {"-error", "5"}},
      {"one image", 1, {}, {"-autocommon", "2"}},
      {"in RGB with a small bin allowance", 40, {7}, {"-rgb", "-bins", "300", "-error", "10"}},
      // Only the lines around the failed image are passed on.
      {"quiet, with an unreadable image", 40, {9}, {"-quiet", "-autocommon", "3"}, "img000.tga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    WriteImageFolder(dir, c.Images, c.Broken);
    const WholeRun one = RunSharedPalettes(dir, c.Switches, 1);
    const WholeRun many = RunSharedPalettes(dir, c.Switches, 15);
    EXPECT_EQ(one.Printed, many.Printed);
    EXPECT_EQ(one.Status, many.Status);
    EXPECT_TRUE(one.Outputs == many.Outputs);
    EXPECT_EQ(one.Status, c.Broken.empty() ? 0 : 1);
    EXPECT_EQ(one.Outputs.size(), static_cast<size_t>(c.Images) - c.Broken.size());
    EXPECT_NE(one.Printed.find("Pre-sampling file:"), std::string::npos);
    if (c.Absent) {
      EXPECT_EQ(one.Printed.find(c.Absent), std::string::npos) << one.Printed;
    }
  }
}

}  // namespace
