// Bin-merging reduction: bins are merged two at a time, always the pair whose
// merge adds the least weighted squared error. Every bin remembers its cheapest
// partner among the higher-numbered bins, so a merge only re-searches the bins
// whose remembered partner changed.
#include "palette/Reduction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "driver/Settings.h"
#include "driver/WorkerPool.h"
#include "sampling/ColorBins.h"

namespace {

constexpr int SquareRootWeights = 2;   // the method that takes the square root of every weight
constexpr int ProgressStep = 32;       // debug progress lines every this many bins
constexpr int MergeTraceLow = 251;     // merges traced in debug output, by table size
constexpr int MergeTraceHigh = 259;
constexpr int ParallelRowsMin = 1024;     // smaller tables are searched on one thread
constexpr int MaxSearchThreads = 16;       // more threads gain nothing on a partner search
constexpr int RowChunk = 16;              // rows a search thread takes at a time

constexpr int SearchBlock = 16;           // partners ruled out together by the bound

// A bin's means and weight as the cost reads them, widened to double once.
struct BinMeans {
  double r, g, b, a, w;
};

BinMeans MeansOf(const COLORBIN& Bin) {
  return BinMeans{Bin.r_s, Bin.g_s, Bin.b_s, Bin.a_s, Bin.weight};
}

// The means of bins 0 to n, one array per component, so that the costs of one
// bin against a run of partners are computed several at a time.
struct MeanColumns {
  std::vector<double> r, g, b, a, w;

  void Resize(int Count) {
    for (std::vector<double>* v : {&r, &g, &b, &a, &w}) v->resize(static_cast<size_t>(Count));
  }
  void Set(int i, const BinMeans& m) {
    const size_t k = static_cast<size_t>(i);
    r[k] = m.r;
    g[k] = m.g;
    b[k] = m.b;
    a[k] = m.a;
    w[k] = m.w;
  }
  BinMeans Get(int i) const {
    const size_t k = static_cast<size_t>(i);
    return BinMeans{r[k], g[k], b[k], a[k], w[k]};
  }
};

// The merge loop's working state, kept apart from the 76-byte bins so that every
// scan reads compact arrays: the bins' means, and each bin's cheapest cost and
// partner (Err[i] and Cc[i] stand for the bin's err and cc until the end).
MeanColumns Means;
std::vector<float> Err;
std::vector<int> Cc;

// The merge cost in double precision. w1 * w2 is exact in double, so the
// result does not depend on the order of the two bins.
struct CostParts {
  double Numerator;  // squared distance times w1 * w2
  double WeightSum;  // w1 + w2
};

inline CostParts MergeCostParts(const BinMeans& x, const BinMeans& y) {
  const double dr = x.r - y.r, dg = x.g - y.g, db = x.b - y.b, da = x.a - y.a;
  return CostParts{(dr * dr + dg * dg + db * db + da * da) * (x.w * y.w), x.w + y.w};
}

inline float CostOf(const CostParts& c) { return static_cast<float>(c.Numerator / c.WeightSum); }

// A float cost below Best needs Numerator / WeightSum below Best. With Scaled =
// Best * SkipMargin (rounded), Numerator >= Scaled * WeightSum proves the
// rounded quotient is at least Best: the margin of 2^-50 covers the three
// roundings of 2^-53 (the two products and the quotient), so the division can
// be skipped without changing any comparison.
constexpr double SkipMargin = 1.0 + 0x1p-50;

inline bool CannotBeat(const CostParts& c, double Scaled) {
  return c.Numerator >= Scaled * c.WeightSum;
}

// Two doubles handled as one value: the compiler's vector extension gives the
// same IEEE results lane by lane as the scalar code, two pairs at a time.
using Double2 = double __attribute__((vector_size(2 * sizeof(double))));
using Mask2 = long long __attribute__((vector_size(2 * sizeof(long long))));

inline Double2 Load2(const double* p) {
  Double2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline Double2 Splat(double v) { return Double2{v, v}; }

// CannotBeat for bin x against bins j and j + 1 at once, under one bound per
// lane: a lane is all ones where the pair is not ruled out.
inline Mask2 MightBeat2(const BinMeans& x, size_t j, Double2 Scaled) {
  const Double2 dr = Splat(x.r) - Load2(&Means.r[j]), dg = Splat(x.g) - Load2(&Means.g[j]);
  const Double2 db = Splat(x.b) - Load2(&Means.b[j]), da = Splat(x.a) - Load2(&Means.a[j]);
  const Double2 wj = Load2(&Means.w[j]);
  const Double2 Numerator = (dr * dr + dg * dg + db * db + da * da) * (Splat(x.w) * wj);
  return Numerator < Scaled * (Splat(x.w) + wj);
}

// True unless the bound Scaled rules out every pair of bin x with bins First to
// First + SearchBlock - 1.
bool BlockMightBeat(const BinMeans& x, int First, double Scaled) {
  Mask2 Any = {0, 0};
  for (int k = First; k < First + SearchBlock; k += 2)
    Any |= MightBeat2(x, static_cast<size_t>(k), Splat(Scaled));
  return (Any[0] | Any[1]) != 0;
}

// The search state of one bin: the cheapest cost so far, its bound and its partner.
struct PartnerSearch {
  float Best = NoPartnerCost;
  double Scaled = static_cast<double>(NoPartnerCost) * SkipMargin;
  int BestBin = 0;

  void Offer(const CostParts& Parts, int j) {
    if (CannotBeat(Parts, Scaled)) return;
    const float Cost = CostOf(Parts);
    if (Cost < Best) {
      Best = Cost;
      Scaled = static_cast<double>(Best) * SkipMargin;
      BestBin = j;
    }
  }
};

// Sets Err and Cc of bin i to its cheapest partner among bins i + 1 to n; the
// lowest-numbered partner wins a tie. A block in which the bound rules out every
// pair is passed over whole: the bound only falls within a block, so each of its
// pairs would have been skipped anyway.
void SearchPartner(int i, int n) {
  PartnerSearch Search;
  const BinMeans Bin = Means.Get(i);
  int j = i + 1;
  for (; j + SearchBlock - 1 <= n; j += SearchBlock) {
    if (!BlockMightBeat(Bin, j, Search.Scaled)) continue;
    for (int k = j; k < j + SearchBlock; ++k) Search.Offer(MergeCostParts(Bin, Means.Get(k)), k);
  }
  for (; j <= n; ++j) Search.Offer(MergeCostParts(Bin, Means.Get(j)), j);
  Err[static_cast<size_t>(i)] = Search.Best;
  Cc[static_cast<size_t>(i)] = Search.BestBin;
}

void SetMeans(COLORBIN& Bin) {
  Bin.r_s = Bin.r / Bin.weight;
  Bin.g_s = Bin.g / Bin.weight;
  Bin.b_s = Bin.b / Bin.weight;
  Bin.a_s = Bin.a / Bin.weight;
}

// Bins of the table now in use: never more than the table holds.
int LiveBins() {
  const int Stored = rgb_table.empty() ? 0 : static_cast<int>(rgb_table.size()) - 1;
  return std::clamp(Total_RGBs, 0, Stored);
}

// The bin with the cheapest merge among bins 1 to n, the lowest number on a tie;
// 0 when no bin has a partner.
int CheapestBin(int n) {
  float Best = NoPartnerCost;
  int Found = 0;
  const float* e = Err.data();
  for (int i = 1; i <= n; ++i) {
    if (e[i] < Best) {
      Best = e[i];
      Found = i;
    }
  }
  return Found;
}

// Lets the lower bin i take bin Changed as its partner where that is strictly cheaper.
void OfferLower(int i, int Changed, const BinMeans& Bin) {
  const size_t k = static_cast<size_t>(i);
  const CostParts Parts = MergeCostParts(Means.Get(i), Bin);
  if (CannotBeat(Parts, static_cast<double>(Err[k]) * SkipMargin)) return;
  const float Cost = CostOf(Parts);
  if (Cost < Err[k]) {
    Err[k] = Cost;
    Cc[k] = Changed;
  }
}

// After bin Changed took a new colour: re-search every lower bin that pointed at
// it, then let every lower bin take it where it is strictly cheaper.
void RepairAround(int Changed, int n) {
  SearchPartner(Changed, n);
  int* c = Cc.data();
  for (int i = 1; i < Changed; ++i)
    if (c[i] == Changed) SearchPartner(i, n);
  const BinMeans Bin = Means.Get(Changed);
  int i = 1;
  for (; i + 1 < Changed; i += 2) {
    const Double2 Bound = Double2{Err[static_cast<size_t>(i)], Err[static_cast<size_t>(i) + 1]} * Splat(SkipMargin);
    const Mask2 Lanes = MightBeat2(Bin, static_cast<size_t>(i), Bound);
    if (Lanes[0]) OfferLower(i, Changed, Bin);
    if (Lanes[1]) OfferLower(i + 1, Changed, Bin);
  }
  for (; i < Changed; ++i) OfferLower(i, Changed, Bin);
}

// Every bin 1 to n - 1 gets its cheapest higher partner. Each row reads the means
// and writes only its own Err and Cc, so rows may be searched on several threads
// in any order with the same result.
void SearchAllPartners(int n) {
  const int Rows = n - 1;
  const int Threads = n >= ParallelRowsMin ? MaxSearchThreads : 1;
  ParallelFor(Rows, Threads, [n](int Row) { SearchPartner(Row + 1, n); }, RowChunk);
}

// Loads the working state from bins 1 to n and finds every bin's first partner.
void StartMerging(const COLORBIN* t, int n) {
  Means.Resize(n + 1);
  Err.assign(static_cast<size_t>(n) + 1, NoPartnerCost);
  Cc.assign(static_cast<size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) Means.Set(i, MeansOf(t[i]));
  SearchAllPartners(n);
  Err[static_cast<size_t>(n)] = NoPartnerCost;
  Cc[static_cast<size_t>(n)] = 0;
}

// Copies Err and Cc of bins 1 to Count back into the table's err and cc.
void StoreMeasures(COLORBIN* t, int Count) {
  for (int i = 1; i <= Count; ++i) {
    t[i].err = Err[static_cast<size_t>(i)];
    t[i].cc = Cc[static_cast<size_t>(i)];
  }
}

void PrintFirstPass(int n) {
  if (!DebugInfo) return;
  for (int c1 = 1; c1 < n; ++c1)
    if (c1 % ProgressStep == 0 || c1 == n - 1) std::printf("\rPass1: %5d ", c1 + 2);
  std::printf("\n");
}

}  // namespace

float ColorMetric(int c1, int c2) {
  return CostOf(MergeCostParts(MeansOf(rgb_table[c1]), MeansOf(rgb_table[c2])));
}

void RefreshMeasures() {
  const int n = LiveBins();
  PrintFirstPass(n);
  if (n < 1) return;
  StartMerging(rgb_table.data(), n);
  StoreMeasures(rgb_table.data(), n);
}

void Old_ReduceNewPalet(int num_colors, int Method) {
  if (DebugInfo) std::printf(" OLD_ReduceNewPalet \n");
  int n = LiveBins();
  Total_RGBs = n;
  COLORBIN* t = rgb_table.data();
  if (Method == SquareRootWeights) {
    for (int i = 1; i <= n; ++i) {
      COLORBIN& Bin = t[i];
      const float w = Bin.weight;
      const float Root = std::sqrt(w);
      Bin.r = (Bin.r / w) * Root;
      Bin.g = (Bin.g / w) * Root;
      Bin.b = (Bin.b / w) * Root;
      Bin.a = (Bin.a / w) * Root;
      Bin.weight = Root;
    }
  }
  for (int i = 1; i <= n; ++i) SetMeans(t[i]);
  PrintFirstPass(n);
  if (n < 1) {
    if (DebugInfo) std::printf("Total RGB colors after merging  %i ", n);
    return;
  }
  const int Loaded = n;
  StartMerging(t, n);

  while (n > num_colors) {
    if (DebugInfo && n % ProgressStep == 0) {
      std::printf("\rPass2: %5d ", n + 1);
      if (n == num_colors + 1) std::printf("\n");
    }
    const int c1 = CheapestBin(n);
    if (c1 == 0) break;  // one bin left: nothing to merge with
    const int c2 = Cc[static_cast<size_t>(c1)];
    COLORBIN& Into = t[c2];
    const COLORBIN& From = t[c1];
    if (DebugInfo && n >= MergeTraceLow && n <= MergeTraceHigh) {
      std::printf("Merging the two colors: %i %i   RGB: %f %f %f RGB: %f %f %f %f  \n", c1, c2,
                  static_cast<double>(From.r / From.weight), static_cast<double>(From.g / From.weight),
                  static_cast<double>(From.b / From.weight), static_cast<double>(Into.r / Into.weight),
                  static_cast<double>(Into.g / Into.weight), static_cast<double>(Into.b / Into.weight),
                  static_cast<double>(Into.a / Into.weight));
    }
    Into.r += From.r;
    Into.g += From.g;
    Into.b += From.b;
    Into.a += From.a;
    Into.weight += From.weight;
    SetMeans(Into);
    Means.Set(c2, MeansOf(Into));

    // The last bin takes c1's slot.
    const int Moved = n;
    t[c1] = t[Moved];
    Means.Set(c1, Means.Get(Moved));
    Err[static_cast<size_t>(c1)] = Err[static_cast<size_t>(Moved)];
    Cc[static_cast<size_t>(c1)] = Cc[static_cast<size_t>(Moved)];
    --n;
    Total_RGBs = n;
    Err[static_cast<size_t>(n)] = NoPartnerCost;
    Cc[static_cast<size_t>(n)] = 0;

    int* c = Cc.data();
    for (int i = 1; i < c1; ++i)
      if (c[i] == Moved) c[i] = c1;
    for (int i = c1 + 1; i <= n; ++i)
      if (c[i] == Moved) SearchPartner(i, n);

    RepairAround(c1, n);
    if (c2 != Moved) RepairAround(c2, n);
  }
  StoreMeasures(t, Loaded);
  if (DebugInfo) std::printf("Total RGB colors after merging  %i ", n);
}
