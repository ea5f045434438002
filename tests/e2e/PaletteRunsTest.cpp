// The palette runs driven through the binary, in a temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../strategies/RunFixtures.h"
#include "TestSupport.h"

namespace {

using runfixtures::Bmp8;
using runfixtures::ReadBmp8;
using runfixtures::SameColours;

using testsupport::RunResult;

// Runs the binary inside Dir (inputs are named relative to it).
RunResult RunIn(const testsupport::TempDir& Dir, const std::vector<std::string>& Args) {
  return testsupport::RunProgram(TINTFORM_BINARY, Dir.Path(), Args);
}

// Arguments must be within 0 to 255, since the casts would silently wrap anything else. Alpha is
// fixed at opaque.
Pixel32 Rgb(int r, int g, int b) {
  return Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), 255};
}

// A smooth two-axis gradient with a little pattern: many more colours than a palette holds.
std::vector<Pixel32> Gradient(int W, int H, int Hue) {
  // W and H must be at least 2, because the scaling divides by W - 1 and H - 1.
  std::vector<Pixel32> px;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // v and u stretch the position to 0..255 and n adds a pattern of 0, 3, 6, 9 or 12. In a 40 x
      // 24 image, x = 20 and y = 1 give v = 130, u = 11 and n = 9, so Hue 0 yields (130, 20, 40).
      int v = (x * 255) / (W - 1), u = (y * 255) / (H - 1), n = ((x * 7 + y * 13) % 5) * 3;
      // The sum u + n can pass 255 near the bottom row, hence the modulo: 255 + 12 becomes 11. The
      // other branch needs none, as its red ends at 32 and its green at 85.
      if (Hue == 0) px.push_back(Rgb(v, (u + n) % 256, 40));
      else px.push_back(Rgb(20 + n, u / 3, v));
    }
  return px;
}

// Squared differences weighted by channel: one step of green or alpha costs 1024, one of red 289,
// one of blue 81. The largest possible sum, 65025 * 2418, is about 157 million and fits an int, so
// the arithmetic is exact and ties can be compared with ==.
int Distance(const PalEntry& E, const Pixel32& P) {
  int dr = E.r - P.r, dg = E.g - P.g, db = E.b - P.b, da = E.a - P.a;
  return 289 * dr * dr + 1024 * dg * dg + 81 * db * db + 1024 * da * da;
}

// Entries in use: those before the filler (0, 0, 0, 255 - k) that runs to the end.
int UsedEntries(const Bmp8& Bmp) {
  // The scan runs backwards and stops at the first entry that is not filler; entry 200, for
  // instance, counts as filler only with alpha 55. Entry 0 is never tested, since opaque black
  // there would fit the pattern too, so the result is at least 1.
  int n = 256;
  while (n > 1) {
    const PalEntry& e = Bmp.Pal[n - 1];
    if (e.r || e.g || e.b || e.a != 255 - (n - 1)) break;
    --n;
  }
  return n;
}

TEST(RunsEndToEnd, DefaultRunMapsEveryPixelToItsNearestEntry) {
  testsupport::TempDir dir;
  const int w = 40, h = 24;
  std::vector<Pixel32> px = Gradient(w, h, 0);
  testsupport::WriteTestTGA32(dir.File("wall.tga"), w, h, px);
  RunResult r = RunIn(dir, {"wall.tga"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" File written: wall.bmp .\n"), std::string::npos) << r.output;
  Bmp8 bmp = ReadBmp8(dir.File("wall.bmp"));
  ASSERT_TRUE(bmp.Ok);
  EXPECT_EQ(bmp.Width, w);
  EXPECT_EQ(bmp.Height, h);
  // Entry 0 is reserved for black.
  EXPECT_EQ(bmp.Pal[0].r + bmp.Pal[0].g + bmp.Pal[0].b, 0);
  int used = UsedEntries(bmp);
  EXPECT_GT(used, 100);
  // Repeats the nearest-colour search by brute force for each pixel. Indices and px must be in the
  // same pixel order for this to hold.
  for (size_t p = 0; p < px.size(); ++p) {
    int chosen = bmp.Indices[p];
    // No pixel may point into the filler at the end of the palette.
    ASSERT_LT(chosen, used) << p;
    int best = Distance(bmp.Pal[chosen], px[p]);
    for (int e = 0; e < used; ++e) {
      int d = Distance(bmp.Pal[e], px[p]);
      // Every entry must be farther away than the chosen one, or equally far with an index that is
      // not lower: on a tie the lowest index wins.
      ASSERT_TRUE(d > best || (d == best && e >= chosen)) << "pixel " << p << " entry " << e;
    }
  }
}

TEST(RunsEndToEnd, CommonPaletteBatchSharesOnePalette) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("out").c_str(), 0777);
  testsupport::WriteTestTGA32(dir.File("a.tga"), 20, 16, Gradient(20, 16, 0));
  testsupport::WriteTestTGA32(dir.File("b.tga"), 16, 12, Gradient(16, 12, 1));
  // A single flat colour that neither gradient contains; its file must still carry the whole
  // shared palette.
  testsupport::WriteTestTGA32(dir.File("c.tga"), 8, 8, testsupport::SolidImage(8, 8, Rgb(250, 250, 0)));
  RunResult r = RunIn(dir, {"*.tga", "out/", "-commoncolors"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(testsupport::ListDir(dir.File("out")), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
  Bmp8 a = ReadBmp8(dir.File("out/a.bmp")), b = ReadBmp8(dir.File("out/b.bmp")), c = ReadBmp8(dir.File("out/c.bmp"));
  ASSERT_TRUE(a.Ok && b.Ok && c.Ok);
  EXPECT_TRUE(runfixtures::SamePalette(a.Pal, b.Pal));
  EXPECT_TRUE(runfixtures::SamePalette(a.Pal, c.Pal));
}

TEST(RunsEndToEnd, AutocommonTwoGivesTwoPalettesForTwoKindsOfTextures) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("out").c_str(), 0777);
  // Each pair shares a gradient type but differs in size, so the two images of a pair have similar
  // colours without being identical files.
  testsupport::WriteTestTGA32(dir.File("red1.tga"), 20, 16, Gradient(20, 16, 0));
  testsupport::WriteTestTGA32(dir.File("red2.tga"), 16, 16, Gradient(16, 16, 0));
  testsupport::WriteTestTGA32(dir.File("blue1.tga"), 20, 16, Gradient(20, 16, 1));
  testsupport::WriteTestTGA32(dir.File("blue2.tga"), 16, 16, Gradient(16, 16, 1));
  RunResult r = RunIn(dir, {"*.tga", "out/", "-autocommon", "2", "-writepalette", "pal.bmp"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Done:  2 clusters.\n"), std::string::npos) << r.output;
  Bmp8 r1 = ReadBmp8(dir.File("out/red1.bmp")), r2 = ReadBmp8(dir.File("out/red2.bmp"));
  Bmp8 b1 = ReadBmp8(dir.File("out/blue1.bmp")), b2 = ReadBmp8(dir.File("out/blue2.bmp"));
  ASSERT_TRUE(r1.Ok && r2.Ok && b1.Ok && b2.Ok);
  EXPECT_TRUE(runfixtures::SamePalette(r1.Pal, r2.Pal));
  EXPECT_TRUE(runfixtures::SamePalette(b1.Pal, b2.Pal));
  // Without this check, one palette shared by all four files would satisfy the two comparisons
  // above.
  EXPECT_FALSE(runfixtures::SamePalette(r1.Pal, b1.Pal));
  // One numbered sample per cluster and none unnumbered.
  EXPECT_TRUE(testsupport::FileExists(dir.File("0pal.bmp")));
  EXPECT_TRUE(testsupport::FileExists(dir.File("1pal.bmp")));
  EXPECT_FALSE(testsupport::FileExists(dir.File("pal.bmp")));
}

// Entry i: red 0, 0, 0, 90, 4, 5, ..., green and blue without equal neighbours.
Palette RampPalette() {
  // 7 and 13 are odd, so green and blue each take all 256 values once and no two entries are
  // alike. Red is the only channel with a run of equal neighbours, at entries 0 to 2.
  Palette pal{};
  for (int i = 0; i < 256; ++i)
    pal[i] = PalEntry{static_cast<unsigned char>(i < 3 ? 0 : i == 3 ? 90 : i), static_cast<unsigned char>((i * 7) % 256),
                      static_cast<unsigned char>((i * 13 + 5) % 256), 255};
  return pal;
}

void WritePcxOfPalette(const std::string& Name, const Palette& Pal) {
  std::vector<unsigned char> idx(16 * 16);
  // Pixel i uses index i, so the 256 pixels use each palette entry exactly once.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<unsigned char>(i);
  runfixtures::WriteTestPCX8(Name, 16, 16, idx, Pal);
}

TEST(RunsEndToEnd, ForcedPaletteGivesEveryOutputTheReferencePalette) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("out").c_str(), 0777);
  Palette pal = RampPalette();
  WritePcxOfPalette(dir.File("ref.pcx"), pal);
  testsupport::WriteTestTGA32(dir.File("a.tga"), 20, 16, Gradient(20, 16, 0));
  testsupport::WriteTestTGA32(dir.File("b.tga"), 16, 16, Gradient(16, 16, 1));
  // The two gradients differ strongly in colour, yet both outputs must carry the colours of
  // ref.pcx.
  RunResult r = RunIn(dir, {"*.tga", "out/", "-palette", "ref.pcx"});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* name : {"out/a.bmp", "out/b.bmp"}) {
    Bmp8 bmp = ReadBmp8(dir.File(name));
    ASSERT_TRUE(bmp.Ok) << name;
    EXPECT_TRUE(SameColours(pal, bmp.Pal)) << name;
  }
}

TEST(RunsEndToEnd, ForcedPaletteWithoutItsReferenceFails) {
  testsupport::TempDir dir;
  testsupport::WriteTestTGA32(dir.File("a.tga"), 4, 4, testsupport::SolidImage(4, 4, Rgb(1, 2, 3)));
  RunResult r = RunIn(dir, {"a.tga", "-palette", "nothere.pcx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find(" Could not load master palette: nothere.pcx \n"), std::string::npos) << r.output;
  // The missing reference must stop the run before an output is written.
  EXPECT_FALSE(testsupport::FileExists(dir.File("a.bmp")));
}

TEST(RunsEndToEnd, PaletteSmoothingWritesTheExampleInTheSmoothedPalette) {
  testsupport::TempDir dir;
  Palette pal = RampPalette();
  WritePcxOfPalette(dir.File("in.pcx"), pal);
  testsupport::WriteTestTGA32(dir.File("ex.tga"), 12, 10, Gradient(12, 10, 1));
  // The palette comes from in.pcx, which also gives the output its name, while the pixels come
  // from ex.tga. The sizes tell them apart: 12 x 10 is the example, 16 x 16 would be in.pcx.
  RunResult r = RunIn(dir, {"in.pcx", "-palsmooth", "-palette", "ex.tga"});
  ASSERT_EQ(r.status, 0) << r.output;
  Bmp8 bmp = ReadBmp8(dir.File("in.bmp"));
  ASSERT_TRUE(bmp.Ok) << r.output;
  EXPECT_EQ(bmp.Width, 12);
  EXPECT_EQ(bmp.Height, 10);
  Palette smoothed = pal;  // the run of red 0, 0, 0 before 90 becomes a ramp
  // Red climbs from 0 at entry 0 to 90 at entry 3 in three equal steps of 30. Both ends keep their
  // values, and green and blue stay as they were.
  smoothed[1].r = 30;
  smoothed[2].r = 60;
  EXPECT_TRUE(SameColours(smoothed, bmp.Pal));
}

}  // namespace
