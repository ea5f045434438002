// Bin-merging reduction: bins are merged two at a time, always the pair whose
// merge adds the least weighted squared error. Every bin remembers its cheapest
// partner among the higher-numbered bins, so a merge only re-searches the bins
// whose remembered partner changed.
#include "Reduction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ColorBins.h"
#include "Settings.h"

namespace {

constexpr int SquareRootWeights = 2;   // the method that takes the square root of every weight
constexpr int ProgressStep = 32;       // debug progress lines every this many bins
constexpr int MergeTraceLow = 251;     // merges traced in debug output, by table size
constexpr int MergeTraceHigh = 259;

// The merge cost in double precision. w1 * w2 is exact in double, so the
// result does not depend on the order of the two bins.
inline float MergeCost(const COLORBIN& x, const COLORBIN& y) {
  const double dr = static_cast<double>(x.r_s) - static_cast<double>(y.r_s);
  const double dg = static_cast<double>(x.g_s) - static_cast<double>(y.g_s);
  const double db = static_cast<double>(x.b_s) - static_cast<double>(y.b_s);
  const double da = static_cast<double>(x.a_s) - static_cast<double>(y.a_s);
  const double w1 = x.weight, w2 = y.weight;
  return static_cast<float>((dr * dr + dg * dg + db * db + da * da) * (w1 * w2) / (w1 + w2));
}

// Sets err and cc of bin i to its cheapest partner among bins i + 1 to n.
void SearchPartner(COLORBIN* t, int i, int n) {
  float Best = NoPartnerCost;
  int BestBin = 0;
  const COLORBIN& Bin = t[i];
  for (int j = i + 1; j <= n; ++j) {
    const float Cost = MergeCost(Bin, t[j]);
    if (Cost < Best) {
      Best = Cost;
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
  const COLORBIN& Bin = t[Changed];
  for (int i = 1; i < Changed; ++i) {
    const float Cost = MergeCost(t[i], Bin);
    if (Cost < t[i].err) {
      t[i].err = Cost;
      t[i].cc = Changed;
    }
  }
}

}  // namespace

float ColorMetric(int c1, int c2) { return MergeCost(rgb_table[c1], rgb_table[c2]); }

void RefreshMeasures() {
  const int n = LiveBins();
  COLORBIN* t = rgb_table.data();
  for (int c1 = 1; c1 < n; ++c1) {
    if (DebugInfo && (c1 % ProgressStep == 0 || c1 == n - 1)) std::printf("\rPass1: %5d ", c1 + 2);
    SearchPartner(t, c1, n);
  }
  if (DebugInfo) std::printf("\n");
  if (n < 1) return;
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

    // The last bin takes c1's slot.
    const int Moved = n;
    t[c1] = t[Moved];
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
