#include "palette/Distance.h"

#include <cmath>

namespace {

// N / D to the nearest whole number, halves away from zero (D > 0).
int RoundedQuotient(int N, int D) { return N >= 0 ? (N + D / 2) / D : -((-N + D / 2) / D); }

// w (c A / 255 - A / 2) = w A (2c - 255) / 510.
int16_t ColourUnit(int Weight, int c, int a) {
  return static_cast<int16_t>(RoundedQuotient(Weight * a * (2 * c - 255), 510));
}

// W A / 2 for every alpha.
int16_t AlphaUnit(int a) {
  static const std::array<int16_t, 256> Table = [] {
    std::array<int16_t, 256> t{};
    const double W = std::sqrt(static_cast<double>(CompositeWeights::SumOfSquares));
    for (int k = 0; k < 256; ++k) t[static_cast<size_t>(k)] = static_cast<int16_t>(std::nearbyint(W * k / 2.0));
    return t;
  }();
  return Table[static_cast<size_t>(a)];
}

}  // namespace

SearchPoint CompositePointOf(int r, int g, int b, int a) {
  return SearchPoint{ColourUnit(CompositeWeights::Red, r, a), ColourUnit(CompositeWeights::Green, g, a),
                        ColourUnit(CompositeWeights::Blue, b, a), AlphaUnit(a)};
}

double CompositeError(const Pixel32& Colour, const PalEntry& Entry) {
  constexpr double Weights[3] = {CompositeWeights::Red * CompositeWeights::Red,
                                 CompositeWeights::Green * CompositeWeights::Green,
                                 CompositeWeights::Blue * CompositeWeights::Blue};
  const int c[3] = {Colour.r, Colour.g, Colour.b}, e[3] = {Entry.r, Entry.g, Entry.b};
  const double dA = static_cast<double>(Colour.a) - static_cast<double>(Entry.a);
  double Sum = CompositeWeights::SumOfSquares * (dA * dA / 4.0);
  for (int k = 0; k < 3; ++k) {
    // Premultiplied difference in whole products first: exact in integers.
    const double dp = static_cast<double>(c[k] * Colour.a - e[k] * Entry.a) / 255.0;
    const double Shown = dp - dA / 2.0;
    Sum += Weights[k] * Shown * Shown;
  }
  return Sum / (32.0 * 32.0);
}
