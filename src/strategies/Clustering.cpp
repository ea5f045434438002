// Palette clustering: a matrix of palette-to-palette errors, then bottom-up
// merging of the closest clusters (complete linkage), down to a number of
// clusters or up to an error.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <new>

#include "driver/Platform.h"
#include "driver/Settings.h"
#include "driver/WorkerPool.h"
#include "strategies/Strategies.h"

std::vector<std::vector<WeighedPalEntry>> ClusterPal;
std::vector<int> ClusterPalSize;
std::vector<float> ErrorMeasures;
std::vector<int> ClusterHead;
std::vector<int> ClusterLink;
std::vector<int> ClusterMult;
int TotalClusters = 0;

namespace {

constexpr float NoEntryError = 1e25f;     // an entry with nothing to match against
constexpr float NoPairDistance = 1e30f;   // the pair search before any candidate
constexpr int ParallelPalettesMin = 16;   // fewer palettes: the matrix is built on one thread

// A palette's colours sorted by green, for the nearest-entry search.
struct SortedPalette {
  std::vector<int> r, g, b;
};

int UsedEntries(int P) {
  if (P < 0 || P >= static_cast<int>(ClusterPal.size()) ||
      P >= static_cast<int>(ClusterPalSize.size()))
    return 0;
  return std::clamp(ClusterPalSize[P], 0, static_cast<int>(ClusterPal[P].size()));
}

SortedPalette SortPalette(int P) {
  SortedPalette s;
  int n = UsedEntries(P);
  if (n == 0) return s;
  std::vector<WeighedPalEntry> entries(ClusterPal[P].begin(), ClusterPal[P].begin() + n);
  std::sort(entries.begin(), entries.end(),
            [](const WeighedPalEntry& x, const WeighedPalEntry& y) { return x.g < y.g; });
  for (const WeighedPalEntry& e : entries) {
    s.r.push_back(e.r);
    s.g.push_back(e.g);
    s.b.push_back(e.b);
  }
  return s;
}

// Smallest squared RGB distance from (r, g, b) to an entry of Pal (not empty).
// The search walks outwards from the entry nearest in green and stops in each
// direction once the green difference alone reaches the best distance.
int NearestSquaredDistance(const SortedPalette& Pal, int r, int g, int b) {
  int n = static_cast<int>(Pal.g.size());
  int start = static_cast<int>(std::lower_bound(Pal.g.begin(), Pal.g.end(), g) - Pal.g.begin());
  int best = INT_MAX;
  for (int k = start; k < n && best > 0; ++k) {
    int dg = Pal.g[k] - g;
    if (dg * dg >= best) break;
    int dr = Pal.r[k] - r, db = Pal.b[k] - b;
    best = std::min(best, dr * dr + dg * dg + db * db);
  }
  for (int k = start - 1; k >= 0 && best > 0; --k) {
    int dg = g - Pal.g[k];
    if (dg * dg >= best) break;
    int dr = Pal.r[k] - r, db = Pal.b[k] - b;
    best = std::min(best, dr * dr + dg * dg + db * db);
  }
  return best;
}

// The error of palette P1 against P2, with P2 already sorted. Each entry's
// cost is the smallest weight x squared distance (a single-precision product)
// over P2's entries; since rounding is monotonic, for a weight of 0 or more
// that is the weight times the smallest distance. The costs are summed in
// double precision.
float PaletteError(int P1, const SortedPalette& P2) {
  int n1 = UsedEntries(P1);
  if (n1 < 1) return 0.0f;
  const std::vector<WeighedPalEntry>& pal1 = ClusterPal[P1];
  int n2 = static_cast<int>(P2.g.size());
  double sum = 0.0;
  for (int i = 0; i < n1; ++i) {
    const WeighedPalEntry& e = pal1[i];
    float w = e.weight;
    float best = NoEntryError;
    if (n2 > 0 && w >= 0.0f) {
      float cost = w * static_cast<float>(NearestSquaredDistance(P2, e.r, e.g, e.b));
      if (cost < best) best = cost;
    } else {
      for (int j = 0; j < n2; ++j) {
        int dr = e.r - P2.r[j], dg = e.g - P2.g[j], db = e.b - P2.b[j];
        float cost = w * static_cast<float>(dr * dr + dg * dg + db * db);
        if (cost < best) best = cost;
      }
    }
    sum += best;
  }
  return static_cast<float>(std::sqrt(sum / 3.0));
}

float& Error(int x, int y) {
  return ErrorMeasures[static_cast<size_t>(MultiFile) * static_cast<size_t>(x) +
                       static_cast<size_t>(y)];
}

void ReleaseMatrix() { std::vector<float>().swap(ErrorMeasures); }

// Every entry of the matrix depends only on its two palettes and is written by
// one thread, so the matrix is the same for any number of threads: column i
// holds palette i against every sorted palette.
void FillMatrix(const std::vector<SortedPalette>& Sorted, int n) {
  const int Threads = n >= ParallelPalettesMin ? 0 : 1;
  ParallelFor(n, Threads, [&Sorted, n](int i) {
    for (int j = 0; j < n; ++j) Error(j, i) = PaletteError(i, Sorted[static_cast<size_t>(j)]);
  });
}

// Builds the error matrix and makes every image its own cluster; false (after
// the message) when the memory cannot be had.
bool StartClustering() {
  int n = std::max(MultiFile, 0);
  TotalClusters = 0;
  try {
    if (!AllocateMap(ErrorMeasures, static_cast<size_t>(n) * static_cast<size_t>(n)))
      throw std::bad_alloc();
    std::vector<SortedPalette> sorted;
    sorted.reserve(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) sorted.push_back(SortPalette(p));
    FillMatrix(sorted, n);
    ClusterHead.assign(static_cast<size_t>(n), 0);
    ClusterLink.assign(static_cast<size_t>(n), 0);
    ClusterMult.assign(static_cast<size_t>(n), 1);
  } catch (const std::bad_alloc&) {
    ReleaseMatrix();
    std::printf(" Not enough memory for clustering palettes.\n");
    RunAborted = 1;
    return false;
  }
  for (int x = 0; x < n; ++x)
    for (int y = x; y < n; ++y) {
      float m = std::min(Error(x, y), Error(y, x));
      Error(x, y) = m;
      Error(y, x) = m;
    }
  for (int c = 0; c < n; ++c) {
    ClusterHead[c] = c;
    ClusterLink[c] = c;
  }
  TotalClusters = n;
  return true;
}

struct ClosestPair {
  int Closest1 = 0;  // the higher cluster number; the merged cluster keeps its chain first
  int Closest2 = 0;  // the lower cluster number
  float Best = NoPairDistance;
  bool Found = false;
};

// Among equal distances the last pair in search order wins when TakeEqual is set,
// else the first.
void SearchClosestPair(ClosestPair& Pair, bool TakeEqual) {
  Pair.Best = NoPairDistance;
  Pair.Found = false;
  for (int a = 0; a < TotalClusters - 1; ++a)
    for (int b = a + 1; b < TotalClusters; ++b) {
      float d = ClusterDistance(a, b);
      if (TakeEqual ? d <= Pair.Best : d < Pair.Best) {
        Pair.Best = d;
        Pair.Closest2 = a;
        Pair.Closest1 = b;
        Pair.Found = true;
      }
    }
}

// Closest2's members follow Closest1's; the last cluster moves into Closest2's number.
void MergeClusters(const ClosestPair& Pair) {
  int t = ClusterHead[Pair.Closest1];
  for (int k = 1; k < ClusterMult[Pair.Closest1]; ++k) t = ClusterLink[t];
  ClusterLink[t] = ClusterHead[Pair.Closest2];
  ClusterMult[Pair.Closest1] += ClusterMult[Pair.Closest2];
  ClusterHead[Pair.Closest2] = ClusterHead[TotalClusters - 1];
  ClusterMult[Pair.Closest2] = ClusterMult[TotalClusters - 1];
  --TotalClusters;
}

const char* FirstMemberName(int Cluster) {
  return TextureList[static_cast<size_t>(ClusterHead[Cluster])].InFileName.c_str();
}

}  // namespace

float InterPalError(int P1, int P2) {
  if (UsedEntries(P1) < 1) return 0.0f;
  return PaletteError(P1, SortPalette(P2));
}

float ClusterDistance(int P1, int P2) {
  float largest = 0.0f;
  if (ClusterMult[P1] < 1 || ClusterMult[P2] < 1) return largest;
  int x = ClusterHead[P1];
  for (int i = 0; i < ClusterMult[P1]; ++i, x = ClusterLink[x]) {
    int y = ClusterHead[P2];
    for (int j = 0; j < ClusterMult[P2]; ++j, y = ClusterLink[y])
      largest = std::max(largest, Error(x, y));
  }
  return largest;
}

void ClusterPalettesByNumber() {
  if (!StartClustering()) return;
  ClosestPair pair;
  while (TotalClusters > AutoCommon && TotalClusters > 1) {
    SearchClosestPair(pair, true);
    if (!pair.Found) break;
    std::printf("Clusters: %i Smallest distance %e between [%s] and [%s] \n", TotalClusters,
                static_cast<double>(pair.Best), FirstMemberName(pair.Closest1),
                FirstMemberName(pair.Closest2));
    MergeClusters(pair);
  }
  ReleaseMatrix();
}

void ClusterPalettesByError() {
  if (!StartClustering()) return;
  std::printf("Max error requirement: %e \n", static_cast<double>(CommonError));
  ClosestPair pair;
  for (;;) {
    pair.Best = NoPairDistance;
    pair.Found = false;
    if (TotalClusters >= 2) SearchClosestPair(pair, false);
    std::printf("#Clusters: %i  - Smallest distance %e between [%i] and [%i] \n", TotalClusters,
                static_cast<double>(pair.Best), pair.Closest1, pair.Closest2);
    if (pair.Best > CommonError) break;
    if (TotalClusters <= 1 || !pair.Found) break;
    MergeClusters(pair);
  }
  ReleaseMatrix();
}
