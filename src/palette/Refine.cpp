// Palette refinement. Each pass searches every distinct colour once (on the
// worker pool, each colour by one thread) and then sums in colour order, so the
// sums and the result are the same for any thread count.
#include "palette/Refine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>

#include "base/Settings.h"
#include "base/WorkerPool.h"
#include "palette/ColourSort.h"
#include "palette/ErrorVisibility.h"
#include "palette/ExactPalette.h"
#include "palette/Remap.h"
#include "base/MessageLog.h"

namespace {

constexpr double ErrorUnit = 1.0 / (SearchWeights::Green * SearchWeights::Green);
constexpr int SearchBlock = 2048;  // colours one worker searches at a time
// Entries moved onto the costliest colours in the first pass: one in this many
// of the palette. A pass whose moves raise the error is undone and the number
// halved.
constexpr int MovedShare = 16;
// Under the composite distance one in four: its splits of the costliest
// entries pay off more often (measured over real textures).
constexpr int CompositeMovedShare = 4;
// After a pass, the composite refinement looks at twice as many entries to
// split as the pass split, and at least this many.
constexpr int CompositeLeastMoves = 8;
// An entry whose colours cost less than this per pixel is held at whole
// levels, wider ones move between them: rounding an opaque mean to whole
// levels costs about 0.19 per pixel ((24^2 + 32^2 + 26^2) / 12 / 32^2), which
// outweighs what a tight cluster gains between levels (measured over real
// textures).
constexpr double WholeLevelError = 2.0;
// The composite refinement starts each colour's search from its last entry
// from this many colours on (the neighbour lists cost about as much as a few
// thousand searches).
constexpr size_t NeighbourSearchMinColours = 8192;

uint32_t PackRGBA(const Pixel32& p) {
  return (static_cast<uint32_t>(p.r) << 24) | (static_cast<uint32_t>(p.g) << 16) |
         (static_cast<uint32_t>(p.b) << 8) | p.a;
}

bool SameColour(const PalEntry& x, const PalEntry& y) {
  return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

unsigned char MeanByte(uint64_t Sum, uint64_t Count) {
  const double m = std::nearbyint(static_cast<double>(Sum) / static_cast<double>(Count));
  return static_cast<unsigned char>(std::clamp(m, 0.0, 255.0));
}

// W: the composite distance's weights.
double ErrorOf(SearchMetric Metric, const ShownWeights& W, const Pixel32& Colour, const PalEntry& Entry) {
  return Metric == SearchMetric::Composite ? CompositeError(Colour, Entry, W) : SearchError(Colour, Entry);
}

// What one assignment of the colours to the palette gives each entry.
struct EntryTotals {
  uint64_t Pixels = 0;
  std::array<uint64_t, 4> Sum{};
  std::array<uint64_t, 3> Premultiplied{};  // sums of count x component x alpha
  bool DrewOpaque = false;                  // some colour of alpha 255
  bool DrewClear = false;                   // some colour of alpha 0
  double Error = 0.0;                       // pixels x the distance's error

  void Add(const ColourCount& c) {
    Pixels += c.Count;
    const uint64_t a = c.Colour.a;
    Sum[0] += c.Count * c.Colour.r;
    Sum[1] += c.Count * c.Colour.g;
    Sum[2] += c.Count * c.Colour.b;
    Sum[3] += c.Count * a;
    Premultiplied[0] += c.Count * c.Colour.r * a;
    Premultiplied[1] += c.Count * c.Colour.g * a;
    Premultiplied[2] += c.Count * c.Colour.b * a;
    DrewOpaque = DrewOpaque || a == 255;
    DrewClear = DrewClear || a == 0;
  }
};

struct Assignment {
  std::vector<unsigned char> Index;  // the entry of each colour
  std::array<EntryTotals, PaletteEntries> Entries{};
  double Error = 0.0;  // mean SearchError per pixel
};


// Every colour i given the entry EntryOf(i); ErrorAt(i, entry) is the error
// counted for one of its pixels. Without WithTotals only the indices and the
// error are found, not what each entry drew. The costs are found on the worker pool and
// summed in colour order.
template <class FindFn, class ErrorFn>
Assignment AssignWith(const FindFn& EntryOf, const ColourCounts& Colours, const ErrorFn& ErrorAt,
                      bool WithTotals = true) {
  Assignment A;
  A.Index.assign(Colours.size(), 0);
  std::vector<double> Costs(Colours.size());
  const int Blocks = static_cast<int>((Colours.size() + SearchBlock - 1) / SearchBlock);
  ParallelFor(Blocks, 0, [&](int b) {
    const size_t Begin = static_cast<size_t>(b) * SearchBlock;
    const size_t End = std::min(Colours.size(), Begin + SearchBlock);
    for (size_t i = Begin; i < End; ++i) {
      const int j = EntryOf(i);
      A.Index[i] = static_cast<unsigned char>(j);
      Costs[i] = static_cast<double>(Colours[i].Count) * ErrorAt(i, j);
    }
  });
  uint64_t Pixels = 0;
  double Total = 0.0;
  for (size_t i = 0; i < Colours.size(); ++i) {
    const ColourCount& c = Colours[i];
    const double Cost = Costs[i];
    if (WithTotals) {
      EntryTotals& e = A.Entries[A.Index[i]];
      e.Add(c);
      e.Error += Cost;
    }
    Pixels += c.Count;
    Total += Cost;
  }
  A.Error = Pixels > 0 ? Total / static_cast<double>(Pixels) : 0.0;
  return A;
}

Assignment Assign(const Palette& Pal, int Size, const ColourCounts& Colours, const PaletteSearch& SearchOf,
                  SearchMetric Metric) {
  const NearestEntrySearch Nearest = SearchOf(Pal, Size);
  const auto EntryOf = [&](size_t i) {
    const Pixel32& c = Colours[i].Colour;
    return Nearest(c.r, c.g, c.b, c.a);
  };
  return AssignWith(EntryOf, Colours, [&](size_t i, int j) {
    return ErrorOf(Metric, BaseShownWeights, Colours[i].Colour, Pal[static_cast<size_t>(j)]);
  });
}

unsigned char ClampedByte(double v) { return static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// The entry nearest, on the whole, to the colours it drew. Weighted: their
// count-weighted mean. Composite: the mean of their composite points, with the
// alpha kept at 255 when the entry drew an opaque colour (opaque pixels take
// only opaque entries), the colour the premultiplied mean less half the alpha
// given up.
PalEntry MeanOf(const EntryTotals& e, SearchMetric Metric) {
  const unsigned char Alpha = MeanByte(e.Sum[3], e.Pixels);
  if (Metric == SearchMetric::Weighted)
    return PalEntry{MeanByte(e.Sum[0], e.Pixels), MeanByte(e.Sum[1], e.Pixels), MeanByte(e.Sum[2], e.Pixels), Alpha};
  const double n = static_cast<double>(e.Pixels);
  const double MeanAlpha = static_cast<double>(e.Sum[3]) / n;
  const double Kept = e.DrewOpaque ? 255.0 : static_cast<double>(Alpha);
  if (Kept == 0.0) return PalEntry{0, 0, 0, 0};
  std::array<unsigned char, 3> c{};
  for (size_t k = 0; k < 3; ++k) {
    const double Shown = static_cast<double>(e.Premultiplied[k]) / (255.0 * n) - (MeanAlpha - Kept) / 2.0;
    c[k] = ClampedByte(Shown * 255.0 / Kept);
  }
  return PalEntry{c[0], c[1], c[2], static_cast<unsigned char>(Kept)};
}

// Every free entry that drew colours takes their mean; true when one moved.
// Composite: a transparent entry that draws the transparent pixels stays.
bool MoveToMeans(Palette& Pal, int Size, const std::array<bool, PaletteEntries>& Fixed, const Assignment& A,
                 SearchMetric Metric) {
  bool Moved = false;
  for (int j = 0; j < Size; ++j) {
    const EntryTotals& e = A.Entries[static_cast<size_t>(j)];
    if (Fixed[static_cast<size_t>(j)] || e.Pixels == 0) continue;
    if (Metric == SearchMetric::Composite && e.DrewClear && Pal[static_cast<size_t>(j)].a == 0) continue;
    const PalEntry Mean = MeanOf(e, Metric);
    Moved = Moved || !SameColour(Mean, Pal[static_cast<size_t>(j)]);
    Pal[static_cast<size_t>(j)] = Mean;
  }
  return Moved;
}

// The colours each entry drew, as lists of colour numbers.
std::vector<std::vector<size_t>> MembersOf(const Assignment& A) {
  std::vector<std::vector<size_t>> Members(PaletteEntries);
  for (size_t i = 0; i < A.Index.size(); ++i) Members[A.Index[i]].push_back(i);
  return Members;
}

// What giving up entry j adds to the error: its colours searched again with
// the entry made a copy of entry 0, which the search never prefers to it.
// Composite: Points holds the entries' points under W, so that each removal
// is searched at them (entry j at entry 0's) rather than through SearchOf,
// which would find every point again.
double RemovalCost(const Palette& Given, int Size, int j, const std::vector<size_t>& Members,
                   const ColourCounts& Colours, const PaletteSearch& SearchOf, SearchMetric Metric,
                   const ShownWeights& W, const std::array<SearchPoint, PaletteEntries>* Points) {
  Palette Pal = Given;
  const PalEntry Kept = Pal[static_cast<size_t>(j)];
  Pal[static_cast<size_t>(j)] = Pal[0];
  std::unique_ptr<PaletteMatcher> AtPoints;
  NearestEntrySearch Nearest;
  if (Points) {
    std::array<SearchPoint, PaletteEntries> At = *Points;
    At[static_cast<size_t>(j)] = At[0];
    AtPoints = std::make_unique<PaletteMatcher>(Pal, Size, At, W);
  } else {
    Nearest = SearchOf(Pal, Size);
  }
  double Cost = 0.0;
  for (size_t i : Members) {
    const ColourCount& c = Colours[i];
    const int Other = AtPoints ? AtPoints->Find(c.Colour) : Nearest(c.Colour.r, c.Colour.g, c.Colour.b, c.Colour.a);
    Cost += static_cast<double>(c.Count) *
            (ErrorOf(Metric, W, c.Colour, Pal[static_cast<size_t>(Other)]) - ErrorOf(Metric, W, c.Colour, Kept));
  }
  return Cost;
}

int64_t PointDistance(const SearchPoint& x, const SearchPoint& y) {
  const int64_t d[4] = {x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
}

// Two halves of an entry's colours, cut across the direction in which they
// spread most (measured on the components of their search points) at their mean.
struct Split {
  PalEntry First, Second;
  double Gain = 0.0;  // error removed against the colours' single mean
};

std::array<double, 4> PointOf(SearchMetric Metric, const ShownWeights& W, int r, int g, int b, int a) {
  if (Metric == SearchMetric::Weighted)
    return {static_cast<double>(r * SearchWeights::Red), static_cast<double>(g * SearchWeights::Green),
            static_cast<double>(b * SearchWeights::Blue), static_cast<double>(a * SearchWeights::Alpha)};
  const SearchPoint w = CompositePointOf(r, g, b, a, W);
  return {static_cast<double>(w.r), static_cast<double>(w.g), static_cast<double>(w.b), static_cast<double>(w.a)};
}

Split SplitColours(const std::vector<size_t>& Members, const ColourCounts& Colours, const PalEntry& Mean,
                   SearchMetric Metric, const ShownWeights& W) {
  std::array<double, 16> Cov{};
  const std::array<double, 4> M = PointOf(Metric, W, Mean.r, Mean.g, Mean.b, Mean.a);
  auto Offset = [&](const Pixel32& p) {
    const std::array<double, 4> v = PointOf(Metric, W, p.r, p.g, p.b, p.a);
    return std::array<double, 4>{v[0] - M[0], v[1] - M[1], v[2] - M[2], v[3] - M[3]};
  };
  for (size_t i : Members) {
    const std::array<double, 4> d = Offset(Colours[i].Colour);
    const double n = static_cast<double>(Colours[i].Count);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) Cov[static_cast<size_t>(r * 4 + c)] += n * d[r] * d[c];
  }
  std::array<double, 4> Axis{1.0, 1.0, 1.0, 1.0};
  for (int Step = 0; Step < 16; ++Step) {
    std::array<double, 4> Next{};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) Next[r] += Cov[static_cast<size_t>(r * 4 + c)] * Axis[c];
    const double Norm = std::sqrt(Next[0] * Next[0] + Next[1] * Next[1] + Next[2] * Next[2] + Next[3] * Next[3]);
    if (Norm <= 0.0) break;
    for (int c = 0; c < 4; ++c) Axis[c] = Next[c] / Norm;
  }
  std::array<EntryTotals, 2> Half{};
  for (size_t i : Members) {
    const std::array<double, 4> d = Offset(Colours[i].Colour);
    const double t = d[0] * Axis[0] + d[1] * Axis[1] + d[2] * Axis[2] + d[3] * Axis[3];
    Half[t > 0.0 ? 1 : 0].Add(Colours[i]);
  }
  Split s;
  if (Half[0].Pixels == 0 || Half[1].Pixels == 0) return s;
  s.First = MeanOf(Half[0], Metric);
  s.Second = MeanOf(Half[1], Metric);
  for (size_t i : Members) {
    const ColourCount& c = Colours[i];
    const double Single = ErrorOf(Metric, W, c.Colour, Mean);
    const double Pair = std::min(ErrorOf(Metric, W, c.Colour, s.First), ErrorOf(Metric, W, c.Colour, s.Second));
    s.Gain += static_cast<double>(c.Count) * (Single - Pair);
  }
  return s;
}

using EntryMoves = std::vector<std::pair<int, PalEntry>>;

// Up to Count of the cheapest free entries to give up, moved into the halves of
// the entries with the largest error while a split removes more error than
// giving up its spare entry adds. Entries that draw no colour keep their value,
// and transparent entries stay, as transparent pixels are bound to the first of
// them.
EntryMoves SplitMoves(const Palette& Pal, int Size, const std::array<bool, PaletteEntries>& Fixed,
                      const Assignment& A, const ColourCounts& Colours, int Count, const PaletteSearch& SearchOf,
                      SearchMetric Metric, const ShownWeights& W) {
  auto Totals = [&](int j) -> const EntryTotals& { return A.Entries[static_cast<size_t>(j)]; };
  const std::vector<std::vector<size_t>> Members = MembersOf(A);
  std::vector<int> Costly;
  // Composite: the transparent entry that draws the transparent pixels is never split.
  auto KeepsClear = [&](int j) {
    return Metric == SearchMetric::Composite && Pal[static_cast<size_t>(j)].a == 0 && Totals(j).DrewClear;
  };
  for (int j = 0; j < Size; ++j)
    if (!Fixed[static_cast<size_t>(j)] && Members[static_cast<size_t>(j)].size() > 1 && !KeepsClear(j))
      Costly.push_back(j);
  std::stable_sort(Costly.begin(), Costly.end(), [&](int x, int y) { return Totals(x).Error > Totals(y).Error; });
  if (Costly.size() > static_cast<size_t>(Count)) Costly.resize(static_cast<size_t>(Count));

  // Spare entries: the least used first, and only as many as can be paired.
  std::vector<int> Spare;
  for (int j = 1; j < Size; ++j)
    if (!Fixed[static_cast<size_t>(j)] && Pal[static_cast<size_t>(j)].a != 0 && Totals(j).Pixels > 0 &&
        std::find(Costly.begin(), Costly.end(), j) == Costly.end())
      Spare.push_back(j);
  std::stable_sort(Spare.begin(), Spare.end(), [&](int x, int y) { return Totals(x).Pixels < Totals(y).Pixels; });
  if (Spare.size() > 2 * Costly.size()) Spare.resize(2 * Costly.size());
  std::vector<std::pair<double, int>> Cheap;
  const bool Composite = Metric == SearchMetric::Composite;
  std::array<SearchPoint, PaletteEntries> Points{};
  for (int k = 0; Composite && k < Size; ++k) {
    const PalEntry& e = Pal[static_cast<size_t>(k)];
    Points[static_cast<size_t>(k)] = CompositePointOf(e.r, e.g, e.b, e.a, W);
  }
  // Removal costs are measured on the palette before this pass moved anything.
  for (int j : Spare)
    Cheap.push_back({RemovalCost(Pal, Size, j, Members[static_cast<size_t>(j)], Colours, SearchOf, Metric, W,
                                 Composite ? &Points : nullptr),
                     j});
  std::stable_sort(Cheap.begin(), Cheap.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });

  std::vector<Split> Splits;
  for (int j : Costly)
    Splits.push_back(SplitColours(Members[static_cast<size_t>(j)], Colours, MeanOf(Totals(j), Metric), Metric, W));
  std::vector<size_t> ByGain(Costly.size());
  std::iota(ByGain.begin(), ByGain.end(), size_t{0});
  std::stable_sort(ByGain.begin(), ByGain.end(), [&](size_t x, size_t y) { return Splits[x].Gain > Splits[y].Gain; });

  EntryMoves Moves;
  for (size_t k = 0; k < ByGain.size() && k < Cheap.size(); ++k) {
    const Split& s = Splits[ByGain[k]];
    if (s.Gain <= Cheap[k].first) break;
    Moves.push_back({Costly[ByGain[k]], s.First});
    Moves.push_back({Cheap[k].second, s.Second});
  }
  return Moves;
}

// --- composite refinement between whole levels ---
//
// Rounded to whole levels after every pass, the means of a dense cloud of
// colours soon stop moving although the mean error would still fall: an entry
// a fraction of a level from its colours' mean draws the same colours again.
// Under the composite distance the passes therefore hold every entry at its
// exact mean (straight components and alpha, in double) and search it at its
// point rounded to whole units (1/24 of a level of red on an opaque colour);
// after each pass the palette rounded to whole levels is measured with the
// remap's own search, and the best of those is kept.

using Centre = std::array<double, 4>;  // r, g, b, a in levels
using Centres = std::array<Centre, PaletteEntries>;

Centre CentreOf(const PalEntry& e) {
  return {static_cast<double>(e.r), static_cast<double>(e.g), static_cast<double>(e.b), static_cast<double>(e.a)};
}

// A search through Matcher, shared by the threads of an assignment.
NearestEntrySearch SearchThrough(PaletteMatcher&& Matcher) {
  const auto M = std::make_shared<const PaletteMatcher>(std::move(Matcher));
  return [M](int r, int g, int b, int a) {
    return M->Find(Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                           static_cast<unsigned char>(b), static_cast<unsigned char>(a)});
  };
}

// A centre's composite point under weights w, exact: w (c A / 255 - A / 2)
// and W A / 2.
std::array<double, 4> ExactPoint(const Centre& c, const ShownWeights& w) {
  const double W = std::sqrt(static_cast<double>(w.Red * w.Red + w.Green * w.Green + w.Blue * w.Blue));
  const double A = c[3];
  return {w.Red * A * (2.0 * c[0] - 255.0) / 510.0, w.Green * A * (2.0 * c[1] - 255.0) / 510.0,
          w.Blue * A * (2.0 * c[2] - 255.0) / 510.0, W * A / 2.0};
}

std::array<double, 4> ExactPoint(const Pixel32& p, const ShownWeights& w) {
  return ExactPoint(Centre{static_cast<double>(p.r), static_cast<double>(p.g), static_cast<double>(p.b),
                           static_cast<double>(p.a)}, w);
}

int16_t Unit(double v) { return static_cast<int16_t>(std::nearbyint(v)); }

PalEntry RoundedEntry(const Centre& c) {
  return PalEntry{ClampedByte(c[0]), ClampedByte(c[1]), ClampedByte(c[2]), ClampedByte(c[3])};
}

// The exact composite mean of the colours an entry drew: the alpha their mean
// (255 when one is opaque; 0, and a transparent entry, when the mean rounds to
// 0), the colour the premultiplied mean less half the alpha given up.
Centre ExactMeanOf(const EntryTotals& e) {
  const double n = static_cast<double>(e.Pixels);
  const double MeanAlpha = static_cast<double>(e.Sum[3]) / n;
  const unsigned char Rounded = MeanByte(e.Sum[3], e.Pixels);
  const double Kept = e.DrewOpaque ? 255.0 : static_cast<double>(Rounded);
  if (Rounded == 0 && !e.DrewOpaque) return Centre{0.0, 0.0, 0.0, 0.0};
  Centre c{};
  for (size_t k = 0; k < 3; ++k) {
    const double Shown = static_cast<double>(e.Premultiplied[k]) / (255.0 * n) - (MeanAlpha - Kept) / 2.0;
    c[k] = std::clamp(Shown * 255.0 / Kept, 0.0, 255.0);
  }
  c[3] = Kept;
  return c;
}

using ExactPoints = std::vector<std::array<double, 4>>;

// The colours' points: exact, and rounded as the search compares them.
struct ColourPoints {
  ExactPoints Exact;
  std::vector<SearchPoint> Search;
  ShownWeights Weights;
  ColourPoints(const ColourCounts& Colours, const ShownWeights& W)
      : Exact(Colours.size()), Search(Colours.size()), Weights(W) {
    for (size_t i = 0; i < Colours.size(); ++i) {
      const Pixel32& c = Colours[i].Colour;
      Exact[i] = ExactPoint(c, W);
      Search[i] = CompositePointOf(c.r, c.g, c.b, c.a, W);
    }
  }
};

// Entries as the search holds them, for a search that starts from a colour's
// entry j of the last pass: an entry k nearer to the colour than j lies within
// twice the colour's distance to j from j (triangle inequality), so scanning
// j's neighbours out to that distance finds the nearest entry exactly (the
// lower index on equal distances), under every rule of the search as long as
// an opaque colour starts from an opaque entry.
class NeighbourSearch {
 public:
  NeighbourSearch(const Palette& Pal, int Size, const std::array<SearchPoint, PaletteEntries>& Points)
      : Points(Points), Size(Size), Near(static_cast<size_t>(Size)) {
    for (int j = 0; j < Size; ++j) {
      const PalEntry& e = Pal[static_cast<size_t>(j)];
      Opaque[static_cast<size_t>(j)] = e.a == 255;
      Mixed = Mixed || e.a != 255;
      AnyOpaque = AnyOpaque || e.a == 255;
    }
    for (int j = 0; j < Size; ++j) {
      std::vector<Neighbour>& List = Near[static_cast<size_t>(j)];
      for (int k = 0; k < Size; ++k)
        if (k != j) List.push_back({PointDistance(Points[static_cast<size_t>(j)], Points[static_cast<size_t>(k)]), k});
      const size_t Held = std::min(List.size(), MaxScan);
      std::partial_sort(List.begin(), List.begin() + static_cast<std::ptrdiff_t>(Held), List.end(),
                        [](const Neighbour& x, const Neighbour& y) {
                          return x.Distance < y.Distance || (x.Distance == y.Distance && x.Index < y.Index);
                        });
      List.resize(Held);
    }
    Mixed = Mixed && AnyOpaque;
  }
  // The nearest entry to point p of a colour of alpha Alpha, from entry j;
  // -1 when the scan would run past the neighbours held.
  int From(const SearchPoint& p, int Alpha, int j) const {
    if (Alpha == 0 || j < 0 || j >= Size) return -1;
    const bool OpaqueOnly = Alpha == 255 && Mixed;
    if (OpaqueOnly && !Opaque[static_cast<size_t>(j)]) return -1;
    const int64_t Own = PointDistance(p, Points[static_cast<size_t>(j)]);
    const std::vector<Neighbour>& List = Near[static_cast<size_t>(j)];
    int64_t Best = Own;
    int BestIndex = j;
    size_t n = 0;
    for (; n < List.size() && List[n].Distance <= 4 * Own; ++n) {
      const int k = List[n].Index;
      if (OpaqueOnly && !Opaque[static_cast<size_t>(k)]) continue;
      const int64_t d = PointDistance(p, Points[static_cast<size_t>(k)]);
      if (d < Best || (d == Best && k < BestIndex)) {
        Best = d;
        BestIndex = k;
      }
    }
    if (n == List.size() && List.size() < static_cast<size_t>(Size - 1)) return -1;
    return BestIndex;
  }

 private:
  struct Neighbour {
    int64_t Distance;
    int Index;
  };
  static constexpr size_t MaxScan = 32;
  std::array<SearchPoint, PaletteEntries> Points;
  int Size;
  std::vector<std::vector<Neighbour>> Near;
  std::array<bool, PaletteEntries> Opaque{};
  bool Mixed = false;
  bool AnyOpaque = false;
};

// Every colour given its nearest entry at Points (the entries of Pal as the
// composite search holds them, or their centres), tried first at its entry in
// Hint (when not empty); its error the squared distance of its exact point to
// Exact[entry] (the composite distance, divided by 32 squared).
Assignment AssignAtPoints(const Palette& Pal, int Size, const std::array<SearchPoint, PaletteEntries>& Points,
                          const std::array<std::array<double, 4>, PaletteEntries>& Exact, const ColourCounts& Colours,
                          const ColourPoints& At, const std::vector<unsigned char>& Hint, bool WithTotals) {
  const NearestEntrySearch Nearest = SearchThrough(PaletteMatcher(Pal, Size, Points, At.Weights));
  const bool Hinted = Hint.size() == Colours.size() && Colours.size() >= NeighbourSearchMinColours;
  const NeighbourSearch Neighbours(Pal, Hinted ? Size : 0, Points);
  const auto EntryOf = [&](size_t i) {
    const Pixel32& c = Colours[i].Colour;
    if (Hinted) {
      const int j = Neighbours.From(At.Search[i], c.a, Hint[i]);
      if (j >= 0) return j;
    }
    return Nearest(c.r, c.g, c.b, c.a);
  };
  constexpr double Unit2 = 1.0 / (32.0 * 32.0);
  return AssignWith(EntryOf, Colours, [&](size_t i, int j) {
    const std::array<double, 4>& p = At.Exact[i];
    const std::array<double, 4>& x = Exact[static_cast<size_t>(j)];
    double d = 0.0;
    for (size_t k = 0; k < 4; ++k) d += (p[k] - x[k]) * (p[k] - x[k]);
    return d * Unit2;
  }, WithTotals);
}

// The colours assigned to the entries of Pal as the remap's composite search
// gives them (without WithTotals the indices and the error only).
Assignment AssignComposite(const Palette& Pal, int Size, const ColourCounts& Colours, const ColourPoints& At,
                           const std::vector<unsigned char>& Hint, bool WithTotals) {
  std::array<SearchPoint, PaletteEntries> Points{};
  std::array<std::array<double, 4>, PaletteEntries> Exact{};
  for (int j = 0; j < Size; ++j) {
    const PalEntry& e = Pal[static_cast<size_t>(j)];
    Points[static_cast<size_t>(j)] = CompositePointOf(e.r, e.g, e.b, e.a, At.Weights);
    Exact[static_cast<size_t>(j)] = ExactPoint(CentreOf(e), At.Weights);
  }
  return AssignAtPoints(Pal, Size, Points, Exact, Colours, At, Hint, WithTotals);
}

// Every colour given the nearest centre (opaque colours the nearest opaque one,
// transparent colours the first transparent entry), its error measured to the
// centre exactly.
Assignment AssignToCentres(const Palette& Rounded, int Size, const Centres& C, const ColourCounts& Colours,
                           const ColourPoints& At, const std::vector<unsigned char>& Hint) {
  std::array<SearchPoint, PaletteEntries> Points{};
  std::array<std::array<double, 4>, PaletteEntries> Exact{};
  for (int j = 0; j < Size; ++j) {
    Exact[static_cast<size_t>(j)] = ExactPoint(C[static_cast<size_t>(j)], At.Weights);
    const auto& x = Exact[static_cast<size_t>(j)];
    Points[static_cast<size_t>(j)] = SearchPoint{Unit(x[0]), Unit(x[1]), Unit(x[2]), Unit(x[3])};
  }
  return AssignAtPoints(Rounded, Size, Points, Exact, Colours, At, Hint, true);
}

// Whether the palette after pass Done (counted from 1) is measured with the
// remap's search: after passes 1, 2, 4 and every fourth from there. Which
// passes are measured does not depend on how many are asked for, so more
// passes never give a higher error.
bool MeasuredAfter(int Done) { return Done <= 2 || Done % 4 == 0; }

RefineOutcome RefineComposite(Palette& Pal, int Size, const std::array<bool, PaletteEntries>& Fixed,
                              const ColourCounts& Colours, int MaxPasses, const PaletteSearch& SearchOf,
                              const ShownWeights& W) {
  constexpr SearchMetric Metric = SearchMetric::Composite;
  const Palette Given = Pal;
  RefineOutcome Outcome;
  const ColourPoints At(Colours, W);
  // The palette as given, searched as the remap searches it, starts the passes.
  Assignment Current = AssignComposite(Pal, Size, Colours, At, {}, true);
  Outcome.ErrorBefore = Current.Error;
  Outcome.ErrorAfter = Outcome.ErrorBefore;
  Palette Best = Pal;
  Centres C{};
  for (int j = 0; j < Size; ++j) C[static_cast<size_t>(j)] = CentreOf(Pal[static_cast<size_t>(j)]);
  int Moves = std::max(1, Size / CompositeMovedShare);
  int Done = 0;  // passes made; Outcome.Passes those up to the palette kept
  for (int Pass = 0; Pass < MaxPasses; ++Pass) {
    const Palette Kept = Pal;
    const Centres KeptCentres = C;
    const EntryMoves Split =
        Moves > 0 ? SplitMoves(Pal, Size, Fixed, Current, Colours, Moves, SearchOf, Metric, W) : EntryMoves{};
    bool Moved = false;
    for (int j = 0; j < Size; ++j) {
      const EntryTotals& e = Current.Entries[static_cast<size_t>(j)];
      if (Fixed[static_cast<size_t>(j)] || e.Pixels == 0) continue;
      if (e.DrewClear && Pal[static_cast<size_t>(j)].a == 0) continue;
      Centre Mean = ExactMeanOf(e);
      if (e.Error < WholeLevelError * static_cast<double>(e.Pixels)) Mean = CentreOf(RoundedEntry(Mean));
      const std::array<double, 4> From = ExactPoint(C[static_cast<size_t>(j)], W), To = ExactPoint(Mean, W);
      for (size_t k = 0; k < 4; ++k) Moved = Moved || Unit(From[k]) != Unit(To[k]);
      C[static_cast<size_t>(j)] = Mean;
      Pal[static_cast<size_t>(j)] = RoundedEntry(Mean);
    }
    for (const auto& m : Split) {
      Pal[static_cast<size_t>(m.first)] = m.second;
      C[static_cast<size_t>(m.first)] = CentreOf(m.second);
    }
    if (!Moved && Split.empty()) break;
    Assignment Next = AssignToCentres(Pal, Size, C, Colours, At, Current.Index);
    if (Next.Error > Current.Error && !Split.empty()) {
      Pal = Kept;
      C = KeptCentres;
      Moves /= 2;
      continue;
    }
    Current = std::move(Next);
    ++Done;
    Moves = std::min(Moves, std::max(CompositeLeastMoves, 2 * static_cast<int>(Split.size())));
    if (!MeasuredAfter(Done)) continue;
    const double Real = AssignComposite(Pal, Size, Colours, At, Current.Index, false).Error;
    if (Real < Outcome.ErrorAfter) {
      Outcome.ErrorAfter = Real;
      Outcome.Passes = Done;
      Best = Pal;
    }
  }
  Pal = Best;
  for (int j = 0; j < PaletteEntries; ++j)
    Outcome.Changed = Outcome.Changed || !SameColour(Given[static_cast<size_t>(j)], Pal[static_cast<size_t>(j)]);
  return Outcome;
}

}  // namespace

double SearchError(const Pixel32& Colour, const PalEntry& Entry) {
  const int dr = (Colour.r - Entry.r) * SearchWeights::Red;
  const int dg = (Colour.g - Entry.g) * SearchWeights::Green;
  const int db = (Colour.b - Entry.b) * SearchWeights::Blue;
  const int da = (Colour.a - Entry.a) * SearchWeights::Alpha;
  return static_cast<double>(dr * dr + dg * dg + db * db + da * da) * ErrorUnit;
}

ColourCounts CountColours(const std::vector<Pixel32>& Pixels, const std::vector<unsigned char>& Forced) {
  std::vector<uint32_t> Keys;
  Keys.reserve(Pixels.size());
  for (size_t i = 0; i < Pixels.size(); ++i)
    if (i >= Forced.size() || Forced[i] != DitherForcedMark) Keys.push_back(PackRGBA(Pixels[i]));
  SortByColour(Keys, 0);
  ColourCounts Counts;
  for (size_t i = 0; i < Keys.size();) {
    size_t j = i;
    while (j < Keys.size() && Keys[j] == Keys[i]) ++j;
    const uint32_t k = Keys[i];
    Counts.push_back({Pixel32{static_cast<unsigned char>(k >> 24), static_cast<unsigned char>(k >> 16),
                              static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k)},
                      static_cast<uint64_t>(j - i)});
    i = j;
  }
  return Counts;
}

ColourCounts CountColours(const std::vector<Pixel32>& Pixels, const std::vector<unsigned char>& Forced,
                          const std::vector<float>& Weights) {
  ColourCounts Counts = CountColours(Pixels, Forced);
  WeighColourCounts(Counts, Pixels, Forced, Weights);
  return Counts;
}

void WeighColourCounts(ColourCounts& Counts, const std::vector<Pixel32>& Pixels,
                       const std::vector<unsigned char>& Forced, const std::vector<float>& Weights) {
  // Each colour's place in Counts through a table of open addressing.
  size_t Capacity = 64;
  int Bits = 6;
  for (; Capacity < 2 * Counts.size(); ++Bits) Capacity *= 2;
  std::vector<uint32_t> Keys(Capacity), Place(Capacity, 0);  // Place: index + 1, 0 for free
  // The product's top bits: its low ones follow the key's low ones alone.
  auto Home = [&](uint32_t Key) { return static_cast<size_t>((Key * 2654435761u) >> (32 - Bits)); };
  for (size_t k = 0; k < Counts.size(); ++k) {
    const uint32_t Key = PackRGBA(Counts[k].Colour);
    size_t h = Home(Key);
    while (Place[h] != 0) h = (h + 1) & (Capacity - 1);
    Keys[h] = Key;
    Place[h] = static_cast<uint32_t>(k + 1);
  }
  // Each pixel's weight added to its colour's, in pixel order.
  std::vector<double> Weight(Counts.size(), 0.0);
  for (size_t i = 0; i < Pixels.size(); ++i) {
    if (i < Forced.size() && Forced[i] == DitherForcedMark) continue;
    const uint32_t Key = PackRGBA(Pixels[i]);
    size_t h = Home(Key);
    while (Place[h] != 0 && Keys[h] != Key) h = (h + 1) & (Capacity - 1);
    if (Place[h] == 0) continue;  // not counted (cannot happen with the counts of these pixels)
    Weight[Place[h] - 1] += i < Weights.size() ? Weights[i] : 1.0;
  }
  for (size_t k = 0; k < Counts.size(); ++k)
    Counts[k].Count = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(Weight[k] * WeightUnits)));
}

void AddColourCounts(ColourCounts& Into, const ColourCounts& More) {
  ColourCounts Sum;
  Sum.reserve(Into.size() + More.size());
  size_t i = 0, j = 0;
  while (i < Into.size() || j < More.size()) {
    if (j == More.size() || (i < Into.size() && PackRGBA(Into[i].Colour) < PackRGBA(More[j].Colour))) {
      Sum.push_back(Into[i++]);
    } else if (i == Into.size() || PackRGBA(More[j].Colour) < PackRGBA(Into[i].Colour)) {
      Sum.push_back(More[j++]);
    } else {
      Sum.push_back({Into[i].Colour, Into[i].Count + More[j].Count});
      ++i;
      ++j;
    }
  }
  Into.swap(Sum);
}

RefineOutcome RefinePalette(Palette& Pal, int Size, const std::array<bool, PaletteEntries>& Fixed,
                            const ColourCounts& Colours, int MaxPasses, const PaletteSearch& SearchOf,
                            SearchMetric Metric, const ShownWeights& Weights) {
  Size = std::clamp(Size, 0, PaletteEntries);
  if (Metric == SearchMetric::Composite)
    return RefineComposite(Pal, Size, Fixed, Colours, MaxPasses, SearchOf, WeightsOrBase(Weights));
  const Palette Given = Pal;
  Assignment Current = Assign(Pal, Size, Colours, SearchOf, Metric);
  RefineOutcome Outcome;
  Outcome.ErrorBefore = Current.Error;
  int Moves = std::max(1, Size / (Metric == SearchMetric::Composite ? CompositeMovedShare : MovedShare));
  for (int Pass = 0; Pass < MaxPasses; ++Pass) {
    const Palette Kept = Pal;
    const EntryMoves Split =
        Moves > 0 ? SplitMoves(Pal, Size, Fixed, Current, Colours, Moves, SearchOf, Metric, BaseShownWeights)
                  : EntryMoves{};
    const bool Relocated = !Split.empty();
    const bool Averaged = MoveToMeans(Pal, Size, Fixed, Current, Metric);
    for (const auto& m : Split) Pal[static_cast<size_t>(m.first)] = m.second;
    if (!Averaged && !Relocated) break;
    Assignment Next = Assign(Pal, Size, Colours, SearchOf, Metric);
    if (Next.Error > Current.Error) {
      Pal = Kept;
      if (!Relocated) break;
      Moves /= 2;
      continue;
    }
    Current = Next;
    ++Outcome.Passes;
  }
  Outcome.ErrorAfter = Current.Error;
  for (int j = 0; j < PaletteEntries; ++j)
    Outcome.Changed = Outcome.Changed || !SameColour(Given[static_cast<size_t>(j)], Pal[static_cast<size_t>(j)]);
  return Outcome;
}

// --- the record's palette refined against its own image ---

ColourCounts Texture::RemapColours(const RunSettings& S, bool ForOwnPalette) {
  ScaleTexture(S, 0);
  const std::vector<unsigned char> NoMask;
  const bool Masked = S.MaskCheckRequested && MaskFlag > 0;
  ColourCounts Counts;
  {
    const LevelInUse Reading(*this);
    const std::vector<unsigned char>& Forced = Masked ? TempMask : NoMask;
    Counts = CountColours(Level(), Forced);
    // An own palette that holds every colour is only measured: plain counts do.
    const bool Held = ForOwnPalette && HoldsEveryColour(FinalPalette, FinalPaletteSize, Counts);
    if (S.Perceptual && !Held) {
      const VisibilityMap Seen = MeasureVisibility(Level(), TempWidth, TempHeight);
      Shown = Seen.Channels;
      WeighColourCounts(Counts, Level(), Forced, Seen.Weights);
    }
  }
  ReleaseLevel();
  return Counts;
}

void Texture::RefineFinalPalette(const ColourCounts& Colours, int Passes, const RunSettings& S) {
  const SearchMetric Metric = S.Perceptual ? SearchMetric::Composite : SearchMetric::Weighted;
  std::array<bool, PaletteEntries> Fixed{};
  const PalEntry& First = FinalPalette[0];
  // Entry 0 reserved for black or the mask colour keeps it.
  Fixed[0] = BlackForce || S.ColMask || S.PinkMask || (First.r == 0 && First.g == 0 && First.b == 0);
  const RefineOutcome Outcome = RefinePalette(
      FinalPalette, FinalPaletteSize, Fixed, Colours, Passes,
      [Metric, W = Shown](const Palette& Pal, int Size) {
        const auto Matcher = std::make_shared<const PaletteMatcher>(Pal, Size, Metric, W);
        return NearestEntrySearch([Matcher](int r, int g, int b, int a) {
          return Matcher->Find(Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                       static_cast<unsigned char>(b), static_cast<unsigned char>(a)});
        });
      },
      Metric, Shown);
  LogPrintf("Refined palette: %d passes, error %f -> %f \n", Outcome.Passes, Outcome.ErrorBefore,
              Outcome.ErrorAfter);
  if (Outcome.Changed) SortPaletteByBrightness(S);
}

ColourCounts RemapColoursOf(const RunSettings& S, const std::vector<Texture*>& Images) {
  ColourCounts Sum;
  for (Texture* t : Images) {
    // An image its run keeps decoded is used as it is, scaled afresh as a new read would be.
    if (t->KeptDecoded) {
      LogPrintf("%s", t->KeptReaderLines.c_str());
      t->ReleaseScaled();
      AddColourCounts(Sum, t->RemapColours(S));
      continue;
    }
    if (t->ReadTextureFile()) AddColourCounts(Sum, t->RemapColours(S));
    t->SleepTexture();
  }
  return Sum;
}
