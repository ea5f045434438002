// Bin-merging reduction: bins are merged two at a time, always the pair whose
// merge adds the least weighted squared error. Every bin remembers its cheapest
// partner among the higher-numbered bins, so a merge only re-searches the bins
// whose remembered partner changed.
#include "Reduction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "ColorBins.h"
#include "Settings.h"

namespace {

constexpr int SquareRootWeights = 2;   // the method that takes the square root of every weight
constexpr int ProgressStep = 32;       // debug progress lines every this many bins
constexpr int MergeTraceLow = 251;     // merges traced in debug output, by table size
constexpr int MergeTraceHigh = 259;
constexpr int ParallelRowsMin = 1024;     // smaller tables are searched on one thread
constexpr unsigned MaxSearchThreads = 16;
constexpr int RowChunk = 16;              // rows a search thread takes at a time

// A bin's means and weight as the cost reads them, widened to double once.
struct BinMeans {
  double r, g, b, a, w;
};

BinMeans MeansOf(const COLORBIN& Bin) {
  return BinMeans{Bin.r_s, Bin.g_s, Bin.b_s, Bin.a_s, Bin.weight};
}

// Compact copies of the means of bins 0 to n, kept in step with rgb_table while
// the reduction runs, so that the partner searches read 40 bytes per bin.
std::vector<BinMeans> Means;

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

// Sets err and cc of bin i to its cheapest partner among bins i + 1 to n.
void SearchPartner(COLORBIN* t, int i, int n) {
  float Best = NoPartnerCost;
  double Scaled = static_cast<double>(Best) * SkipMargin;
  int BestBin = 0;
  const BinMeans* m = Means.data();
  const BinMeans Bin = m[i];
  for (int j = i + 1; j <= n; ++j) {
    const CostParts Parts = MergeCostParts(Bin, m[j]);
    if (CannotBeat(Parts, Scaled)) continue;
    const float Cost = CostOf(Parts);
    if (Cost < Best) {
      Best = Cost;
      Scaled = static_cast<double>(Best) * SkipMargin;
      BestBin = j;
    }
  }
  t[i].err = Best;
  t[i].cc = BestBin;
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

// After bin Changed took a new colour: re-search every lower bin that pointed at
// it, then let every lower bin take it where it is strictly cheaper.
void RepairAround(COLORBIN* t, int Changed, int n) {
  SearchPartner(t, Changed, n);
  for (int i = 1; i < Changed; ++i)
    if (t[i].cc == Changed) SearchPartner(t, i, n);
  const BinMeans* m = Means.data();
  const BinMeans Bin = m[Changed];
  for (int i = 1; i < Changed; ++i) {
    const CostParts Parts = MergeCostParts(m[i], Bin);
    if (CannotBeat(Parts, static_cast<double>(t[i].err) * SkipMargin)) continue;
    const float Cost = CostOf(Parts);
    if (Cost < t[i].err) {
      t[i].err = Cost;
      t[i].cc = Changed;
    }
  }
}

// Searches rows First, First + RowChunk, ... taken from Next until none is left.
void SearchRows(COLORBIN* t, int n, std::atomic<int>& Next) {
  for (;;) {
    const int First = Next.fetch_add(RowChunk);
    if (First >= n) return;
    const int Last = std::min(First + RowChunk, n);
    for (int c1 = First; c1 < Last; ++c1) SearchPartner(t, c1, n);
  }
}

// Every bin 1 to n - 1 gets its cheapest higher partner. Each row reads the means
// and writes only its own err and cc, so rows may be searched on several threads
// in any order with the same result.
void SearchAllPartners(COLORBIN* t, int n) {
  std::atomic<int> Next{1};
  std::vector<std::thread> Workers;
  if (n >= ParallelRowsMin) {
    const unsigned Cores = std::thread::hardware_concurrency();
    const int Extra = static_cast<int>(std::min(Cores, MaxSearchThreads)) - 1;
    try {
      for (int k = 0; k < Extra; ++k) Workers.emplace_back(SearchRows, t, n, std::ref(Next));
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the rows left are searched here.
    }
  }
  SearchRows(t, n, Next);
  for (std::thread& w : Workers) w.join();
}

}  // namespace

float ColorMetric(int c1, int c2) {
  return CostOf(MergeCostParts(MeansOf(rgb_table[c1]), MeansOf(rgb_table[c2])));
}

void RefreshMeasures() {
  const int n = LiveBins();
  COLORBIN* t = rgb_table.data();
  if (DebugInfo) {
    for (int c1 = 1; c1 < n; ++c1)
      if (c1 % ProgressStep == 0 || c1 == n - 1) std::printf("\rPass1: %5d ", c1 + 2);
    std::printf("\n");
  }
  if (n < 1) return;
  Means.resize(static_cast<size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) Means[static_cast<size_t>(i)] = MeansOf(t[i]);
  SearchAllPartners(t, n);
  t[n].err = NoPartnerCost;
  t[n].cc = 0;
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
  RefreshMeasures();

  while (n > num_colors) {
    if (DebugInfo && n % ProgressStep == 0) {
      std::printf("\rPass2: %5d ", n + 1);
      if (n == num_colors + 1) std::printf("\n");
    }
    float Best = NoPartnerCost;
    int c1 = 0;
    for (int i = 1; i <= n; ++i) {
      if (t[i].err < Best) {
        Best = t[i].err;
        c1 = i;
      }
    }
    if (c1 == 0) break;  // one bin left: nothing to merge with
    const int c2 = t[c1].cc;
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
    Means[static_cast<size_t>(c2)] = MeansOf(Into);

    // The last bin takes c1's slot.
    const int Moved = n;
    t[c1] = t[Moved];
    Means[static_cast<size_t>(c1)] = Means[static_cast<size_t>(Moved)];
    --n;
    Total_RGBs = n;
    t[n].err = NoPartnerCost;
    t[n].cc = 0;

    for (int i = 1; i < c1; ++i)
      if (t[i].cc == Moved) t[i].cc = c1;
    for (int i = c1 + 1; i <= n; ++i)
      if (t[i].cc == Moved) SearchPartner(t, i, n);

    RepairAround(t, c1, n);
    if (c2 != Moved) RepairAround(t, c2, n);
  }
  if (DebugInfo) std::printf("Total RGB colors after merging  %i ", n);
}
