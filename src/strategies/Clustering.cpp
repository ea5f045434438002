// Palette clustering: a matrix of palette-to-palette errors, then bottom-up
// merging of the closest clusters (complete linkage), down to a number of
// clusters or up to an error.
//
// Merging keeps one distance per pair of clusters in the matrix itself: a
// cluster's distances live in the row and column of the image it started as
// (its slot), and a merge writes the larger of the two merged clusters'
// distances into the survivor's slot, which is exactly the largest error
// between their members. Every cluster remembers its closest higher-numbered
// cluster; a merge searches again only the rows whose remembered partner was
// touched, and offers the changed entries to the others, so the pair chosen
// is the one a search over every pair would choose, ties included.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TINTFORM_X86_VECTORS 1
#endif

#include "base/MessageLog.h"
#include "base/Platform.h"
#include "base/Processor.h"
#include "base/WorkerPool.h"
#include "strategies/Strategies.h"

namespace {

constexpr float NoEntryError = 1e25f;     // an entry with nothing to match against
constexpr float NoPairDistance = 1e30f;   // the pair search before any candidate
constexpr int ParallelPalettesMin = 16;   // fewer palettes: the matrix is built on one thread
constexpr int VectorWidth = 8;            // floats per vector register in the vector search
constexpr int EntryChunk = 32;            // entries between checks of a direction's running sum
constexpr int ParallelRowsMin = 4096;     // fewer clusters: a merge's updates run on one thread
constexpr int MergeChunk = 1024;          // clusters per task in a merge's parallel updates
// Padding of the vector search: larger than any squared length minus twice a dot product.
constexpr float PaddingLength = 1e9f;
// Share of the machine's memory the matrix may take (three quarters).
constexpr uint64_t MatrixBudgetNumerator = 3, MatrixBudgetDenominator = 4;

bool VectorSearchAllowed = true;

// A palette prepared as the target of the nearest-entry search: its colours
// sorted by green for the walk, and for the vector search the same colours
// as floats with their squared lengths, padded to whole vectors.
struct SearchPalette {
  std::vector<int> r, g, b;
  std::vector<float> vr, vg, vb, vlen;
};

int UsedEntries(const ClusterState& C, int P) {
  if (P < 0 || P >= static_cast<int>(C.ClusterPal.size()) ||
      P >= static_cast<int>(C.ClusterPalSize.size()))
    return 0;
  return std::clamp(C.ClusterPalSize[P], 0, static_cast<int>(C.ClusterPal[P].size()));
}

bool UseVectors() {
#ifdef TINTFORM_X86_VECTORS
  static const bool Supported = ProcessorHasAvx2Fma();
  return VectorSearchAllowed && Supported;
#else
  return false;
#endif
}

SearchPalette PrepareSearch(const ClusterState& C, int P, bool Vectors) {
  SearchPalette s;
  int n = UsedEntries(C, P);
  if (n == 0) return s;
  std::vector<WeighedPalEntry> entries(C.ClusterPal[P].begin(), C.ClusterPal[P].begin() + n);
  std::sort(entries.begin(), entries.end(),
            [](const WeighedPalEntry& x, const WeighedPalEntry& y) { return x.g < y.g; });
  for (const WeighedPalEntry& e : entries) {
    s.r.push_back(e.r);
    s.g.push_back(e.g);
    s.b.push_back(e.b);
  }
  if (Vectors) {
    const size_t padded = (static_cast<size_t>(n) + VectorWidth - 1) / VectorWidth * VectorWidth;
    s.vr.assign(padded, 0.0f);
    s.vg.assign(padded, 0.0f);
    s.vb.assign(padded, 0.0f);
    s.vlen.assign(padded, PaddingLength);
    for (size_t k = 0; k < entries.size(); ++k) {
      const int r = entries[k].r, g = entries[k].g, b = entries[k].b;
      s.vr[k] = static_cast<float>(r);
      s.vg[k] = static_cast<float>(g);
      s.vb[k] = static_cast<float>(b);
      s.vlen[k] = static_cast<float>(r * r + g * g + b * b);
    }
  }
  return s;
}

// Smallest squared RGB distance from (r, g, b) to an entry of Pal (not empty).
// The search walks outwards from the entry nearest in green and stops in each
// direction once the green difference alone reaches the best distance.
int NearestSquaredDistance(const SearchPalette& Pal, int r, int g, int b) {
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

#ifdef TINTFORM_X86_VECTORS
// The same smallest distances for Count entries, eight palette entries at a
// time: |p|^2 - 2 e.p is minimised over the entries p and |e|^2 added back.
// Every term is an integer far below 2^24, so the float arithmetic is exact.
__attribute__((target("avx2,fma"))) void NearestDistancesVector(const SearchPalette& Pal,
                                                                 const WeighedPalEntry* Entries,
                                                                 int Count, int* Out) {
  const int blocks = static_cast<int>(Pal.vlen.size()) / VectorWidth;
  const float* pr = Pal.vr.data();
  const float* pg = Pal.vg.data();
  const float* pb = Pal.vb.data();
  const float* pl = Pal.vlen.data();
  for (int i = 0; i < Count; ++i) {
    const int r = Entries[i].r, g = Entries[i].g, b = Entries[i].b;
    const __m256 qr = _mm256_set1_ps(static_cast<float>(-2 * r));
    const __m256 qg = _mm256_set1_ps(static_cast<float>(-2 * g));
    const __m256 qb = _mm256_set1_ps(static_cast<float>(-2 * b));
    __m256 m0 = _mm256_set1_ps(PaddingLength), m1 = m0;
    int k = 0;
    for (; k + 1 < blocks; k += 2) {
      const int o0 = k * VectorWidth, o1 = o0 + VectorWidth;
      __m256 v0 = _mm256_fmadd_ps(qr, _mm256_loadu_ps(pr + o0), _mm256_loadu_ps(pl + o0));
      __m256 v1 = _mm256_fmadd_ps(qr, _mm256_loadu_ps(pr + o1), _mm256_loadu_ps(pl + o1));
      v0 = _mm256_fmadd_ps(qg, _mm256_loadu_ps(pg + o0), v0);
      v1 = _mm256_fmadd_ps(qg, _mm256_loadu_ps(pg + o1), v1);
      v0 = _mm256_fmadd_ps(qb, _mm256_loadu_ps(pb + o0), v0);
      v1 = _mm256_fmadd_ps(qb, _mm256_loadu_ps(pb + o1), v1);
      m0 = _mm256_min_ps(m0, v0);
      m1 = _mm256_min_ps(m1, v1);
    }
    if (k < blocks) {
      const int o0 = k * VectorWidth;
      __m256 v0 = _mm256_fmadd_ps(qr, _mm256_loadu_ps(pr + o0), _mm256_loadu_ps(pl + o0));
      v0 = _mm256_fmadd_ps(qg, _mm256_loadu_ps(pg + o0), v0);
      v0 = _mm256_fmadd_ps(qb, _mm256_loadu_ps(pb + o0), v0);
      m0 = _mm256_min_ps(m0, v0);
    }
    m0 = _mm256_min_ps(m0, m1);
    __m128 h = _mm_min_ps(_mm256_castps256_ps128(m0), _mm256_extractf128_ps(m0, 1));
    h = _mm_min_ps(h, _mm_movehl_ps(h, h));
    h = _mm_min_ss(h, _mm_shuffle_ps(h, h, 1));
    Out[i] = static_cast<int>(_mm_cvtss_f32(h)) + r * r + g * g + b * b;
  }
}
#endif

void NearestDistances(const SearchPalette& Pal, const WeighedPalEntry* Entries, int Count,
                      int* Out) {
#ifdef TINTFORM_X86_VECTORS
  if (!Pal.vlen.empty()) {
    NearestDistancesVector(Pal, Entries, Count, Out);
    return;
  }
#endif
  for (int i = 0; i < Count; ++i)
    Out[i] = NearestSquaredDistance(Pal, Entries[i].r, Entries[i].g, Entries[i].b);
}

// The error sum of palette P1 against P2: each entry's cost is the smallest
// weight x squared distance (a single-precision product) over P2's entries;
// since rounding is monotonic, for a weight of 0 or more that is the weight
// times the smallest distance. The costs are summed in entry order in double
// precision. Returns false, with a partial Sum, once Sum is above Limit.
bool PaletteErrorSum(const ClusterState& C, int P1, const SearchPalette& P2, double Limit, double& Sum) {
  Sum = 0.0;
  const int n1 = UsedEntries(C, P1);
  if (n1 < 1) return true;
  const WeighedPalEntry* pal1 = C.ClusterPal[static_cast<size_t>(P1)].data();
  const int n2 = static_cast<int>(P2.g.size());
  int distances[EntryChunk];
  for (int first = 0; first < n1; first += EntryChunk) {
    const int count = std::min(EntryChunk, n1 - first);
    if (n2 > 0) NearestDistances(P2, pal1 + first, count, distances);
    for (int k = 0; k < count; ++k) {
      const WeighedPalEntry& e = pal1[first + k];
      float w = e.weight;
      float best = NoEntryError;
      if (n2 > 0 && w >= 0.0f) {
        float cost = w * static_cast<float>(distances[k]);
        if (cost < best) best = cost;
      } else {
        for (int j = 0; j < n2; ++j) {
          int dr = e.r - P2.r[j], dg = e.g - P2.g[j], db = e.b - P2.b[j];
          float cost = w * static_cast<float>(dr * dr + dg * dg + db * db);
          if (cost < best) best = cost;
        }
      }
      Sum += best;
    }
    if (Sum > Limit) return false;
  }
  return true;
}

float ErrorFromSum(double Sum) { return static_cast<float>(std::sqrt(Sum / 3.0)); }

float PaletteError(const ClusterState& C, int P1, const SearchPalette& P2) {
  if (UsedEntries(C, P1) < 1) return 0.0f;
  double sum = 0.0;
  PaletteErrorSum(C, P1, P2, std::numeric_limits<double>::infinity(), sum);
  return ErrorFromSum(sum);
}

// True when no entry of P weighs below 0: its costs are then never negative,
// so a running sum of them only grows.
bool NoNegativeWeights(const ClusterState& C, int P) {
  const int n = UsedEntries(C, P);
  for (int i = 0; i < n; ++i)
    if (C.ClusterPal[P][i].weight < 0.0f) return false;
  return true;
}

size_t MatrixSize(const ClusterState& C) { return static_cast<size_t>(std::max(C.Images, 0)); }

float& Distance(ClusterState& C, int x, int y) {
  return C.ErrorMeasures[MatrixSize(C) * static_cast<size_t>(x) + static_cast<size_t>(y)];
}
float Distance(const ClusterState& C, int x, int y) {
  return C.ErrorMeasures[MatrixSize(C) * static_cast<size_t>(x) + static_cast<size_t>(y)];
}

void ReleaseMatrix(ClusterState& C) { std::vector<float>().swap(C.ErrorMeasures); }

struct PreparedPalettes {
  std::vector<SearchPalette> Search;
  std::vector<char> Growing;  // the palette's running error sums only grow
};

// The distance between images x < y as the merging starts from it: the smaller
// of the two directions' errors (the first one on a tie), and never below 0
// (the largest of nothing is 0). The second direction stops as soon as its sum
// passes the first one's, when that can only make it the larger.
float ImageDistance(const ClusterState& C, int x, int y, const PreparedPalettes& P) {
  double sumYX = 0.0, sumXY = 0.0;
  PaletteErrorSum(C, y, P.Search[static_cast<size_t>(x)], std::numeric_limits<double>::infinity(),
                  sumYX);
  const float yx = UsedEntries(C, y) < 1 ? 0.0f : ErrorFromSum(sumYX);
  const double limit = P.Growing[static_cast<size_t>(x)] ? sumYX : std::numeric_limits<double>::infinity();
  float smaller = yx;
  if (PaletteErrorSum(C, x, P.Search[static_cast<size_t>(y)], limit, sumXY)) {
    const float xy = UsedEntries(C, x) < 1 ? 0.0f : ErrorFromSum(sumXY);
    smaller = std::min(yx, xy);
  }
  return std::max(0.0f, smaller);
}

// Row x of the matrix holds x against every higher image and is mirrored into
// column x; every entry is written by one thread and depends only on its two
// palettes, so the matrix is the same for any number of threads.
void FillMatrix(ClusterState& C, const PreparedPalettes& P, int n) {
  const int threads = n >= ParallelPalettesMin ? 0 : 1;
  ParallelFor(n, threads, [&C, &P, n](int x) {
    Distance(C, x, x) = 0.0f;  // never read: a cluster is not compared with itself
    for (int y = x + 1; y < n; ++y) {
      const float d = ImageDistance(C, x, y, P);
      Distance(C, x, y) = d;
      Distance(C, y, x) = d;
    }
  });
}

// The largest number of images whose matrix fits the budget (no limit when the
// machine's memory is not known).
int ImagesLimit() {
  const uint64_t memory = PhysicalMemoryBytes();
  if (memory == 0) return INT_MAX;
  const uint64_t budget = memory / MatrixBudgetDenominator * MatrixBudgetNumerator;
  const uint64_t entries = budget / sizeof(float);
  uint64_t n = static_cast<uint64_t>(std::sqrt(static_cast<double>(entries)));
  while (n > 0 && n * n > entries) --n;
  while ((n + 1) * (n + 1) <= entries) ++n;
  return static_cast<int>(std::min<uint64_t>(n, INT_MAX));
}

// Builds the distance matrix and makes every image its own cluster; false
// (after the message) when the images are too many or the memory cannot be had.
bool StartClustering(ClusterState& C) {
  int n = std::max(C.Images, 0);
  C.TotalClusters = 0;
  const int limit = ImagesLimit();
  if (n > limit) {
    LogPrintf(" Too many images to cluster at once: %d (limit %d). \n", n, limit);
    return false;
  }
  try {
    if (!AllocateMap(C.ErrorMeasures, static_cast<size_t>(n) * static_cast<size_t>(n)))
      throw std::bad_alloc();
    PreparedPalettes prepared;
    prepared.Search.reserve(static_cast<size_t>(n));
    const bool vectors = UseVectors();
    for (int p = 0; p < n; ++p) {
      prepared.Search.push_back(PrepareSearch(C, p, vectors));
      prepared.Growing.push_back(NoNegativeWeights(C, p) ? 1 : 0);
    }
    FillMatrix(C, prepared, n);
    C.ClusterHead.assign(static_cast<size_t>(n), 0);
    C.ClusterLink.assign(static_cast<size_t>(n), 0);
    C.ClusterMult.assign(static_cast<size_t>(n), 1);
  } catch (const std::bad_alloc&) {
    ReleaseMatrix(C);
    LogPrintf(" Not enough memory for clustering palettes.\n");
    return false;
  }
  for (int c = 0; c < n; ++c) {
    C.ClusterHead[c] = c;
    C.ClusterLink[c] = c;
  }
  C.TotalClusters = n;
  return true;
}

struct ClosestPair {
  int Closest1 = 0;  // the higher cluster number; the merged cluster keeps its chain first
  int Closest2 = 0;  // the lower cluster number
  float Best = NoPairDistance;
  bool Found = false;
};

// Closest2's members follow Closest1's; the last cluster moves into Closest2's number.
void MergeChains(ClusterState& C, const ClosestPair& Pair) {
  int t = C.ClusterHead[Pair.Closest1];
  for (int k = 1; k < C.ClusterMult[Pair.Closest1]; ++k) t = C.ClusterLink[t];
  C.ClusterLink[t] = C.ClusterHead[Pair.Closest2];
  C.ClusterMult[Pair.Closest1] += C.ClusterMult[Pair.Closest2];
  C.ClusterHead[Pair.Closest2] = C.ClusterHead[C.TotalClusters - 1];
  C.ClusterMult[Pair.Closest2] = C.ClusterMult[C.TotalClusters - 1];
  --C.TotalClusters;
}

// The merge loop's view of the clusters. A search over every pair in order
// (A ascending, then B > A ascending) takes, among the smallest distances, the
// last pair when TakeEqual is set and the first otherwise; per row A that is
// the smallest distance to a higher number, at the highest (or lowest) such
// number, and over the rows the highest (or lowest) row. A merge never lowers
// a distance, and a renumbering only takes members out of rows, so a row whose
// partner was touched keeps its old best as a lower bound ("stale") and is
// searched again only when that bound would win.
class ClusterMerger {
 public:
  ClusterMerger(ClusterState& C, int Clusters, bool TakeEqual)
      : C(C),
        TakeEqual(TakeEqual),
        Slot(static_cast<size_t>(Clusters)),
        NumberOf(static_cast<size_t>(Clusters)),
        Partner(static_cast<size_t>(Clusters), -1),
        RowBest(static_cast<size_t>(Clusters), NoPairDistance),
        Stale(static_cast<size_t>(Clusters), 0) {
    for (int c = 0; c < Clusters; ++c) {
      Slot[static_cast<size_t>(c)] = c;
      NumberOf[static_cast<size_t>(c)] = c;
    }
    SearchAllRows(Clusters);
  }

  void Search(ClosestPair& Pair) {
    for (;;) {
      int row = -1;
      float best = NoPairDistance;
      for (int a = 0; a < C.TotalClusters - 1; ++a) {
        const size_t i = static_cast<size_t>(a);
        if (Partner[i] < 0 && !Stale[i]) continue;
        const float d = RowBest[i];
        if (TakeEqual ? d <= best : d < best) {
          best = d;
          row = a;
        }
      }
      if (row >= 0 && Stale[static_cast<size_t>(row)]) {
        SearchRow(row, C.TotalClusters);
        continue;
      }
      Pair.Best = NoPairDistance;
      Pair.Found = false;
      if (row < 0) return;
      Pair.Best = best;
      Pair.Closest2 = row;
      Pair.Closest1 = NumberOf[static_cast<size_t>(Partner[static_cast<size_t>(row)])];
      Pair.Found = true;
      return;
    }
  }

  void Merge(const ClosestPair& Pair) {
    const int c1 = Pair.Closest1, c2 = Pair.Closest2, last = C.TotalClusters - 1;
    const int s1 = SlotAt(c1), s2 = SlotAt(c2), sLast = SlotAt(last);
    // The merged cluster's distances: the larger of its two parts' at every other cluster.
    ForClusters(C.TotalClusters, [&](int x) {
      if (x == c1 || x == c2) return;
      const int sx = SlotAt(x);
      const float d = std::max(Distance(C, s1, sx), Distance(C, s2, sx));
      Distance(C, s1, sx) = d;
      Distance(C, sx, s1) = d;
    });
    MergeChains(C, Pair);
    const int moved = c1 == last ? s1 : sLast;  // the cluster that now has number c2
    Slot[static_cast<size_t>(c2)] = moved;
    NumberOf[static_cast<size_t>(moved)] = c2;
    NumberOf[static_cast<size_t>(s2)] = -1;
    const int merged = NumberOf[static_cast<size_t>(s1)];
    const int count = C.TotalClusters;
    for (int a = 0; a + 1 < count; ++a) {
      const size_t i = static_cast<size_t>(a);
      if (a == c2 || a == merged) {
        SearchRow(a, count);  // rows of new members: no old bound holds
      } else if (Stale[i]) {
        continue;
      } else if (Partner[i] == s1 || Partner[i] == s2 || Partner[i] == sLast) {
        Stale[i] = 1;
      } else {
        if (c2 > a) Offer(a, c2);
        if (false) Offer(a, merged);
      }
    }
    const size_t lastRow = static_cast<size_t>(count - 1);
    Partner[lastRow] = -1;
    RowBest[lastRow] = NoPairDistance;
    Stale[lastRow] = 0;
  }

 private:
  int SlotAt(int Number) const { return Slot[static_cast<size_t>(Number)]; }

  // Body(x) for every cluster number below Count, on the pool when there are many.
  static void ForClusters(int Count, const std::function<void(int)>& Body) {
    if (Count < ParallelRowsMin) {
      for (int x = 0; x < Count; ++x) Body(x);
      return;
    }
    ParallelFor((Count + MergeChunk - 1) / MergeChunk, 0, [&](int chunk) {
      const int first = chunk * MergeChunk, end = std::min(Count, first + MergeChunk);
      for (int x = first; x < end; ++x) Body(x);
    });
  }

  // The row of cluster A over the numbers above it, as the pair search walks it.
  void SearchRow(int A, int Count) {
    const int sa = SlotAt(A);
    float best = NoPairDistance;
    int partner = -1;
    for (int b = A + 1; b < Count; ++b) {
      const float d = Distance(C, sa, SlotAt(b));
      if (TakeEqual ? d <= best : d < best) {
        best = d;
        partner = SlotAt(b);
      }
    }
    const size_t i = static_cast<size_t>(A);
    RowBest[i] = best;
    Partner[i] = partner;
    Stale[i] = 0;
  }

  void SearchAllRows(int Count) {
    const int threads = Count >= ParallelPalettesMin ? 0 : 1;
    ParallelFor(Count, threads, [this, Count](int a) { SearchRow(a, Count); });
  }

  // Row A (whose partner is untouched) meets cluster B > A with a changed entry.
  void Offer(int A, int B) {
    const size_t i = static_cast<size_t>(A);
    const float d = Distance(C, SlotAt(A), SlotAt(B));
    const int p = Partner[i];
    const float best = RowBest[i];
    bool better;
    if (p < 0)
      better = TakeEqual ? d <= best : d < best;
    else if (d != best)
      better = d < best;
    else
      better = TakeEqual ? B > NumberOf[static_cast<size_t>(p)] : B < NumberOf[static_cast<size_t>(p)];
    if (better) {
      RowBest[i] = d;
      Partner[i] = SlotAt(B);
    }
  }

  ClusterState& C;
  const bool TakeEqual;
  std::vector<int> Slot;       // per cluster number, the slot holding its distances
  std::vector<int> NumberOf;   // per slot, its cluster number (-1 once merged away)
  std::vector<int> Partner;    // per cluster number, the slot of its closest higher cluster, or -1
  std::vector<float> RowBest;  // per cluster number, the distance to that partner (a bound when stale)
  std::vector<char> Stale;     // per cluster number, the row is to be searched again before use
};

const char* FirstMemberName(const ClusterState& C, int Cluster) {
  return (*C.Records)[static_cast<size_t>(C.ClusterHead[Cluster])].InFileName.c_str();
}

}  // namespace

void SetVectorPaletteSearch(bool Allowed) { VectorSearchAllowed = Allowed; }

float InterPalError(const ClusterState& C, int P1, int P2) {
  if (UsedEntries(C, P1) < 1) return 0.0f;
  return PaletteError(C, P1, PrepareSearch(C, P2, UseVectors()));
}

float ClusterDistance(const ClusterState& C, int P1, int P2) {
  float largest = 0.0f;
  if (C.ClusterMult[P1] < 1 || C.ClusterMult[P2] < 1) return largest;
  int x = C.ClusterHead[P1];
  for (int i = 0; i < C.ClusterMult[P1]; ++i, x = C.ClusterLink[x]) {
    int y = C.ClusterHead[P2];
    for (int j = 0; j < C.ClusterMult[P2]; ++j, y = C.ClusterLink[y])
      largest = std::max(largest, Distance(C, x, y));
  }
  return largest;
}

bool ClusterPalettesByNumber(ClusterState& C, int Wanted, const std::vector<Texture>& Records, int Count) {
  C.Records = &Records;
  C.Images = Count;
  if (!StartClustering(C)) return false;
  if (C.TotalClusters > Wanted && C.TotalClusters > 1) {
    ClusterMerger merger(C, C.TotalClusters, true);
    ClosestPair pair;
    while (C.TotalClusters > Wanted && C.TotalClusters > 1) {
      merger.Search(pair);
      if (!pair.Found) break;
      LogPrintf("Clusters: %i Smallest distance %e between [%s] and [%s] \n", C.TotalClusters,
                  static_cast<double>(pair.Best), EscapeControls(FirstMemberName(C, pair.Closest1), false).c_str(),
                  EscapeControls(FirstMemberName(C, pair.Closest2), false).c_str());
      merger.Merge(pair);
    }
  }
  ReleaseMatrix(C);
  return true;
}

bool ClusterPalettesByError(ClusterState& C, float MaxError, const std::vector<Texture>& Records, int Count) {
  C.Records = &Records;
  C.Images = Count;
  if (!StartClustering(C)) return false;
  LogPrintf("Max error requirement: %e \n", static_cast<double>(MaxError));
  ClusterMerger merger(C, C.TotalClusters, false);
  ClosestPair pair;
  for (;;) {
    pair.Best = NoPairDistance;
    pair.Found = false;
    if (C.TotalClusters >= 2) merger.Search(pair);
    LogPrintf("#Clusters: %i  - Smallest distance %e between [%i] and [%i] \n", C.TotalClusters,
                static_cast<double>(pair.Best), pair.Closest1, pair.Closest2);
    if (pair.Best > MaxError) break;
    if (C.TotalClusters <= 1 || !pair.Found) break;
    merger.Merge(pair);
  }
  ReleaseMatrix(C);
  return true;
}
