// The box filter: whole-number block means against the floating-point rounding
// they replace, every output pixel against a plain block average, and the
// scaled image kept only while it still belongs to the image.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/ProgramSettings.h"
#include "sampling/Sampling.h"
#include "TestSupport.h"
#include "TextureTestAccess.h"

namespace {

using testsupport::ParseLine;

TEST(BlockMeans, EverySumOfSmallBlocksRoundsAsInFloatingPoint) {
  // Every block size up to 20 x 20 and every possible sum.
  for (uint32_t Pixels = 1; Pixels <= 400; ++Pixels) {
    const BlockMeans Mean(Pixels);
    for (uint32_t Sum = 0; Sum <= 255 * Pixels; ++Sum)
      ASSERT_EQ(Mean(Sum), BlockMeanByFloat(Sum, Pixels)) << Sum << " / " << Pixels;
  }
}

TEST(BlockMeans, LargeBlocksRoundAsInFloatingPointAroundEveryStep) {
  // The mean can change only where the sum passes a half (or, through the
  // rounding to float, comes within a float step of one): every sum near each
  // whole and each half of each floor is tried, and random sums between.
  std::mt19937 Random(17);
  for (uint32_t Pixels : {401u, 512u, 999u, 1024u, 2047u, 4096u, 65535u, 65536u, 99991u, 1u << 20,
                          2047u * 2049u, 2048u * 2047u, 2048u * 2048u}) {
    SCOPED_TRACE(Pixels);
    const BlockMeans Mean(Pixels);
    std::uniform_int_distribution<uint32_t> AnySum(0, 255 * Pixels);
    for (uint32_t q = 0; q <= 255; ++q) {
      for (uint32_t Centre : {q * Pixels, q * Pixels + Pixels / 2, q * Pixels + (Pixels + 1) / 2})
        for (int d = -300; d <= 300; ++d) {
          const int64_t Sum = static_cast<int64_t>(Centre) + d;
          if (Sum < 0 || Sum > 255 * static_cast<int64_t>(Pixels)) continue;
          const uint32_t s = static_cast<uint32_t>(Sum);
          ASSERT_EQ(Mean(s), BlockMeanByFloat(s, Pixels)) << s;
        }
    }
    for (int k = 0; k < 20000; ++k) {
      const uint32_t s = AnySum(Random);
      ASSERT_EQ(Mean(s), BlockMeanByFloat(s, Pixels)) << s;
    }
  }
}

// The box filter the plain way: each output pixel is the rounded mean of its
// block, the blocks laid from the top left corner.
struct Plain {
  std::vector<Pixel32> Pixels;
  std::vector<unsigned char> Mask;
};

Plain PlainBoxFilter(const std::vector<Pixel32>& Image, const std::vector<unsigned char>& InMask, int W,
                     int OutW, int OutH, int BlockU, int BlockV) {
  Plain Out;
  for (int v = 0; v < OutH; ++v)
    for (int u = 0; u < OutW; ++u) {
      uint32_t Sum[4] = {0, 0, 0, 0};
      uint32_t Masked = 0;
      for (int y = v * BlockV; y < (v + 1) * BlockV; ++y)
        for (int x = u * BlockU; x < (u + 1) * BlockU; ++x) {
          const Pixel32& p = Image[static_cast<size_t>(y) * W + x];
          Sum[0] += p.r;
          Sum[1] += p.g;
          Sum[2] += p.b;
          Sum[3] += p.a;
          if (!InMask.empty() && InMask[static_cast<size_t>(y) * W + x] >= 254) ++Masked;
        }
      const uint32_t n = static_cast<uint32_t>(BlockU * BlockV);
      Out.Pixels.push_back(Pixel32{BlockMeanByFloat(Sum[0], n), BlockMeanByFloat(Sum[1], n),
                                   BlockMeanByFloat(Sum[2], n), BlockMeanByFloat(Sum[3], n)});
      if (!InMask.empty()) Out.Mask.push_back(2 * Masked >= n ? 255 : 0);
    }
  return Out;  // no mask in use: no output mask
}

TEST(BoxFilter, EveryOutputPixelIsItsBlocksMeanAtEveryFactorAndLevel) {
  struct Case {
    const char* Name;
    std::vector<std::string> Switches;
    int W, H, Level;
    bool Masked;
    int OutW, OutH, BlockU, BlockV;
  };
  const std::vector<Case> Cases{
      {"factor 1 is the image", {}, 37, 23, 0, false, 37, 23, 1, 1},
      {"factor 1 with a mask", {}, 37, 23, 0, true, 37, 23, 1, 1},
      {"factor 2, odd sides", {"-scale", "0.5", "0.5"}, 37, 23, 0, true, 18, 11, 2, 2},
      {"factors 3 and 1", {"-scale", "0.3", "1"}, 40, 9, 0, false, 13, 9, 3, 1},
      {"factors 1 and 5", {"-scale", "1", "0.2"}, 9, 41, 0, true, 9, 8, 1, 5},
      {"mip level 2", {}, 37, 23, 2, true, 9, 5, 4, 4},
      {"factor 2, mip level 1", {"-scale", "0.5", "0.5"}, 64, 20, 1, false, 16, 5, 4, 4},
      {"one output pixel", {"-scale", "0.02", "0.02"}, 60, 60, 0, true, 1, 1, 60, 60},
  };
  std::mt19937 Random(9);
  std::uniform_int_distribution<int> Byte(0, 255);
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> Line{"in.tga"};
    Line.insert(Line.end(), c.Switches.begin(), c.Switches.end());
    ParseLine(Line);
    std::vector<Pixel32> Image;
    std::vector<unsigned char> InMask;
    for (int i = 0; i < c.W * c.H; ++i) {
      Image.push_back(Pixel32{static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random)),
                              static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random))});
      if (c.Masked) InMask.push_back(static_cast<unsigned char>(i % 5 == 0 ? 255 : i % 7 == 0 ? 254 : i % 3));
    }
    Texture t = MakeTexture(c.W, c.H, Image);
    t.InMask = InMask;
    TextureTestAccess::ScaleTexture(t, c.Level);
    ASSERT_EQ(t.TempWidth, c.OutW);
    ASSERT_EQ(t.TempHeight, c.OutH);
    const Plain Expected = PlainBoxFilter(Image, InMask, c.W, c.OutW, c.OutH, c.BlockU, c.BlockV);
    ASSERT_EQ(t.Level().size(), Expected.Pixels.size());
    for (size_t i = 0; i < Expected.Pixels.size(); ++i) {
      const Pixel32 &Got = t.Level()[i], &Want = Expected.Pixels[i];
      ASSERT_TRUE(Got.r == Want.r && Got.g == Want.g && Got.b == Want.b && Got.a == Want.a) << i;
    }
    EXPECT_EQ(t.TempMask, Expected.Mask);
  }
}

TEST(BoxFilter, LevelsAskedForAgainInAnyOrderAreTheSame) {
  ParseLine({"in.tga", "-scale", "0.5", "1"});
  std::mt19937 Random(4);
  std::uniform_int_distribution<int> Byte(0, 255);
  const int W = 40, H = 24;
  std::vector<Pixel32> Image;
  std::vector<unsigned char> InMask;
  for (int i = 0; i < W * H; ++i) {
    Image.push_back(Pixel32{static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random)),
                            static_cast<unsigned char>(Byte(Random)), static_cast<unsigned char>(Byte(Random))});
    InMask.push_back(static_cast<unsigned char>(i % 3 == 0 ? 255 : 0));
  }
  Texture t = MakeTexture(W, H, Image);
  t.InMask = InMask;
  // Level k is (20 >> k) x (24 >> k), its blocks as wide and high as fit.
  for (int Level : {0, 1, 2, 0, 2, 1, 1, 3, 0}) {
    SCOPED_TRACE(Level);
    TextureTestAccess::ScaleTexture(t, Level);
    const int OutW = 20 >> Level, OutH = 24 >> Level;
    ASSERT_EQ(t.TempWidth, OutW);
    ASSERT_EQ(t.TempHeight, OutH);
    const Plain Expected = PlainBoxFilter(Image, InMask, W, OutW, OutH, W / OutW, H / OutH);
    ASSERT_EQ(t.Level().size(), Expected.Pixels.size());
    for (size_t i = 0; i < Expected.Pixels.size(); ++i) {
      const Pixel32 &Got = t.Level()[i], &Want = Expected.Pixels[i];
      ASSERT_TRUE(Got.r == Want.r && Got.g == Want.g && Got.b == Want.b && Got.a == Want.a) << i;
    }
    EXPECT_EQ(t.TempMask, Expected.Mask);
  }
  EXPECT_EQ(t.KeptLevels.size(), 3u);

  // Other factors with as many output pixels (40 x 12 instead of 20 x 24).
  ParseLine({"in.tga", "-scale", "1", "0.5"});
  TextureTestAccess::ScaleTexture(t, 0);
  ASSERT_EQ(t.TempWidth, 40);
  const Plain Other = PlainBoxFilter(Image, InMask, W, 40, 12, 1, 2);
  for (size_t i = 0; i < Other.Pixels.size(); ++i) {
    const Pixel32 &Got = t.Level()[i], &Want = Other.Pixels[i];
    ASSERT_TRUE(Got.r == Want.r && Got.g == Want.g && Got.b == Want.b && Got.a == Want.a) << i;
  }
  // A new mask makes other maps: the levels of the old ones go.
  t.InMask = std::vector<unsigned char>(InMask.size(), 0);
  TextureTestAccess::ScaleTexture(t, 1);
  EXPECT_TRUE(t.KeptLevels.empty());
  EXPECT_EQ(t.TempMask, std::vector<unsigned char>(t.Level().size(), 0));
  TextureTestAccess::ScaleTexture(t, 0);
  EXPECT_EQ(t.KeptLevels.size(), 1u);
  t.SleepTexture();
  EXPECT_TRUE(t.KeptLevels.empty());
}

TEST(BoxFilter, TheScaledImageFollowsTheImageItComesFrom) {
  testsupport::TempDir Dir;
  const std::string First = Dir.File("first.tga"), Second = Dir.File("second.tga");
  testsupport::WriteTestTGA32(First, 4, 2, testsupport::SolidImage(4, 2, Pixel32{10, 20, 30, 255}));
  testsupport::WriteTestTGA32(Second, 4, 2, testsupport::SolidImage(4, 2, Pixel32{90, 80, 70, 255}));
  struct Case {
    const char* Name;
    std::vector<std::string> Line;
    int OutW;
  };
  for (const Case& c : std::vector<Case>{{"full size", {"in.tga"}, 4}, {"half size", {"in.tga", "-scale", "0.5", "1"}, 2}}) {
    SCOPED_TRACE(c.Name);
    ParseLine(c.Line);
    Texture t;
    t.InFileName = First;
    ASSERT_TRUE(t.ReadTextureFile());
    TextureTestAccess::ScaleTexture(t, 0);
    ASSERT_EQ(t.TempWidth, c.OutW);
    EXPECT_EQ(t.Level()[0].r, 10);
    // Asked again, the same image at the same size.
    TextureTestAccess::ScaleTexture(t, 0);
    EXPECT_EQ(t.Level()[0].r, 10);
    // Another image of the same size read into the record.
    t.InFileName = Second;
    ASSERT_TRUE(t.ReadTextureFile());
    TextureTestAccess::ScaleTexture(t, 0);
    EXPECT_EQ(t.Level()[0].r, 90);
    // Released and read again.
    t.SleepTexture();
    t.InFileName = First;
    ASSERT_TRUE(t.ReadTextureFile());
    TextureTestAccess::ScaleTexture(t, 0);
    EXPECT_EQ(t.Level()[0].r, 10);
    // A mask made afterwards marks the output.
    t.InMask.assign(8, 255);
    TextureTestAccess::ScaleTexture(t, 0);
    EXPECT_EQ(t.TempMask, std::vector<unsigned char>(static_cast<size_t>(c.OutW) * 2, 255));
    // Another level, then the first again.
    TextureTestAccess::ScaleTexture(t, 1);
    EXPECT_EQ(t.TempWidth, c.OutW / 2);
    EXPECT_EQ(t.Level().size(), static_cast<size_t>(c.OutW / 2));
    TextureTestAccess::ScaleTexture(t, 0);
    EXPECT_EQ(t.TempWidth, c.OutW);
    EXPECT_EQ(t.Level().size(), static_cast<size_t>(c.OutW) * 2);
    // A level put aside is not given back for another image of the same size.
    TextureTestAccess::ScaleTexture(t, 1);
    t.InFileName = Second;
    ASSERT_TRUE(t.ReadTextureFile());
    TextureTestAccess::ScaleTexture(t, 0);
    EXPECT_EQ(t.Level()[0].r, 90);
  }
}

}  // namespace
