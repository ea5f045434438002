// Greedy merging of colour bins down to a target number, always the pair whose
// merge adds the least weighted squared error.
#pragma once

#include <vector>

#include "sampling/ColorBins.h"

constexpr float NoPartnerCost = 1e30f;  // marks a bin without a merge partner

// A bin's means and weight as the cost reads them, widened to double once.
struct BinMeans {
  double r, g, b, a, w;
};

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

// How a bin's cheapest partner is searched: every pair one by one (the plain
// form the others are checked against), two pairs at a time, or four at a time
// where the processor has AVX2. All three give the same costs and partners.
enum class PartnerSearchPath { Plain, TwoWide, FourWide };

// Whether this processor can take the path (Plain and TwoWide always can).
bool PartnerSearchAvailable(PartnerSearchPath Path);
// The fastest path this processor has.
PartnerSearchPath FastestPartnerSearch();

// The merge loop's working state, kept apart from the 76-byte bins so that every
// scan reads compact arrays: the bins' means, and each bin's cheapest cost and
// partner (Err[i] and Cc[i] stand for the bin's err and cc until the end).
struct ReductionState {
  MeanColumns Means;
  std::vector<float> Err;
  std::vector<int> Cc;
  PartnerSearchPath Path = FastestPartnerSearch();
  // A bin whose partner was merged away or moved is searched again only when
  // it could be the cheapest (its old cost is a lower bound of its new one);
  // false: at once, the plain loop. Both leave the same table.
  bool DeferSearches = true;
  bool Deferring = false;            // this reduction puts searches off (never with -debug)
  int StartedOver = 0;               // reductions started over without putting searches off
  std::vector<unsigned char> Stale;  // per bin: Err is only a lower bound, Cc not yet known
  bool DebugLines = false;           // -debug: the reduction prints its progress
};

float ColorMetric(const ColorBinTable& Bins, int c1, int c2);
void RefreshMeasures(ColorBinTable& Bins, ReductionState& State);
void Old_ReduceNewPalet(ColorBinTable& Bins, ReductionState& State, int num_colors, int Method);
