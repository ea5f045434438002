// The reduction's merge cost and the bounds that let a search pass over a pair
// without changing any comparison it makes.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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

// Halfway between Best and the next float above it (exact in double): a cost
// whose quotient lies above it rounds to more than Best. For a finite Best with
// its sign bit clear the next float is the one whose bits are one higher, which
// saves a call on every better cost a search meets.
inline double HalfwayAbove(float Best) {
  const float Next = !std::signbit(Best) && Best < std::numeric_limits<float>::max()
                         ? std::bit_cast<float>(std::bit_cast<std::uint32_t>(Best) + 1)
                         : std::nextafter(Best, std::numeric_limits<float>::infinity());
  return (static_cast<double>(Best) + Next) / 2;
}
