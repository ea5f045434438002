#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ProgramSettings.h"
#include "TestSupport.h"
#include "TextureClass/TextureClass.h"

namespace {

// Pure green keeps the brightness exact: 0.5 g.
Pixel32 Green(unsigned char g) { return {0, g, 0, 255}; }

Texture MakeImage(int W, int H, const std::vector<Pixel32>& Pixels) {
  Texture t;
  t.ImageWidth = W;
  t.ImageHeight = H;
  t.Bit32Map = Pixels;
  return t;
}

class BumpMapTest : public testing::Test {
 protected:
  void SetUp() override { testsupport::ParseLine({}); }
};

// Two pixels in a row two wide: each is compared with the other, the second
// through the wrap of the last column to the first.
TEST_F(BumpMapTest, StepsAreScaledTruncatedClampedAndStoredSigned) {
  struct Case {
    const char* name;
    Pixel32 left, right;
    float bias;
    unsigned char first, second;
  };
  const std::vector<Case> cases = {
      {"flat", Green(90), Green(90), 3.0f, 0, 0},
      {"no strength", Green(200), Green(0), 0.0f, 0, 0},
      {"brightness 100 beside 50", Green(200), Green(100), 2.0f, 50, 206},  // -50 stored as 206
      {"halves truncate toward zero", Green(250), Green(200), 1.0f, 12, 244},  // 12.5 -> 12, -12.5 -> -12
      {"fractional strength", Green(100), Green(0), 0.7f, 17, 239},           // 17.5 -> 17
      {"clamped to 127 and -128", Pixel32{255, 255, 255, 255}, Pixel32{0, 0, 0, 255}, 4.0f, 127, 128},
      {"exactly 127 and -127", Green(254), Green(0), 2.0f, 127, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t = MakeImage(2, 1, {c.left, c.right});
    t.CreateBumpMap(c.bias);
    ASSERT_EQ(t.Bit8Map.size(), 2u);
    EXPECT_EQ(t.Bit8Map[0], c.first);
    EXPECT_EQ(t.Bit8Map[1], c.second);
  }
}

TEST_F(BumpMapTest, LastColumnWrapsToTheFirstOfTheSameRow) {
  const int W = 256;
  std::vector<Pixel32> px(W * 2, Green(100));
  px[0] = Green(200);        // row 0 starts bright
  px[W + 0] = Green(0);      // row 1 starts dark
  px[W + W - 1] = Green(0);  // so row 1's last pixel is flat against its own first
  Texture t = MakeImage(W, 2, px);
  t.CreateBumpMap(2.0f);
  EXPECT_EQ(t.OutWidth, W);
  EXPECT_EQ(t.OutHeight, 2);
  ASSERT_EQ(t.Bit8Map.size(), size_t(2 * W));
  EXPECT_EQ(t.Bit8Map[0], 50);       // 100 against 50
  EXPECT_EQ(t.Bit8Map[W - 1], 206);  // 50 against row 0's first pixel (100): -50
  for (int x = 1; x < W - 1; ++x) ASSERT_EQ(t.Bit8Map[x], 0) << x;
  EXPECT_EQ(t.Bit8Map[W + 0], 206);     // 0 against 50
  EXPECT_EQ(t.Bit8Map[W + W - 2], 50);  // 50 against 0
  EXPECT_EQ(t.Bit8Map[W + W - 1], 0);   // 0 against its own row's first pixel, 0
}

// For widths that are not powers of two the neighbour column is still
// (x + 1) AND (width - 1): for width 3 the columns 0 and 2 meet themselves.
TEST_F(BumpMapTest, OtherWidthsUseTheMaskedNeighbourWithinTheRow) {
  Texture t = MakeImage(3, 2, {Green(200), Green(200), Green(50), Green(0), Green(0), Green(0)});
  t.CreateBumpMap(2.0f);
  EXPECT_EQ(t.Bit8Map, (std::vector<unsigned char>{0, 75, 0, 0, 0, 0}));
}

TEST_F(BumpMapTest, PaletteShowsRisesInPurpleAndFallsInCyan) {
  Texture t = MakeImage(1, 1, {Green(0)});
  t.CreateBumpMap(1.0f);
  EXPECT_EQ(t.FinalPaletteSize, 256);
  struct Entry {
    int index;
    int r, g, b;
  };
  const std::vector<Entry> anchors = {{0, 0, 0, 0},       {1, 2, 1, 2},       {64, 128, 64, 128},
                                      {127, 254, 127, 254}, {128, 127, 254, 254}, {200, 55, 110, 110},
                                      {254, 1, 2, 2},     {255, 0, 0, 0}};
  for (const Entry& e : anchors) {
    SCOPED_TRACE(e.index);
    const PalEntry& p = t.FinalPalette[e.index];
    EXPECT_EQ(p.r, e.r);
    EXPECT_EQ(p.g, e.g);
    EXPECT_EQ(p.b, e.b);
  }
  for (const PalEntry& p : t.FinalPalette) EXPECT_EQ(p.a, 255);
}

TEST_F(BumpMapTest, ReplacesAnEarlierMap) {
  Texture t = MakeImage(2, 2, std::vector<Pixel32>(4, Green(10)));
  t.Bit8Map.assign(100, 7);
  t.CreateBumpMap(1.0f);
  EXPECT_EQ(t.Bit8Map, std::vector<unsigned char>(4, 0));
}

}  // namespace
