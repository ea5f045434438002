#include "palette/Distance.h"

#include <cmath>
#include <vector>

namespace {

// N / D to the nearest whole number, halves away from zero (D > 0).
int RoundedQuotient(int N, int D) { return N >= 0 ? (N + D / 2) / D : -((-N + D / 2) / D); }

// w (c A / 255 - A / 2) = w A (2c - 255) / 510.
int16_t ColourUnit(int Weight, int c, int a) {
  return static_cast<int16_t>(RoundedQuotient(Weight * a * (2 * c - 255), 510));
}

int SumOfSquares(const ShownWeights& W) { return W.Red * W.Red + W.Green * W.Green + W.Blue * W.Blue; }

// The root of every sum of squares of weights up to MaxShownWeight.
double RootOf(int SumOfSquares) {
  static const std::vector<double> Roots = [] {
    std::vector<double> t(3 * MaxShownWeight * MaxShownWeight + 1);
    for (size_t k = 0; k < t.size(); ++k) t[k] = std::sqrt(static_cast<double>(k));
    return t;
  }();
  return Roots[static_cast<size_t>(SumOfSquares)];
}

// W A / 2 for alpha a, W the root of the weights' sum of squares.
int16_t AlphaUnitUnder(const ShownWeights& W, int a) {
  return static_cast<int16_t>(std::nearbyint(RootOf(SumOfSquares(W)) * a / 2.0));
}

// The same under the base weights, from a table.
int16_t AlphaUnit(int a) {
  static const std::array<int16_t, 256> Table = [] {
    std::array<int16_t, 256> t{};
    for (int k = 0; k < 256; ++k) t[static_cast<size_t>(k)] = AlphaUnitUnder(BaseShownWeights, k);
    return t;
  }();
  return Table[static_cast<size_t>(a)];
}

}  // namespace

ShownWeights WeightsOrBase(const ShownWeights& W) { return W.Green == 0 ? BaseShownWeights : W; }

SearchPoint CompositePointOf(int r, int g, int b, int a, const ShownWeights& Given) {
  const ShownWeights W = WeightsOrBase(Given);
  return SearchPoint{ColourUnit(W.Red, r, a), ColourUnit(W.Green, g, a), ColourUnit(W.Blue, b, a),
                     W == BaseShownWeights ? AlphaUnit(a) : AlphaUnitUnder(W, a)};
}

double CompositeError(const Pixel32& Colour, const PalEntry& Entry, const ShownWeights& Given) {
  const ShownWeights W = WeightsOrBase(Given);
  const double Weights[3] = {static_cast<double>(W.Red * W.Red), static_cast<double>(W.Green * W.Green),
                             static_cast<double>(W.Blue * W.Blue)};
  const int c[3] = {Colour.r, Colour.g, Colour.b}, e[3] = {Entry.r, Entry.g, Entry.b};
  const double dA = static_cast<double>(Colour.a) - static_cast<double>(Entry.a);
  double Sum = SumOfSquares(W) * (dA * dA / 4.0);
  for (int k = 0; k < 3; ++k) {
    // Premultiplied difference in whole products first: exact in integers.
    const double dp = static_cast<double>(c[k] * Colour.a - e[k] * Entry.a) / 255.0;
    const double Shown = dp - dA / 2.0;
    Sum += Weights[k] * Shown * Shown;
  }
  return Sum / (32.0 * 32.0);
}
