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
#include <limits>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/Processor.h"
#include "base/WorkerPool.h"
#include "sampling/ColorBins.h"
#include "base/MessageLog.h"

namespace {

BinMeans MeansOf(const COLORBIN& Bin) {
  return BinMeans{Bin.r_s, Bin.g_s, Bin.b_s, Bin.a_s, Bin.weight};
}

constexpr int SquareRootWeights = 2;   // the method that takes the square root of every weight
constexpr int ProgressStep = 32;       // debug progress lines every this many bins
constexpr int MergeTraceLow = 251;     // merges traced in debug output, by table size
constexpr int MergeTraceHigh = 259;
constexpr int ParallelRowsMin = 1024;     // smaller tables are searched on one thread
constexpr int MaxSearchThreads = 16;       // more threads gain nothing on a partner search
constexpr int RowChunk = 16;              // rows a search thread takes at a time

constexpr int SearchBlock = 16;           // partners ruled out together by the bound
constexpr int CostBlock = 128;            // bins whose least Err is kept together
constexpr int RebuildShare = 2;           // the buckets are made again when half of their bins are gone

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
inline Mask2 MightBeat2(const MeanColumns& Means, const BinMeans& x, size_t j, Double2 Scaled) {
  const Double2 dr = Splat(x.r) - Load2(&Means.r[j]), dg = Splat(x.g) - Load2(&Means.g[j]);
  const Double2 db = Splat(x.b) - Load2(&Means.b[j]), da = Splat(x.a) - Load2(&Means.a[j]);
  const Double2 wj = Load2(&Means.w[j]);
  const Double2 Numerator = (dr * dr + dg * dg + db * db + da * da) * (Splat(x.w) * wj);
  return Numerator < Scaled * (Splat(x.w) + wj);
}

// True unless the bound Scaled rules out every pair of bin x with bins First to
// First + SearchBlock - 1.
bool BlockMightBeat(const MeanColumns& Means, const BinMeans& x, int First, double Scaled) {
  Mask2 Any = {0, 0};
  for (int k = First; k < First + SearchBlock; k += 2)
    Any |= MightBeat2(Means, x, static_cast<size_t>(k), Splat(Scaled));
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

// The same search, which also tells whether a second partner has the cheapest
// cost. A pair is passed over only where its cost is proven above Best (the
// bound of PartnerSearch taken at the halfway point), so an equal one is seen.
struct TieAwareSearch {
  float Best = NoPartnerCost;
  double Scaled = HalfwayAbove(NoPartnerCost) * SkipMargin;
  int BestBin = 0;
  bool Tied = false;

  void Offer(const CostParts& Parts, int j) {
    if (CannotBeat(Parts, Scaled)) return;
    const float Cost = CostOf(Parts);
    if (Cost < Best) {
      Best = Cost;
      Scaled = HalfwayAbove(Best) * SkipMargin;
      BestBin = j;
      Tied = false;
    } else if (Cost == Best) {
      Tied = true;
    }
  }
};

// Sets Err and Cc of bin i to its cheapest partner among bins i + 1 to n; the
// lowest-numbered partner wins a tie. The plain form: every pair in turn.
template <class SearchKind>
SearchKind SearchPartnerPlain(ReductionState& S, int i, int n) {
  const MeanColumns& Means = S.Means;
  SearchKind Search;
  const BinMeans Bin = Means.Get(i);
  for (int j = i + 1; j <= n; ++j) Search.Offer(MergeCostParts(Bin, Means.Get(j)), j);
  S.Err[static_cast<size_t>(i)] = Search.Best;
  S.Cc[static_cast<size_t>(i)] = Search.BestBin;
  return Search;
}

// The same search, two pairs at a time. A block in which the bound rules out
// every pair is passed over whole: the bound only falls within a block, so each
// of its pairs would have been skipped anyway.
template <class SearchKind>
SearchKind SearchPartnerTwoWide(ReductionState& S, int i, int n) {
  const MeanColumns& Means = S.Means;
  SearchKind Search;
  const BinMeans Bin = Means.Get(i);
  int j = i + 1;
  for (; j + SearchBlock - 1 <= n; j += SearchBlock) {
    if (!BlockMightBeat(Means, Bin, j, Search.Scaled)) continue;
    for (int k = j; k < j + SearchBlock; ++k) Search.Offer(MergeCostParts(Bin, Means.Get(k)), k);
  }
  for (; j <= n; ++j) Search.Offer(MergeCostParts(Bin, Means.Get(j)), j);
  S.Err[static_cast<size_t>(i)] = Search.Best;
  S.Cc[static_cast<size_t>(i)] = Search.BestBin;
  return Search;
}

#if defined(__x86_64__) || defined(__i386__)

bool CpuHasAvx2() {
  static const bool Has = ProcessorHasAvx2();
  return Has;
}

// Bin x's means, one component in all four lanes.
struct Splat4 {
  __m256d r, g, b, a, w;
};

__attribute__((target("avx2"))) inline Splat4 SplatMeans(const BinMeans& x) {
  return Splat4{_mm256_set1_pd(x.r), _mm256_set1_pd(x.g), _mm256_set1_pd(x.b), _mm256_set1_pd(x.a),
                _mm256_set1_pd(x.w)};
}

// MergeCostParts of bin x with bins j to j + 3, the same operations in the same
// order in every lane.
__attribute__((target("avx2"))) inline void MergeCostParts4(const MeanColumns& Means, const Splat4& x, size_t j,
                                                            __m256d& Numerator, __m256d& WeightSum) {
  const __m256d dr = _mm256_sub_pd(x.r, _mm256_loadu_pd(&Means.r[j]));
  const __m256d dg = _mm256_sub_pd(x.g, _mm256_loadu_pd(&Means.g[j]));
  const __m256d db = _mm256_sub_pd(x.b, _mm256_loadu_pd(&Means.b[j]));
  const __m256d da = _mm256_sub_pd(x.a, _mm256_loadu_pd(&Means.a[j]));
  const __m256d wj = _mm256_loadu_pd(&Means.w[j]);
  __m256d Square = _mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(dg, dg));
  Square = _mm256_add_pd(Square, _mm256_mul_pd(db, db));
  Square = _mm256_add_pd(Square, _mm256_mul_pd(da, da));
  Numerator = _mm256_mul_pd(Square, _mm256_mul_pd(x.w, wj));
  WeightSum = _mm256_add_pd(x.w, wj);
}

// One bit per lane where Numerator < Scaled * WeightSum, the pair not ruled out.
__attribute__((target("avx2"))) inline unsigned MightBeat4(__m256d Numerator, __m256d WeightSum, __m256d Scaled) {
  return static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_cmp_pd(Numerator, _mm256_mul_pd(Scaled, WeightSum), _CMP_LT_OQ)));
}

// The same search, four pairs at a time. The costs of a block are computed under
// the bound at its start, and only its pairs not ruled out by it are offered,
// in order: a pair ruled out then would be ruled out by any later bound.
template <class SearchKind>
__attribute__((target("avx2"))) SearchKind SearchPartnerFourWide(ReductionState& S, int i, int n) {
  const MeanColumns& Means = S.Means;
  SearchKind Search;
  const BinMeans Bin = Means.Get(i);
  const Splat4 x = SplatMeans(Bin);
  int j = i + 1;
  for (; j + SearchBlock - 1 <= n; j += SearchBlock) {
    const __m256d Scaled = _mm256_set1_pd(Search.Scaled);
    __m256d Numerator[SearchBlock / 4], WeightSum[SearchBlock / 4];
    unsigned Lanes = 0;
    for (int q = 0; q < SearchBlock / 4; ++q) {
      MergeCostParts4(Means, x, static_cast<size_t>(j + 4 * q), Numerator[q], WeightSum[q]);
      Lanes |= MightBeat4(Numerator[q], WeightSum[q], Scaled) << (4 * q);
    }
    if (Lanes == 0) continue;
    alignas(32) double Num[SearchBlock], Sum[SearchBlock];
    for (int q = 0; q < SearchBlock / 4; ++q) {
      _mm256_store_pd(&Num[4 * q], Numerator[q]);
      _mm256_store_pd(&Sum[4 * q], WeightSum[q]);
    }
    for (; Lanes != 0; Lanes &= Lanes - 1) {
      const int k = __builtin_ctz(Lanes);
      Search.Offer(CostParts{Num[k], Sum[k]}, j + k);
    }
  }
  for (; j <= n; ++j) Search.Offer(MergeCostParts(Bin, Means.Get(j)), j);
  S.Err[static_cast<size_t>(i)] = Search.Best;
  S.Cc[static_cast<size_t>(i)] = Search.BestBin;
  return Search;
}

#else

bool CpuHasAvx2() { return false; }
template <class SearchKind>
SearchKind SearchPartnerFourWide(ReductionState& S, int i, int n) {
  return SearchPartnerTwoWide<SearchKind>(S, i, n);
}

#endif

template <class SearchKind>
SearchKind SearchPartnerOnPath(ReductionState& S, int i, int n) {
  switch (S.Path) {
    case PartnerSearchPath::Plain: return SearchPartnerPlain<SearchKind>(S, i, n);
    case PartnerSearchPath::TwoWide: return SearchPartnerTwoWide<SearchKind>(S, i, n);
    case PartnerSearchPath::FourWide: break;
  }
  return SearchPartnerFourWide<SearchKind>(S, i, n);
}

bool InBuckets(const ReductionState& S) { return S.BucketSearches && S.Buckets.BuiltFor() > 0; }

void LinkPointing(ReductionState& S, int i, int Partner) {
  const size_t k = static_cast<size_t>(i);
  const int First = S.PointedHead[static_cast<size_t>(Partner)];
  S.PointedNext[k] = First;
  S.PointedPrev[k] = 0;
  if (First != 0) S.PointedPrev[static_cast<size_t>(First)] = i;
  S.PointedHead[static_cast<size_t>(Partner)] = i;
}

void UnlinkPointing(ReductionState& S, int i, int Partner) {
  const size_t k = static_cast<size_t>(i);
  const int Prev = S.PointedPrev[k], Next = S.PointedNext[k];
  if (Prev != 0)
    S.PointedNext[static_cast<size_t>(Prev)] = Next;
  else
    S.PointedHead[static_cast<size_t>(Partner)] = Next;
  if (Next != 0) S.PointedPrev[static_cast<size_t>(Next)] = Prev;
}

// Writes Cc[i] and Err[i], keeping the lists and block minima where tracked.
void SetPartner(ReductionState& S, int i, int Partner) {
  const size_t k = static_cast<size_t>(i);
  if (S.Tracking && S.Cc[k] != Partner) {
    if (S.Cc[k] != 0) UnlinkPointing(S, i, S.Cc[k]);
    if (Partner != 0) LinkPointing(S, i, Partner);
  }
  S.Cc[k] = Partner;
}

void SetCost(ReductionState& S, int i, float Cost) {
  float& e = S.Err[static_cast<size_t>(i)];
  const float Old = e;
  e = Cost;
  if (!S.Tracking) return;
  // The block's least stays exact without a new scan unless the bin held it
  // and rose (a bin an offer already lowered comes with Old == Cost).
  const size_t b = static_cast<size_t>(i) / CostBlock;
  if (S.BlockDirty[b]) return;
  if (Cost <= S.BlockLeast[b])
    S.BlockLeast[b] = Cost;
  else if (Old <= S.BlockLeast[b])
    S.BlockDirty[b] = 1;
}

// Starts the lists and block minima from Cc and Err of bins 1 to n.
void StartTracking(ReductionState& S, int n) {
  const size_t Size = static_cast<size_t>(n) + 1;
  S.PointedHead.assign(Size, 0);
  S.PointedNext.assign(Size, 0);
  S.PointedPrev.assign(Size, 0);
  for (int i = n; i >= 1; --i)
    if (S.Cc[static_cast<size_t>(i)] != 0) LinkPointing(S, i, S.Cc[static_cast<size_t>(i)]);
  S.BlockLeast.assign(Size / CostBlock + 1, NoPartnerCost);
  S.BlockDirty.assign(Size / CostBlock + 1, 1);
  S.Tracking = true;
}

// The buckets' search for bin i, which sees the same bins 1 to n as a scan:
// the bins above n are gone from the buckets.
BinBuckets::Partner SearchPartnerInBuckets(ReductionState& S, int i) {
  const BinBuckets::Partner Found = S.Buckets.SearchHigher(S.Means.Get(i), i);
  if (!S.Tracking) {  // the first search of all bins, on several threads
    S.Err[static_cast<size_t>(i)] = Found.Best;
    S.Cc[static_cast<size_t>(i)] = Found.Bin;
    return Found;
  }
  const float Old = S.Err[static_cast<size_t>(i)];
  SetCost(S, i, Found.Best);
  SetPartner(S, i, Found.Bin);
  S.Buckets.ErrChanged(i, Old, S.Err);
  return Found;
}

void SearchPartner(ReductionState& S, int i, int n) {
  if (InBuckets(S))
    SearchPartnerInBuckets(S, i);
  else
    SearchPartnerOnPath<PartnerSearch>(S, i, n);
}

// SearchPartner for a bin whose search was put off; false when a second partner
// has the same cost, so that which one the plain loop would hold is not known.
bool SearchPutOffPartner(ReductionState& S, int i, int n) {
  S.Stale[static_cast<size_t>(i)] = 0;
  if (InBuckets(S)) return !SearchPartnerInBuckets(S, i).Tied;
  return !SearchPartnerOnPath<TieAwareSearch>(S, i, n).Tied;
}

void SetMeans(COLORBIN& Bin) {
  Bin.r_s = Bin.r / Bin.weight;
  Bin.g_s = Bin.g / Bin.weight;
  Bin.b_s = Bin.b / Bin.weight;
  Bin.a_s = Bin.a / Bin.weight;
}

// Bins of the table now in use: never more than the table holds.
int LiveBins(const ColorBinTable& Bins) {
  const int Stored = Bins.rgb_table.empty() ? 0 : static_cast<int>(Bins.rgb_table.size()) - 1;
  return std::clamp(Bins.Total_RGBs, 0, Stored);
}

// The first bin from First to End - 1 whose partner is Partner; End when none is.
int NextPointingAtPlain(const int* Cc, int First, int End, int Partner) {
  for (int i = First; i < End; ++i)
    if (Cc[i] == Partner) return i;
  return End;
}

// The bin with the cheapest merge among bins 1 to n, the lowest number on a tie;
// 0 when no bin has a partner.
int CheapestBinPlain(const ReductionState& S, int n) {
  float Best = NoPartnerCost;
  int Found = 0;
  const float* e = S.Err.data();
  for (int i = 1; i <= n; ++i) {
    if (e[i] < Best) {
      Best = e[i];
      Found = i;
    }
  }
  return Found;
}

// The first i from First on with e[i] == Best (one is known to be there).
int FirstHoldingPlain(const float* e, int First, float Best) {
  int i = First;
  while (e[i] != Best) ++i;
  return i;
}

// The least of e[First] to e[Last] (NoPartnerCost at most).
float LeastCostPlain(const float* e, int First, int Last) {
  float Least = NoPartnerCost;
  for (int i = First; i <= Last; ++i) Least = std::min(Least, e[i]);
  return Least;
}

// Lets the lower bin i take bin Changed as its partner where that is strictly cheaper.
void OfferLower(ReductionState& S, int i, int Changed, const BinMeans& Bin) {
  const size_t k = static_cast<size_t>(i);
  const CostParts Parts = MergeCostParts(S.Means.Get(i), Bin);
  if (CannotBeat(Parts, static_cast<double>(S.Err[k]) * SkipMargin)) return;
  const float Cost = CostOf(Parts);
  // A bin whose search is put off stays so: its cost stays a lower bound.
  if (Cost < S.Err[k]) {
    S.Err[k] = Cost;
    S.Cc[k] = Changed;
  }
}

// OfferLower for every bin below Changed, two at a time: a pair is offered only
// where its own bound does not rule it out.
void OfferToLowerTwoWide(ReductionState& S, int Changed, const BinMeans& Bin) {
  const std::vector<float>& Err = S.Err;
  int i = 1;
  for (; i + 1 < Changed; i += 2) {
    const Double2 Bound = Double2{Err[static_cast<size_t>(i)], Err[static_cast<size_t>(i) + 1]} * Splat(SkipMargin);
    const Mask2 Lanes = MightBeat2(S.Means, Bin, static_cast<size_t>(i), Bound);
    if (Lanes[0]) OfferLower(S, i, Changed, Bin);
    if (Lanes[1]) OfferLower(S, i + 1, Changed, Bin);
  }
  for (; i < Changed; ++i) OfferLower(S, i, Changed, Bin);
}

#if defined(__x86_64__) || defined(__i386__)

// The lowest-numbered bin holding the least Err, eight bins at a time: first the
// least value (a lane's value stays where the new one is not smaller, as in the
// plain scan), then the first bin holding it.
__attribute__((target("avx2"))) int CheapestBinFourWide(const ReductionState& S, int n) {
  const float* e = S.Err.data();
  __m256 Least = _mm256_set1_ps(NoPartnerCost);
  int i = 1;
  for (; i + 7 <= n; i += 8) Least = _mm256_min_ps(_mm256_loadu_ps(e + i), Least);
  alignas(32) float Lanes[8];
  _mm256_store_ps(Lanes, Least);
  float Best = NoPartnerCost;
  for (float v : Lanes)
    if (v < Best) Best = v;
  for (; i <= n; ++i)
    if (e[i] < Best) Best = e[i];
  if (!(Best < NoPartnerCost)) return 0;
  const __m256 Wanted = _mm256_set1_ps(Best);
  for (i = 1; i + 7 <= n; i += 8) {
    const unsigned Equal = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(e + i), Wanted, _CMP_EQ_OQ)));
    if (Equal != 0) return i + __builtin_ctz(Equal);
  }
  for (; i <= n; ++i)
    if (e[i] == Best) return i;
  return 0;
}

// LeastCostPlain eight bins at a time (no cost is NaN, so the order of the
// comparisons does not matter).
__attribute__((target("avx2"))) float LeastCostFourWide(const float* e, int First, int Last) {
  __m256 Least = _mm256_set1_ps(NoPartnerCost);
  int i = First;
  for (; i + 7 <= Last; i += 8) Least = _mm256_min_ps(_mm256_loadu_ps(e + i), Least);
  alignas(32) float Lanes[8];
  _mm256_store_ps(Lanes, Least);
  float Best = NoPartnerCost;
  for (float v : Lanes) Best = std::min(Best, v);
  for (; i <= Last; ++i) Best = std::min(Best, e[i]);
  return Best;
}

// FirstHoldingPlain eight bins at a time, reading no further than e[End - 1].
__attribute__((target("avx2"))) int FirstHoldingFourWide(const float* e, int First, int End, float Best) {
  const __m256 Wanted = _mm256_set1_ps(Best);
  int i = First;
  for (; i + 8 <= End; i += 8) {
    const unsigned Equal =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(e + i), Wanted, _CMP_EQ_OQ)));
    if (Equal != 0) return i + __builtin_ctz(Equal);
  }
  return FirstHoldingPlain(e, i, Best);
}

// NextPointingAtPlain eight bins at a time.
__attribute__((target("avx2"))) int NextPointingAtFourWide(const int* Cc, int First, int End, int Partner) {
  const __m256i Wanted = _mm256_set1_epi32(Partner);
  int i = First;
  for (; i + 7 < End; i += 8) {
    const __m256i Eq = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Cc + i)), Wanted);
    const unsigned Lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(Eq)));
    if (Lanes != 0) return i + __builtin_ctz(Lanes);
  }
  return NextPointingAtPlain(Cc, i, End, Partner);
}

// OfferToLowerTwoWide four at a time.
__attribute__((target("avx2"))) void OfferToLowerFourWide(ReductionState& S, int Changed, const BinMeans& Bin) {
  const Splat4 x = SplatMeans(Bin);
  const __m256d Margin = _mm256_set1_pd(SkipMargin);
  int i = 1;
  for (; i + 3 < Changed; i += 4) {
    const __m256d Bound = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(&S.Err[static_cast<size_t>(i)])), Margin);
    __m256d Numerator, WeightSum;
    MergeCostParts4(S.Means, x, static_cast<size_t>(i), Numerator, WeightSum);
    for (unsigned Lanes = MightBeat4(Numerator, WeightSum, Bound); Lanes != 0; Lanes &= Lanes - 1)
      OfferLower(S, i + __builtin_ctz(Lanes), Changed, Bin);
  }
  for (; i < Changed; ++i) OfferLower(S, i, Changed, Bin);
}

#else

int CheapestBinFourWide(const ReductionState& S, int n) { return CheapestBinPlain(S, n); }
int FirstHoldingFourWide(const float* e, int First, int, float Best) { return FirstHoldingPlain(e, First, Best); }
float LeastCostFourWide(const float* e, int First, int Last) { return LeastCostPlain(e, First, Last); }
int NextPointingAtFourWide(const int* Cc, int First, int End, int Partner) {
  return NextPointingAtPlain(Cc, First, End, Partner);
}
void OfferToLowerFourWide(ReductionState& S, int Changed, const BinMeans& Bin) {
  OfferToLowerTwoWide(S, Changed, Bin);
}

#endif

// The bins from First to End - 1 whose partner is Partner, in order, from its list.
const std::vector<int>& ListPointingAt(ReductionState& S, int First, int End, int Partner) {
  std::vector<int>& Found = S.Pointing;
  Found.clear();
  for (int i = S.PointedHead[static_cast<size_t>(Partner)]; i != 0; i = S.PointedNext[static_cast<size_t>(i)])
    if (i >= First && i < End) Found.push_back(i);
  std::sort(Found.begin(), Found.end());
  return Found;
}

// CheapestBinPlain from the least Err of each block: the first block holding
// the least, then its first bin holding it.
int CheapestBinTracked(ReductionState& S, int n) {
  const int Blocks = n / CostBlock + 1;
  const float* e = S.Err.data();
  const bool Wide = S.Path == PartnerSearchPath::FourWide;
  for (int b = 0; b < Blocks; ++b) {
    const size_t k = static_cast<size_t>(b);
    if (S.BlockDirty[k]) {
      const int First = std::max(1, b * CostBlock), Last = std::min(n, b * CostBlock + CostBlock - 1);
      S.BlockLeast[k] = Wide ? LeastCostFourWide(e, First, Last) : LeastCostPlain(e, First, Last);
      S.BlockDirty[k] = 0;
    }
  }
  // The least of the block minima, then the first block and bin holding it.
  const float* Least = S.BlockLeast.data();
  const float Best = Wide ? LeastCostFourWide(Least, 0, Blocks - 1) : LeastCostPlain(Least, 0, Blocks - 1);
  if (!(Best < NoPartnerCost)) return 0;
  int Found = 0;
  while (Least[Found] != Best) ++Found;
  const int First = std::max(1, Found * CostBlock);
  return Wide ? FirstHoldingFourWide(e, First, n + 1, Best) : FirstHoldingPlain(e, First, Best);
}

int NextPointingAt(const ReductionState& S, int First, int End, int Partner) {
  const int* Cc = S.Cc.data();
  return S.Path == PartnerSearchPath::FourWide ? NextPointingAtFourWide(Cc, First, End, Partner)
                                               : NextPointingAtPlain(Cc, First, End, Partner);
}

// Searches again every bin from First to End - 1 whose partner is Partner. A
// search changes only its own bin's partner, so the bins still to come are
// found as a scan before it would find them. Where searches are put off, the
// bins are only marked: losing or moving a partner cannot make a bin's
// cheapest cost lower, so its old cost stays a lower bound.
void SearchAgainPointingAt(ReductionState& S, int First, int End, int Partner, int n) {
  if (S.Tracking) {
    // Taken from the list before the searches below move their bins to other
    // lists; no search lists bins itself, so the found ones stay as they are.
    const std::vector<int>& Found = ListPointingAt(S, First, End, Partner);
    for (int i : Found) {
      if (S.Deferring)
        S.Stale[static_cast<size_t>(i)] = 1;
      else
        SearchPartner(S, i, n);
    }
    return;
  }
  for (int i = NextPointingAt(S, First, End, Partner); i < End; i = NextPointingAt(S, i + 1, End, Partner)) {
    if (S.Deferring)
      S.Stale[static_cast<size_t>(i)] = 1;
    else
      SearchPartner(S, i, n);
  }
}

int CheapestBin(ReductionState& S, int n) {
  if (S.Tracking) return CheapestBinTracked(S, n);
  return S.Path == PartnerSearchPath::FourWide ? CheapestBinFourWide(S, n) : CheapestBinPlain(S, n);
}

// After bin Changed took a new colour: re-search every lower bin that pointed at
// it, then let every lower bin take it where it is strictly cheaper (unless
// Offer is false: no lower bin could).
void RepairAround(ReductionState& S, int Changed, int n, bool Offer) {
  SearchPartner(S, Changed, n);
  S.Stale[static_cast<size_t>(Changed)] = 0;
  SearchAgainPointingAt(S, 1, Changed, Changed, n);
  if (!Offer) return;
  const BinMeans Bin = S.Means.Get(Changed);
  if (InBuckets(S)) {
    S.Took.clear();
    S.Buckets.OfferToLower(Bin, Changed, S.Err, S.Took);
    for (int i : S.Took) {
      SetCost(S, i, S.Err[static_cast<size_t>(i)]);
      SetPartner(S, i, Changed);
    }
    return;
  }
  switch (S.Path) {
    case PartnerSearchPath::Plain:
      for (int i = 1; i < Changed; ++i) OfferLower(S, i, Changed, Bin);
      return;
    case PartnerSearchPath::TwoWide:
      OfferToLowerTwoWide(S, Changed, Bin);
      return;
    case PartnerSearchPath::FourWide:
      OfferToLowerFourWide(S, Changed, Bin);
      return;
  }
}

// Every bin 1 to n - 1 gets its cheapest higher partner. Each row reads the means
// and writes only its own Err and Cc, so rows may be searched on several threads
// in any order with the same result.
void SearchAllPartners(ReductionState& S, int n) {
  const int Rows = n - 1;
  const int Threads = n >= ParallelRowsMin ? MaxSearchThreads : 1;
  ParallelFor(Rows, Threads, [&S, n](int Row) { SearchPartner(S, Row + 1, n); }, RowChunk);
}

// Loads the working state from bins 1 to n and finds every bin's first partner.
void StartMerging(ReductionState& S, const COLORBIN* t, int n) {
  S.Means.Resize(n + 1);
  S.Err.assign(static_cast<size_t>(n) + 1, NoPartnerCost);
  S.Cc.assign(static_cast<size_t>(n) + 1, 0);
  S.Stale.assign(static_cast<size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) S.Means.Set(i, MeansOf(t[i]));
  S.Tracking = false;
  S.Buckets.Clear();
  if (S.BucketSearches && n >= S.BucketsFrom) S.Buckets.Build(S.Means, S.Err, n, S.Path == PartnerSearchPath::FourWide);
  SearchAllPartners(S, n);
  S.Err[static_cast<size_t>(n)] = NoPartnerCost;
  S.Cc[static_cast<size_t>(n)] = 0;
  if (InBuckets(S)) {
    S.Buckets.RefreshBounds(S.Err);
    StartTracking(S, n);
  }
}

// Copies Err and Cc of bins 1 to Count back into the table's err and cc.
void StoreMeasures(const ReductionState& S, COLORBIN* t, int Count) {
  for (int i = 1; i <= Count; ++i) {
    t[i].err = S.Err[static_cast<size_t>(i)];
    t[i].cc = S.Cc[static_cast<size_t>(i)];
  }
}

void PrintFirstPass(const ReductionState& S, int n) {
  if (!S.DebugLines) return;
  for (int c1 = 1; c1 < n; ++c1)
    if (c1 % ProgressStep == 0 || c1 == n - 1) LogPrintf("\rPass1: %5d ", c1 + 2);
  LogPrintf("\n");
}

// Merges bins 1 to n down to num_colors (or one). False when searches were put
// off and one of them found two partners of equal cost: which of them the plain
// loop would hold depends on its order of events, so the caller starts over
// without putting searches off.
bool MergeDown(ColorBinTable& Bins, ReductionState& S, int& n, int num_colors) {
  COLORBIN* t = Bins.rgb_table.data();
  MeanColumns& Means = S.Means;
  std::vector<float>& Err = S.Err;
  std::vector<int>& Cc = S.Cc;
  int& Total_RGBs = Bins.Total_RGBs;
  while (n > num_colors) {
    if (S.DebugLines && n % ProgressStep == 0) {
      LogPrintf("\rPass2: %5d ", n + 1);
      if (n == num_colors + 1) LogPrintf("\n");
    }
    // The buckets are made again as the bins go, to keep their boxes tight,
    // and left once so few bins are left that a scan costs less.
    if (InBuckets(S) && n * RebuildShare < S.Buckets.BuiltFor() * (RebuildShare - 1) &&
        (n < S.BucketsFrom || !S.Buckets.Build(S.Means, S.Err, n, S.Path == PartnerSearchPath::FourWide))) {
      S.Buckets.Clear();
      S.Tracking = false;
    }
    int c1 = CheapestBin(S, n);
    // A put-off bin's cost is a lower bound: searched, it may no longer be the cheapest.
    while (c1 != 0 && S.Stale[static_cast<size_t>(c1)]) {
      if (!SearchPutOffPartner(S, c1, n)) return false;
      c1 = CheapestBin(S, n);
    }
    if (c1 == 0) break;  // one bin left: nothing to merge with
    const int c2 = Cc[static_cast<size_t>(c1)];
    COLORBIN& Into = t[c2];
    const COLORBIN& From = t[c1];
    if (S.DebugLines && n >= MergeTraceLow && n <= MergeTraceHigh) {
      LogPrintf("Merging the two colors: %i %i   RGB: %f %f %f RGB: %f %f %f %f  \n", c1, c2,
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
    if (InBuckets(S)) S.Buckets.MeansChanged(c2, Means, Err);

    // The last bin takes c1's slot.
    const int Moved = n;
    t[c1] = t[Moved];
    Means.Set(c1, Means.Get(Moved));
    SetCost(S, c1, Err[static_cast<size_t>(Moved)]);
    SetPartner(S, c1, Cc[static_cast<size_t>(Moved)]);
    if (InBuckets(S)) S.Buckets.Renumber(Moved, c1);
    if (S.Tracking) {
      // The moved bin's old number leaves its list (its Cc stays for the table),
      // and the block minima no longer reach it.
      if (Cc[static_cast<size_t>(Moved)] != 0) UnlinkPointing(S, Moved, Cc[static_cast<size_t>(Moved)]);
      S.BlockDirty[static_cast<size_t>(Moved) / CostBlock] = 1;
    }
    --n;
    Total_RGBs = n;
    // The top bin has no partner above it. It takes no offers either (none is
    // above it), so its cost stays out of the buckets' bounds.
    SetCost(S, n, NoPartnerCost);
    SetPartner(S, n, 0);
    S.Stale[static_cast<size_t>(n)] = 0;

    if (S.Tracking) {
      const std::vector<int>& Found = ListPointingAt(S, 1, c1, Moved);
      for (int i : Found) SetPartner(S, i, c1);
    } else {
      for (int i = NextPointingAt(S, 1, c1, Moved); i < c1; i = NextPointingAt(S, i + 1, c1, Moved))
        Cc[static_cast<size_t>(i)] = c1;
    }
    SearchAgainPointingAt(S, c1 + 1, n + 1, Moved, n);

    // Every bin below the moved one had it as a candidate under its old number,
    // with the same colour: each Err is already at most its cost with it (a
    // search gives the least, an offer only lowers, and a put-off bin's Err is
    // a lower bound), so no strictly cheaper offer is there to make. Only the
    // merged bin's new colour is offered.
    RepairAround(S, c1, n, c2 == Moved || !S.BucketSearches);
    if (c2 != Moved) RepairAround(S, c2, n, true);
  }
  // The bins left get the partners the plain loop leaves them.
  for (int i = 1; i <= n; ++i)
    if (S.Stale[static_cast<size_t>(i)] && !SearchPutOffPartner(S, i, n)) return false;
  return true;
}

}  // namespace

bool PartnerSearchAvailable(PartnerSearchPath Path) {
  return Path != PartnerSearchPath::FourWide || CpuHasAvx2();
}

PartnerSearchPath FastestPartnerSearch() {
  return CpuHasAvx2() ? PartnerSearchPath::FourWide : PartnerSearchPath::TwoWide;
}

float ColorMetric(const ColorBinTable& Bins, int c1, int c2) {
  return CostOf(MergeCostParts(MeansOf(Bins.rgb_table[c1]), MeansOf(Bins.rgb_table[c2])));
}

void RefreshMeasures(ColorBinTable& Bins, ReductionState& S) {
  const int n = LiveBins(Bins);
  PrintFirstPass(S, n);
  if (n < 1) return;
  StartMerging(S, Bins.rgb_table.data(), n);
  StoreMeasures(S, Bins.rgb_table.data(), n);
}

void Old_ReduceNewPalet(ColorBinTable& Bins, ReductionState& S, int num_colors, int Method) {
  if (S.DebugLines) LogPrintf(" OLD_ReduceNewPalet \n");
  int n = LiveBins(Bins);
  int& Total_RGBs = Bins.Total_RGBs;
  Total_RGBs = n;
  COLORBIN* t = Bins.rgb_table.data();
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
  PrintFirstPass(S, n);
  if (n < 1) {
    if (S.DebugLines) LogPrintf("Total RGB colors after merging  %i ", n);
    return;
  }
  const int Loaded = n;
  StartMerging(S, t, n);
  S.Deferring = S.DeferSearches && !S.DebugLines;
  if (!S.Deferring) {
    MergeDown(Bins, S, n, num_colors);
  } else {
    // Starting over loads the working state again from the bins as they were:
    // StartMerging sets all of it from them, as a copy of the state would.
    const std::vector<COLORBIN> StartBins(t, t + Loaded + 1);
    if (!MergeDown(Bins, S, n, num_colors)) {
      std::copy(StartBins.begin(), StartBins.end(), t);
      ++S.StartedOver;
      S.Deferring = false;
      n = Loaded;
      Bins.Total_RGBs = n;
      StartMerging(S, t, n);
      MergeDown(Bins, S, n, num_colors);
    }
  }
  StoreMeasures(S, t, Loaded);
  if (S.DebugLines) LogPrintf("Total RGB colors after merging  %i ", n);
}
