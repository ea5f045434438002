/*
 * Checks palette refinement: an image is reduced to its distinct colours with their pixel counts,
 * a starting palette is moved towards those colours in a limited number of passes, and the result
 * is compared with figures worked out separately. Refining holds the record and its palette; Run
 * changes that palette in place, and Plain and Error measure it as it stands, so what they return
 * depends on whether they are called before or after Run. Images and palettes are written out by
 * hand or come from seeded generators. The last test goes through the record's own refinement and
 * reads the line it prints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/ProgramSettings.h"
#include "palette/Refine.h"
#include "palette/Remap.h"
#include "TestSupport.h"
#include "TextureTestAccess.h"

namespace {

// Components have to lie within 0 to 255: the casts keep the low eight bits, so 256 would silently
// become 0.
Pixel32 Px(int r, int g, int b, int a) {
  return Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b),
                 static_cast<unsigned char>(a)};
}

// Used to build palettes from pixels and also to compare two pixels, through PalEntry's equality.
PalEntry Entry(const Pixel32& p) { return PalEntry{p.r, p.g, p.b, p.a}; }

// A record whose palette is refined with the remap's own search.
struct Refining {
  Texture t;
  // Slots past the given entries keep what a new Texture holds. The loop has no bound of its own,
  // so at most PaletteEntries entries may be passed.
  explicit Refining(const std::vector<PalEntry>& Entries) {
    for (size_t i = 0; i < Entries.size(); ++i) t.FinalPalette[i] = Entries[i];
    t.FinalPaletteSize = static_cast<int>(Entries.size());
    TextureTestAccess::BuildColorMatchTables(t);
  }
  // With the default Fixed no entry is held, so entry 0 is free to move as well. Metric goes both
  // to the matcher and to RefinePalette, because the reported errors have to be in the distance
  // the search minimises.
  RefineOutcome Run(const ColourCounts& Colours, int Passes, const std::array<bool, PaletteEntries>& Fixed = {},
                    SearchMetric Metric = SearchMetric::Weighted) {
    return RefinePalette(
        t.FinalPalette, t.FinalPaletteSize, Fixed, Colours, Passes,
        [Metric](const Palette& Pal, int Size) {
          // The returned search outlives this call, so it owns its matcher through the shared
          // pointer; capturing a local matcher by reference would leave it dangling. Each palette
          // handed in gets a matcher of its own.
          const auto Matcher = std::make_shared<const PaletteMatcher>(Pal, Size, Metric);
          return NearestEntrySearch([Matcher](int r, int g, int b, int a) { return Matcher->Find(Px(r, g, b, a)); });
        },
        Metric);
  }
  // The entry the remap's plain search gives a colour.
  int Plain(const Pixel32& c, SearchMetric Metric) {
    // Run and the tests write FinalPalette directly between lookups, so the tables are built again
    // before each search.
    TextureTestAccess::BuildColorMatchTables(t);
    if (Metric == SearchMetric::Weighted) return TextureTestAccess::BestColor(t, c.r, c.g, c.b, c.a);
    return PaletteMatcher(t.FinalPalette, t.FinalPaletteSize, Metric).Find(c, SearchPath::Scalar);
  }
  // Mean error per pixel of the palette as it stands, each colour at the entry
  // the remap's plain search gives it.
  double Error(const ColourCounts& Colours, SearchMetric Metric = SearchMetric::Weighted) {
    // The mean is weighted by pixel count: errors 2 and 10 on colours of 3 and 1 pixels give (6 +
    // 10) / 4 = 4. Colours must not be empty, since the division would then be 0 / 0.
    double Sum = 0.0, Pixels = 0.0;
    for (const ColourCount& c : Colours) {
      const PalEntry& e = t.FinalPalette[static_cast<size_t>(Plain(c.Colour, Metric))];
      const double d = Metric == SearchMetric::Weighted ? SearchError(c.Colour, e) : CompositeError(c.Colour, e);
      Sum += static_cast<double>(c.Count) * d;
      Pixels += static_cast<double>(c.Count);
    }
    return Sum / Pixels;
  }
};

// Without Transparent a draw of 0 joins the dense runs instead of giving a clear pixel, but a draw
// of 9 still gives a random alpha, so such an image is not wholly opaque. Expected values have to
// be worked out from the image, as the standard leaves the distributions' algorithm to the
// library.
std::vector<Pixel32> RandomImage(unsigned Seed, int Pixels, bool Transparent) {
  std::mt19937 Random(Seed);
  std::uniform_int_distribution<int> Byte(0, 255), Few(0, 9);
  std::vector<Pixel32> Image;
  for (int i = 0; i < Pixels; ++i) {
    // The draw picks the kind of pixel. For 2, say, red is 80 to 89, green 90 to 99 and blue 140,
    // so a run has at most 100 colours and they repeat; 6 to 8 give any opaque colour.
    const int k = Few(Random);
    if (Transparent && k == 0) Image.push_back(Px(Byte(Random), Byte(Random), 0, 0));
    else if (k < 6) Image.push_back(Px(k * 40 + Few(Random), 90 + Few(Random), 200 - k * 30, 255));  // dense runs
    else Image.push_back(Px(Byte(Random), Byte(Random), Byte(Random), k == 9 ? Byte(Random) : 255));
  }
  return Image;
}

std::vector<PalEntry> RandomPalette(unsigned Seed, int Size) {
  std::mt19937 Random(Seed);
  std::uniform_int_distribution<int> Byte(0, 255);
  // Entry 0 is the one clear entry and the rest are opaque. The random entries may hold
  // duplicates, and a Size below 1 still gives this one entry.
  std::vector<PalEntry> Pal{{0, 0, 0, 0}};
  while (static_cast<int>(Pal.size()) < Size) Pal.push_back(Entry(Px(Byte(Random), Byte(Random), Byte(Random), 255)));
  return Pal;
}

class Refine : public ::testing::Test {
 protected:
  // Tests that read ProgramSettings start from a command line with no switches.
  void SetUp() override { testsupport::ParseLine({"in.tga"}); }
};

TEST_F(Refine, ColoursAreCountedOnceEachAndForcedPixelsLeftOut) {
  const std::vector<Pixel32> Image{Px(9, 9, 9, 255), Px(1, 2, 3, 4), Px(9, 9, 9, 255), Px(255, 0, 255, 255),
                                   Px(1, 2, 3, 4),   Px(9, 9, 9, 255), Px(0, 0, 0, 0)};
  struct Case {
    const char* Name;
    std::vector<unsigned char> Forced;
    std::vector<std::pair<Pixel32, uint64_t>> Expected;
  };
  // The second mask has six values for seven pixels, and the last pixel is still counted. So is
  // the third, marked 254: only DitherForcedMark leaves a pixel out, here the magenta one and one
  // of the three greys. Expected lists rise by red, green, blue, then alpha, because they are
  // compared by position.
  const std::vector<Case> Cases{
      {"no mask", {}, {{Px(0, 0, 0, 0), 1}, {Px(1, 2, 3, 4), 2}, {Px(9, 9, 9, 255), 3}, {Px(255, 0, 255, 255), 1}}},
      {"forced magenta and one grey", {0, 0, 254, DitherForcedMark, 0, DitherForcedMark},
       {{Px(0, 0, 0, 0), 1}, {Px(1, 2, 3, 4), 2}, {Px(9, 9, 9, 255), 2}}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    const ColourCounts Counts = CountColours(Image, c.Forced);
    ASSERT_EQ(Counts.size(), c.Expected.size());
    for (size_t i = 0; i < Counts.size(); ++i) {
      EXPECT_TRUE(Entry(Counts[i].Colour) == Entry(c.Expected[i].first)) << i;
      EXPECT_EQ(Counts[i].Count, c.Expected[i].second) << i;
    }
  }
}

// The counts against a plain tally, on images whose colours differ in one byte
// only, in every byte, or not at all (a byte every pixel shares is passed over
// by the sort).
TEST_F(Refine, ColoursAreCountedAsAPlainTallyCountsThem) {
  struct Case {
    const char* Name;
    uint32_t Varying;  // bits of the packed colour that vary
    bool Masked;
  };
  const std::vector<Case> Cases{
      {"every byte", 0xffffffffu, false}, {"red only", 0xff000000u, false},
      {"blue and alpha, masked", 0x0000ffffu, true}, {"one colour", 0u, false},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::mt19937 Random(static_cast<unsigned>(c.Varying ^ 77u));
    std::uniform_int_distribution<uint32_t> Word;
    std::vector<Pixel32> Image;
    std::vector<unsigned char> Forced;
    std::vector<float> Weights;
    std::map<uint32_t, std::pair<uint64_t, double>> Tally;  // packed colour: pixels, weight
    // Keeping two bits of each byte and multiplying by 0x55 makes every byte 0, 85, 170 or 255. As
    // 3 x 85 is 255, nothing carries into the next byte, and 3000 pixels share at most 4^4 = 256
    // colours.
    for (int i = 0; i < 3000; ++i) {
      // Few values per byte, so that colours repeat.
      const uint32_t v = ((Word(Random) & 0x03030303u) * 0x55u) & c.Varying;
      // Bits that do not vary come from the constant, so all pixels share them: for "red only"
      // green, blue and alpha stay 0x30, 0x20 and 0x10.
      const uint32_t Packed = v | (0x40302010u & ~c.Varying);
      Image.push_back(Px(static_cast<int>(Packed >> 24), static_cast<int>((Packed >> 16) & 0xff),
                         static_cast<int>((Packed >> 8) & 0xff), static_cast<int>(Packed & 0xff)));
      const bool Left = c.Masked && i % 5 == 0;
      Forced.push_back(Left ? DitherForcedMark : 0);
      // The weights 0.25 to 6.25 and their sums are exact in binary, so the tally does not depend
      // on the order in which the weights are added.
      Weights.push_back(0.25f + static_cast<float>(i % 7));
      // Skipped only after the pushes above: the mask and the weights are matched to the image by
      // position, so a pixel left out still needs its values there.
      if (Left) continue;
      Tally[Packed].first += 1;
      Tally[Packed].second += Weights.back();
    }
    const ColourCounts Plain = CountColours(Image, Forced);
    const ColourCounts Weighed = CountColours(Image, Forced, Weights);
    ASSERT_EQ(Plain.size(), Tally.size());
    ASSERT_EQ(Weighed.size(), Tally.size());
    size_t k = 0;
    // The map is ordered by the packed colour, red in the top byte, which is the order of the
    // counted list, so k can walk the lists alongside it.
    for (const auto& [Packed, Sum] : Tally) {
      const Pixel32 Want = Px(static_cast<int>(Packed >> 24), static_cast<int>((Packed >> 16) & 0xff),
                              static_cast<int>((Packed >> 8) & 0xff), static_cast<int>(Packed & 0xff));
      EXPECT_TRUE(Entry(Plain[k].Colour) == Entry(Want)) << k;
      EXPECT_EQ(Plain[k].Count, Sum.first) << k;
      EXPECT_TRUE(Entry(Weighed[k].Colour) == Entry(Want)) << k;
      // A weighed count is the colour's summed weight times WeightUnits, rounded, and never below
      // 1, so that a colour of very small weight does not drop out of the refinement.
      EXPECT_EQ(Weighed[k].Count, std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(Sum.second * WeightUnits))))
          << k;
      ++k;
    }
  }
}

TEST_F(Refine, QueueOrderDoesNotChangeTheSumOrTheRefinedPalette) {
  std::vector<ColourCounts> Images;
  for (unsigned Seed : {1u, 2u, 3u}) Images.push_back(CountColours(RandomImage(Seed, 300 + 50 * Seed, Seed == 2), {}));
  std::vector<int> Order{0, 1, 2};
  ColourCounts FirstSum;
  Palette FirstPalette{};
  bool First = true;
  // Order starts out ascending, so next_permutation visits all six orders before it returns false.
  // The first one supplies the reference for the others.
  do {
    SCOPED_TRACE(std::to_string(Order[0]) + std::to_string(Order[1]) + std::to_string(Order[2]));
    ColourCounts Sum;
    for (int i : Order) AddColourCounts(Sum, Images[static_cast<size_t>(i)]);
    Refining r(RandomPalette(8, 24));
    r.Run(Sum, 6);
    if (First) {
      FirstSum = Sum;
      FirstPalette = r.t.FinalPalette;
      First = false;
      uint64_t Pixels = 0;
      for (size_t k = 0; k < Sum.size(); ++k) {
        Pixels += Sum[k].Count;
        if (k > 0) {
          const ColourCount &a = Sum[k - 1], &b = Sum[k];
          // The strict comparison shows two things at once: the sum is sorted, and no colour that
          // several images share is listed twice.
          EXPECT_TRUE(std::make_tuple(a.Colour.r, a.Colour.g, a.Colour.b, a.Colour.a) <
                      std::make_tuple(b.Colour.r, b.Colour.g, b.Colour.b, b.Colour.a));
        }
      }
      EXPECT_EQ(Pixels, 350u + 400u + 450u);
      continue;
    }
    ASSERT_EQ(Sum.size(), FirstSum.size());
    for (size_t k = 0; k < Sum.size(); ++k) {
      ASSERT_TRUE(Entry(Sum[k].Colour) == Entry(FirstSum[k].Colour));
      ASSERT_EQ(Sum[k].Count, FirstSum[k].Count);
    }
    // Compared over every slot and for exact equality, so that a queue in another order would
    // write the same palette, unused slots included.
    for (int k = 0; k < PaletteEntries; ++k) EXPECT_TRUE(r.t.FinalPalette[k] == FirstPalette[k]) << k;
  } while (std::next_permutation(Order.begin(), Order.end()));
}

TEST_F(Refine, NoPassRaisesTheErrorAndTheReportedErrorsAreTheRealOnes) {
  struct Case {
    unsigned Seed;
    int PaletteSize;
    bool Transparent;
    int Pixels;  // 30000: enough colours for the searches that start from a colour's last entry
  };
  for (const Case& c : {Case{4, 8, false, 3000}, Case{5, 40, true, 3000}, Case{6, 200, true, 3000},
                        Case{7, 3, false, 3000}, Case{8, 256, true, 30000}})
  for (SearchMetric Metric : {SearchMetric::Weighted, SearchMetric::Composite}) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.Seed << (Metric == SearchMetric::Composite ? " composite" : ""));
    const ColourCounts Colours = CountColours(RandomImage(c.Seed, c.Pixels, c.Transparent), {});
    // With too few distinct colours this case would pass without reaching the searches it is there
    // for.
    if (c.Pixels > 3000) {
      ASSERT_GE(Colours.size(), 8192u);
    }
    double Last = 0.0;
    for (int Passes = 0; Passes <= 6; ++Passes) {
      SCOPED_TRACE(Passes);
      // Each pass limit starts again from the same palette, so the run with 3 passes repeats the
      // run with 2 and may add one more. That is why its error can be held against Last.
      Refining r(RandomPalette(c.Seed + 100, c.PaletteSize));
      const double Start = r.Error(Colours, Metric);
      const RefineOutcome o = r.Run(Colours, Passes, {}, Metric);
      EXPECT_DOUBLE_EQ(o.ErrorBefore, Start);
      // The start error has to match almost to the last bit, but the final one gets a tolerance
      // relative to the start.
      EXPECT_NEAR(o.ErrorAfter, r.Error(Colours, Metric), 1e-9 * Start);
      EXPECT_LE(o.ErrorAfter, o.ErrorBefore);
      EXPECT_LE(o.Passes, Passes);
      // Last holds no earlier result while Passes is 0.
      if (Passes > 0) {
        EXPECT_LE(o.ErrorAfter, Last);
      }
      if (Passes == 1) {
        EXPECT_LT(o.ErrorAfter, o.ErrorBefore);
      }
      Last = o.ErrorAfter;
    }
  }
}

// Under the composite distance an entry moves to the mean of its colours'
// premultiplied components and alpha; an entry that draws opaque colours stays
// opaque, and the transparent entry that draws the transparent pixels stays
// transparent, so opaque and transparent pixels keep their kind.
TEST_F(Refine, CompositeRefinementKeepsOpaqueAndTransparentPixelsTheirKind) {
  {
    SCOPED_TRACE("premultiplied mean");
    const ColourCounts Colours = CountColours({Px(200, 0, 0, 51), Px(0, 0, 200, 204)}, {});
    // With a single entry, both colours are bound to be drawn to it.
    Refining r({{90, 90, 90, 120}});
    r.Run(Colours, 1, {}, SearchMetric::Composite);
    // Alpha (51 + 204) / 2; red 200 x 51 / 255 premultiplied, halved, over it.
    const double Alpha = 127.5, Red = 20.0 / Alpha * 255.0, Blue = 80.0 / Alpha * 255.0;
    // The entry becomes 40, 0, 160 with alpha 128. The colour is divided by the unrounded alpha:
    // over 128, blue would be 80 / 128 x 255 = 159.4 and come out as 159.
    EXPECT_TRUE(r.t.FinalPalette[0] == (PalEntry{static_cast<unsigned char>(std::nearbyint(Red)), 0,
                                                 static_cast<unsigned char>(std::nearbyint(Blue)), 128}))
        << int(r.t.FinalPalette[0].r) << " " << int(r.t.FinalPalette[0].b) << " " << int(r.t.FinalPalette[0].a);
  }
  for (unsigned Seed : {21u, 22u, 23u}) {
    SCOPED_TRACE(Seed);
    std::vector<Pixel32> Image = RandomImage(Seed, 4000, true);
    // Nearly opaque and nearly clear colours beside the opaque and clear ones.
    for (int i = 0; i < 400; ++i) Image.push_back(Px(i % 200, 100, 50, i % 2 ? 254 : 2));
    const ColourCounts Colours = CountColours(Image, {});
    std::vector<PalEntry> Start = RandomPalette(Seed, 60);
    // Entries 1, 7, 13 and so on get alpha 254, and entries 4, 10, 16 and so on get 12, 30, 48.
    // They compete with the opaque entries and the clear one for the pixels at both ends of the
    // alpha range.
    for (size_t j = 1; j < Start.size(); j += 3) Start[j].a = static_cast<unsigned char>(j % 2 ? 254 : 3 * j);
    Refining r(Start);
    const RefineOutcome o = r.Run(Colours, 8, {}, SearchMetric::Composite);
    EXPECT_TRUE(o.Changed);
    EXPECT_LT(o.ErrorAfter, o.ErrorBefore);
    // Each colour is searched again in the finished palette, so the check concerns the entry a
    // pixel would finally be given.
    for (const ColourCount& c : Colours) {
      const PalEntry& e = r.t.FinalPalette[static_cast<size_t>(r.Plain(c.Colour, SearchMetric::Composite))];
      if (c.Colour.a == 255) {
        ASSERT_EQ(e.a, 255) << int(c.Colour.r) << "," << int(c.Colour.g) << "," << int(c.Colour.b);
      }
      if (c.Colour.a == 0) {
        ASSERT_EQ(e.a, 0);
      }
    }
  }
}

// Each entry moved to the mean of the colours nearest it (by the plain
// composite search), rounded to whole levels, until none moves: where such
// passes stop, a dense cloud of colours is not yet as well served as it can be.
void SettleAtWholeLevels(Refining& r, const ColourCounts& Colours) {
  for (int Pass = 0; Pass < 500; ++Pass) {
    std::vector<std::array<double, 4>> Sum(static_cast<size_t>(r.t.FinalPaletteSize));
    std::vector<double> Count(static_cast<size_t>(r.t.FinalPaletteSize));
    for (const ColourCount& c : Colours) {
      const size_t j = static_cast<size_t>(r.Plain(c.Colour, SearchMetric::Composite));
      const double n = static_cast<double>(c.Count);
      Sum[j] = {Sum[j][0] + n * c.Colour.r, Sum[j][1] + n * c.Colour.g, Sum[j][2] + n * c.Colour.b, 0.0};
      Count[j] += n;
    }
    bool Moved = false;
    for (size_t j = 0; j < Sum.size(); ++j) {
      // An entry that draws no colour stays where it is; its mean would be 0 / 0.
      if (Count[j] == 0.0) continue;
      auto m = [&](int k) { return static_cast<unsigned char>(std::nearbyint(Sum[j][static_cast<size_t>(k)] / Count[j])); };
      // Alpha is set to 255 outright, so this serves opaque colours only. For them the
      // premultiplied components equal the plain ones, and the plain mean is the composite mean.
      const PalEntry Mean{m(0), m(1), m(2), 255};
      Moved = Moved || !(Mean == r.t.FinalPalette[j]);
      r.t.FinalPalette[j] = Mean;
    }
    if (!Moved) return;
  }
  // FAIL needs a function that returns void, and it ends this helper, not the test that calls it.
  FAIL() << "the whole-level passes did not settle";
}

// Composite refinement moves entries by fractions of a level between passes,
// so that it goes on lowering the error of an opaque cloud of colours where
// passes that round every mean to whole levels have stopped.
TEST_F(Refine, CompositeRefinementGoesOnWhereWholeLevelMeansStop) {
  for (unsigned Seed : {31u, 32u}) {
    SCOPED_TRACE(Seed);
    std::mt19937 Random(Seed);
    std::normal_distribution<double> Spread(0.0, 9.0);
    std::vector<Pixel32> Image;
    auto Level = [&](double Centre) {
      return static_cast<int>(std::clamp(std::nearbyint(Centre + Spread(Random)), 0.0, 255.0));
    };
    for (int i = 0; i < 6000; ++i) Image.push_back(Px(Level(120), Level(110), Level(100), 255));
    const ColourCounts Colours = CountColours(Image, {});
    // The 24 entries start inside the cloud: red 100 to 123, green 95 to 119, blue 90 to 106.
    // Their reds differ, so no two are equal.
    std::vector<PalEntry> Start;
    for (int j = 0; j < 24; ++j)
      Start.push_back(PalEntry{static_cast<unsigned char>(100 + j), static_cast<unsigned char>(95 + j % 5 * 6),
                               static_cast<unsigned char>(90 + j % 3 * 8), 255});
    Refining r(Start);
    SettleAtWholeLevels(r, Colours);
    // Measured on the settled palette, from which Run then carries on; the error it reports as its
    // start must therefore be this one.
    const double Settled = r.Error(Colours, SearchMetric::Composite);
    const RefineOutcome o = r.Run(Colours, 8, {}, SearchMetric::Composite);
    EXPECT_DOUBLE_EQ(o.ErrorBefore, Settled);
    // A drop of at least two per cent is asked for, so that a mere rounding difference does not
    // pass.
    EXPECT_LT(o.ErrorAfter, 0.98 * Settled) << o.ErrorAfter / Settled;
    for (int j = 0; j < r.t.FinalPaletteSize; ++j) EXPECT_EQ(r.t.FinalPalette[static_cast<size_t>(j)].a, 255) << j;
  }
}

// A wide cluster's entry is split into a spare entry only where the spare's
// colours cost little at their nearest other entry: here a fixed entry close
// to the spare's colour (given up: its pixels go there), or far from it (kept).
TEST_F(Refine, CompositeSplitsGiveUpOnlyEntriesWhoseColoursAnotherTakesCheaply) {
  struct Case {
    const char* Name;
    PalEntry Neighbour;  // a fixed entry
    bool Kept;
  };
  const std::vector<Case> Cases{
      {"a fixed entry next to the spare's colour", PalEntry{40, 246, 230, 255}, false},
      {"no entry near it", PalEntry{250, 10, 10, 255}, true},
  };
  const Pixel32 Lone = Px(40, 250, 230, 255);  // the spare entry's colour, 50 pixels
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Pixel32> Image(50, Lone);
    // The 31 reds from 100 to 220 have the mean 160, where entry 2 already stands. Moving it gains
    // nothing, so the cluster's error can only fall by means of a second entry.
    for (int r = 100; r <= 220; r += 4) Image.push_back(Px(r, 100, 100, 255));  // a wide cluster
    const ColourCounts Colours = CountColours(Image, {});
    Refining Palette({PalEntry{0, 0, 0, 255}, Entry(Lone), PalEntry{160, 100, 100, 255}, c.Neighbour});
    std::array<bool, PaletteEntries> Fixed{};
    // Entries 0 and 3 cannot be moved, which leaves entry 1, exactly on the lone colour, as the
    // only one to spare for the cluster.
    Fixed[0] = Fixed[3] = true;
    Palette.Run(Colours, 1, Fixed, SearchMetric::Composite);
    // All four slots are looked through, so the check does not rely on the lone entry keeping its
    // index.
    bool Held = false;
    for (int j = 0; j < 4; ++j) Held = Held || Entry(Lone) == Palette.t.FinalPalette[static_cast<size_t>(j)];
    EXPECT_EQ(Held, c.Kept);
  }
}

TEST_F(Refine, TwoClustersConvergeToTheirMeans) {
  std::mt19937 Random(3);
  std::uniform_int_distribution<int> Spread(-12, 12);
  const Pixel32 Centre[2] = {Px(50, 70, 90, 255), Px(200, 170, 150, 255)};
  std::vector<Pixel32> Image;
  long long Sum[2][4] = {};
  for (int i = 0; i < 1000; ++i) {
    // Indices 0, 3, ... 999 go to the second cluster: 334 pixels against 666, the divisors used
    // below.
    const int k = i % 3 == 0 ? 1 : 0;
    const Pixel32 p = Px(Centre[k].r + Spread(Random), Centre[k].g + Spread(Random), Centre[k].b + Spread(Random), 255);
    Image.push_back(p);
    Sum[k][0] += p.r;
    Sum[k][1] += p.g;
    Sum[k][2] += p.b;
    Sum[k][3] += p.a;
  }
  const double n[2] = {1000.0 - 334.0, 334.0};
  auto Mean = [&](int k) {
    auto m = [&](int c) { return static_cast<unsigned char>(std::nearbyint(static_cast<double>(Sum[k][c]) / n[k])); };
    return PalEntry{m(0), m(1), m(2), m(3)};
  };
  const ColourCounts Colours = CountColours(Image, {});
  struct Case {
    const char* Name;
    std::vector<PalEntry> Start;
  };
  // In the second case both entries start in the darker cluster. The one at (60, 80, 100) is
  // nearer to the brighter cluster, so it first draws that one together with part of its own, and
  // has to let go of the latter in later passes.
  const std::vector<Case> Cases{
      {"near the middle", {{0, 0, 0, 0}, {110, 110, 110, 255}, {140, 140, 140, 255}}},
      {"both in one cluster", {{0, 0, 0, 0}, {40, 60, 80, 255}, {60, 80, 100, 255}}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Refining r(c.Start);
    std::array<bool, PaletteEntries> Fixed{};
    Fixed[0] = true;
    const RefineOutcome o = r.Run(Colours, 30, Fixed);
    EXPECT_LT(o.Passes, 30);  // stops once nothing moves
    EXPECT_TRUE(o.Changed);
    // Either entry may end in either cluster, so the two are put in order of red, which is lower
    // in the first cluster.
    std::vector<PalEntry> Got{r.t.FinalPalette[1], r.t.FinalPalette[2]};
    if (Got[0].r > Got[1].r) std::swap(Got[0], Got[1]);
    EXPECT_TRUE(Got[0] == Mean(0)) << int(Got[0].r) << " " << int(Got[0].g) << " " << int(Got[0].b);
    EXPECT_TRUE(Got[1] == Mean(1)) << int(Got[1].r) << " " << int(Got[1].g) << " " << int(Got[1].b);
    EXPECT_TRUE(r.t.FinalPalette[0] == (PalEntry{0, 0, 0, 0}));
  }
}

TEST_F(Refine, FixedAndUnattractedEntriesKeepTheirColours) {
  std::mt19937 Random(9);
  std::uniform_int_distribution<int> Near(80, 120);
  std::vector<Pixel32> Image;
  // Every fifth pixel is clear but has a colour of 80 to 120. These pixels go to entry 0, the only
  // clear entry, and their mean would pull it away from black if it were not fixed.
  for (int i = 0; i < 2000; ++i) Image.push_back(Px(Near(Random), Near(Random), Near(Random), i % 5 ? 255 : 0));
  const ColourCounts Colours = CountColours(Image, {});
  Refining r(RandomPalette(10, 30));
  // Far from every colour of the image: no colour is searched to it.
  r.t.FinalPalette[29] = PalEntry{255, 0, 255, 255};
  // Copied after entry 29 is replaced, so the comparison below is with the palette that Run is
  // given.
  const Palette Given = r.t.FinalPalette;
  std::array<bool, PaletteEntries> Fixed{};
  for (int j : {0, 3, 17}) Fixed[static_cast<size_t>(j)] = true;
  const RefineOutcome o = r.Run(Colours, 8, Fixed);
  EXPECT_TRUE(o.Changed);
  for (int j : {0, 3, 17, 29}) EXPECT_TRUE(r.t.FinalPalette[static_cast<size_t>(j)] == Given[static_cast<size_t>(j)]) << j;
  for (int j = 30; j < PaletteEntries; ++j) EXPECT_TRUE(r.t.FinalPalette[static_cast<size_t>(j)] == Given[static_cast<size_t>(j)]) << j;
}

TEST_F(Refine, APaletteHoldingEveryColourStaysAsItIs) {
  const std::vector<PalEntry> Pal{{0, 0, 0, 0}, {10, 20, 30, 255}, {200, 0, 0, 255}, {90, 90, 91, 128}};
  std::vector<Pixel32> Image;
  for (int i = 0; i < 50; ++i) {
    const PalEntry& e = Pal[static_cast<size_t>(i % 4)];
    Image.push_back(Px(e.r, e.g, e.b, e.a));
  }
  Refining r(Pal);
  // Every difference is exactly 0, so the errors can be compared without a tolerance, and none of
  // the eight allowed passes may be counted.
  const RefineOutcome o = r.Run(CountColours(Image, {}), 8);
  EXPECT_EQ(o.Passes, 0);
  EXPECT_FALSE(o.Changed);
  EXPECT_EQ(o.ErrorBefore, 0.0);
  EXPECT_EQ(o.ErrorAfter, 0.0);
}

// The record's refinement: entry 0 reserved for black stays, the palette comes
// back in brightness order, and the line says how it went.
TEST_F(Refine, ARecordsPaletteIsRefinedAgainstItsImageAndReordered) {
  std::vector<Pixel32> Image;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) Image.push_back(Px(x * 16, 255 - y * 16, 100, 255));
  Texture t = MakeTexture(16, 16, Image);
  const std::vector<PalEntry> Start{{0, 0, 0, 0}, {30, 30, 30, 255}, {60, 60, 60, 255}, {90, 90, 90, 255},
                                    {120, 120, 120, 255}, {150, 150, 150, 255}};
  for (size_t i = 0; i < Start.size(); ++i) t.FinalPalette[i] = Start[i];
  t.FinalPaletteSize = static_cast<int>(Start.size());
  // Marks entry 0 as reserved, so refinement and sorting have to leave it in its place.
  t.BlackForce = 1;
  t.SortPaletteByBrightness(ProgramSettings());
  // The capture is ended before the first check, so a failing assertion cannot leave standard
  // output redirected.
  testing::internal::CaptureStdout();
  t.RefineFinalPalette(t.RemapColours(ProgramSettings()), 5, ProgramSettings());
  const std::string Out = testing::internal::GetCapturedStdout();
  double Before = 0.0, After = 0.0;
  int Passes = 0;
  ASSERT_EQ(std::sscanf(Out.c_str(), "Refined palette: %d passes, error %lf -> %lf \n", &Passes, &Before, &After), 3)
      << Out;
  // The two last characters are checked by hand, because white space in a sscanf format matches
  // any amount, even none, and the returned 3 counts only the numbers read.
  EXPECT_EQ(Out.back(), '\n');
  EXPECT_EQ(Out[Out.size() - 2], ' ');
  EXPECT_GT(Passes, 0);
  // These are the printed figures, so the improvement has to be large enough to show in the digits
  // of the line.
  EXPECT_LT(After, Before);
  EXPECT_TRUE(t.FinalPalette[0] == (PalEntry{0, 0, 0, 0}));
  // The brightness key weighs red, green and blue by 42, 50 and 15. The comparison starts with
  // entries 1 and 2, as the reserved entry 0 is not part of the order.
  auto Key = [](const PalEntry& e) { return 42 * e.r + 50 * e.g + 15 * e.b; };
  for (int i = 2; i < t.FinalPaletteSize; ++i) EXPECT_LE(Key(t.FinalPalette[i - 1]), Key(t.FinalPalette[i])) << i;
  // Gathering the colours and refining leave no output pixels stored in the record.
  EXPECT_TRUE(t.Level().empty());
}

}  // namespace
