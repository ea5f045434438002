// Error diffusion onto a palette. Under the weighted distance the error is kept
// in whole units of 1/(16 x 100) of a level, so that the diffusion is exact
// integer arithmetic and gives the same indices on every machine; under the
// composite distance it is kept in float, in the same units, summed in one
// fixed order (one thread, no contraction), which is as repeatable.
#include "palette/Dither.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

constexpr int Components = 4;  // red, green, blue, alpha
constexpr int KernelAhead = 7;        // the next pixel of the row
constexpr int KernelBelowBehind = 3;  // the row below, one pixel back
constexpr int KernelBelow = 5;        // the row below, same column
constexpr int KernelBelowAhead = 1;   // the row below, one pixel ahead
constexpr int KernelTotal = 16;
constexpr int LevelUnits = KernelTotal * MaxDitherStrength;  // units of one level

// The error a pixel passes on is held to the same size, weighed as the eye
// weighs the components (22:32:22, alpha as green), in each component: ±34
// levels of red and blue, ±24 of green and alpha. Held to the search's own
// weights instead, blue (which the search barely sees) could carry ±85 levels
// and build up over flat areas into streaks and dots that look worse than no
// dithering.
constexpr int WeightedErrorLimit = 24 * BalancedWeights::Green;
constexpr std::array<int, Components> ErrorLimit{
    WeightedErrorLimit / BalancedWeights::Red, WeightedErrorLimit / BalancedWeights::Green,
    WeightedErrorLimit / BalancedWeights::Blue, 24};

uint32_t PackRGBA(int r, int g, int b, int a) {
  return (static_cast<uint32_t>(r) << 24) | (static_cast<uint32_t>(g) << 16) |
         (static_cast<uint32_t>(b) << 8) | static_cast<uint32_t>(a);
}

std::array<int, Components> Parts(const Pixel32& p) { return {p.r, p.g, p.b, p.a}; }
std::array<int, Components> Parts(const PalEntry& e) { return {e.r, e.g, e.b, e.a}; }

// Palette colours and the entry the search gives each: a pixel of exactly that
// colour takes it without any error added.
class ExactColours {
 public:
  ExactColours(const Palette& Pal, int Size, const NearestEntrySearch& Nearest) {
    for (int i = 0; i < std::clamp(Size, 0, PaletteEntries); ++i) {
      const PalEntry& e = Pal[static_cast<size_t>(i)];
      Keys.push_back({PackRGBA(e.r, e.g, e.b, e.a), Nearest(e.r, e.g, e.b, e.a)});
    }
    std::sort(Keys.begin(), Keys.end(), [](const Key& x, const Key& y) {
      return x.Colour < y.Colour || (x.Colour == y.Colour && x.Index < y.Index);
    });
  }
  bool Find(const Pixel32& p, int& Index) const {
    const uint32_t c = PackRGBA(p.r, p.g, p.b, p.a);
    auto it = std::lower_bound(Keys.begin(), Keys.end(), c,
                               [](const Key& k, uint32_t v) { return k.Colour < v; });
    if (it == Keys.end() || it->Colour != c) return false;
    Index = it->Index;
    return true;
  }

 private:
  struct Key {
    uint32_t Colour;
    int Index;
  };
  std::vector<Key> Keys;
};

// Whole levels of an accumulated error, rounded to the nearest (halves away from 0).
int Levels(int Units) {
  return Units >= 0 ? (Units + LevelUnits / 2) / LevelUnits : -((-Units + LevelUnits / 2) / LevelUnits);
}

// Accumulated error of the row being remapped and the row below, with one
// padding column at each side that absorbs what falls off the image.
template <class Unit>
class ErrorRows {
 public:
  explicit ErrorRows(int Width)
      : Stride(static_cast<size_t>(Width) + 2),
        Current(Stride * Components, Unit{}),
        Next(Stride * Components, Unit{}) {}
  Unit* Here(int x) { return &Current[Slot(x)]; }
  Unit* Below(int x) { return &Next[Slot(x)]; }
  void NextRow() {
    Current.swap(Next);
    std::fill(Next.begin(), Next.end(), Unit{});
  }

 private:
  size_t Slot(int x) const { return static_cast<size_t>(x + 1) * Components; }
  size_t Stride;
  std::vector<Unit> Current;
  std::vector<Unit> Next;
};

// Composite: the error a pixel passes on is held to the same weighted size in
// each premultiplied component, and to 24 levels of alpha.
constexpr float CompositeWeightedLimit = 24.0f * CompositeWeights::Green;
constexpr std::array<float, Components> CompositeLimit{
    CompositeWeightedLimit / CompositeWeights::Red, CompositeWeightedLimit / CompositeWeights::Green,
    CompositeWeightedLimit / CompositeWeights::Blue, 24.0f};

// The entry for a visible pixel that is no entry under the composite
// distance, the error it leaves added to its neighbours' slots.
int CompositeStep(const Pixel32& p, const float* Received, const Palette& Pal, const NearestEntrySearch& Nearest,
                  float Scale, float* Ahead, float* BelowBehind, float* Below, float* BelowAhead) {
  constexpr float Units = static_cast<float>(LevelUnits);
  const float Alpha = p.a == 255 ? 255.0f : std::clamp(std::nearbyint(p.a + Received[3] / Units), 1.0f, 255.0f);
  const std::array<int, Components> Original = Parts(p);
  std::array<float, Components> Shown{};  // the premultiplied target, and its alpha
  std::array<int, Components> Target{};
  for (int c = 0; c < 3; ++c) {
    const float Premultiplied = static_cast<float>(Original[c]) * static_cast<float>(p.a) / 255.0f;
    Shown[c] = std::clamp(Premultiplied + Received[c] / Units, 0.0f, Alpha);
    Target[c] = static_cast<int>(std::clamp(std::nearbyint(Shown[c] * 255.0f / Alpha), 0.0f, 255.0f));
  }
  Shown[3] = Alpha;
  Target[3] = static_cast<int>(Alpha);
  const int Index = Nearest(Target[0], Target[1], Target[2], Target[3]);
  const std::array<int, Components> Chosen = Parts(Pal[static_cast<size_t>(Index)]);
  const float ChosenAlpha = static_cast<float>(Chosen[3]);
  for (int c = 0; c < Components; ++c) {
    const float Given = c < 3 ? static_cast<float>(Chosen[c]) * ChosenAlpha / 255.0f : ChosenAlpha;
    const float e = std::clamp(Shown[c] - Given, -CompositeLimit[c], CompositeLimit[c]) * Scale;
    Ahead[c] += e * static_cast<float>(KernelAhead);
    BelowBehind[c] += e * static_cast<float>(KernelBelowBehind);
    Below[c] += e * static_cast<float>(KernelBelow);
    BelowAhead[c] += e * static_cast<float>(KernelBelowAhead);
  }
  return Index;
}

// Visits pixels 0 to n - 1 of rows Width wide in serpentine order: even rows
// left to right, odd rows right to left. Visit(i, x, Step) gets the pixel's
// index, its column and the direction of its row (1 or -1); AfterRow runs at
// each row's end.
template <class VisitFn, class RowFn>
void WalkSerpentine(int Width, size_t n, VisitFn&& Visit, RowFn&& AfterRow) {
  const size_t Rows = (n + static_cast<size_t>(Width) - 1) / static_cast<size_t>(Width);
  for (size_t y = 0; y < Rows; ++y, AfterRow()) {
    const bool Forward = y % 2 == 0;
    const int Step = Forward ? 1 : -1;
    for (int k = 0; k < Width; ++k) {
      const int x = Forward ? k : Width - 1 - k;
      const size_t i = y * static_cast<size_t>(Width) + static_cast<size_t>(x);
      if (i < n) Visit(i, x, Step);
    }
  }
}

void DitherComposite(const DitherSource& Source, const Palette& Pal, int PaletteSize, int Strength,
                     const NearestEntrySearch& Nearest, std::vector<unsigned char>& Indices) {
  const int Width = std::max(Source.Width, 0);
  const size_t n = std::min(Source.Pixels.size(), Indices.size());
  if (Width == 0 || n == 0) return;
  const float Scale = static_cast<float>(std::clamp(Strength, 0, MaxDitherStrength));
  const ExactColours Exact(Pal, PaletteSize, Nearest);
  ErrorRows<float> Error(Width);
  WalkSerpentine(
      Width, n,
      [&](size_t i, int x, int Step) {
        const Pixel32& p = Source.Pixels[i];
        int Index = 0;
        if (i < Source.Forced.size() && Source.Forced[i] == DitherForcedMark) Index = 0;
        else if (p.a == 0) Index = Nearest(p.r, p.g, p.b, p.a);
        else if (!Exact.Find(p, Index))
          Index = CompositeStep(p, Error.Here(x), Pal, Nearest, Scale, Error.Here(x + Step), Error.Below(x - Step),
                                Error.Below(x), Error.Below(x + Step));
        Indices[i] = static_cast<unsigned char>(Index);
      },
      [&] { Error.NextRow(); });
}

}  // namespace

void DitherToPalette(const DitherSource& Source, const Palette& Pal, int PaletteSize, int Strength,
                     const NearestEntrySearch& Nearest, std::vector<unsigned char>& Indices, SearchMetric Metric) {
  if (Metric == SearchMetric::Composite) {
    DitherComposite(Source, Pal, PaletteSize, Strength, Nearest, Indices);
    return;
  }
  const int Width = std::max(Source.Width, 0);
  const size_t n = std::min(Source.Pixels.size(), Indices.size());
  if (Width == 0 || n == 0) return;
  const int Scale = std::clamp(Strength, 0, MaxDitherStrength);
  const ExactColours Exact(Pal, PaletteSize, Nearest);
  ErrorRows<int> Error(Width);
  WalkSerpentine(
      Width, n,
      [&](size_t i, int x, int Step) {
        const Pixel32& p = Source.Pixels[i];
        if (i < Source.Forced.size() && Source.Forced[i] == DitherForcedMark) {
          Indices[i] = 0;
          return;
        }
        int Index = 0;
        if (p.a == 0) {
          Indices[i] = static_cast<unsigned char>(Nearest(p.r, p.g, p.b, p.a));
          return;
        }
        if (Exact.Find(p, Index)) {
          Indices[i] = static_cast<unsigned char>(Index);
          return;
        }
        const std::array<int, Components> Original = Parts(p);
        const int* Received = Error.Here(x);
        std::array<int, Components> Target{};
        for (int c = 0; c < Components; ++c)
          Target[c] = std::clamp(Original[c] + Levels(Received[c]), 0, 255);
        Target[3] = std::max(Target[3], 1);  // a visible pixel does not turn transparent
        Index = Nearest(Target[0], Target[1], Target[2], Target[3]);
        Indices[i] = static_cast<unsigned char>(Index);

        const std::array<int, Components> Chosen = Parts(Pal[static_cast<size_t>(Index)]);
        int* Ahead = Error.Here(x + Step);
        int* BelowBehind = Error.Below(x - Step);
        int* Below = Error.Below(x);
        int* BelowAhead = Error.Below(x + Step);
        for (int c = 0; c < Components; ++c) {
          const int e = std::clamp(Target[c] - Chosen[c], -ErrorLimit[c], ErrorLimit[c]) * Scale;
          Ahead[c] += e * KernelAhead;
          BelowBehind[c] += e * KernelBelowBehind;
          Below[c] += e * KernelBelow;
          BelowAhead[c] += e * KernelBelowAhead;
        }
      },
      [&] { Error.NextRow(); });
}

namespace {

constexpr int BlurRadius = 3;
constexpr int ShownChannels = 6;  // red, green, blue over black, then over white

// The taps of a Gaussian of sigma 1, summing to 1.
std::array<double, 2 * BlurRadius + 1> BlurTaps() {
  std::array<double, 2 * BlurRadius + 1> t{};
  double Sum = 0.0;
  for (int k = -BlurRadius; k <= BlurRadius; ++k) Sum += t[static_cast<size_t>(k + BlurRadius)] = std::exp(-0.5 * k * k);
  for (double& v : t) v /= Sum;
  return t;
}

// One row of the difference of the shown colours, blurred along the row.
void BlurredRow(const DitherSource& Source, const Palette& Pal, const std::vector<unsigned char>& Indices, int y,
                int Width, const std::array<double, 2 * BlurRadius + 1>& Taps, std::vector<double>& Plain,
                double* Out) {
  for (int x = 0; x < Width; ++x) {
    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x);
    const Pixel32& p = Source.Pixels[i];
    const PalEntry& e = Pal[Indices[i]];
    const int c[3] = {p.r, p.g, p.b}, v[3] = {e.r, e.g, e.b};
    for (int k = 0; k < 3; ++k) {
      const double Black = (static_cast<double>(c[k]) * p.a - static_cast<double>(v[k]) * e.a) / 255.0;
      Plain[static_cast<size_t>(x * ShownChannels + k)] = Black;
      Plain[static_cast<size_t>(x * ShownChannels + 3 + k)] = Black - (p.a - e.a);
    }
  }
  for (int x = 0; x < Width; ++x)
    for (int ch = 0; ch < ShownChannels; ++ch) {
      double Sum = 0.0;
      for (int k = -BlurRadius; k <= BlurRadius; ++k) {
        const int At = std::clamp(x + k, 0, Width - 1);
        Sum += Taps[static_cast<size_t>(k + BlurRadius)] * Plain[static_cast<size_t>(At * ShownChannels + ch)];
      }
      Out[x * ShownChannels + ch] = Sum;
    }
}

}  // namespace

double BlurredShownError(const DitherSource& Source, const Palette& Pal, const std::vector<unsigned char>& Indices) {
  const int Width = std::max(Source.Width, 0);
  if (Width == 0) return 0.0;
  const size_t Pixels = std::min(Source.Pixels.size(), Indices.size());
  const int Height = static_cast<int>(Pixels / static_cast<size_t>(Width));
  if (Height == 0) return 0.0;
  const auto Taps = BlurTaps();
  const size_t RowSize = static_cast<size_t>(Width) * ShownChannels;
  // The rows blurred along themselves, 2 x radius + 1 of them at a time.
  constexpr int Ring = 2 * BlurRadius + 1;
  std::vector<double> Rows(RowSize * Ring), Plain(RowSize);
  std::vector<int> Held(Ring, -1);  // the row each slot holds
  auto Row = [&](int y) -> const double* {
    y = std::clamp(y, 0, Height - 1);
    const size_t Slot = static_cast<size_t>(y % Ring);
    if (Held[Slot] != y) {
      BlurredRow(Source, Pal, Indices, y, Width, Taps, Plain, &Rows[Slot * RowSize]);
      Held[Slot] = y;
    }
    return &Rows[Slot * RowSize];
  };
  double Total = 0.0;
  for (int y = 0; y < Height; ++y) {
    std::array<const double*, Ring> Near{};
    for (int k = -BlurRadius; k <= BlurRadius; ++k) Near[static_cast<size_t>(k + BlurRadius)] = Row(y + k);
    for (size_t j = 0; j < RowSize; ++j) {
      double Sum = 0.0;
      for (int k = 0; k < Ring; ++k) Sum += Taps[static_cast<size_t>(k)] * Near[static_cast<size_t>(k)][j];
      Total += Sum * Sum;
    }
  }
  return Total;
}
