/*
 * Checks how images are remapped to a fixed palette with error diffusion, both through
 * CreateBit8Map on a Texture record and by calling DitherToPalette directly. Typically a test
 * builds an image, installs entries with SetPalette, remaps once for a plain reference, then sets
 * the record's Dither strength and remaps again. Two error measures written out here, a 3 x 3 box
 * and a 7 x 7 Gaussian, judge how close a result looks; the second also checks BlurredShownError.
 * Settings come from a parsed command line, so the fixture parses one before a test body runs, and
 * BothDistances has to be called after that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/ProgramSettings.h"
#include "palette/Dither.h"
#include "palette/Remap.h"
#include "TestSupport.h"
#include "TextureTestAccess.h"

namespace {

// The casts wrap values outside 0..255 silently, so the ramps in the tests are sized to fit: 1 + x
// * 4 ends at 253 for a width of 64.
Pixel32 Px(int r, int g, int b, int a) {
  return Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b),
                 static_cast<unsigned char>(a)};
}

// Overwrites the record's palette from entry 0; slots past the list keep their old contents and
// are excluded by FinalPaletteSize. The match tables are built last, once entries and size are in
// place.
void SetPalette(Texture& t, const std::vector<PalEntry>& Entries) {
  for (size_t i = 0; i < Entries.size(); ++i) t.FinalPalette[i] = Entries[i];
  t.FinalPaletteSize = static_cast<int>(Entries.size());
  TextureTestAccess::BuildColorMatchTables(t);
}

// The remap's own search over the record's palette.
NearestEntrySearch SearchOf(Texture& t) {
  // The search holds the record by reference, so the Texture must outlive it.
  return [&t](int r, int g, int b, int a) { return TextureTestAccess::BestColor(t, r, g, b, a); };
}

std::vector<unsigned char> Dithered(Texture& t, const std::vector<Pixel32>& Image, int W, int H,
                                    const std::vector<unsigned char>& Forced, int Strength) {
  // The fill value 77 lies past the six entries of the palette used with this helper, so a pixel
  // left unwritten could not pass for a valid index.
  std::vector<unsigned char> Indices(Image.size(), 77);
  DitherToPalette(DitherSource{Image, W, H, Forced}, t.FinalPalette, t.FinalPaletteSize, Strength, SearchOf(t),
                  Indices);
  return Indices;
}

// Squared error between the image and its remapped version as shown over
// black and over white, both blurred with a 3 x 3 box (edges clamped): how far
// the remap looks from the image.
double BlurredError(const std::vector<Pixel32>& Image, const std::vector<unsigned char>& Indices,
                    const Palette& Pal, int W, int H) {
  // Gives one shown channel of the image or of its remap. A colour value of 200 at alpha 128 shows
  // as 200 * 128 / 255 = 100.4 over black, and as 100.4 + 127 = 227.4 over white, so a wrong alpha
  // counts even where the colours agree.
  auto At = [&](int x, int y, bool Mapped, int c) {
    x = std::clamp(x, 0, W - 1);
    y = std::clamp(y, 0, H - 1);
    const size_t i = static_cast<size_t>(y * W + x);
    const Pixel32 p = Image[i];
    const PalEntry e = Pal[Indices[i]];
    const int v[2][4] = {{p.r, p.g, p.b, p.a}, {e.r, e.g, e.b, e.a}};
    const int* u = v[Mapped ? 1 : 0];
    // c = 0..2 over black, 3..5 over white.
    return u[c % 3] * u[3] / 255.0 + (c >= 3 ? 255.0 - u[3] : 0.0);
  };
  double Sum = 0.0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 6; ++c) {
        // The nine differences are added with their signs before squaring, so an error of +40
        // beside one of -40 cancels. That is how a dithered pattern can score better than a flat
        // area whose single pixels are no further off.
        double d = 0.0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) d += At(x + dx, y + dy, true, c) - At(x + dx, y + dy, false, c);
        Sum += (d / 9.0) * (d / 9.0);
      }
  return Sum;
}

// The run's settings, and the same with the composite distance.
std::vector<RunSettings> BothDistances() {
  // The change goes into a copy, so the program's own settings stay as parsed.
  RunSettings Composite = ProgramSettings();
  Composite.Perceptual = 1;
  return {ProgramSettings(), Composite};
}

class Dither : public ::testing::Test {
 protected:
  // Tests start from a line without switches; one that needs a switch parses its own line again,
  // as the mask test does.
  void SetUp() override { testsupport::ParseLine({"in.tga"}); }
};

TEST_F(Dither, WeightsAreTheSearchWeights) {
  Texture t;
  // No entries are needed: the expected values are squared weights, as for a channel difference of
  // one step either side of index 256.
  SetPalette(t, {});
  EXPECT_EQ(t.MatchTableR[257], SearchWeights::Red * SearchWeights::Red);
  EXPECT_EQ(t.MatchTableG[255], SearchWeights::Green * SearchWeights::Green);
  EXPECT_EQ(t.MatchTableB[257], SearchWeights::Blue * SearchWeights::Blue);
  EXPECT_EQ(t.MatchTableA[255], SearchWeights::Alpha * SearchWeights::Alpha);
}

TEST_F(Dither, SmoothGradientsLookCloserWhenDithered) {
  constexpr int W = 64, H = 16;
  struct Case {
    const char* Name;
    std::function<Pixel32(int x, int y)> Colour;
    std::vector<PalEntry> Palette;
  };
  // The palettes are coarse against the ramps, so a plain remap shows bands: the grey ramp climbs
  // by 4 per pixel while its entries lie about 64 apart.
  const std::vector<Case> Cases{
      {"grey across",
       [](int x, int) { return Px(x * 4, x * 4, x * 4, 255); },
       {{0, 0, 0, 255}, {64, 64, 64, 255}, {128, 128, 128, 255}, {192, 192, 192, 255}, {255, 255, 255, 255}}},
      {"red down",
       [](int, int y) { return Px(y * 16 + 5, 30, 40, 255); },
       {{0, 30, 40, 255}, {90, 30, 40, 255}, {180, 30, 40, 255}, {255, 30, 40, 255}}},
      {"blue diagonal",
       [](int x, int y) { return Px(10, 20, (x + y * 4) * 2, 255); },
       {{10, 20, 0, 255}, {10, 20, 100, 255}, {10, 20, 200, 255}}},
      {"alpha across",
       [](int x, int) { return Px(200, 100, 50, 1 + x * 4); },
       {{200, 100, 50, 32}, {200, 100, 50, 96}, {200, 100, 50, 160}, {200, 100, 50, 224}}},
  };
  for (const Case& c : Cases)
  for (const RunSettings& Run : BothDistances())
    for (int Strength : {50, 100}) {
      SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(Strength) + (Run.Perceptual ? " composite" : ""));
      std::vector<Pixel32> Image;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) Image.push_back(c.Colour(x, y));
      Texture t = MakeTexture(W, H, Image);
      SetPalette(t, c.Palette);
      t.CreateBit8Map(Run);
      // Taken before Dither is set, as the reference that the dithered remap has to beat.
      const std::vector<unsigned char> Plain = t.Bit8Map;
      t.Dither = Strength;
      t.CreateBit8Map(Run);
      ASSERT_EQ(t.Bit8Map.size(), Image.size());
      EXPECT_NE(t.Bit8Map, Plain);
      // Being merely better is not enough: the blurred error must drop by more than a fifth.
      EXPECT_LT(BlurredError(Image, t.Bit8Map, t.FinalPalette, W, H),
                0.8 * BlurredError(Image, Plain, t.FinalPalette, W, H));
      // The same call gives the same indices again.
      const std::vector<unsigned char> First = t.Bit8Map;
      t.CreateBit8Map(Run);
      EXPECT_EQ(t.Bit8Map, First);
    }
}

TEST_F(Dither, AnImageOfPaletteColoursIsUnchanged) {
  // Entries 4 and 5 differ by a single step of blue, so even a small stray error could swap them.
  const std::vector<PalEntry> Palette{{0, 0, 0, 0},        {10, 20, 30, 255}, {200, 10, 10, 255},
                                      {10, 200, 10, 128},  {90, 90, 90, 255}, {90, 90, 91, 255},
                                      {250, 250, 250, 255}, {40, 0, 200, 3}};
  std::mt19937 Random(5);
  std::uniform_int_distribution<int> Pick(0, static_cast<int>(Palette.size()) - 1);
  constexpr int W = 23, H = 17;
  std::vector<Pixel32> Image;
  for (int i = 0; i < W * H; ++i) {
    const PalEntry& e = Palette[static_cast<size_t>(Pick(Random))];
    Image.push_back(Px(e.r, e.g, e.b, e.a));
  }
  // A pixel equal to an entry leaves no error to pass on, so the strength must make no difference.
  for (const RunSettings& Run : BothDistances())
  for (int Strength : {1, 37, 100}) {
    SCOPED_TRACE(::testing::Message() << Strength << (Run.Perceptual ? " composite" : ""));
    Texture t = MakeTexture(W, H, Image);
    SetPalette(t, Palette);
    t.CreateBit8Map(Run);
    const std::vector<unsigned char> Plain = t.Bit8Map;
    t.Dither = Strength;
    t.CreateBit8Map(Run);
    EXPECT_EQ(t.Bit8Map, Plain);
    // Equal index lists could still share the same mistake, so the colours are compared with the
    // image as well.
    for (size_t i = 0; i < Image.size(); ++i)
      ASSERT_TRUE(t.FinalPalette[t.Bit8Map[i]] == (PalEntry{Image[i].r, Image[i].g, Image[i].b, Image[i].a})) << i;
  }
}

// A wall column of transparent or forced pixels: error crosses it neither way,
// so what lies right of it does not depend on what lies left of it.
TEST_F(Dither, TransparentAndForcedPixelsNeitherTakeNorPassError) {
  constexpr int W = 12, H = 9, WallX = 5;
  // The opaque entries are greys, so the left side's greys miss them by different amounts: 66 is
  // 14 below entry 80, while 90 is 10 above it.
  const std::vector<PalEntry> Palette{{0, 0, 0, 0},         {0, 0, 0, 255},       {80, 80, 80, 255},
                                      {160, 160, 160, 255}, {255, 255, 255, 255}, {30, 200, 90, 0}};
  struct Case {
    const char* Name;
    Pixel32 Wall;
    bool ForcedWall;
    bool Separates;
  };
  const std::vector<Case> Cases{
      {"transparent wall", Px(120, 120, 120, 0), false, true},
      {"transparent wall of another colour", Px(30, 200, 90, 0), false, true},
      {"forced wall", Px(120, 120, 120, 255), true, true},
      {"opaque wall lets error through", Px(120, 120, 120, 255), false, false},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Texture t;
    SetPalette(t, Palette);
    std::vector<unsigned char> Forced(W * H, 0);
    // LeftGrey changes pixels left of the wall only; the wall and the right side are the same in
    // both images.
    auto Image = [&](int LeftGrey) {
      std::vector<Pixel32> Pixels;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          if (x == WallX) Pixels.push_back(c.Wall);
          else if (x < WallX) Pixels.push_back(Px(LeftGrey + y, LeftGrey, LeftGrey + x, 255));
          else Pixels.push_back(Px(100 + x * 3, 100 + y * 5, 110, 255));
        }
      return Pixels;
    };
    if (c.ForcedWall)
      for (int y = 0; y < H; ++y) Forced[static_cast<size_t>(y * W + WallX)] = DitherForcedMark;
    const std::vector<unsigned char> A = Dithered(t, Image(66), W, H, Forced, 100);
    const std::vector<unsigned char> B = Dithered(t, Image(90), W, H, Forced, 100);
    bool RightSame = true;
    for (int y = 0; y < H; ++y) {
      const size_t Wall = static_cast<size_t>(y * W + WallX);
      // Forced pixels must get entry 0, transparent ones what the search finds without any error
      // added. The opaque wall is left out of this check because arriving error may move its
      // index.
      const int Expected = c.ForcedWall ? 0 : TextureTestAccess::BestColor(t, c.Wall.r, c.Wall.g, c.Wall.b, c.Wall.a);
      if (c.Separates) {
        EXPECT_EQ(A[Wall], Expected) << y;
        EXPECT_EQ(B[Wall], Expected) << y;
      }
      for (int x = WallX + 1; x < W; ++x)
        RightSame = RightSame && A[static_cast<size_t>(y * W + x)] == B[static_cast<size_t>(y * W + x)];
    }
    // For the opaque wall the right sides must differ. This shows that the two left sides do send
    // different errors across, so the equality found behind the other walls means something.
    EXPECT_EQ(RightSame, c.Separates);
  }
}

// Composite dithering diffuses alpha error too, but an opaque pixel stays on
// an opaque entry and a transparent one on the transparent entry, however much
// error reaches them, and nearly invisible pixels take entries of their alpha.
TEST_F(Dither, CompositeDitheringKeepsOpaqueAndTransparentPixelsTheirKind) {
  constexpr int W = 48, H = 24;
  std::vector<Pixel32> Image;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The four kinds alternate in runs of three pixels that shift from row to row, so
      // transparent, opaque, alpha 250 and alpha 4 to 8 lie side by side and can pass error to one
      // another.
      const int k = (x / 3 + y) % 4;
      Image.push_back(k == 0   ? Px(x * 5, 100, y * 10, 0)
                      : k == 1 ? Px(x * 5, 100, y * 10, 255)
                               : Px(x * 5, 100 + y, 200 - x, k == 2 ? 250 : 4 + x % 5));
    }
  Texture t = MakeTexture(W, H, Image);
  // The entries of alpha 254 tempt opaque pixels: (120, 100, 120) lies amid their colours, yet
  // only entries 4 and 5 have alpha 255. Entry 0 is the sole transparent one.
  SetPalette(t, {{0, 0, 0, 0}, {0, 0, 0, 254}, {255, 255, 255, 254}, {120, 100, 120, 254}, {60, 100, 60, 255},
                 {200, 100, 200, 255}, {120, 110, 90, 200}, {255, 0, 0, 4}, {0, 255, 0, 8}});
  t.Dither = 100;
  RunSettings Run = ProgramSettings();
  Run.Perceptual = 1;
  t.CreateBit8Map(Run);
  ASSERT_EQ(t.Bit8Map.size(), Image.size());
  for (size_t i = 0; i < Image.size(); ++i) {
    const PalEntry& e = t.FinalPalette[t.Bit8Map[i]];
    if (Image[i].a == 0) {
      EXPECT_EQ(t.Bit8Map[i], 0) << i;
    } else if (Image[i].a == 255) {
      EXPECT_EQ(e.a, 255) << i;
    } else if (Image[i].a < 10) {
      // Entries 0, 7 and 8 meet this limit; the next higher alpha in the palette is 200.
      EXPECT_LE(e.a, 8) << i;
    }
  }
}

// The blurred error straight from its definition: the whole 7 x 7 Gaussian
// around every pixel, in the six shown channels.
double PlainBlurredError(const std::vector<Pixel32>& Image, const std::vector<unsigned char>& Indices,
                         const Palette& Pal, int W, int H) {
  double Taps[7], Sum = 0.0;
  // The weights before scaling are 1 at the centre, then 0.607, 0.135 and 0.011 outwards, summing
  // to about 2.506. Dividing by the sum makes the centre 0.399 and leaves a constant error
  // unchanged by the blur.
  for (int k = 0; k < 7; ++k) Sum += Taps[k] = std::exp(-0.5 * (k - 3) * (k - 3));
  for (double& t : Taps) t /= Sum;
  auto Shown = [&](int x, int y, int c) {
    const size_t i = static_cast<size_t>(std::clamp(y, 0, H - 1) * W + std::clamp(x, 0, W - 1));
    const Pixel32 p = Image[i];
    const PalEntry e = Pal[Indices[i]];
    const int u[3] = {p.r, p.g, p.b}, v[3] = {e.r, e.g, e.b};
    // Image minus remap. White adds 255 - a to both sides, which leaves -(p.a - e.a): grey 100 at
    // alpha 255 against grey 100 at alpha 155 gives 39.2 over black and 39.2 - 100 = -60.8 over
    // white.
    const double Black = (u[c % 3] * p.a - v[c % 3] * e.a) / 255.0;
    return c < 3 ? Black : Black - (p.a - e.a);
  };
  double Total = 0.0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 6; ++c) {
        double d = 0.0;
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx) d += Taps[dy + 3] * Taps[dx + 3] * Shown(x + dx, y + dy, c);
        Total += d * d;
      }
  return Total;
}

// A dithered remap is kept only when it looks closer to the image than the
// plain one, by the blurred error of the shown colours; both outcomes occur
// among these images, under both distances.
TEST_F(Dither, DitheringIsKeptOnlyWhereItLooksCloser) {
  // Both counters run over all 48 remaps, so each outcome is required overall, not once per
  // distance.
  int Kept = 0, Refused = 0;
  for (const RunSettings& Run : BothDistances())
    for (unsigned Seed = 1; Seed <= 24; ++Seed) {
      SCOPED_TRACE(::testing::Message() << "seed " << Seed << (Run.Perceptual ? " composite" : ""));
      std::mt19937 Random(Seed);
      std::uniform_int_distribution<int> Byte(0, 255), Noise(-6, 6);
      const int W = 9 + Seed % 5, H = 7 + Seed % 3;
      // A smooth ramp with noise (dithering helps), or noise around few
      // colours each close to an entry (it may not).
      const bool Ramp = Seed % 2 == 0;
      std::vector<PalEntry> Entries;
      for (int k = 0; k < 6; ++k)
        Entries.push_back(PalEntry{static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random)),
                                   static_cast<unsigned char>(Byte(Random)), 255});
      std::vector<Pixel32> Image;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          // As 7 leaves 1 when divided by 6, neighbouring columns use successive entries, and a
          // row down shifts the pattern by three.
          const PalEntry& e = Entries[static_cast<size_t>((x * 7 + y * 3) % 6)];
          auto Near = [&](int v) { return static_cast<unsigned char>(std::clamp(v + Noise(Random), 0, 255)); };
          Image.push_back(Ramp ? Px(x * 20, y * 30, 128, 255) : Px(Near(e.r), Near(e.g), Near(e.b), 255));
        }
      Texture t = MakeTexture(W, H, Image);
      SetPalette(t, Entries);
      t.CreateBit8Map(Run);
      const std::vector<unsigned char> Plain = t.Bit8Map;
      t.Dither = 100;
      t.CreateBit8Map(Run);
      const std::vector<unsigned char> Chosen = t.Bit8Map;
      // The perceptual remap matches under the image's own weights, measured by the first remap.
      const PaletteMatcher Matcher(t.FinalPalette, t.FinalPaletteSize,
                                   Run.Perceptual ? SearchMetric::Composite : SearchMetric::Balanced, t.Shown);
      // The dithered candidate is rebuilt outside the record, so that it can be measured even when
      // CreateBit8Map turned it down. Search and diffusion take separate metrics: Balanced and
      // Weighted for the run's own distance, Composite for both in the perceptual case.
      std::vector<unsigned char> Dithered(Image.size(), 0);
      const std::vector<unsigned char> NoMask;
      DitherToPalette(DitherSource{Image, W, H, NoMask}, t.FinalPalette, t.FinalPaletteSize, 100,
                      [&](int r, int g, int b, int a) { return Matcher.Find(Px(r, g, b, a)); }, Dithered,
                      Run.Perceptual ? SearchMetric::Composite : SearchMetric::Weighted);
      const double PlainError = PlainBlurredError(Image, Plain, t.FinalPalette, W, H);
      const double DitheredError = PlainBlurredError(Image, Dithered, t.FinalPalette, W, H);
      // The absolute part of the tolerance matters when the error is close to zero.
      EXPECT_NEAR(BlurredShownError(DitherSource{Image, W, H, NoMask}, t.FinalPalette, Dithered), DitheredError,
                  1e-9 * DitheredError + 1e-9);
      // The comparison is strict, so on a tie the plain remap stays.
      EXPECT_EQ(Chosen, DitheredError < PlainError ? Dithered : Plain);
      ++(DitheredError < PlainError ? Kept : Refused);
    }
  EXPECT_GT(Kept, 0);
  EXPECT_GT(Refused, 0);
}

TEST_F(Dither, MaskedAndTransparentPixelsKeepTheirEntryInTheRemap) {
  testsupport::ParseLine({"in.tga", "-mask", "0.5"});
  constexpr int W = 32, H = 32;
  std::vector<Pixel32> Image;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The bottom 8 of 32 rows, a quarter of the image, carry the mask colour; above them the
      // columns 3, 10, 17, 24 and 31 are transparent.
      if (y >= 24) Image.push_back(Px(255, 0, 255, 255));     // mask colour
      else if (x % 7 == 3) Image.push_back(Px(x * 8, 50, 60, 0));  // fully transparent
      else Image.push_back(Px(x * 8, y * 10, 60, 255));
    }
  Texture t = MakeTexture(W, H, Image);
  // Entries 5 and 6 are transparent too and closer in colour to the transparent pixels: at x = 24
  // the red is 192, near entry 6 with 200. Expecting entry 0 there shows that colour does not
  // decide.
  SetPalette(t, {{250, 0, 250, 0}, {0, 0, 0, 255}, {64, 64, 64, 255}, {128, 128, 60, 255},
                 {255, 200, 60, 255}, {40, 50, 60, 0}, {200, 50, 60, 0}});
  t.Dither = 100;
  t.CreateBit8Map(ProgramSettings());
  // Without a mask in effect, the forced branch below would check nothing.
  ASSERT_EQ(t.MaskFlag, 1);
  ASSERT_EQ(t.Bit8Map.size(), Image.size());
  int Dithered = 0;
  for (size_t i = 0; i < Image.size(); ++i) {
    if (t.TempMask[i] == DitherForcedMark) {
      EXPECT_EQ(t.Bit8Map[i], 0) << i;
    } else if (Image[i].a == 0) {
      EXPECT_EQ(t.Bit8Map[i], 0) << i;  // the first transparent entry
    } else {
      EXPECT_NE(t.FinalPalette[t.Bit8Map[i]].a, 0) << i;
      // Counts visible pixels whose index differs from the plain search. At least one is needed to
      // show that the dithered remap was really used, and that the other checks held under it.
      Dithered += t.Bit8Map[i] != TextureTestAccess::BestColor(t, Image[i].r, Image[i].g, Image[i].b, Image[i].a);
    }
  }
  EXPECT_GT(Dithered, 0);
}

}  // namespace
