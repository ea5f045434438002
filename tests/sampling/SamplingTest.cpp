/*
 * Checks how a texture is reduced to its output size and mip levels, and how the pixels of those
 * levels are counted into a table of colour bins. ScaleTexture makes one level: its size is in
 * TempWidth and TempHeight, its pixels come from Level() and its mask is in TempMask. SampleColors
 * works out the number of mips, goes through the levels and fills the bins. Options are
 * program-wide, so the command line is parsed before they are used, and SetupStatistics clears a
 * table before it is filled again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sampling/ColorBins.h"
#include "sampling/Sampling.h"
#include "base/MessageLog.h"
#include "base/ProgramSettings.h"
#include "TestSupport.h"
#include "TextureTestAccess.h"

namespace {

using testsupport::ParseLine;

// Pixel value of a deterministic pattern, distinct per position and channel.
Pixel32 Pattern(int x, int y) {
  // The casts keep the low eight bits, so values wrap. Alpha falls by one per column and stays
  // above zero up to a width of 255, so no pattern pixel counts as transparent.
  return Pixel32{static_cast<unsigned char>(x * 7 + y), static_cast<unsigned char>(y * 5 + x * 3),
                 static_cast<unsigned char>((x ^ y) * 11), static_cast<unsigned char>(255 - x)};
}

std::vector<Pixel32> PatternImage(int W, int H) {
  std::vector<Pixel32> Image;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) Image.push_back(Pattern(x, y));
  return Image;
}

bool SamePixels(const std::vector<Pixel32>& a, const std::vector<Pixel32>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Pixel32& x, const Pixel32& y) {
           return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
         });
}

std::string CapturedOutput() {
  // Text may still sit in the stdio buffer, so it is flushed before the capture is read and ended.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class Sampling : public ::testing::Test {
 protected:
  void SetUp() override {
    // The line is parsed first because ProgramSettings() takes its values from the parsed options,
    // and MipsLimit should start at the default.
    ParseLine({"in.tga"});
    MipsLimit = ProgramSettings().MipsLimit;
    SetupSampleDepth(Bins, 8, 8, 8, 8, 0);
    SetupStatistics(Bins);
  }
  ColorBinTable Bins;
  int MipsLimit = 0;
};

TEST_F(Sampling, OutputSizesFollowTheRoundedFactorsOrTheReferenceSize) {
  struct Case {
    const char* Name;
    std::vector<std::string> Line;
    int W, H, DestX, DestY;
    int OutW, OutH;
  };
  // A scale s becomes a whole block size, 1 / s rounded: 0.3 gives 3.33 and so 3, 0.4 gives 2.5
  // and goes to the even 2. The side is then divided and the rest dropped, 100 / 3 = 33. A second
  // scale of 0 takes over the first. A reference size uses the whole quotient instead: 250 / 64 =
  // 3, then 250 / 3 = 83.
  const std::vector<Case> Cases{
      {"half", {"-scale", "0.5", "0"}, 100, 60, 0, 0, 50, 30},
      {"0.3 gives 3", {"-scale", "0.3", "0.3"}, 100, 60, 0, 0, 33, 20},
      {"0.4 gives 2", {"-scale", "0.4", "0"}, 100, 60, 0, 0, 50, 30},
      {"0.6 gives 2", {"-scale", "0.6", "1"}, 100, 60, 0, 0, 50, 60},
      {"0.7 gives 1", {"-scale", "0.7", "0"}, 100, 60, 0, 0, 100, 60},
      {"reference size", {}, 250, 250, 64, 64, 83, 83},
      {"one reference side is ignored", {"-scale", "0.5", "0"}, 100, 60, 64, 0, 50, 30},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> Line{"in.tga"};
    Line.insert(Line.end(), c.Line.begin(), c.Line.end());
    ParseLine(Line);
    Texture t = MakeTexture(c.W, c.H, PatternImage(c.W, c.H));
    t.DestScaleX = c.DestX;
    t.DestScaleY = c.DestY;
    TextureTestAccess::ScaleTexture(t, 0);
    EXPECT_EQ(t.TempWidth, c.OutW);
    EXPECT_EQ(t.TempHeight, c.OutH);
    EXPECT_EQ(t.Level().size(), static_cast<size_t>(c.OutW) * c.OutH);
    EXPECT_TRUE(t.TempMask.empty());  // no mask in use: none is made
  }
}

TEST_F(Sampling, EachOutputPixelIsTheRoundedMeanOfItsBlock) {
  ParseLine({"in.tga", "-scale", "0.5", "0"});
  Texture t = MakeTexture(100, 60, PatternImage(100, 60));
  TextureTestAccess::ScaleTexture(t, 0);
  for (int v = 0; v < 30; ++v)
    for (int u = 0; u < 50; ++u) {
      int Sum[4] = {0, 0, 0, 0};
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const Pixel32 p = Pattern(2 * u + dx, 2 * v + dy);
          Sum[0] += p.r;
          Sum[1] += p.g;
          Sum[2] += p.b;
          Sum[3] += p.a;
        }
      const Pixel32& Out = t.Level()[static_cast<size_t>(v) * 50 + u];
      const int Got[4] = {Out.r, Out.g, Out.b, Out.a};
      for (int k = 0; k < 4; ++k) {
        // Quarters .25 and .75 round to nearest, halves to even.
        const int Whole = Sum[k] / 4, Rest = Sum[k] % 4;
        // Whole numbers keep the expected value free of floating-point error. A sum of 10 is 2.5
        // and gives 2, a sum of 14 is 3.5 and gives 4, a sum of 7 is 1.75 and gives 2.
        const int Expected = Whole + (Rest == 3 || (Rest == 2 && Whole % 2 == 1) ? 1 : 0);
        ASSERT_EQ(Got[k], Expected) << u << "," << v << " channel " << k;
      }
    }
}

TEST_F(Sampling, HalvesRoundToEvenAndColourIsNotWeightedByAlpha) {
  ParseLine({"in.tga", "-scale", "0.5", "1"});
  // Blocks are two pixels wide and one high. The first pixel is fully transparent, so weighting by
  // alpha would give its block the colour of the second, 1, 2, 3, in place of 0, 2, 2.
  std::vector<Pixel32> Image{{0, 1, 2, 0}, {1, 2, 3, 255}, {10, 10, 10, 255}, {11, 11, 11, 255}};
  Texture t = MakeTexture(4, 1, Image);
  TextureTestAccess::ScaleTexture(t, 0);
  ASSERT_EQ(t.TempWidth, 2);
  EXPECT_EQ(t.Level()[0].r, 0);    // 0.5
  EXPECT_EQ(t.Level()[0].g, 2);    // 1.5
  EXPECT_EQ(t.Level()[0].b, 2);    // 2.5
  EXPECT_EQ(t.Level()[0].a, 128);  // 127.5
  EXPECT_EQ(t.Level()[1].r, 10);   // 10.5
}

TEST_F(Sampling, SourcePixelsPastTheLastWholeBlockAreNotUsed) {
  ParseLine({"in.tga", "-scale", "0.3", "0"});
  std::vector<Pixel32> Image(100 * 3, Pixel32{0, 0, 0, 255});
  // The block size is 3, so 33 blocks cover columns 0 to 98. Only column 99 is white, and a trace
  // of it would lift the last output pixel above 0.
  for (int y = 0; y < 3; ++y) Image[static_cast<size_t>(y) * 100 + 99] = Pixel32{255, 255, 255, 255};
  Texture t = MakeTexture(100, 3, Image);
  TextureTestAccess::ScaleTexture(t, 0);
  ASSERT_EQ(t.TempWidth, 33);
  ASSERT_EQ(t.TempHeight, 1);
  for (const Pixel32& p : t.Level()) EXPECT_EQ(p.r, 0);
}

TEST_F(Sampling, MipCountsAndLevelSizes) {
  struct Level {
    int Number, W, H;
  };
  struct Case {
    const char* Name;
    int W, H, Limit;
    int Mips;
    std::vector<Level> Levels;
  };
  // The larger side sets the count: 256 halves to 1 in 8 steps, 512 in 9. A side that reaches 1
  // stays there while the other goes on shrinking. 8192 would need 13 steps but is held to 12,
  // which leaves a width of 2.
  const std::vector<Case> Cases{
      {"256 square", 256, 256, 12, 8, {{0, 256, 256}, {1, 128, 128}, {4, 16, 16}, {7, 2, 2}, {8, 1, 1}}},
      {"one pixel", 1, 1, 12, 0, {{0, 1, 1}}},
      {"wide strip", 512, 8, 12, 9, {{0, 512, 8}, {2, 128, 2}, {3, 64, 1}, {4, 32, 1}, {9, 1, 1}}},
      {"limited", 256, 256, 2, 2, {}},
      {"negative limit", 64, 64, -1, -1, {}},
      {"beyond twelve", 8192, 1, 12, 12, {{12, 2, 1}}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    ParseLine({"in.tga", "-mips"});
    MipsLimit = c.Limit;
    Texture t = MakeTexture(c.W, c.H, std::vector<Pixel32>(static_cast<size_t>(c.W) * c.H,
                                                           Pixel32{1, 2, 3, 255}));
    SetupStatistics(Bins);
    t.SampleColors(ProgramSettings(), Bins, MipsLimit, 7000);
    EXPECT_EQ(t.MipsNeeded, c.Mips);
    // The scaled levels stay after sampling, for the next pass and the remap.
    EXPECT_EQ(t.Level().empty(), c.Mips < 0);
    // One level fewer is kept than was sampled: levels 0 to 8 leave 8 entries. A count of -1 means
    // that not even level 0 was sampled, hence the clamp.
    EXPECT_EQ(t.KeptLevels.size(), static_cast<size_t>(std::max(c.Mips, 0)));
    if (c.Mips < 0) {
      EXPECT_EQ(BinNumber(Bins), 0);
    }
    for (const Level& l : c.Levels) {
      SCOPED_TRACE(l.Number);
      TextureTestAccess::ScaleTexture(t, l.Number);
      EXPECT_EQ(t.TempWidth, l.W);
      EXPECT_EQ(t.TempHeight, l.H);
    }
  }
}

TEST_F(Sampling, SmallLevelsGetABinPerPixelOnlyWhenMoreThanTwoLevelsAreSampled) {
  struct Case {
    const char* Name;
    int W, Limit;
    int Bins;
  };
  // The image has one colour, so unforced pixels share one bin and each further bin comes from a
  // forced pixel. With a limit of 3 the smallest level is 32 x 32, still too large to be forced; a
  // 16 x 16 image is forced from level 0 on.
  const std::vector<Case> Cases{
      // Levels 4 to 8 (256 + 64 + 16 + 4 + 1 pixels) are forced; levels 0 to 3 share one bin.
      {"256 square", 256, 12, 1 + 341},
      {"two levels", 256, 2, 1},
      {"three levels, none small", 256, 3, 1},
      {"16 square, every level forced", 16, 12, 256 + 64 + 16 + 4 + 1},
      {"one pixel", 1, 12, 1},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    ParseLine({"in.tga", "-mips"});
    MipsLimit = c.Limit;
    Texture t = MakeTexture(c.W, c.W, std::vector<Pixel32>(static_cast<size_t>(c.W) * c.W,
                                                           Pixel32{40, 50, 60, 255}));
    SetupStatistics(Bins);
    t.SampleColors(ProgramSettings(), Bins, MipsLimit, 7000);
    EXPECT_EQ(BinNumber(Bins), c.Bins);
    // Sampling again, as a retry does, visits the same levels.
    SetupStatistics(Bins);
    t.SampleColors(ProgramSettings(), Bins, MipsLimit, 7000);
    EXPECT_EQ(BinNumber(Bins), c.Bins);
  }
}

TEST_F(Sampling, WithoutMipsOnlyTheOutputSizeIsSampled) {
  ParseLine({"in.tga", "-scale", "0.5", "0"});
  // Halving gives two pixels, black and a red of 101, the mean of 100 and 102. Sampling at full
  // size would give black a weight of 4 instead of 1.
  Texture t = MakeTexture(4, 2, {{0, 0, 0, 255}, {0, 0, 0, 255}, {100, 0, 0, 255}, {102, 0, 0, 255},
                                 {0, 0, 0, 255}, {0, 0, 0, 255}, {100, 0, 0, 255}, {102, 0, 0, 255}});
  t.SampleColors(ProgramSettings(), Bins, MipsLimit, 7000);
  EXPECT_EQ(t.MipsNeeded, 0);
  ASSERT_EQ(BinNumber(Bins), 2);
  EXPECT_EQ(Bins.rgb_table[2].r, 101.0f);
  EXPECT_EQ(Bins.rgb_table[1].weight, 1.0f);
  EXPECT_EQ(t.Importance, 1.0f);

  ParseLine({"in.tga", "-scale", "0.5", "0", "-sizebias"});
  SetupStatistics(Bins);
  t.SampleColors(ProgramSettings(), Bins, MipsLimit, 7000);
  // The divisor is the size of the source, 4 x 2 = 8 pixels, not that of the two output pixels.
  EXPECT_EQ(t.Importance, 65536.0f / 8.0f);
  EXPECT_EQ(Bins.rgb_table[1].weight, 1.0f);  // the weight changes nothing in the table
}

TEST_F(Sampling, AFactorBelowOneIsTakenAsOneWithASingleWarning) {
  struct Case {
    const char* Name;
    std::vector<std::string> Line;
    int DestX, DestY;
    float SetScaleX;  // set directly when not 0 (the switch refuses negative values)
  };
  // Each case drives at least one factor to 0 or below: 1 / 2 = 0.5 goes to the even 0, 1 / 2.1 =
  // 0.48 rounds to 0, and 10 / 20 is 0 in whole numbers.
  const std::vector<Case> Cases{
      {"scale 2", {"-scale", "2", "0"}, 0, 0, 0.0f},
      {"scale rounding to 0", {"-scale", "2.1", "0.9"}, 0, 0, 0.0f},
      {"negative scale", {}, 0, 0, -1.0f},
      {"reference larger than the image", {}, 20, 5, 0.0f},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> Line{"in.tga"};
    Line.insert(Line.end(), c.Line.begin(), c.Line.end());
    ParseLine(Line);
    // This has to follow ParseLine, which would set the scales again.
    if (c.SetScaleX != 0.0f) ScaleX = ScaleY = c.SetScaleX;
    // The warning is given once until this record is reset, so each case starts afresh and the
    // second ScaleTexture call below must stay silent.
    ProgramRunLines().Reset();
    Texture t = MakeTexture(10, 10, PatternImage(10, 10));
    t.DestScaleX = c.DestX;
    t.DestScaleY = c.DestY;
    testing::internal::CaptureStdout();
    TextureTestAccess::ScaleTexture(t, 0);
    TextureTestAccess::ScaleTexture(t, 0);
    const std::string Out = CapturedOutput();
    EXPECT_EQ(Out, " Warning: output sizes cannot be larger than the input; scale 1 used. \n");
    EXPECT_EQ(t.TempWidth, 10);
    // Only the bad factor is replaced: with a reference of 20 x 5 the height still uses 10 / 5 =
    // 2.
    EXPECT_EQ(t.TempHeight, c.DestY == 5 ? 5 : 10);
  }
}

TEST_F(Sampling, TheOutputMaskMarksBlocksThatAreAtLeastHalfMasked) {
  ParseLine({"in.tga", "-scale", "0.5", "0"});
  Texture t = MakeTexture(8, 2, PatternImage(8, 2));
  // Blocks of 2 x 2: masked pixels per block 0, 1, 2 (254 counts too), 4.
  t.InMask = {0, 0, 255, 0, 255, 0, 255, 255, 0, 0, 0, 0, 254, 0, 255, 254};
  TextureTestAccess::ScaleTexture(t, 0);
  ASSERT_EQ(t.TempMask.size(), 4u);
  // The second block has one masked pixel of four, which is too few. The third has two, one above
  // the other, and exactly half is enough.
  EXPECT_EQ(t.TempMask, (std::vector<unsigned char>{0, 0, 255, 255}));

  Texture Plain = MakeTexture(8, 2, PatternImage(8, 2));
  TextureTestAccess::ScaleTexture(Plain, 0);
  EXPECT_TRUE(Plain.TempMask.empty());  // nothing masked: no output mask

  // At full size exactly the masked pixels are marked.
  ParseLine({"in.tga"});
  TextureTestAccess::ScaleTexture(t, 0);
  for (size_t i = 0; i < t.InMask.size(); ++i)
    EXPECT_EQ(t.TempMask[i], t.InMask[i] >= 254 ? 255 : 0) << i;
}

TEST_F(Sampling, AMaskColourIsBlackInEveryLevelAndAnnouncedOnce) {
  ParseLine({"in.tga", "-mask", "0.5", "-mips", "-debug"});
  std::vector<Pixel32> Image(64 * 64, Pixel32{255, 0, 255, 255});
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) Image[static_cast<size_t>(y) * 64 + x] = Pixel32{90, 90, 90, 255};
  Texture t = MakeTexture(64, 64, Image);
  testing::internal::CaptureStdout();
  t.SampleColors(ProgramSettings(), Bins, MipsLimit, 7000);
  TextureTestAccess::ScaleTexture(t, 0);
  const std::string Out = CapturedOutput();
  const std::string Note = " Masking is activated for test.tga \n";
  const size_t First = Out.find(Note);
  ASSERT_NE(First, std::string::npos);
  EXPECT_EQ(Out.find(Note, First + 1), std::string::npos);
  EXPECT_NE(Out.find(" Mip number: 6 "), std::string::npos);
  EXPECT_NE(Out.find("MipLevel, ScaleY, IntScaleV: 6 1.000000e+00 1 \n"), std::string::npos);
  // The bottom half is black: no bin holds any magenta.
  for (int i = 1; i <= BinNumber(Bins); ++i) {
    // Bins hold sums, so dividing by the weight gives the mean. Grey at 90 mixed with black cannot
    // exceed 90, while magenta would bring in blue at 255.
    const COLORBIN& Bin = Bins.rgb_table[i];
    EXPECT_LT(Bin.b / Bin.weight, 91.0f) << i;
  }
  EXPECT_EQ(t.Level()[63 * 64].r, 0);
}

// At full size with nothing masked level 0 is the image itself, unless too
// many transparent pixels have a colour to clear; either way its readers see
// what a copy would show: the image as read until it is sampled, then the
// colours of transparent pixels cleared, while the image itself stays as read.
TEST_F(Sampling, LevelZeroIsTheImageOrACopyAndReadsTheSameEitherWay) {
  struct Case {
    const char* Name;
    std::vector<std::string> Line;
    int ColouredClear;  // transparent pixels with a colour, of 64
    bool IsImage;
  };
  // 16 of 64 pixels, a quarter, is still few enough to use the image itself; 17 is not.
  const std::vector<Case> Cases = {
      {"no transparent colour", {"in.tga"}, 0, true},
      {"a few transparent colours", {"in.tga"}, 16, true},
      {"too many transparent colours", {"in.tga"}, 17, false},
      {"mip levels besides", {"in.tga", "-mips"}, 5, true},
      {"a scaled level", {"in.tga", "-scale", "0.5", "0.5"}, 5, false},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    ParseLine(c.Line);
    std::vector<Pixel32> Image = PatternImage(8, 8);
    // Steps of three from index 1 reach 49 at most, so the chosen pixels are distinct and stay
    // clear of index 63.
    for (int i = 0; i < c.ColouredClear; ++i) Image[static_cast<size_t>(1 + i * 3)].a = 0;
    Image[63] = Pixel32{0, 0, 0, 0};  // transparent without a colour: nothing to clear
    Texture View = MakeTexture(8, 8, Image), Copy = MakeTexture(8, 8, Image);
    Copy.CopyLevelZero = true;
    // Each texture leaves five snapshots: 0 before sampling, 1 after it, 2 at level 1, 3 back at
    // level 0, 4 after the release. The checks below rely on these indices.
    std::vector<std::vector<Pixel32>> Seen[2];
    Texture* Both[2] = {&View, &Copy};
    for (int k = 0; k < 2; ++k) {
      Texture& t = *Both[k];
      TextureTestAccess::ScaleTexture(t, 0);
      Seen[k].push_back(t.Level());  // before sampling: as read
      ColorBinTable Table;
      SetupSampleDepth(Table, 7, 7, 7, 7, 1);
      SetupStatistics(Table);
      t.SampleColors(ProgramSettings(), Table, ProgramSettings().MipsLimit, 7000);
      TextureTestAccess::ScaleTexture(t, 0);
      {
        const Texture::LevelInUse Reading(t);
        Seen[k].push_back(t.Level());
        TextureTestAccess::ScaleTexture(t, 1);  // another level meanwhile, made from the image as read
        Seen[k].push_back(t.Level());
        TextureTestAccess::ScaleTexture(t, 0);
        Seen[k].push_back(t.Level());
      }
      EXPECT_EQ(t.LevelIsImage, k == 0 && c.IsImage);
      EXPECT_TRUE(SamePixels(t.Bit32Map, Image)) << "the image stays as read";
      // Dropping the level makes the next ScaleTexture build it again from the image, with the
      // cleared colours back.
      t.ReleaseLevel();
      TextureTestAccess::ScaleTexture(t, 0);
      Seen[k].push_back(t.Level());  // made again: as read
    }
    ASSERT_EQ(Seen[0].size(), Seen[1].size());
    for (size_t s = 0; s < Seen[0].size(); ++s) {
      SCOPED_TRACE(s);
      EXPECT_TRUE(SamePixels(Seen[0][s], Seen[1][s]));
    }
    // Sampled, level 0 has the colours cleared; before and after, as read.
    if (c.ColouredClear > 0 && Seen[1][1].size() == Image.size()) {
      // Index 1 is the first pixel made transparent. The scaled case does not get here, as its
      // level has only 16 pixels.
      EXPECT_EQ(Seen[1][0][1].r, Image[1].r);
      EXPECT_EQ(Seen[1][1][1].r | Seen[1][1][1].g | Seen[1][1][1].b, 0);
      EXPECT_EQ(Seen[1][4][1].r, Image[1].r);
    }
  }
}

TEST_F(Sampling, AnEmptyImageAddsNoSampleAndIsNeverRead) {
  ParseLine({"in.tga", "-mips", "-sizebias"});
  Texture t = MakeTexture(0, 0, {});
  // A stale total is planted so that a reset can be told from a value left alone.
  Bins.Total_RGBs = 9;
  t.SampleColors(ProgramSettings(), Bins, MipsLimit, 7000);
  EXPECT_EQ(BinNumber(Bins), 0);
  EXPECT_EQ(Bins.Total_RGBs, 0);
  // With -sizebias the importance is 65536 over the pixel count; with no pixels it stays at 1
  // rather than dividing by zero.
  EXPECT_EQ(t.Importance, 1.0f);
  TextureTestAccess::ScaleTexture(t, 0);
  EXPECT_EQ(t.TempWidth, 1);
  EXPECT_EQ(t.Level().size(), 1u);
  EXPECT_EQ(t.Level()[0].a, 0);
}

TEST_F(Sampling, BlocksAreHeldTo2048SourcePixelsPerSide) {
  ParseLine({"in.tga"});
  // 4100 x 1: the reference size asks for width 1, a block of 4100 columns.
  std::vector<Pixel32> Image(4100, Pixel32{0, 0, 0, 255});
  // Columns 0 to 2047 are black, the other 2052 white. A mean over the whole block would be about
  // 128, so 0 shows that reading stopped at 2048. The width still follows the full factor, 4100 /
  // 4100 = 1.
  for (int x = 2048; x < 4100; ++x) Image[static_cast<size_t>(x)] = Pixel32{255, 255, 255, 255};
  Texture t = MakeTexture(4100, 1, Image);
  t.DestScaleX = 1;
  t.DestScaleY = 1;
  TextureTestAccess::ScaleTexture(t, 0);
  ASSERT_EQ(t.TempWidth, 1);
  EXPECT_EQ(t.Level()[0].r, 0);
}

TEST_F(Sampling, LargeBlocksAverageExactly) {
  ParseLine({"in.tga"});
  // One block of 1024 x 1024 flat pixels: sums far beyond 2^24 still give the flat colour.
  for (const Pixel32& Colour : std::vector<Pixel32>{{201, 129, 77, 255}, {255, 3, 254, 1}}) {
    SCOPED_TRACE(static_cast<int>(Colour.r));
    Texture t = MakeTexture(1024, 1024, std::vector<Pixel32>(1024 * 1024, Colour));
    t.DestScaleX = 1;
    t.DestScaleY = 1;
    TextureTestAccess::ScaleTexture(t, 0);
    ASSERT_EQ(t.Level().size(), 1u);
    EXPECT_EQ(t.Level()[0].r, Colour.r);
    EXPECT_EQ(t.Level()[0].g, Colour.g);
    EXPECT_EQ(t.Level()[0].b, Colour.b);
    EXPECT_EQ(t.Level()[0].a, Colour.a);
  }
}

}  // namespace
