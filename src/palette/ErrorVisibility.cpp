// The visibility of each pixel's error. For every plane k of L*, a*, b* (each
// over black and over white) and a Gaussian window of sigma 1.5 around a
// pixel, a small error e lowers the structural similarity by about
//   E[e^2] / (2 var + C2) + mean(e)^2 (1 / (2 mean^2 + C1) - 1 / (2 var + C2))
// with C1 = 1, C2 = 9 for a range of 100. The first term is what an error
// of its own costs; the second, counted at MeanShare, is what errors that lean
// one way together add (they do, as neighbours share entries). Both are
// spread back to the pixels of the window, multiplied by the squared slope of
// the plane along each channel over that channel's composite weight, and
// summed. The weights are then evened out (a power of CompressionPower) so
// that the refinement still follows the composite error.
#include "palette/ErrorVisibility.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

#include "base/WorkerPool.h"
#include "palette/Distance.h"

namespace {

constexpr double WindowSigma = 1.5;
constexpr int WindowRadius = 5;  // 3.5 sigma
constexpr double C1 = 1.0, C2 = 9.0;
// The share of the mean term counted: between 1/28 (errors that are
// independent within the window) and 1 (all alike); measured over textures
// (0.13 to 0.15 served every one best).
constexpr double MeanShare = 0.14;
// The power that evens the weights out (1: SSIM alone, 0: no weights).
constexpr double CompressionPower = 0.3;
constexpr int RowsPerTask = 16;
// The weights a typical texture's channel costs stand for (green 32), measured
// over the textures here: an image's own weights are raised from the base
// ones where its channels cost more than these.
constexpr double TypicalImpliedWeights[3] = {19.5, 32.0, 24.5};

using Plane = std::vector<float>;  // a value per pixel, row by row

// Gaussian of the window, normalised.
std::array<float, 2 * WindowRadius + 1> WindowTaps() {
  std::array<double, 2 * WindowRadius + 1> k{};
  double Sum = 0.0;
  for (int i = -WindowRadius; i <= WindowRadius; ++i) {
    k[static_cast<size_t>(i + WindowRadius)] = std::exp(-(i * i) / (2.0 * WindowSigma * WindowSigma));
    Sum += k[static_cast<size_t>(i + WindowRadius)];
  }
  std::array<float, 2 * WindowRadius + 1> Taps{};
  for (size_t i = 0; i < k.size(); ++i) Taps[i] = static_cast<float>(k[i] / Sum);
  return Taps;
}

// i mirrored into 0..n-1 about the edges (the edge sample repeated).
int Mirrored(int i, int n) {
  if (n == 1) return 0;
  const int Period = 2 * n;
  i %= Period;
  if (i < 0) i += Period;
  return i < n ? i : Period - 1 - i;
}

// Out[x] = sum over d of Taps[d] Rows[d][x] for x < n (Rows: the window's
// 2 WindowRadius + 1 rows or shifted copies of one), eight at a time where it
// can, in registers (which the compiler turns into vector steps).
void Convolve(float* __restrict Out, const std::array<const float*, 2 * WindowRadius + 1>& Rows,
              const std::array<float, 2 * WindowRadius + 1>& Taps, size_t n) {
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    float Sum[8] = {};
    for (size_t d = 0; d < Taps.size(); ++d) {
      const float* __restrict From = Rows[d] + x;
      for (size_t j = 0; j < 8; ++j) Sum[j] += Taps[d] * From[j];
    }
    for (size_t j = 0; j < 8; ++j) Out[x + j] = Sum[j];
  }
  for (; x < n; ++x) {
    float Sum = 0.0f;
    for (size_t d = 0; d < Taps.size(); ++d) Sum += Taps[d] * Rows[d][x];
    Out[x] = Sum;
  }
}

// The Gaussian window's mean of each plane, in place; rows on the pool.
void Blur(const std::vector<Plane*>& Planes, int Width, int Height) {
  static const auto Taps = WindowTaps();
  const size_t W = static_cast<size_t>(Width);
  const int Tasks = (Height + RowsPerTask - 1) / RowsPerTask;
  Plane Across(W * static_cast<size_t>(Height));
  for (Plane* P : Planes) {
    ParallelFor(Tasks, 0, [&](int t) {
      std::vector<float> Row(W + 2 * WindowRadius);
      std::array<const float*, 2 * WindowRadius + 1> Shifted{};
      for (size_t d = 0; d < Shifted.size(); ++d) Shifted[d] = Row.data() + d;
      for (int y = t * RowsPerTask; y < std::min(Height, (t + 1) * RowsPerTask); ++y) {
        const float* In = P->data() + static_cast<size_t>(y) * W;
        std::copy(In, In + W, Row.begin() + WindowRadius);
        for (int e = 1; e <= WindowRadius; ++e) {
          Row[static_cast<size_t>(WindowRadius - e)] = In[Mirrored(-e, Width)];
          Row[W + static_cast<size_t>(WindowRadius + e - 1)] = In[Mirrored(Width + e - 1, Width)];
        }
        Convolve(Across.data() + static_cast<size_t>(y) * W, Shifted, Taps, W);
      }
    });
    ParallelFor(Tasks, 0, [&](int t) {
      std::array<const float*, 2 * WindowRadius + 1> Rows{};
      for (int y = t * RowsPerTask; y < std::min(Height, (t + 1) * RowsPerTask); ++y) {
        for (int d = -WindowRadius; d <= WindowRadius; ++d)
          Rows[static_cast<size_t>(d + WindowRadius)] = Across.data() + static_cast<size_t>(Mirrored(y + d, Height)) * W;
        Convolve(P->data() + static_cast<size_t>(y) * W, Rows, Taps, W);
      }
    });
  }
}

// sRGB (D65) to CIELAB, with the slopes of L*, a*, b* along r, g, b in levels.
struct LabPoint {
  std::array<double, 3> Lab;
  std::array<std::array<double, 3>, 3> Slope;  // [plane][channel]
};

constexpr double XyzOfRgb[3][3] = {
    {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
constexpr double WhitePoint[3] = {0.95047, 1.0, 1.08883};

// A level's linear light and its slope per level.
std::pair<double, double> LinearOf(double Level) {
  const double v = std::clamp(Level / 255.0, 0.0, 1.0);
  if (v <= 0.04045) return {v / 12.92, 1.0 / (12.92 * 255.0)};
  return {std::pow((v + 0.055) / 1.055, 2.4), 2.4 / 1.055 * std::pow((v + 0.055) / 1.055, 1.4) / 255.0};
}

// The same from a table in steps of 1/LevelSteps of a level (the weights need
// no more).
constexpr int LevelSteps = 16;
std::pair<double, double> LinearOfLevel(double Level) {
  static const std::vector<std::pair<double, double>> Table = [] {
    std::vector<std::pair<double, double>> t(255 * LevelSteps + 1);
    for (size_t k = 0; k < t.size(); ++k) t[k] = LinearOf(static_cast<double>(k) / LevelSteps);
    return t;
  }();
  const double Step = std::nearbyint(std::clamp(Level, 0.0, 255.0) * LevelSteps);
  return Table[static_cast<size_t>(Step)];
}

LabPoint LabOf(const std::array<double, 3>& Levels) {
  std::array<double, 3> Linear{}, LinearSlope{};
  for (size_t i = 0; i < 3; ++i) std::tie(Linear[i], LinearSlope[i]) = LinearOfLevel(Levels[i]);
  std::array<double, 3> f{}, fSlope{};
  for (size_t r = 0; r < 3; ++r) {
    double t = 0.0;
    for (size_t i = 0; i < 3; ++i) t += XyzOfRgb[r][i] * Linear[i];
    t /= WhitePoint[r];
    if (t > 0.008856) {
      f[r] = std::cbrt(t);
      fSlope[r] = 1.0 / (3.0 * f[r] * f[r]);
    } else {
      f[r] = 7.787 * t + 16.0 / 116.0;
      fSlope[r] = 7.787;
    }
  }
  LabPoint p;
  p.Lab = {116.0 * f[1] - 16.0, 500.0 * (f[0] - f[1]), 200.0 * (f[1] - f[2])};
  for (size_t i = 0; i < 3; ++i) {
    // d f_r / d channel i
    double d[3];
    for (size_t r = 0; r < 3; ++r) d[r] = fSlope[r] * XyzOfRgb[r][i] / WhitePoint[r] * LinearSlope[i];
    p.Slope[0][i] = 116.0 * d[1];
    p.Slope[1][i] = 500.0 * (d[0] - d[1]);
    p.Slope[2][i] = 200.0 * (d[1] - d[2]);
  }
  return p;
}

// The distinct colours of an image and each pixel's among them (its slot),
// found through a table of open addressing.
struct ColourSlots {
  std::vector<Pixel32> Colours;
  std::vector<uint32_t> Slot;  // per pixel

  explicit ColourSlots(const std::vector<Pixel32>& Pixels) : Slot(Pixels.size()) {
    size_t Capacity = 64;
    int Bits = 6;
    for (; Capacity < 2 * Pixels.size(); ++Bits) Capacity *= 2;
    std::vector<uint32_t> Keys(Capacity), Held(Capacity, 0);  // Held: slot + 1, 0 for free
    for (size_t i = 0; i < Pixels.size(); ++i) {
      const Pixel32& p = Pixels[i];
      const uint32_t Key = (static_cast<uint32_t>(p.r) << 24) | (static_cast<uint32_t>(p.g) << 16) |
                           (static_cast<uint32_t>(p.b) << 8) | p.a;
      // The product's top bits: its low ones follow the key's low ones alone.
      size_t h = static_cast<size_t>((Key * 2654435761u) >> (32 - Bits));
      while (Held[h] != 0 && Keys[h] != Key) h = (h + 1) & (Capacity - 1);
      if (Held[h] == 0) {
        Keys[h] = Key;
        Colours.push_back(p);
        Held[h] = static_cast<uint32_t>(Colours.size());
      }
      Slot[i] = Held[h] - 1;
    }
  }
};

// What a colour shows over one background: its L*, a*, b*, and per plane the
// squared slope along each channel, alone and over the channel's squared
// composite weight summed.
struct ShownColour {
  std::array<float, 3> Lab;
  std::array<float, 9> Slopes;  // [plane * 3 + channel]
  std::array<float, 3> Weighed;
};

// Adds to Into each pixel's visibility of its error over Background, and to
// Channels what an error of one level in each channel of the shown colour
// costs over the image (the alpha's share of it counted).
void AddVisibilityOver(double Background, const std::vector<Pixel32>& Pixels, const ColourSlots& Slots, int Width,
                       int Height, std::vector<double>& Into, std::array<double, 3>& Channels) {
  const size_t n = Pixels.size();
  constexpr double Weights[3] = {CompositeWeights::Red, CompositeWeights::Green, CompositeWeights::Blue};
  std::vector<ShownColour> Shown(Slots.Colours.size());
  const int ColourTasks = static_cast<int>((Shown.size() + 4095) / 4096);
  ParallelFor(ColourTasks, 0, [&](int t) {
    for (size_t j = static_cast<size_t>(t) * 4096; j < std::min(Shown.size(), static_cast<size_t>(t + 1) * 4096); ++j) {
      const Pixel32& p = Slots.Colours[j];
      const double a = p.a / 255.0;
      const LabPoint L = LabOf({p.r * a + Background * (1.0 - a), p.g * a + Background * (1.0 - a),
                                p.b * a + Background * (1.0 - a)});
      for (size_t k = 0; k < 3; ++k) {
        Shown[j].Lab[k] = static_cast<float>(L.Lab[k]);
        double Weighed = 0.0;
        for (size_t c = 0; c < 3; ++c) {
          const double s = L.Slope[k][c] * L.Slope[k][c];
          Shown[j].Slopes[k * 3 + c] = static_cast<float>(s);
          Weighed += s / (Weights[c] * Weights[c]);
        }
        Shown[j].Weighed[k] = static_cast<float>(Weighed);
      }
    }
  });
  std::array<Plane, 3> Mean, Square;
  for (size_t k = 0; k < 3; ++k) {
    Mean[k].resize(n);
    Square[k].resize(n);
  }
  const int Tasks = (Height + RowsPerTask - 1) / RowsPerTask;
  const size_t W = static_cast<size_t>(Width);
  ParallelFor(Tasks, 0, [&](int t) {
    const size_t Begin = static_cast<size_t>(t) * RowsPerTask * W;
    const size_t End = std::min(n, Begin + RowsPerTask * W);
    for (size_t i = Begin; i < End; ++i) {
      const ShownColour& c = Shown[Slots.Slot[i]];
      for (size_t k = 0; k < 3; ++k) {
        Mean[k][i] = c.Lab[k];
        Square[k][i] = c.Lab[k] * c.Lab[k];
      }
    }
  });
  Blur({&Mean[0], &Mean[1], &Mean[2], &Square[0], &Square[1], &Square[2]}, Width, Height);
  // Mean[k] becomes the window's cost per unit of error: its own term and the
  // mean term's share (both are spread back to the window's pixels alike).
  ParallelFor(Tasks, 0, [&](int t) {
    const size_t Begin = static_cast<size_t>(t) * RowsPerTask * W;
    const size_t End = std::min(n, Begin + RowsPerTask * W);
    for (size_t i = Begin; i < End; ++i)
      for (size_t k = 0; k < 3; ++k) {
        const float m = Mean[k][i], Var = std::max(0.0f, Square[k][i] - m * m);
        const float Own = 1.0f / (2.0f * Var + static_cast<float>(C2));
        Mean[k][i] = Own + static_cast<float>(MeanShare) * std::max(0.0f, 1.0f / (2.0f * m * m + static_cast<float>(C1)) - Own);
      }
  });
  Blur({&Mean[0], &Mean[1], &Mean[2]}, Width, Height);
  // The pixels' costs summed by colour, in pixel order, for the channels.
  std::vector<std::array<double, 3>> ColourCost(Shown.size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t j = Slots.Slot[i];
    const ShownColour& c = Shown[j];
    double v = 0.0;
    for (size_t k = 0; k < 3; ++k) {
      v += static_cast<double>(Mean[k][i]) * c.Weighed[k];
      ColourCost[j][k] += Mean[k][i];
    }
    Into[i] += v;
  }
  for (size_t j = 0; j < Shown.size(); ++j) {
    const double Alpha = Slots.Colours[j].a / 255.0;
    for (size_t k = 0; k < 3; ++k)
      for (size_t c = 0; c < 3; ++c) Channels[c] += Alpha * Alpha * ColourCost[j][k] * Shown[j].Slopes[k * 3 + c];
  }
}

// Scales V to a mean of 1 over the visible pixels (all 1 when none is).
bool Normalise(std::vector<double>& V, const std::vector<Pixel32>& Pixels) {
  double Sum = 0.0;
  size_t Visible = 0;
  for (size_t i = 0; i < V.size(); ++i)
    if (Pixels[i].a > 0) {
      Sum += V[i];
      ++Visible;
    }
  if (Visible == 0 || !(Sum > 0.0)) return false;
  const double Scale = static_cast<double>(Visible) / Sum;
  for (double& v : V) v *= Scale;
  return true;
}

// The weights of channels that cost Channels: each base weight raised by the
// root of how far its channel's cost (as a weight, green's counted 32) stands
// above that of a typical texture, never lowered, at most MaxShownWeight.
ShownWeights WeightsFor(const std::array<double, 3>& Channels) {
  if (!(Channels[1] > 0.0)) return BaseShownWeights;
  const int Base[3] = {BaseShownWeights.Red, BaseShownWeights.Green, BaseShownWeights.Blue};
  int w[3];
  for (size_t c = 0; c < 3; ++c) {
    const double Implied = CompositeWeights::Green * std::sqrt(Channels[c] / Channels[1]);
    const double Raised = std::nearbyint(Base[c] * std::sqrt(Implied / TypicalImpliedWeights[c]));
    w[c] = std::clamp(static_cast<int>(std::min(Raised, 1000.0)), Base[c], MaxShownWeight);
  }
  return ShownWeights{w[0], CompositeWeights::Green, w[2]};
}

}  // namespace

VisibilityMap MeasureVisibility(const std::vector<Pixel32>& Pixels, int Width, int Height, bool WithWeights) {
  const size_t n = static_cast<size_t>(std::max(Width, 0)) * static_cast<size_t>(std::max(Height, 0));
  VisibilityMap Out{std::vector<float>(WithWeights ? n : 0, 1.0f), BaseShownWeights};
  if (n == 0 || Pixels.size() < n) return Out;
  const std::vector<Pixel32> Image(Pixels.begin(), Pixels.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> V(n, 0.0);
  std::array<double, 3> Channels{};
  const bool Opaque = std::all_of(Image.begin(), Image.end(), [](const Pixel32& p) { return p.a == 255; });
  const ColourSlots Slots(Image);
  AddVisibilityOver(0.0, Image, Slots, Width, Height, V, Channels);
  if (!Opaque) AddVisibilityOver(255.0, Image, Slots, Width, Height, V, Channels);
  Out.Channels = WeightsFor(Channels);
  if (!WithWeights || !Normalise(V, Image)) return Out;
  for (double& v : V) v = std::pow(static_cast<float>(v), static_cast<float>(CompressionPower));
  if (!Normalise(V, Image)) return Out;
  for (size_t i = 0; i < n; ++i)
    Out.Weights[i] = static_cast<float>(std::clamp(V[i], 1.0 / MaxVisibility, static_cast<double>(MaxVisibility)));
  return Out;
}

std::vector<float> ErrorVisibility(const std::vector<Pixel32>& Pixels, int Width, int Height) {
  return MeasureVisibility(Pixels, Width, Height).Weights;
}

ShownWeights ShownWeightsOf(const std::vector<Pixel32>& Pixels, int Width, int Height) {
  return MeasureVisibility(Pixels, Width, Height, false).Channels;
}
