#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/ProgramSettings.h"
#include "base/WorkerPool.h"
#include "palette/Remap.h"
#include "sampling/ColorBins.h"
#include "TestSupport.h"
#include "TextureTestAccess.h"

namespace {

Texture WithPalette(const std::vector<PalEntry>& Entries) {
  Texture t;
  for (size_t i = 0; i < Entries.size(); ++i) t.FinalPalette[i] = Entries[i];
  t.FinalPaletteSize = static_cast<int>(Entries.size());
  TextureTestAccess::BuildColorMatchTables(t);
  return t;
}

// One step of green or alpha outweighs three steps of blue: 1024 against 81 x 9 = 729. The result
// cannot exceed 2418 x 255 x 255 = 157,230,450.
long long Distance(const PalEntry& e, int r, int g, int b, int a) {
  const long long dr = e.r - r, dg = e.g - g, db = e.b - b, da = e.a - a;
  return 289 * dr * dr + 1024 * dg * dg + 81 * db * db + 1024 * da * da;
}

// The nearest entry, searched the plain way.
int NearestEntry(const Texture& t, int r, int g, int b, int a) {
  // Above the largest possible distance, so the first entry compared replaces it. With an empty
  // palette the loop does nothing and index 0 is returned.
  long long Best = 1073741824;
  int Index = 0;
  for (int i = 0; i < t.FinalPaletteSize; ++i) {
    const PalEntry& e = t.FinalPalette[i];
    // Ends the search at once, even if an earlier opaque entry was nearer by distance. The strict
    // comparison below keeps the lower index on a tie.
    if (e.a == 0 && a == 0) return i;
    if (Distance(e, r, g, b, a) < Best) {
      Best = Distance(e, r, g, b, a);
      Index = i;
    }
  }
  return Index;
}


// Slots past the list stay all zero, which is a clear colour. A search must therefore stop at the
// size passed beside the palette, or a clear pixel could match one of them.
Palette ToPalette(const std::vector<PalEntry>& Entries) {
  Palette p{};
  for (size_t i = 0; i < Entries.size() && i < p.size(); ++i) p[i] = Entries[i];
  return p;
}

// ExpectAllSearchesAgree pairs its Cells array with these paths by position, so a path added here
// needs one more element there.
const std::vector<SearchPath> EveryPath{SearchPath::Scalar, SearchPath::Sse2, SearchPath::Avx2,
                                        SearchPath::Fastest};

// Every way of searching, over the whole palette and through the cell lists,
// gives the plain search's entry for every pixel, and so does the record's own search.
void ExpectAllSearchesAgree(const std::vector<PalEntry>& Entries, const std::vector<Pixel32>& Pixels) {
  const PaletteMatcher Matcher(ToPalette(Entries), static_cast<int>(Entries.size()));
  const CellMatcher Cells[] = {CellMatcher(Matcher, EveryPath[0]), CellMatcher(Matcher, EveryPath[1]),
                               CellMatcher(Matcher, EveryPath[2]), CellMatcher(Matcher, EveryPath[3])};
  Texture t = WithPalette(Entries);
  for (const Pixel32& p : Pixels) {
    const int Expected = NearestEntry(t, p.r, p.g, p.b, p.a);
    SCOPED_TRACE(::testing::Message() << "pixel " << int(p.r) << "," << int(p.g) << "," << int(p.b) << ","
                                      << int(p.a) << " of " << Entries.size() << " entries");
    for (size_t k = 0; k < EveryPath.size(); ++k) {
      // A failed ASSERT leaves this function only; the calling test goes on with its next palette.
      ASSERT_EQ(Matcher.Find(p, EveryPath[k]), Expected) << k;
      ASSERT_EQ(Cells[k].Find(p), Expected) << k;
    }
    ASSERT_EQ(TextureTestAccess::BestColor(t, p.r, p.g, p.b, p.a), Expected);
  }
}

Pixel32 RandomPixel(std::mt19937& Random, int Levels) {
  // Few levels make many equal distances; 256 levels any colour.
  std::uniform_int_distribution<int> Level(0, Levels - 1);
  // With fewer than 256 levels the values are evenly spaced from 0: 3 levels give 0, 127 and 254,
  // and 5 give 0, 63, 126, 189 and 252. Levels must be at least 2, as 1 would divide by zero.
  auto v = [&] { return static_cast<unsigned char>(Levels == 256 ? Level(Random) : Level(Random) * (255 / (Levels - 1))); };
  return Pixel32{v(), v(), v(), v()};
}

class Remap : public ::testing::Test {
 protected:
  // Some tests parse lines with switches, so each test first parses one without any.
  void SetUp() override { testsupport::ParseLine({"in.tga"}); }
};

TEST_F(Remap, ScalarAndVectorSearchesAgreeOnEveryPixel) {
  std::mt19937 Random(5);
  // Sizes around the four- and eight-entry steps of the vector searches.
  for (int Size : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 100, 200, 255, 256}) {
    for (int Levels : {256, 3, 5}) {
      std::vector<PalEntry> Entries;
      for (int i = 0; i < Size; ++i) {
        const Pixel32 c = RandomPixel(Random, Levels);
        Entries.push_back(PalEntry{c.r, c.g, c.b, c.a});
      }
      std::vector<Pixel32> Pixels;
      for (int k = 0; k < 400; ++k) Pixels.push_back(RandomPixel(Random, Levels));
      // Components on both sides of the borders of the search's cells.
      std::uniform_int_distribution<int> Border(0, 31);
      auto OnBorder = [&] {
        const int k = Border(Random);
        // Even k gives the first value of a cell, odd k the last value of the cell before: 6 gives
        // 48 and 7 gives 47. For k = 1 the result is -1, which the clamp turns into 0.
        return static_cast<unsigned char>(std::clamp(k / 2 * 16 - (k % 2), 0, 255));
      };
      for (int k = 0; k < 200; ++k) Pixels.push_back(Pixel32{OnBorder(), OnBorder(), OnBorder(), OnBorder()});
      // The corners of the colour space: the largest distances.
      for (int k = 0; k < 16; ++k)
        Pixels.push_back(Pixel32{static_cast<unsigned char>(k & 1 ? 255 : 0), static_cast<unsigned char>(k & 2 ? 255 : 0),
                                 static_cast<unsigned char>(k & 4 ? 255 : 0), static_cast<unsigned char>(k & 8 ? 255 : 0)});
      ExpectAllSearchesAgree(Entries, Pixels);
    }
  }
}

// The composite distance from the formula, exactly, times 4 x 255^2: with
// q = c a - e A (255 times the premultiplied difference) and D = 255 (a - A),
// the sum of w^2 [(2q - D)^2 + D^2].
long long CompositeExact(const Pixel32& p, const PalEntry& e, const ShownWeights& W = BaseShownWeights) {
  const long long w[3] = {W.Red, W.Green, W.Blue};
  const long long c[3] = {p.r, p.g, p.b}, v[3] = {e.r, e.g, e.b};
  const long long D = 255LL * (p.a - e.a);
  long long Sum = 0;
  for (int k = 0; k < 3; ++k) {
    const long long q = c[k] * p.a - v[k] * e.a;
    Sum += w[k] * w[k] * ((2 * q - D) * (2 * q - D) + D * D);
  }
  return Sum;
}

// Composite distance: every way of searching gives the scalar whole-palette
// entry; that entry is the nearest by the formula (exactly for opaque colours,
// within the rounding of the searches' points otherwise) among the entries a
// pixel may take: the first transparent entry for a transparent pixel, the
// opaque entries for an opaque one when there are some.
TEST_F(Remap, CompositeSearchesFindTheNearestShownColourOnEveryPixel) {
  std::mt19937 Random(11);
  std::uniform_int_distribution<int> Byte(0, 255), Kind(0, 3);
  auto Colour = [&](bool Opaque) {
    const int k = Kind(Random);
    const int a = Opaque || k == 0 ? 255 : k == 1 ? Byte(Random) / 16 : k == 2 ? 240 + Byte(Random) % 16 : Byte(Random);
    return Pixel32{static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random)),
                   static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(a)};
  };
  struct Case {
    const char* Name;
    int Size;
    bool OpaqueEntries;  // every entry opaque
    bool Transparent;    // entry 3 of alpha 0
    ShownWeights Weights = BaseShownWeights;
  };
  const std::vector<Case> Cases{{"opaque palette", 37, true, false},  {"mixed palette", 100, false, true},
                                {"mixed, no transparent entry", 9, false, false}, {"full palette", 256, false, true},
                                {"one entry", 1, false, false},
                                {"opaque palette, red and blue raised", 37, true, false, {31, 32, 29}},
                                {"full palette, every weight the largest", 256, false, true, {32, 32, 32}}};
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::vector<PalEntry> Entries;
    for (int i = 0; i < c.Size; ++i) {
      const Pixel32 p = Colour(c.OpaqueEntries);
      Entries.push_back(PalEntry{p.r, p.g, p.b, i == 3 && c.Transparent ? static_cast<unsigned char>(0) : p.a});
    }
    const PaletteMatcher Matcher(ToPalette(Entries), c.Size, SearchMetric::Composite, c.Weights);
    const CellMatcher Cells[] = {CellMatcher(Matcher, EveryPath[0]), CellMatcher(Matcher, EveryPath[1]),
                                 CellMatcher(Matcher, EveryPath[2]), CellMatcher(Matcher, EveryPath[3])};
    const bool AnyOpaque = std::any_of(Entries.begin(), Entries.end(), [](const PalEntry& e) { return e.a == 255; });
    const bool AnyClear = std::any_of(Entries.begin(), Entries.end(), [](const PalEntry& e) { return e.a == 0; });
    std::vector<Pixel32> Pixels;
    for (int k = 0; k < 3000; ++k) Pixels.push_back(Colour(k % 3 == 0));
    for (int k = 0; k < 50; ++k) Pixels.push_back(Pixel32{static_cast<unsigned char>(Byte(Random)), 7, 9, 0});
    for (const Pixel32& p : Pixels) {
      SCOPED_TRACE(::testing::Message() << "pixel " << int(p.r) << "," << int(p.g) << "," << int(p.b) << ","
                                        << int(p.a));
      const int Got = Matcher.Find(p, SearchPath::Scalar);
      for (size_t k = 0; k < EveryPath.size(); ++k) {
        ASSERT_EQ(Matcher.Find(p, EveryPath[k]), Got) << k;
        ASSERT_EQ(Cells[k].Find(p), Got) << k;
      }
      if (p.a == 0 && AnyClear) {
        const auto First = std::find_if(Entries.begin(), Entries.end(), [](const PalEntry& e) { return e.a == 0; });
        ASSERT_EQ(Got, First - Entries.begin());
        continue;
      }
      const bool OnlyOpaque = p.a == 255 && AnyOpaque;
      long long Best = -1;
      for (const PalEntry& e : Entries) {
        if (OnlyOpaque && e.a != 255) continue;
        Best = Best < 0 ? CompositeExact(p, e, c.Weights) : std::min(Best, CompositeExact(p, e, c.Weights));
      }
      const PalEntry& e = Entries[static_cast<size_t>(Got)];
      if (OnlyOpaque) {
        ASSERT_EQ(e.a, 255);
      }
      const long long Chosen = CompositeExact(p, e, c.Weights);
      // Each point part is within half a unit, a difference within one; in
      // the distance's own units (the exact sum over 4 x 255^2) that moves a
      // distance d by at most 4 sqrt(d) + 4.
      const double Scale = 4.0 * 255.0 * 255.0;
      const double Slack = (c.OpaqueEntries && p.a == 255)
                               ? 0.0
                               : 4.0 * (std::sqrt(Best / Scale) + std::sqrt(Chosen / Scale)) + 8.0;
      ASSERT_LE(Chosen / Scale, Best / Scale + Slack);
    }
  }
}

// Entries searched at points of their own (refinement's entries between whole
// levels): every way of searching gives the nearest point by a plain scan, the
// lower index on ties, the first transparent entry for a transparent pixel and
// an opaque entry for an opaque pixel when the palette mixes kinds.
TEST_F(Remap, SearchesAtGivenPointsFindTheNearestPointOnEveryPath) {
  std::mt19937 Random(17);
  std::uniform_int_distribution<int> Byte(0, 255), Jitter(-40, 40), Kind(0, 3);
  for (int Size : {1, 7, 8, 9, 64, 256}) {
    SCOPED_TRACE(Size);
    Palette Entries{};
    std::array<SearchPoint, PaletteEntries> Points{};
    for (int i = 0; i < Size; ++i) {
      const int k = Kind(Random);
      const int a = k == 0 ? 255 : k == 1 ? Byte(Random) : i == 2 ? 0 : 255;
      Entries[static_cast<size_t>(i)] = PalEntry{static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random)),
                                                 static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(a)};
      const PalEntry& e = Entries[static_cast<size_t>(i)];
      const SearchPoint w = CompositePointOf(e.r, e.g, e.b, e.a);
      // A few entries share a point, so that ties occur.
      Points[static_cast<size_t>(i)] = i % 5 == 4 ? Points[static_cast<size_t>(i - 1)]
          : SearchPoint{static_cast<int16_t>(w.r + Jitter(Random)), static_cast<int16_t>(w.g + Jitter(Random)),
                        static_cast<int16_t>(w.b + Jitter(Random)), static_cast<int16_t>(w.a + Jitter(Random))};
    }
    const PaletteMatcher Matcher(Entries, Size, Points);
    const CellMatcher Cells[] = {CellMatcher(Matcher, EveryPath[0]), CellMatcher(Matcher, EveryPath[1]),
                                 CellMatcher(Matcher, EveryPath[2]), CellMatcher(Matcher, EveryPath[3])};
    int FirstClear = -1, Opaque = 0;
    for (int i = 0; i < Size; ++i) {
      if (Entries[static_cast<size_t>(i)].a == 0 && FirstClear < 0) FirstClear = i;
      Opaque += Entries[static_cast<size_t>(i)].a == 255;
    }
    for (int k = 0; k < 2000; ++k) {
      const int Alpha = k % 4 == 0 ? 255 : k % 4 == 1 ? 0 : Byte(Random);
      const Pixel32 p{static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random)),
                      static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Alpha)};
      SCOPED_TRACE(::testing::Message() << "pixel " << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << Alpha);
      int Expected = FirstClear;
      if (Alpha != 0 || FirstClear < 0) {
        const bool OnlyOpaque = Alpha == 255 && Opaque > 0 && Opaque < Size;
        const SearchPoint x = CompositePointOf(p.r, p.g, p.b, p.a);
        long long Best = -1;
        for (int i = 0; i < Size; ++i) {
          if (OnlyOpaque && Entries[static_cast<size_t>(i)].a != 255) continue;
          const SearchPoint& y = Points[static_cast<size_t>(i)];
          const long long d[4] = {x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a};
          const long long Dist = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
          if (Best < 0 || Dist < Best) {
            Best = Dist;
            Expected = i;
          }
        }
      }
      for (size_t k2 = 0; k2 < EveryPath.size(); ++k2) {
        ASSERT_EQ(Matcher.Find(p, EveryPath[k2]), Expected) << k2;
        ASSERT_EQ(Cells[k2].Find(p), Expected) << k2;
      }
    }
  }
}

// Under the composite distance what is shown counts: a nearly invisible colour
// takes an entry of its alpha whatever the entry's colour, a visible one the
// entry that looks like it, and an opaque pixel an opaque entry.
TEST_F(Remap, CompositeDistanceWeighsWhatIsShown) {
  struct Case {
    const char* Name;
    Pixel32 Pixel;
    std::vector<PalEntry> Entries;
    int Weighted, Composite;
  };
  const std::vector<Case> Cases{
      {"faint red: the alpha counts, not the colour", {255, 0, 0, 6}, {{255, 0, 0, 60}, {0, 0, 255, 6}}, 0, 1},
      {"blue counts as red does", {0, 0, 200, 255}, {{0, 0, 150, 255}, {40, 0, 200, 255}}, 0, 1},
      {"opaque white keeps an opaque entry", {250, 250, 250, 255}, {{250, 250, 250, 254}, {235, 235, 235, 255}}, 0, 1},
      {"half-transparent grey: premultiplied", {200, 200, 200, 128}, {{100, 100, 100, 255}, {200, 200, 200, 100}}, 1, 1},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    const int Size = static_cast<int>(c.Entries.size());
    const PaletteMatcher Weighted(ToPalette(c.Entries), Size), Composite(ToPalette(c.Entries), Size,
                                                                         SearchMetric::Composite);
    for (SearchPath Path : EveryPath) {
      EXPECT_EQ(Weighted.Find(c.Pixel, Path), c.Weighted);
      EXPECT_EQ(Composite.Find(c.Pixel, Path), c.Composite);
      EXPECT_EQ(CellMatcher(Composite, Path).Find(c.Pixel), c.Composite);
    }
  }
}

// A palette whose only opaque entry is far from the opaque pixels (its other
// entries were averaged with translucent neighbours): the nearly opaque entry
// those pixels would take becomes opaque, so they keep their colour as well as
// their alpha; an entry of lower alpha, or one no opaque pixel takes, stays.
TEST_F(Remap, CompositeRemapMakesTheNearlyOpaqueEntriesOfOpaquePixelsOpaque) {
  const std::vector<PalEntry> Entries{{0, 0, 0, 0},         {5, 6, 8, 255},     {210, 144, 0, 253},
                                      {90, 200, 90, 200},  {30, 30, 200, 250}};
  std::vector<Pixel32> Image;
  for (int i = 0; i < 64; ++i)
    Image.push_back(i % 4 == 0   ? Pixel32{212, 146, 2, 255}
                    : i % 4 == 1 ? Pixel32{92, 198, 90, 255}
                    : i % 4 == 2 ? Pixel32{90, 200, 90, 201}
                                 : Pixel32{7, 7, 7, 0});
  for (bool Perceptual : {false, true}) {
    SCOPED_TRACE(Perceptual);
    Texture t = MakeTexture(8, 8, Image);
    for (size_t i = 0; i < Entries.size(); ++i) t.FinalPalette[i] = Entries[i];
    t.FinalPaletteSize = static_cast<int>(Entries.size());
    RunSettings Run = ProgramSettings();
    Run.Perceptual = Perceptual ? 1 : 0;
    t.CreateBit8Map(Run);
    EXPECT_EQ(t.FinalPalette[2].a, Perceptual ? 255 : 253);
    EXPECT_EQ(t.FinalPalette[3].a, 200);
    EXPECT_EQ(t.FinalPalette[4].a, 250);  // no opaque pixel is nearest to it
    for (size_t i = 0; i < Image.size(); ++i) {
      const PalEntry& e = t.FinalPalette[t.Bit8Map[i]];
      if (i % 4 == 0) {
        EXPECT_EQ(t.Bit8Map[i], 2) << i;
      }
      if (Perceptual && Image[i].a == 255) {
        EXPECT_EQ(e.a, 255) << i;
      }
      if (Image[i].a == 0) {
        EXPECT_EQ(t.Bit8Map[i], 0) << i;
      }
    }
  }
}

TEST_F(Remap, EqualDistancesGoToTheLowerIndexInEverySearch) {
  // Two entries at the same distance from the pixel, every other entry far:
  // positions in the same lane, in neighbouring lanes and in different steps.
  const Pixel32 Pixel{100, 100, 100, 255};
  // Its alpha is 0 but the pixel is opaque, so the rule for clear pixels does not apply and the
  // entry is simply far away.
  const PalEntry Far{255, 0, 255, 0};
  const PalEntry Below{100, 99, 100, 255}, Above{100, 101, 100, 255};  // 1024 each
  const std::vector<int> Positions{0, 1, 3, 4, 7, 8, 9, 12, 15, 16, 31, 100, 254, 255};
  for (size_t x = 0; x < Positions.size(); ++x)
    for (size_t y = x + 1; y < Positions.size(); ++y) {
      std::vector<PalEntry> Entries(256, Far);
      // The parity swaps the two colours from pair to pair, so neither the darker nor the lighter
      // green is tied to the lower index.
      Entries[static_cast<size_t>(Positions[x])] = (x + y) % 2 ? Above : Below;
      Entries[static_cast<size_t>(Positions[y])] = (x + y) % 2 ? Below : Above;
      SCOPED_TRACE(::testing::Message() << "entries " << Positions[x] << " and " << Positions[y]);
      const PaletteMatcher Matcher(ToPalette(Entries), 256);
      // The same colour twice: the first copy.
      std::vector<PalEntry> Doubled = Entries;
      Doubled[static_cast<size_t>(Positions[y])] = Doubled[static_cast<size_t>(Positions[x])];
      const PaletteMatcher Twice(ToPalette(Doubled), 256);
      for (SearchPath Path : EveryPath) {
        EXPECT_EQ(Matcher.Find(Pixel, Path), Positions[x]);
        EXPECT_EQ(CellMatcher(Matcher, Path).Find(Pixel), Positions[x]);
        EXPECT_EQ(Twice.Find(Pixel, Path), Positions[x]);
        EXPECT_EQ(CellMatcher(Twice, Path).Find(Pixel), Positions[x]);
      }
    }
}

TEST_F(Remap, AnEntryExactlyAtTheCellBoundStaysInTheCellsList) {
  // The pixel is the corner of its cell (levels 112..127 of every component)
  // nearest to entry 0 and farthest from entry 1, and both are 296665 away:
  // entry 0's least distance to the cell equals the smallest greatest
  // distance, entry 1's, and entry 0 wins the tie. The mirror image puts
  // entry 0 above the cell (levels 128..143).
  const auto Mirror = [](const PalEntry& e) {
    // Reflection only changes the sign of each difference, so both distances stay the same.
    return PalEntry{static_cast<unsigned char>(255 - e.r), static_cast<unsigned char>(255 - e.g),
                    static_cast<unsigned char>(255 - e.b), static_cast<unsigned char>(255 - e.a)};
  };
  // From the corner, entry 0 is 3 off in blue and 17 in alpha: 81 x 9 + 1024 x 289 = 296665. Entry
  // 1 is off by 21, 8, 16 and 9: 289 x 441 + 1024 x 64 + 81 x 256 + 1024 x 81 = 296665.
  const PalEntry Below{112, 112, 109, 95}, Beyond{133, 120, 128, 121}, Corner{112, 112, 112, 112};
  for (bool Mirrored : {false, true}) {
    SCOPED_TRACE(Mirrored);
    const std::vector<PalEntry> Entries{Mirrored ? Mirror(Below) : Below, Mirrored ? Mirror(Beyond) : Beyond};
    const PalEntry c = Mirrored ? Mirror(Corner) : Corner;
    const Pixel32 Pixel{c.r, c.g, c.b, c.a};
    ASSERT_EQ(Distance(Entries[0], c.r, c.g, c.b, c.a), 296665);
    ASSERT_EQ(Distance(Entries[1], c.r, c.g, c.b, c.a), 296665);
    const PaletteMatcher Matcher(ToPalette(Entries), 2);
    for (SearchPath Path : EveryPath) {
      EXPECT_EQ(Matcher.Find(Pixel, Path), 0);
      // Were entries exactly at the bound left out of the cell's list, entry 0 would be missing
      // and this would give 1.
      EXPECT_EQ(CellMatcher(Matcher, Path).Find(Pixel), 0);
    }
  }
}

TEST_F(Remap, TransparentPixelsTakeTheFirstTransparentEntryInEverySearch) {
  const PalEntry Opaque{10, 20, 30, 255};
  for (int First : {0, 1, 7, 8, 9, 200}) {
    SCOPED_TRACE(First);
    std::vector<PalEntry> Entries(210, Opaque);
    Entries[static_cast<size_t>(First)] = PalEntry{250, 250, 250, 0};
    Entries[205] = PalEntry{10, 20, 30, 0};  // nearer, but not the first
    const PaletteMatcher Matcher(ToPalette(Entries), 210);
    const Pixel32 Clear{10, 20, 30, 0};
    // Entries past the size do not count.
    const PaletteMatcher Short(ToPalette(Entries), First);
    for (SearchPath Path : EveryPath) {
      EXPECT_EQ(Matcher.Find(Clear, Path), First);
      EXPECT_EQ(CellMatcher(Matcher, Path).Find(Clear), First);
      // All entries before First are the same opaque colour, so the tie goes to 0. For First = 0
      // the palette is empty, which gives 0 as well.
      EXPECT_EQ(Short.Find(Clear, Path), 0);
      EXPECT_EQ(CellMatcher(Short, Path).Find(Clear), 0);
    }
  }
}

TEST_F(Remap, LargeImagesGiveTheSameIndicesOnAnyNumberOfThreads) {
  // Large enough to be remapped in stripes; many colours overfill the cache,
  // runs of one colour cross the stripe borders.
  const int W = 600, H = 300;
  std::mt19937 Random(3);
  std::vector<Pixel32> Image;
  for (int i = 0; i < W * H; ++i)
    Image.push_back(i % 7 < 3 ? Image.empty() ? Pixel32{1, 2, 3, 255} : Image.back() : RandomPixel(Random, i % 2 ? 256 : 6));
  std::vector<PalEntry> Entries;
  for (int i = 0; i < 256; ++i) {
    const Pixel32 c = RandomPixel(Random, i % 3 ? 256 : 6);
    Entries.push_back(PalEntry{c.r, c.g, c.b, c.a});
  }
  std::vector<std::vector<unsigned char>> Maps;
  for (int Threads : {1, 2, 8}) {
    SetRunThreads(Threads);
    Texture t = MakeTexture(W, H, Image);
    for (size_t i = 0; i < Entries.size(); ++i) t.FinalPalette[i] = Entries[i];
    t.FinalPaletteSize = 256;
    t.CreateBit8Map(ProgramSettings());
    Maps.push_back(t.Bit8Map);
    if (Threads == 1) {
      ASSERT_EQ(t.Bit8Map.size(), Image.size());
      for (size_t i = 0; i < Image.size(); ++i) {
        const Pixel32& p = Image[i];
        ASSERT_EQ(t.Bit8Map[i], NearestEntry(t, p.r, p.g, p.b, p.a)) << i;
      }
    }
  }
  SetRunThreads(0);
  EXPECT_EQ(Maps[1], Maps[0]);
  EXPECT_EQ(Maps[2], Maps[0]);
}

TEST_F(Remap, MatchTablesHoldWeightedSquaredDifferences) {
  // The tables hold component differences and not entries, so an empty palette will do.
  Texture t = WithPalette({});
  EXPECT_EQ(t.LastBestMatch, -1);
  // The tables are centred on 256: a difference d from -255 to 255 is found at 256 + d, so index 1
  // stands for -255. Squaring makes the sign irrelevant.
  EXPECT_EQ(t.MatchTableR[256 + 2], 289 * 4);
  EXPECT_EQ(t.MatchTableB[256 - 3], 81 * 9);
  EXPECT_EQ(t.MatchTableG[256 + 255], 1024 * 255 * 255);
  EXPECT_EQ(t.MatchTableA[1], 1024 * 255 * 255);
  EXPECT_EQ(t.MatchTableA[256], 0);
  // (10, 20, 30, 255) against (12, 20, 27, 255): 289 x 4 + 81 x 9.
  EXPECT_EQ(t.MatchTableR[256 + 2] + t.MatchTableG[256] + t.MatchTableB[256 - 3] +
                t.MatchTableA[256],
            1885);
}

TEST_F(Remap, TheNearestEntryWinsAndTiesGoToTheLowerIndex) {
  const PalEntry Near{12, 20, 27, 255};  // 1885 from the pixel
  struct Case {
    const char* Name;
    std::vector<PalEntry> Palette;
    Pixel32 Pixel;
    int Expected;
  };
  // Two cases need their sums. A clear pixel without a clear entry falls back to distance: entry 0
  // is 1024 x 255 x 255 = 66,585,600 away through alpha alone, entry 1 only 47,589,800, so 1 wins
  // in spite of its colour. For equal distances, entries 3 and 7 are both one step of red away,
  // 289.
  const std::vector<Case> Cases{
      {"closer in blue", {Near, {10, 20, 35, 255}}, {10, 20, 30, 255}, 0},    // 2025
      {"closer in alpha", {Near, {10, 20, 30, 254}}, {10, 20, 30, 255}, 1},   // 1024
      {"equal distances", {{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}, {9, 0, 0, 255},
                           {50, 50, 50, 255}, {60, 60, 60, 255}, {70, 70, 70, 255}, {11, 0, 0, 255}},
       {10, 0, 0, 255}, 3},
      {"transparent pixel takes the first transparent entry",
       {{90, 90, 90, 255}, {0, 0, 0, 0}, {10, 20, 30, 0}}, {10, 20, 30, 0}, 1},
      {"transparent pixel without transparent entries",
       {{10, 20, 30, 255}, {200, 200, 200, 40}}, {10, 20, 30, 0}, 1},
      {"opaque pixel ignores the transparent rule", {{0, 0, 0, 0}, {10, 20, 30, 200}}, {10, 20, 30, 255}, 1},
      {"empty palette", {}, {10, 20, 30, 255}, 0},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Texture t = WithPalette(c.Palette);
    EXPECT_EQ(TextureTestAccess::BestColor(t, c.Pixel.r, c.Pixel.g, c.Pixel.b, c.Pixel.a), c.Expected);
    // A record whose tables were never built builds them for its first search.
    Texture Fresh;
    Fresh.FinalPalette = t.FinalPalette;
    Fresh.FinalPaletteSize = t.FinalPaletteSize;
    EXPECT_TRUE(Fresh.MatchTableG.empty());
    EXPECT_EQ(TextureTestAccess::BestColor(Fresh, c.Pixel.r, c.Pixel.g, c.Pixel.b, c.Pixel.a), c.Expected);
  }
}

TEST_F(Remap, BestColorAgreesWithAPlainSearchOnRandomPalettes) {
  std::mt19937 Random(7);
  std::uniform_int_distribution<int> Byte(0, 255), Coarse(0, 4);
  for (int Round = 0; Round < 20; ++Round) {
    std::vector<PalEntry> Palette;
    const int Size = 1 + Round * 12;
    for (int i = 0; i < Size; ++i) {
      // Coarse values make many equal distances.
      auto v = [&] { return static_cast<unsigned char>(Round % 2 ? Coarse(Random) * 60 : Byte(Random)); };
      Palette.push_back(PalEntry{v(), v(), v(), v()});
    }
    Texture t = WithPalette(Palette);
    // One record answers all 300 pixels in turn, so whatever it keeps from one search must not
    // sway the next.
    for (int k = 0; k < 300; ++k) {
      const int r = Byte(Random), g = Byte(Random), b = Byte(Random);
      // Every fifth pixel is clear, because a random alpha would rarely be 0 and reach the rule
      // for clear pixels.
      const int a = k % 5 == 0 ? 0 : Byte(Random);
      ASSERT_EQ(TextureTestAccess::BestColor(t, r, g, b, a), NearestEntry(t, r, g, b, a))
          << Round << " " << r << "," << g << "," << b << "," << a;
    }
  }
}

TEST_F(Remap, EveryOutputPixelIsTheNearestEntry) {
  testsupport::ParseLine({"in.tga", "-scale", "0.5", "0"});
  std::mt19937 Random(11);
  std::uniform_int_distribution<int> Byte(0, 255), Few(0, 7);
  std::vector<Pixel32> Image;
  for (int i = 0; i < 64 * 64; ++i) {
    // Long runs of repeated colours and a share of unique ones.
    if (i % 3 == 0)
      Image.push_back(Pixel32{static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random)),
                              static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random))});
    else
      Image.push_back(Pixel32{static_cast<unsigned char>(Few(Random) * 30), 40, 90, 255});
  }
  Texture t = MakeTexture(64, 64, Image);
  std::vector<PalEntry> Palette;
  for (int i = 0; i < 200; ++i)
    Palette.push_back(PalEntry{static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random)),
                               static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random))});
  for (size_t i = 0; i < Palette.size(); ++i) t.FinalPalette[i] = Palette[i];
  t.FinalPaletteSize = 200;
  t.CreateBit8Map(ProgramSettings());
  ASSERT_EQ(t.OutWidth, 32);
  ASSERT_EQ(t.OutHeight, 32);
  ASSERT_EQ(t.Bit8Map.size(), 32u * 32u);
  ASSERT_EQ(t.Level().size(), 32u * 32u);
  for (size_t i = 0; i < t.Bit8Map.size(); ++i) {
    const Pixel32& p = t.Level()[i];
    ASSERT_EQ(t.Bit8Map[i], NearestEntry(t, p.r, p.g, p.b, p.a)) << i;
  }
}

TEST_F(Remap, MaskedPixelsAreForcedToEntryZero) {
  testsupport::ParseLine({"in.tga", "-mask", "0.5"});
  std::vector<Pixel32> Image(64 * 64, Pixel32{255, 0, 255, 255});
  for (int i = 0; i < 64 * 32; ++i) Image[static_cast<size_t>(i)] = Pixel32{200, 200, 200, 255};
  Texture t = MakeTexture(64, 64, Image);
  // Entry 0 is far from the blacked-out mask; entry 1 is black.
  for (const PalEntry& e : {PalEntry{250, 0, 250, 0}, PalEntry{0, 0, 0, 255}, PalEntry{200, 200, 200, 255}})
    t.FinalPalette[static_cast<size_t>(t.FinalPaletteSize++)] = e;
  t.CreateBit8Map(ProgramSettings());
  EXPECT_EQ(t.MaskFlag, 1);
  EXPECT_EQ(t.BlackForce, 1);
  EXPECT_EQ(t.Bit8Map[0], 2);
  EXPECT_EQ(t.Bit8Map[64 * 63], 0);

  // Without the mask switch the magenta pixels keep their nearest entry.
  testsupport::ParseLine({"in.tga"});
  Texture Plain = MakeTexture(64, 64, Image);
  Plain.FinalPalette = t.FinalPalette;
  Plain.FinalPaletteSize = 3;
  Plain.CreateBit8Map(ProgramSettings());
  EXPECT_EQ(Plain.BlackForce, 0);
  EXPECT_EQ(Plain.Bit8Map[64 * 63], 1);  // opaque black is nearer than the clear entry
  EXPECT_TRUE(Plain.TempMask.empty());  // no mask in use: none is made
}

TEST_F(Remap, AlphaOptionsChangeTheWrittenPaletteAfterTheIndicesAreChosen) {
  struct Case {
    const char* Name;
    std::vector<std::string> Switches;
    PalEntry Entry, Expected;
  };
  const std::vector<Case> Cases{
      {"multiply", {"-alphatest"}, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {"multiply by one", {"-alphatest"}, {201, 99, 3, 255}, {201, 99, 3, 255}},
      {"multiply by zero", {"-alphatest"}, {201, 99, 3, 0}, {0, 0, 0, 0}},
      {"blue shows alpha", {"-alphablue"}, {10, 20, 30, 77}, {10, 20, 77, 77}},
      {"blue then multiply", {"-alphablue", "-alphatest"}, {10, 20, 30, 255}, {10, 20, 255, 255}},
      {"alpha only", {"-alpha"}, {10, 20, 30, 77}, {77, 77, 77, 77}},
      {"none", {}, {10, 20, 30, 77}, {10, 20, 30, 77}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> Line{"in.tga"};
    Line.insert(Line.end(), c.Switches.begin(), c.Switches.end());
    testsupport::ParseLine(Line);
    const PalEntry Other{c.Entry.r, c.Entry.g, c.Entry.b, static_cast<unsigned char>(c.Entry.a ^ 1)};
    Texture t = MakeTexture(1, 1, {Pixel32{c.Entry.r, c.Entry.g, c.Entry.b, c.Entry.a}});
    t.FinalPalette[0] = Other;
    t.FinalPalette[1] = c.Entry;
    t.FinalPaletteSize = 2;
    t.CreateBit8Map(ProgramSettings());
    EXPECT_EQ(t.Bit8Map[0], 1);
    EXPECT_TRUE(t.FinalPalette[1] == c.Expected);
  }
  // Entries past the size are changed as well.
  testsupport::ParseLine({"in.tga", "-alpha"});
  Texture t = MakeTexture(1, 1, {Pixel32{0, 0, 0, 255}});
  t.FinalPalette[200] = PalEntry{1, 2, 3, 55};
  t.FinalPaletteSize = 1;
  t.CreateBit8Map(ProgramSettings());
  EXPECT_TRUE(t.FinalPalette[200] == (PalEntry{55, 55, 55, 55}));
}

}  // namespace
