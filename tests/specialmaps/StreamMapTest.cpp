#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ProgramSettings.h"
#include "TestSupport.h"
#include "TextureClass/TextureClass.h"

namespace {

using Row = std::vector<unsigned char>;

Texture MakeCodes(int W, int H, const Row& Codes) {
  Texture t;
  t.ImageWidth = W;
  t.ImageHeight = H;
  t.StreamMap = Codes;
  t.Bit32Map.assign(size_t(W) * size_t(H), Pixel32{});
  return t;
}

class StreamMapTest : public testing::Test {
 protected:
  void SetUp() override { testsupport::ParseLine({}); }

  // The map made from Codes, with the progress text checked on the way.
  Row Make(Texture& t, float Value) {
    testing::internal::CaptureStdout();
    t.CreateStreamMap(Value);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Creating STREAMS bitmap: ");
    return t.Bit8Map;
  }
};

// One code over a whole 256 x 256 image: the value of every pixel of row v.
TEST_F(StreamMapTest, EveryCodeOverAWholeImage) {
  const int N = 256;
  struct Case {
    int code;
    int (*value)(int v);
  };
  const std::vector<Case> cases = {
      {0, [](int) { return 0; }},
      {1, [](int v) { return v; }},
      {2, [](int v) { return (2 * v) % 256; }},
      {3, [](int v) { return 255 - v; }},
      // A row of one code has no run start (column 0 follows the last, same code).
      {4, [](int) { return 0; }},
      {5, [](int) { return 0; }},
      {6, [](int) { return 0; }},
      {7, [](int) { return 247; }},
      {8, [](int) { return 248; }},
      {12, [](int) { return 252; }},
      {15, [](int) { return 255; }},
      {16, [](int) { return 240; }},   // above 15 only the low four bits count
      {23, [](int) { return 247; }},
      {255, [](int) { return 255; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Texture t = MakeCodes(N, N, Row(size_t(N) * N, static_cast<unsigned char>(c.code)));
    const Row out = Make(t, 0.0f);
    ASSERT_EQ(out.size(), size_t(N) * N);
    for (int v = 0; v < N; ++v)
      for (int u = 0; u < N; ++u) ASSERT_EQ(out[size_t(v) * N + u], c.value(v)) << "row " << v << " column " << u;
  }
}

TEST_F(StreamMapTest, RowCodesFollowWidthOverHeight) {
  // W = 10, H = 4: W * v / H is 0, 2.5, 5, 7.5 -> 0, 2, 5, 7.
  Row codes;
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 10; ++u) codes.push_back(static_cast<unsigned char>(1 + u % 3));
  Texture t = MakeCodes(10, 4, codes);
  const Row out = Make(t, 0.0f);
  const int rowValue[4] = {0, 2, 5, 7};
  for (int v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    const int r = rowValue[v];
    EXPECT_EQ(out[v * 10 + 0], r);             // code 1
    EXPECT_EQ(out[v * 10 + 1], (v * 20) / 4);  // code 2: 2 W v / H, not twice code 1's value
    EXPECT_EQ(out[v * 10 + 2], 9 - r);         // code 3: truncated before the subtraction
  }
  EXPECT_EQ(out[3 * 10 + 1], 15);
}

// Runs of codes 4 to 6 within one row (H = 1), worked by hand.
TEST_F(StreamMapTest, PhaseCodesFollowTheFirstRunOfTheirCode) {
  struct Case {
    const char* name;
    Row codes, expected;
  };
  const std::vector<Case> cases = {
      // Run of 4 from column 1, three repeats: t = k * -256 / 3 truncated toward zero.
      {"code 4 run", {0, 4, 4, 4, 4, 0, 0, 0}, {0, 255, 83, 167, 252, 0, 0, 0}},
      {"code 5 run", {0, 5, 5, 5, 5, 0, 0, 0}, {0, 255, 40, 82, 124, 0, 0, 0}},
      {"code 6 run", {0, 6, 6, 6, 6, 0, 0, 0}, {0, 127, 168, 210, 252, 0, 0, 0}},
      // The second run of 4 counts no new start; the phase keeps only its low byte.
      {"later run of the same code", {4, 4, 0, 4, 0}, {0, 255, 0, 253, 0}},
      // Column 0 continues the run that ends the row, so the run starts at column 4.
      {"run wrapping the row end", {4, 4, 4, 0, 4}, {171, 255, 84, 0, 252}},
      {"single pixel run", {0, 4, 0, 0}, {0, 255, 0, 0}},
      // Codes above 15 are not counted but still end a run.
      {"run broken by a high code", {4, 20, 4, 4}, {0, 248, 254, 125}},
      {"runs of different codes", {5, 5, 6, 6, 0}, {0, 127, 126, 253, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t = MakeCodes(int(c.codes.size()), 1, c.codes);
    EXPECT_EQ(Make(t, 0.0f), c.expected);
  }
}

// In a row wider than 2^24 the phase of a far pixel leaves the int range; its
// low byte still counts. Column 0 starts a run of 5 with one repeat, so at
// column u the phase is u * -128: -128 at u = 1, -(2^31 + 128) at u = 2^24 + 1.
TEST_F(StreamMapTest, PhaseOfAFarPixelInAVeryWideRowKeepsItsLowByte) {
  const int W = (1 << 24) + 3;
  const int Far = (1 << 24) + 1;
  Texture t;
  t.ImageWidth = W;
  t.ImageHeight = 1;
  t.StreamMap.assign(size_t(W), 0);
  t.StreamMap[0] = t.StreamMap[1] = t.StreamMap[Far] = 5;
  const Row out = Make(t, 0.0f);
  ASSERT_EQ(out.size(), size_t(W));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 127);    // -1 + 128
  EXPECT_EQ(out[Far], 127);  // -(2^24 + 1) + 2^31 + 128, modulo 256
  EXPECT_EQ(out[2], 0);
}

// W = 16 makes codes 7..15 give their own value (c + W - 16).
TEST_F(StreamMapTest, SmoothingPassesAreTheWholePartOfTheValue) {
  Row codes(16, 0);
  codes[0] = 15;
  codes[1] = 7;
  struct Case {
    float value;
    Row expected;
  };
  Row unsmoothed(16, 0), one(16, 0), two(16, 0), three(16, 0);
  unsmoothed[0] = 15, unsmoothed[1] = 7;
  one[0] = 11, one[1] = 3, one[15] = 7;                // (15+7)/2, (7+0)/2, (0+15)/2
  two[0] = 7, two[1] = 1, two[14] = 3, two[15] = 9;    // (11+3)/2, 3/2, 7/2, (7+11)/2
  three[0] = 4, three[13] = 1, three[14] = 6, three[15] = 8;
  const std::vector<Case> cases = {{0.0f, unsmoothed}, {0.9f, unsmoothed}, {1.0f, one},
                                   {2.9f, two},        {3.0f, three}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Texture t = MakeCodes(16, 1, codes);
    EXPECT_EQ(Make(t, c.value), c.expected);
  }
}

// Neighbours 128 or more apart are a wrapped phase and are not blended.
TEST_F(StreamMapTest, SmoothingSkipsNeighboursAHalfTurnApart) {
  struct Case {
    const char* name;
    Row codes;
    unsigned char at0, at1, last;
  };
  // W = 256: a run of code 6 starting at column u gives 128 - u there, code 15 gives 255.
  Row apart128(256, 0), apart127(256, 0), apart255(256, 0);
  apart128[0] = 6;  // values 128, 0, ...
  apart127[1] = 6;  // values 0, 127, 0, ...
  apart255[1] = 15; // values 0, 255, 0, ...
  const std::vector<Case> cases = {
      {"128 apart", apart128, 128, 0, 0},
      {"127 apart", apart127, 63, 63, 0},
      {"255 apart", apart255, 0, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t = MakeCodes(256, 1, c.codes);
    const Row out = Make(t, 1.0f);
    EXPECT_EQ(out[0], c.at0);
    EXPECT_EQ(out[1], c.at1);
    EXPECT_EQ(out[255], c.last);
  }
}

TEST_F(StreamMapTest, WideRowsAreSmoothedOverTheirWholeWidth) {
  const int W = 300;
  Row codes(size_t(W) * 2, 7);  // 7 + 300 - 16 = 291, stored as 35
  for (int u = 0; u < W; ++u) codes[W + u] = 0;
  codes[W + W - 1] = 8;  // 36 in the last column of row 1
  Texture t = MakeCodes(W, 2, codes);
  const Row out = Make(t, 1.0f);
  ASSERT_EQ(out.size(), size_t(2 * W));
  for (int u = 0; u < W; ++u) ASSERT_EQ(out[u], 35) << u;
  for (int u = 0; u < W - 2; ++u) ASSERT_EQ(out[W + u], 0) << u;
  EXPECT_EQ(out[W + W - 2], 18);  // (0 + 36) / 2
  EXPECT_EQ(out[W + W - 1], 18);  // (36 + 0) / 2, its neighbour being column 0
}

TEST_F(StreamMapTest, GreyPaletteAndFullSize) {
  Texture t = MakeCodes(3, 2, Row(6, 1));
  Make(t, 0.0f);
  EXPECT_EQ(t.OutWidth, 3);
  EXPECT_EQ(t.OutHeight, 2);
  EXPECT_EQ(t.FinalPaletteSize, 256);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    const PalEntry& p = t.FinalPalette[i];
    EXPECT_EQ(p.r, i);
    EXPECT_EQ(p.g, i);
    EXPECT_EQ(p.b, i);
    EXPECT_EQ(p.a, 255);
  }
}

TEST_F(StreamMapTest, TrueColourInputGetsTheErrorAndNoValues) {
  Texture t;
  t.ImageWidth = 4;
  t.ImageHeight = 2;
  t.Bit32Map.assign(8, Pixel32{200, 100, 50, 255});
  testing::internal::CaptureStdout();
  t.CreateStreamMap(2.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Error: input file for stream map must be an 8-bit file...");
  EXPECT_EQ(t.Bit8Map, Row(8, 0));
  EXPECT_EQ(t.FinalPaletteSize, 0);
}

}  // namespace
