#include "palette/ReductionBuckets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TINTFORM_BUCKETS_AVX2 1
#endif

namespace {

// A bucket bound is computed with a few roundings of 2^-53 each; these margins
// (2^-40) are far wider, so a pair is passed over only where its exact cost,
// and with it the rounded one, is proven on the far side of the comparison.
constexpr double BelowMargin = 1.0 - 0x1p-40;
constexpr double AboveMargin = 1.0 + 0x1p-40;

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double NoBin = 2147483647.0;  // the least number of a bucket without bins

// The least of w * v / (w + v) over partners v of at least MinWeight: the
// share of the squared distance a merge with a bin of weight w costs at least.
inline double LeastShare(double w, double MinWeight) { return w * MinWeight / (w + MinWeight); }

inline double Gap(double Lo, double Hi, double x) { return std::max(std::max(Lo - x, x - Hi), 0.0); }

// The bins' means as the split reads them, one column per component indexed by
// bin number: rounded to float, which only moves where the buckets part (every
// search and offer gives the same result for any parting). The split moves
// bin numbers only and reads the keys through them.
struct SplitKeys {
  std::vector<float> c[4];
};

// Partitions P[0] to P[Count - 1] around the key of P[0], without a branch on any
// comparison: the bins below it come first, then it, then the rest. Returns
// where it went.
int PartAroundFirst(int* P, int Count, const float* Key) {
  const int Pivot = P[0];
  const float PivotKey = Key[Pivot];
  int Low = 1;
  for (int k = 1; k < Count; ++k) {
    const int x = P[k];
    const bool Below = Key[x] < PivotKey;
    P[k] = P[Low];
    P[Low] = x;
    Low += Below;
  }
  P[0] = P[Low - 1];
  P[Low - 1] = Pivot;
  return Low - 1;
}

// Puts the bin of rank Nth by Key at P[Nth], those below it before and the
// rest after, as std::nth_element does, with partitioning steps that never
// branch on a comparison (a quickselect's branches are taken at random). Many
// equal keys can leave the two sides uneven, so after a few steps
// std::nth_element finishes the selection.
void SelectNth(int* P, int Count, int Nth, const float* Key) {
  constexpr int Small = 24;
  int First = 0, End = Count;
  for (int Passes = 0; End - First > Small; ++Passes) {
    if (Passes == 24) break;
    int* Q = P + First;
    const int n = End - First, m = n / 2;
    // The median of three as the pivot, moved to the front.
    const float a = Key[Q[0]], b = Key[Q[m]], c = Key[Q[n - 1]];
    const int Mid = (a < b) == (b < c) ? m : ((a < b) == (a < c) ? 0 : n - 1);
    std::swap(Q[0], Q[Mid]);
    const int At = First + PartAroundFirst(Q, n, Key);
    if (At == Nth) return;
    if (At < Nth)
      First = At + 1;
    else
      End = At;
  }
  std::nth_element(P + First, P + Nth, P + End, [Key](int x, int y) { return Key[x] < Key[y]; });
}

// Splits P[First] to P[First + Count - 1] at the median of the component they
// spread most along, until a part holds at most MaxPart; Ends gets the end of
// each part in turn.
void SplitIntoParts(const SplitKeys& Keys, std::vector<int>& P, int First, int Count, int MaxPart, std::vector<int>& Ends) {
  if (Count <= MaxPart) {
    Ends.push_back(First + Count);
    return;
  }
  int* Begin = P.data() + First;
  float Low[4], High[4];
  for (int d = 0; d < 4; ++d) {
    const float* Key = Keys.c[d].data();
    float Lo = Key[Begin[0]], Hi = Lo;
    for (int k = 1; k < Count; ++k) {
      Lo = std::min(Lo, Key[Begin[k]]);
      Hi = std::max(Hi, Key[Begin[k]]);
    }
    Low[d] = Lo;
    High[d] = Hi;
  }
  int Axis = 0;
  for (int d = 1; d < 4; ++d)
    if (High[d] - Low[d] > High[Axis] - Low[Axis]) Axis = d;
  const int Half = Count / 2;
  SelectNth(Begin, Count, Half, Keys.c[Axis].data());
  SplitIntoParts(Keys, P, First, Half, MaxPart, Ends);
  SplitIntoParts(Keys, P, First + Half, Count - Half, MaxPart, Ends);
}

// Per thread: the bucket bounds of the search under way.
std::vector<double>& BoundScratch() {
  thread_local std::vector<double> Scratch;
  return Scratch;
}

}  // namespace

bool BinBuckets::Build(const MeanColumns& Means, const std::vector<float>& Err, int n, bool FourWide) {
  Built = 0;
  if (n < 1) return false;
  for (int i = 1; i <= n; ++i) {
    const BinMeans m = Means.Get(i);
    if (!std::isfinite(m.r) || !std::isfinite(m.g) || !std::isfinite(m.b) || !std::isfinite(m.a) ||
        !std::isfinite(m.w) || !(m.w > 0))
      return false;
  }
  Wide = FourWide;
  SplitKeys Keys;
  for (std::vector<float>& c : Keys.c) c.resize(static_cast<size_t>(n) + 1);
  std::vector<int> Order(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const BinMeans m = Means.Get(i);
    const size_t k = static_cast<size_t>(i);
    Keys.c[0][k] = static_cast<float>(m.r);
    Keys.c[1][k] = static_cast<float>(m.g);
    Keys.c[2][k] = static_cast<float>(m.b);
    Keys.c[3][k] = static_cast<float>(m.a);
    Order[k - 1] = i;
  }
  std::vector<int> Ends;
  SplitIntoParts(Keys, Order, 0, n, Stride, Ends);
  BucketCount = (static_cast<int>(Ends.size()) + GroupSize - 1) / GroupSize * GroupSize;
  Groups = BucketCount / GroupSize;
  const size_t Points = static_cast<size_t>(BucketCount) * Stride;
  for (std::vector<double>* v : {&R, &G, &B, &A}) v->assign(Points, 0.0);
  W.assign(Points, 1.0);
  BinAt.assign(Points, 0);
  PointOf.assign(static_cast<size_t>(n) + 1, -1);
  int First = 0;
  for (size_t b = 0; b < Ends.size(); ++b) {
    for (int q = First; q < Ends[b]; ++q) {
      const int Bin = Order[static_cast<size_t>(q)];
      const size_t p = b * Stride + static_cast<size_t>(q - First);
      const BinMeans m = Means.Get(Bin);
      R[p] = m.r;
      G[p] = m.g;
      B[p] = m.b;
      A[p] = m.a;
      W[p] = m.w;
      BinAt[p] = Bin;
      PointOf[static_cast<size_t>(Bin)] = static_cast<int>(p);
    }
    First = Ends[b];
  }
  BucketBox.Assign(static_cast<size_t>(BucketCount));
  GroupBox.Assign(static_cast<size_t>(Groups + 3) / 4 * 4);
  Built = n;
  RefreshBounds(Err);
  return true;
}

// Sets bucket b's box and bounds from its bins, exactly.
void BinBuckets::SetBucket(int b, const std::vector<float>& Err) {
  const size_t k = static_cast<size_t>(b);
  double L[Dims] = {Infinity, Infinity, Infinity, Infinity}, H[Dims] = {-Infinity, -Infinity, -Infinity, -Infinity};
  double MinW = Infinity, MaxE = 0, MaxA = 0, Least = NoBin, Most = 0;
  for (size_t p = k * Stride; p < (k + 1) * Stride; ++p) {
    const int Bin = BinAt[p];
    if (Bin == 0) continue;
    const double x[Dims] = {R[p], G[p], B[p], A[p]};
    for (int d = 0; d < Dims; ++d) {
      L[d] = std::min(L[d], x[d]);
      H[d] = std::max(H[d], x[d]);
    }
    const double e = Err[static_cast<size_t>(Bin)];
    MinW = std::min(MinW, W[p]);
    MaxE = std::max(MaxE, e);
    MaxA = std::max(MaxA, e / W[p]);
    Least = std::min(Least, static_cast<double>(Bin));
    Most = std::max(Most, static_cast<double>(Bin));
  }
  BucketBox.Store(k, L, H, MinW, Least, Most);
  BucketBox.MaxErr[k] = MaxE;
  BucketBox.MaxErrPerWeight[k] = MaxA;
}

void BinBuckets::BoxSet::Store(size_t k, const double* L, const double* H, double MinW, double Least, double Most) {
  const bool Empty = Most == 0;  // no bins: a box that every bound passes over
  for (int d = 0; d < Dims; ++d) {
    Lo[d][k] = Empty ? 0 : L[d];
    Hi[d][k] = Empty ? 0 : H[d];
  }
  MinWeight[k] = Empty ? 1 : MinW;
  MinBin[k] = Least;
  MaxBin[k] = Most;
}

void BinBuckets::BoxSet::Assign(size_t Count) {
  for (int d = 0; d < Dims; ++d) {
    Lo[d].assign(Count, 0.0);
    Hi[d].assign(Count, 0.0);
  }
  MinWeight.assign(Count, 1.0);
  MaxErr.assign(Count, 0.0);
  MaxErrPerWeight.assign(Count, 0.0);
  MinBin.assign(Count, NoBin);
  MaxBin.assign(Count, 0.0);
}

// Sets group g's box and bounds from its buckets' (an empty bucket has no box).
void BinBuckets::SetGroup(int g) {
  const size_t k = static_cast<size_t>(g);
  const BoxSet& From = BucketBox;
  double L[Dims] = {Infinity, Infinity, Infinity, Infinity}, H[Dims] = {-Infinity, -Infinity, -Infinity, -Infinity};
  double MinW = Infinity, Least = NoBin, Most = 0;
  for (size_t b = k * GroupSize; b < (k + 1) * GroupSize; ++b) {
    if (From.MaxBin[b] == 0) continue;
    for (int d = 0; d < Dims; ++d) {
      L[d] = std::min(L[d], From.Lo[d][b]);
      H[d] = std::max(H[d], From.Hi[d][b]);
    }
    MinW = std::min(MinW, From.MinWeight[b]);
    Least = std::min(Least, From.MinBin[b]);
    Most = std::max(Most, From.MaxBin[b]);
  }
  GroupBox.Store(k, L, H, MinW, Least, Most);
  SetGroupErr(g);
}

void BinBuckets::SetGroupErr(int g) {
  const size_t k = static_cast<size_t>(g);
  double MaxE = 0, MaxA = 0;
  for (size_t b = k * GroupSize; b < (k + 1) * GroupSize; ++b) {
    MaxE = std::max(MaxE, BucketBox.MaxErr[b]);
    MaxA = std::max(MaxA, BucketBox.MaxErrPerWeight[b]);
  }
  GroupBox.MaxErr[k] = MaxE;
  GroupBox.MaxErrPerWeight[k] = MaxA;
}

void BinBuckets::RefreshBounds(const std::vector<float>& Err) {
  for (int b = 0; b < BucketCount; ++b) SetBucket(b, Err);
  for (int g = 0; g < Groups; ++g) SetGroup(g);
}

void BinBuckets::MeansChanged(int Bin, const MeanColumns& Means, const std::vector<float>& Err) {
  const size_t p = static_cast<size_t>(PointOf[static_cast<size_t>(Bin)]);
  const size_t k = p / Stride;
  const BinMeans m = Means.Get(Bin);
  R[p] = m.r;
  G[p] = m.g;
  B[p] = m.b;
  A[p] = m.a;
  W[p] = m.w;
  const double x[Dims] = {m.r, m.g, m.b, m.a};
  const double PerWeight = static_cast<double>(Err[static_cast<size_t>(Bin)]) / m.w;
  for (auto [Set, j] : {std::pair<BoxSet*, size_t>{&BucketBox, k}, {&GroupBox, k / GroupSize}}) {
    for (int d = 0; d < Dims; ++d) {
      Set->Lo[d][j] = std::min(Set->Lo[d][j], x[d]);
      Set->Hi[d][j] = std::max(Set->Hi[d][j], x[d]);
    }
    Set->MinWeight[j] = std::min(Set->MinWeight[j], m.w);
    Set->MaxErrPerWeight[j] = std::max(Set->MaxErrPerWeight[j], PerWeight);
  }
}

void BinBuckets::ErrChanged(int Bin, float Old, const std::vector<float>& Err) {
  const size_t p = static_cast<size_t>(PointOf[static_cast<size_t>(Bin)]);
  const size_t k = p / Stride;
  const double e = Err[static_cast<size_t>(Bin)], Before = Old;
  // A bin below both bounds before and after leaves them valid; a rise past
  // either only raises it.
  if (Before < BucketBox.MaxErr[k] && Before / W[p] < BucketBox.MaxErrPerWeight[k]) {
    if (e <= BucketBox.MaxErr[k] && e / W[p] <= BucketBox.MaxErrPerWeight[k]) return;
    BucketBox.MaxErr[k] = std::max(BucketBox.MaxErr[k], e);
    BucketBox.MaxErrPerWeight[k] = std::max(BucketBox.MaxErrPerWeight[k], e / W[p]);
    const size_t g = k / GroupSize;
    GroupBox.MaxErr[g] = std::max(GroupBox.MaxErr[g], BucketBox.MaxErr[k]);
    GroupBox.MaxErrPerWeight[g] = std::max(GroupBox.MaxErrPerWeight[g], BucketBox.MaxErrPerWeight[k]);
    return;
  }
  // Otherwise taken exactly: a bound left at a fallen Err (a bin without
  // partner holds NoPartnerCost until searched) would let every offer into
  // the bucket.
  double MaxE = 0, MaxA = 0;
  for (size_t p = k * Stride; p < (k + 1) * Stride; ++p) {
    const int j = BinAt[p];
    if (j == 0) continue;
    const double e = Err[static_cast<size_t>(j)];
    MaxE = std::max(MaxE, e);
    MaxA = std::max(MaxA, e / W[p]);
  }
  BucketBox.MaxErr[k] = MaxE;
  BucketBox.MaxErrPerWeight[k] = MaxA;
  SetGroupErr(static_cast<int>(k / GroupSize));
}

void BinBuckets::Renumber(int From, int To) {
  const size_t Gone = static_cast<size_t>(PointOf[static_cast<size_t>(To)]);
  const size_t Kept = static_cast<size_t>(PointOf[static_cast<size_t>(From)]);
  BinAt[Gone] = 0;
  R[Gone] = G[Gone] = B[Gone] = A[Gone] = 0;
  W[Gone] = 1;
  BinAt[Kept] = To;
  PointOf[static_cast<size_t>(To)] = static_cast<int>(Kept);
  PointOf[static_cast<size_t>(From)] = -1;
  const size_t k = Kept / Stride;
  BucketBox.MinBin[k] = std::min(BucketBox.MinBin[k], static_cast<double>(To));
  GroupBox.MinBin[k / GroupSize] = std::min(GroupBox.MinBin[k / GroupSize], static_cast<double>(To));
}

#if TINTFORM_BUCKETS_AVX2

namespace {

struct Splat4 {
  __m256d r, g, b, a, w;
};

__attribute__((target("avx2"))) inline __m256d Gap4(__m256d Lo, __m256d Hi, __m256d x) {
  return _mm256_max_pd(_mm256_max_pd(_mm256_sub_pd(Lo, x), _mm256_sub_pd(x, Hi)), _mm256_setzero_pd());
}

// The bounds of buckets b to b + 3, as SearchBounds computes them one by one.
__attribute__((target("avx2"))) void SearchBounds4(const std::vector<double>* Lo, const std::vector<double>* Hi,
                                                   const double* MinWeight, const double* MaxBin, const Splat4& x,
                                                   __m256d Bin, size_t b, double* Out) {
  const __m256d xs[4] = {x.r, x.g, x.b, x.a};
  __m256d Sum = _mm256_setzero_pd();
  for (int d = 0; d < 4; ++d) {
    const __m256d Gap = Gap4(_mm256_loadu_pd(&Lo[d][b]), _mm256_loadu_pd(&Hi[d][b]), xs[d]);
    Sum = _mm256_add_pd(Sum, _mm256_mul_pd(Gap, Gap));
  }
  const __m256d m = _mm256_loadu_pd(MinWeight + b);
  const __m256d Share = _mm256_div_pd(_mm256_mul_pd(x.w, m), _mm256_add_pd(x.w, m));
  const __m256d Bound = _mm256_mul_pd(_mm256_mul_pd(Sum, Share), _mm256_set1_pd(BelowMargin));
  const __m256d Higher = _mm256_cmp_pd(_mm256_loadu_pd(MaxBin + b), Bin, _CMP_GT_OQ);
  _mm256_storeu_pd(Out + b, _mm256_blendv_pd(_mm256_set1_pd(Infinity), Bound, Higher));
}

// The cost parts of x with points p to p + 3, the same operations in the same
// order in every lane as MergeCostParts.
__attribute__((target("avx2"))) inline void CostParts4(const double* R, const double* G, const double* B,
                                                       const double* A, const double* W, const Splat4& x, size_t p,
                                                       __m256d& Numerator, __m256d& WeightSum) {
  const __m256d dr = _mm256_sub_pd(x.r, _mm256_loadu_pd(R + p));
  const __m256d dg = _mm256_sub_pd(x.g, _mm256_loadu_pd(G + p));
  const __m256d db = _mm256_sub_pd(x.b, _mm256_loadu_pd(B + p));
  const __m256d da = _mm256_sub_pd(x.a, _mm256_loadu_pd(A + p));
  const __m256d wj = _mm256_loadu_pd(W + p);
  __m256d Square = _mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(dg, dg));
  Square = _mm256_add_pd(Square, _mm256_mul_pd(db, db));
  Square = _mm256_add_pd(Square, _mm256_mul_pd(da, da));
  Numerator = _mm256_mul_pd(Square, _mm256_mul_pd(x.w, wj));
  WeightSum = _mm256_add_pd(x.w, wj);
}

__attribute__((target("avx2"))) inline Splat4 SplatMeans(const BinMeans& x) {
  return Splat4{_mm256_set1_pd(x.r), _mm256_set1_pd(x.g), _mm256_set1_pd(x.b), _mm256_set1_pd(x.a),
                _mm256_set1_pd(x.w)};
}

__attribute__((target("avx2"))) void SearchBoundsWide(const std::vector<double>* Lo, const std::vector<double>* Hi,
                                                      const double* MinWeight, const double* MaxBin,
                                                      const BinMeans& x, int i, size_t First, size_t Count,
                                                      double* Bounds) {
  const Splat4 s = SplatMeans(x);
  const __m256d Bin = _mm256_set1_pd(static_cast<double>(i));
  for (size_t b = First; b < First + Count; b += 4) SearchBounds4(Lo, Hi, MinWeight, MaxBin, s, Bin, b, Bounds - First);
}

// Offers x the points First to First + Count - 1 (at most 64) numbered above
// i, as SearchBucket's offers one by one would: the costs are computed four at
// a time, those the bound at Halfway (as it is at the start) rules out are
// dropped, and of the rest the least cost wins, the lowest bin on a tie. A
// pair ruled out is proven above Best, and such a pair changes nothing, so
// the order of the offers does not matter: the result is the least cost, the
// lowest bin holding it, and whether two hold it.
__attribute__((target("avx2"))) void SearchPointsWide(const double* R, const double* G, const double* B,
                                                      const double* A, const double* W, const int* BinAt,
                                                      const BinMeans& x, int i, size_t First, size_t Count,
                                                      BinBuckets::Partner& Found, double& Halfway) {
  const Splat4 s = SplatMeans(x);
  const __m128i Below = _mm_set1_epi32(i);
  const __m256d Scaled = _mm256_set1_pd(Halfway * SkipMargin);
  alignas(32) double Num[64], Sum[64];
  alignas(16) float Costs[64];
  unsigned long long Lanes = 0;
  for (size_t q = 0; q < Count; q += 4) {
    const size_t p = First + q;
    const __m128i Bins = _mm_loadu_si128(reinterpret_cast<const __m128i*>(BinAt + p));
    const unsigned Above = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(Bins, Below))));
    __m256d Numerator, WeightSum;
    CostParts4(R, G, B, A, W, s, p, Numerator, WeightSum);
    const unsigned Near = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_cmp_pd(Numerator, _mm256_mul_pd(Scaled, WeightSum), _CMP_LT_OQ)));
    _mm256_store_pd(Num + q, Numerator);
    _mm256_store_pd(Sum + q, WeightSum);
    Lanes |= static_cast<unsigned long long>(Above & Near) << q;
  }
  if (Lanes == 0) return;
  // CostOf four at a time: the same division, and the same rounding to float.
  for (size_t q = 0; q < Count; q += 4)
    if ((Lanes >> q) & 15)
      _mm_store_ps(Costs + q, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_load_pd(Num + q), _mm256_load_pd(Sum + q))));
  float Least = Found.Best;
  for (unsigned long long l = Lanes; l != 0; l &= l - 1) Least = std::min(Least, Costs[__builtin_ctzll(l)]);
  int Holders = 0, Lowest = 0;
  for (unsigned long long l = Lanes; l != 0; l &= l - 1) {
    const int k = __builtin_ctzll(l);
    if (Costs[k] != Least) continue;
    const int j = BinAt[First + static_cast<size_t>(k)];
    if (Holders++ == 0 || j < Lowest) Lowest = j;
  }
  if (Holders == 0) return;  // every cost above Best
  if (Least < Found.Best) {
    Found = BinBuckets::Partner{Least, Lowest, Holders > 1};
    Halfway = HalfwayAbove(Least);
  } else {
    Found.Tied = true;
    Found.Bin = std::min(Found.Bin, Lowest);
  }
}

// The index of a least bound among Bounds[0] to Bounds[Count - 1] (Count a
// multiple of four): the minimum four lanes at a time, then its first lane,
// without the chain of dependent comparisons of a scalar scan.
__attribute__((target("avx2"))) int NearestWide(const double* Bounds, size_t Count) {
  __m256d Least = _mm256_loadu_pd(Bounds);
  for (size_t k = 4; k < Count; k += 4) Least = _mm256_min_pd(Least, _mm256_loadu_pd(Bounds + k));
  const __m128d Half = _mm_min_pd(_mm256_castpd256_pd128(Least), _mm256_extractf128_pd(Least, 1));
  const __m256d Wanted = _mm256_broadcastsd_pd(_mm_min_sd(Half, _mm_unpackhi_pd(Half, Half)));
  for (size_t k = 0; k < Count; k += 4) {
    const unsigned Equal =
        static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(Bounds + k), Wanted, _CMP_EQ_OQ)));
    if (Equal != 0) return static_cast<int>(k) + __builtin_ctz(Equal);
  }
  return 0;  // only where a bound is NaN, which no mean or weight that is finite gives
}

// The arrays of a set of boxes, for the functions outside the class.
struct BoxArrays {
  const double *Lo[4], *Hi[4], *MaxErr, *MaxErrPerWeight, *MinBin;
};

template <class Set>
BoxArrays ArraysOf(const Set& s) {
  return BoxArrays{{s.Lo[0].data(), s.Lo[1].data(), s.Lo[2].data(), s.Lo[3].data()},
                   {s.Hi[0].data(), s.Hi[1].data(), s.Hi[2].data(), s.Hi[3].data()},
                   s.MaxErr.data(), s.MaxErrPerWeight.data(), s.MinBin.data()};
}

// OfferReaches for boxes k to k + 3: one bit per box that may hold a bin to take x.
__attribute__((target("avx2"))) inline unsigned OfferReaches4(const BoxArrays& s, size_t k, const Splat4& x,
                                                              __m256d PerWeight, __m256d Changed) {
  const __m256d xs[4] = {x.r, x.g, x.b, x.a};
  __m256d Sum = _mm256_setzero_pd();
  for (int d = 0; d < 4; ++d) {
    const __m256d Gap = Gap4(_mm256_loadu_pd(s.Lo[d] + k), _mm256_loadu_pd(s.Hi[d] + k), xs[d]);
    Sum = _mm256_add_pd(Sum, _mm256_mul_pd(Gap, Gap));
  }
  const __m256d Reach = _mm256_mul_pd(
      _mm256_add_pd(_mm256_loadu_pd(s.MaxErrPerWeight + k), _mm256_mul_pd(_mm256_loadu_pd(s.MaxErr + k), PerWeight)),
      _mm256_set1_pd(AboveMargin));
  const __m256d Beyond = _mm256_cmp_pd(_mm256_mul_pd(Sum, _mm256_set1_pd(BelowMargin)), Reach, _CMP_GT_OQ);
  const __m256d Below = _mm256_cmp_pd(_mm256_loadu_pd(s.MinBin + k), Changed, _CMP_LT_OQ);
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_andnot_pd(Beyond, Below)));
}

// The offer to the bins below Changed among points First to First + Count - 1,
// four at a time; a bin takes x where its cost is strictly below its Err. Each
// lane is first held against its own bin's Err (gathered), so only the pairs
// that may take x are looked at one by one.
__attribute__((target("avx2"))) void OfferPointsWide(const double* R, const double* G, const double* B,
                                                     const double* A, const double* W, const int* BinAt,
                                                     const Splat4& x, int Changed, size_t First, size_t Count,
                                                     std::vector<float>& Err, std::vector<int>& Took) {
  const __m128i Limit = _mm_set1_epi32(Changed), Zero = _mm_setzero_si128();
  const __m256d Margin = _mm256_set1_pd(SkipMargin);
  for (size_t p = First; p < First + Count; p += 4) {
    const __m128i Bins = _mm_loadu_si128(reinterpret_cast<const __m128i*>(BinAt + p));
    const __m128i Valid = _mm_andnot_si128(_mm_cmpeq_epi32(Bins, Zero), _mm_cmplt_epi32(Bins, Limit));
    __m256d Numerator, WeightSum;
    CostParts4(R, G, B, A, W, x, p, Numerator, WeightSum);
    // Point without a bin read Err[0]; their lanes are dropped by Valid.
    const __m256d Bound = _mm256_mul_pd(_mm256_cvtps_pd(_mm_i32gather_ps(Err.data(), Bins, 4)), Margin);
    const __m256d Cheaper = _mm256_cmp_pd(Numerator, _mm256_mul_pd(Bound, WeightSum), _CMP_LT_OQ);
    unsigned Lanes = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(Valid))) &
                     static_cast<unsigned>(_mm256_movemask_pd(Cheaper));
    if (Lanes == 0) continue;
    alignas(32) double Num[4], Sum[4];
    _mm256_store_pd(Num, Numerator);
    _mm256_store_pd(Sum, WeightSum);
    for (; Lanes != 0; Lanes &= Lanes - 1) {
      const int q = __builtin_ctz(Lanes);
      const int i = BinAt[p + static_cast<size_t>(q)];
      float& e = Err[static_cast<size_t>(i)];
      const float Cost = CostOf(CostParts{Num[q], Sum[q]});
      if (Cost < e) {
        e = Cost;
        Took.push_back(i);
      }
    }
  }
}

}  // namespace

#endif

// Bounds[k - First], k from First to First + Count - 1 (a multiple of four):
// the least cost bin x can have with a bin above i in box k of Set; infinity
// where the box holds none above i.
void BinBuckets::SearchBounds(const BoxSet& Set, size_t First, size_t Count, const BinMeans& x, int i,
                            double* Bounds) const {
#if TINTFORM_BUCKETS_AVX2
  if (Wide) {
    SearchBoundsWide(Set.Lo, Set.Hi, Set.MinWeight.data(), Set.MaxBin.data(), x, i, First, Count, Bounds);
    return;
  }
#endif
  const double c[Dims] = {x.r, x.g, x.b, x.a};
  for (size_t b = First; b < First + Count; ++b) {
    double& Out = Bounds[b - First];
    if (!(Set.MaxBin[b] > i)) {
      Out = Infinity;
      continue;
    }
    double Sum = 0;
    for (int d = 0; d < Dims; ++d) {
      const double g = Gap(Set.Lo[d][b], Set.Hi[d][b], c[d]);
      Sum += g * g;
    }
    Out = Sum * LeastShare(x.w, Set.MinWeight[b]) * BelowMargin;
  }
}

int BinBuckets::NearestBound(const double* Bounds, size_t Count) const {
#if TINTFORM_BUCKETS_AVX2
  if (Wide) return NearestWide(Bounds, Count);
#endif
  return static_cast<int>(std::min_element(Bounds, Bounds + Count) - Bounds);
}

// Searches the buckets of group g whose bounds Halfway does not rule out, the
// one of the least bound first: its partners rule out most others.
void BinBuckets::SearchGroup(const BinMeans& x, int i, int g, Partner& Found, double& Halfway) const {
  double Bounds[GroupSize];
  const int First = g * GroupSize;
  SearchBounds(BucketBox, static_cast<size_t>(First), GroupSize, x, i, Bounds);
  const int Nearest = NearestBound(Bounds, GroupSize);
  if (!(Bounds[Nearest] <= Halfway)) return;
  SearchBucket(x, i, First + Nearest, Found, Halfway);
  // The buckets still in reach, found without a branch per bucket; each is
  // held against the bound again as the searches before it lower it.
  static_assert(GroupSize <= 32);
  unsigned Reach = 0;
  for (int b = 0; b < GroupSize; ++b) Reach |= static_cast<unsigned>(Bounds[b] <= Halfway) << b;
  for (Reach &= ~(1u << Nearest); Reach != 0; Reach &= Reach - 1) {
    const int b = __builtin_ctz(Reach);
    if (Bounds[b] <= Halfway) SearchBucket(x, i, First + b, Found, Halfway);
  }
}

// Offers bin x the bins above i in bucket b. A pair is passed over only where
// its cost is proven above Best, so that an equal cost of a lower number, met
// after the first, is seen.
void BinBuckets::SearchBucket(const BinMeans& x, int i, int b, Partner& Found, double& Halfway) const {
  static_assert(Stride % 4 == 0 && Stride <= 64);  // SearchPointsWide takes a bucket in one go
  const size_t First = static_cast<size_t>(b) * Stride;
  auto Offer = [&](const CostParts& Parts, int j) {
    if (CannotBeat(Parts, Halfway * SkipMargin)) return;
    const float Cost = CostOf(Parts);
    if (Cost < Found.Best) {
      Found = Partner{Cost, j, false};
      Halfway = HalfwayAbove(Cost);
    } else if (Cost == Found.Best) {
      Found.Tied = true;
      if (j < Found.Bin) Found.Bin = j;
    }
  };
#if TINTFORM_BUCKETS_AVX2
  if (Wide) {
    SearchPointsWide(R.data(), G.data(), B.data(), A.data(), W.data(), BinAt.data(), x, i, First, Stride, Found,
                     Halfway);
    return;
  }
#endif
  for (size_t p = First; p < First + Stride; ++p) {
    const int j = BinAt[p];
    if (j <= i) continue;
    Offer(MergeCostParts(x, BinMeans{R[p], G[p], B[p], A[p], W[p]}), j);
  }
}

BinBuckets::Partner BinBuckets::SearchHigher(const BinMeans& x, int i) const {
  Partner Found;
  double Halfway = HalfwayAbove(Found.Best);
  std::vector<double>& Bounds = BoundScratch();
  const size_t Padded = GroupBox.MaxBin.size();
  Bounds.resize(Padded);
  SearchBounds(GroupBox, 0, Padded, x, i, Bounds.data());
  // The padding's bounds are infinite, so it is never the nearest.
  const int First = NearestBound(Bounds.data(), Padded);
  if (!(Bounds[static_cast<size_t>(First)] <= Halfway)) return Found;
  SearchGroup(x, i, First, Found, Halfway);
  for (int g = 0; g < Groups; ++g)
    if (g != First && Bounds[static_cast<size_t>(g)] <= Halfway) SearchGroup(x, i, g, Found, Halfway);
  return Found;
}

// Whether box k of Set may hold a bin below Changed that would take x: a bin
// i takes it where d2 * w_i * w_x / (w_i + w_x) < Err_i, that is d2 < Err_i /
// w_i + Err_i / w_x, and no bin of a box that lies beyond the greatest
// right-hand side of its bins does.
bool BinBuckets::OfferReaches(const BoxSet& Set, size_t k, const BinMeans& x, int Changed) const {
  if (!(Set.MinBin[k] < Changed)) return false;
  const double c[Dims] = {x.r, x.g, x.b, x.a};
  double Sum = 0;
  for (int d = 0; d < Dims; ++d) {
    const double g = Gap(Set.Lo[d][k], Set.Hi[d][k], c[d]);
    Sum += g * g;
  }
  return !(Sum * BelowMargin > (Set.MaxErrPerWeight[k] + Set.MaxErr[k] / x.w) * AboveMargin);
}

void BinBuckets::OfferToLower(const BinMeans& x, int Changed, std::vector<float>& Err, std::vector<int>& Took) const {
#if TINTFORM_BUCKETS_AVX2
  if (Wide) {
    OfferToLowerWide(x, Changed, Err, Took);
    return;
  }
#endif
  for (size_t g = 0; g < static_cast<size_t>(Groups); ++g) {
    if (!OfferReaches(GroupBox, g, x, Changed)) continue;
    for (size_t b = g * GroupSize; b < (g + 1) * GroupSize; ++b) {
      if (!OfferReaches(BucketBox, b, x, Changed)) continue;
      for (size_t p = b * Stride; p < (b + 1) * Stride; ++p) {
        const int i = BinAt[p];
        if (i == 0 || i >= Changed) continue;
        const size_t k = static_cast<size_t>(i);
        const CostParts Parts = MergeCostParts(BinMeans{R[p], G[p], B[p], A[p], W[p]}, x);
        if (CannotBeat(Parts, static_cast<double>(Err[k]) * SkipMargin)) continue;
        const float Cost = CostOf(Parts);
        if (Cost < Err[k]) {
          Err[k] = Cost;
          Took.push_back(i);
        }
      }
    }
  }
}

#if TINTFORM_BUCKETS_AVX2

// OfferToLower with the boxes' reach and the costs four at a time.
__attribute__((target("avx2"))) void BinBuckets::OfferToLowerWide(const BinMeans& x, int Changed,
                                                                std::vector<float>& Err,
                                                                std::vector<int>& Took) const {
  const Splat4 s = SplatMeans(x);
  const __m256d PerWeight = _mm256_set1_pd(1.0 / x.w), Limit = _mm256_set1_pd(static_cast<double>(Changed));
  const BoxArrays GroupArrays = ArraysOf(GroupBox), BucketArrays = ArraysOf(BucketBox);
  for (size_t g4 = 0; g4 < static_cast<size_t>(Groups); g4 += 4) {
    for (unsigned GroupLanes = OfferReaches4(GroupArrays, g4, s, PerWeight, Limit); GroupLanes != 0;
         GroupLanes &= GroupLanes - 1) {
      const size_t g = g4 + static_cast<size_t>(__builtin_ctz(GroupLanes));
      if (g >= static_cast<size_t>(Groups)) break;
      for (size_t b4 = g * GroupSize; b4 < (g + 1) * GroupSize; b4 += 4)
        for (unsigned Lanes = OfferReaches4(BucketArrays, b4, s, PerWeight, Limit); Lanes != 0; Lanes &= Lanes - 1) {
          const size_t b = b4 + static_cast<size_t>(__builtin_ctz(Lanes));
          OfferPointsWide(R.data(), G.data(), B.data(), A.data(), W.data(), BinAt.data(), s, Changed, b * Stride,
                          Stride, Err, Took);
        }
    }
  }
}

#endif
