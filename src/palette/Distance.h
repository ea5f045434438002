// The two distances the remap, refinement and dithering can work in.
//
// Weighted (the default): (17 dr)^2 + (32 dg)^2 + (9 db)^2 + (32 da)^2 on the
// straight components (Balanced, below, weighs red and blue as 22).
//
// Composite (-perceptual): the mean squared error of the colour shown over
// black and over white. With p = c A / 255 (premultiplied, in levels) and A the
// alpha, d = sum over r, g, b of w^2 [(dp - dA/2)^2 + dA^2 / 4], w = 24, 32, 26
// (blue a little above red: with red and blue equal, the blue-yellow contrast
// of the output fell behind on real textures).
// It is a plain squared distance between the points
//   (w_r (p_r - A/2), w_g (p_g - A/2), w_b (p_b - A/2), W A/2),  W^2 = sum w^2,
// so every search of the weighted distance serves it once the colours are
// moved to those points. Invisible colours then cost nothing and a step of
// alpha costs in all three channels.
#pragma once

#include <array>
#include <cstdint>

#include "TextureClass/TextureClass.h"

// Balanced: (22 dr)^2 + (32 dg)^2 + (22 db)^2 + (32 da)^2 on the straight
// components, what dithering under the weighted distance looks colours up with:
// the error it carries in blue and red is then seen by the search that should
// work it off.
enum class SearchMetric { Weighted, Composite, Balanced };

// The weights of the balanced distance, which the weighted dithering also
// holds its error to.
struct BalancedWeights {
  static constexpr int Red = 22;
  static constexpr int Green = 32;
  static constexpr int Blue = 22;
};

struct CompositeWeights {
  static constexpr int Red = 24;
  static constexpr int Green = 32;
  static constexpr int Blue = 26;
  static constexpr int SumOfSquares = Red * Red + Green * Green + Blue * Blue;
};

// The weights above, which an image whose look asks for no others is matched
// under; an image's own (palette/ErrorVisibility.h) are never below them.
constexpr ShownWeights BaseShownWeights{CompositeWeights::Red, CompositeWeights::Green, CompositeWeights::Blue};
constexpr int MaxShownWeight = 32;

// The weights W stands for: BaseShownWeights when W is unset (all 0).
ShownWeights WeightsOrBase(const ShownWeights& W);

// A colour as the searches compare it: four parts whose squared differences add
// up to the distance.
struct SearchPoint {
  int16_t r, g, b, a;
};

// A colour's point under the composite distance with weights W (unset: the
// base ones), in units of 1/w of a premultiplied level (rounded to whole
// units, halves away from zero). Opaque colours land on whole units exactly.
SearchPoint CompositePointOf(int r, int g, int b, int a, const ShownWeights& W = BaseShownWeights);

// The largest part of any composite point: 32 x 255 / 2 for the colour, and
// W x 255 / 2 rounded for the alpha (bounded here from above, for any
// weights up to MaxShownWeight).
constexpr int MaxCompositeColourUnit = MaxShownWeight * 255 / 2;
constexpr int CeilingSquareRoot(long long v) {
  long long r = 0;
  while (r * r < v) ++r;
  return static_cast<int>(r);
}
constexpr int MaxCompositeAlphaUnit = (CeilingSquareRoot(255LL * 255LL * 3 * MaxShownWeight * MaxShownWeight) + 1) / 2;

// The composite distance computed straight from the formula, in double,
// divided by 32 squared (one level of green on an opaque colour counts 1).
double CompositeError(const Pixel32& Colour, const PalEntry& Entry, const ShownWeights& W = BaseShownWeights);
