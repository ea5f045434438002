/*
 * Checks how a texture finds a background colour to mask and how it marks the pixels of that
 * colour. Tests build small synthetic images and run DetectMainMask, which leaves its verdict in
 * MaskFlag, MaskColor and MaskChecked. CreateMainMask acts on that verdict: it fills InMask and
 * blackens the masked pixels in Bit32Map, so detection comes first unless a test sets the fields
 * by hand. Options are program-wide and come from a parsed command line, which has to precede the
 * calls that use them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sampling/ColorBins.h"
#include "base/ProgramSettings.h"
#include "TestSupport.h"
#include "TextureTestAccess.h"

namespace {

constexpr Pixel32 Magenta{255, 0, 255, 255};
constexpr Pixel32 Grey{90, 90, 90, 255};

// A W x W image of Inner with a frame of Frame, Border pixels wide.
std::vector<Pixel32> Framed(int W, int Border, Pixel32 Frame, Pixel32 Inner) {
  std::vector<Pixel32> Image(static_cast<size_t>(W) * W, Inner);
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; ++x)
      if (x < Border || y < Border || x >= W - Border || y >= W - Border)
        Image[static_cast<size_t>(y) * W + x] = Frame;
  return Image;
}

// Top rows (Split of H) in Top, the rest in Bottom.
std::vector<Pixel32> Halves(int W, int H, int Split, Pixel32 Top, Pixel32 Bottom) {
  std::vector<Pixel32> Image(static_cast<size_t>(W) * H, Bottom);
  // The image is stored row by row, so the first W * Split entries are the top rows. Split must
  // not exceed H, or the loop writes past the end.
  for (int i = 0; i < W * Split; ++i) Image[static_cast<size_t>(i)] = Top;
  return Image;
}

class MaskDetection : public ::testing::Test {
 protected:
  // Parsing a bare line puts the options back to their defaults, so switches from an earlier test
  // do not carry over.
  void SetUp() override { testsupport::ParseLine({"in.tga"}); }
};

TEST_F(MaskDetection, AMagentaScreenIsFoundMaskedAndBlackedOut) {
  Texture t = MakeTexture(128, 128, Framed(128, 16, Magenta, Grey));
  t.Bit32Map[0].a = 77;  // alpha is never touched
  TextureTestAccess::DetectMainMask(t);
  EXPECT_EQ(t.MaskChecked, 1);
  ASSERT_EQ(t.MaskFlag, 1);
  EXPECT_EQ(t.MaskColor.r, 255);
  EXPECT_EQ(t.MaskColor.g, 0);
  EXPECT_EQ(t.MaskColor.b, 255);
  EXPECT_TRUE(t.InMask.empty());

  TextureTestAccess::CreateMainMask(t);
  ASSERT_EQ(t.InMask.size(), t.Bit32Map.size());
  const std::vector<Pixel32> Original = Framed(128, 16, Magenta, Grey);
  for (size_t i = 0; i < Original.size(); ++i) {
    const bool IsFrame = Original[i].r == 255;
    ASSERT_EQ(t.InMask[i], IsFrame ? 255 : 0) << i;
    ASSERT_EQ(t.Bit32Map[i].r, IsFrame ? 0 : 90) << i;
    ASSERT_EQ(t.Bit32Map[i].b, IsFrame ? 0 : 90) << i;
  }
  // Pixel 0 lies in the frame and was blackened, so the odd alpha shows that only its colour
  // channels were written.
  EXPECT_EQ(t.Bit32Map[0].a, 77);
}

TEST_F(MaskDetection, OnlySaturatedNonPrimaryBackgroundsAreCandidates) {
  struct Case {
    const char* Name;
    Pixel32 Background;
    int Expected;
  };
  // Each background fills the whole image, so no rival colour can reject it and the colour alone
  // decides. Dark blue and red edge, with 47 in their weak channels, still count as primary; 48 in
  // red is enough to make the last blue a candidate.
  const std::vector<Case> Cases{
      {"magenta", {255, 0, 255, 255}, 1},   {"yellow", {250, 240, 10, 255}, 1},
      {"orange", {240, 130, 0, 255}, 1},    {"pure blue", {0, 0, 255, 255}, 0},
      {"dark blue", {47, 47, 231, 255}, 0}, {"pure red", {255, 0, 0, 255}, 0},
      {"red edge", {231, 47, 47, 255}, 0},  {"light cyan", {0, 200, 255, 255}, 0},
      {"white", {255, 255, 255, 255}, 0},   {"near white", {201, 201, 201, 255}, 0},
      {"mid grey", {150, 150, 150, 255}, 0}, {"blue not pure", {48, 0, 255, 255}, 1},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Texture t = MakeTexture(64, 64, std::vector<Pixel32>(64 * 64, c.Background));
    TextureTestAccess::DetectMainMask(t);
    EXPECT_EQ(t.MaskFlag, c.Expected);
    EXPECT_EQ(t.MaskChecked, 1);
  }
}

TEST_F(MaskDetection, TheWinnerNeedsMoreThan409SamplesAndThreeTimesTheSecond) {
  // Rows of a 128-row image map one to one onto the sampling grid rows.
  struct Case {
    const char* Name;
    int MagentaRows;  // 128 samples per row
    Pixel32 Rest;
    int Expected;
  };
  const Pixel32 Yellow{250, 240, 10, 255};
  // Grey is no candidate, so the first two cases test the count alone. Against yellow both counts
  // pass 409 and the ratio decides: 3 x 4096 is exactly 12288, which is not enough, while 3 x 3968
  // = 11904 lies below 12416.
  const std::vector<Case> Cases{
      {"three rows only", 3, Grey, 0},          // 384 samples
      {"four rows", 4, Grey, 1},                // 512 samples
      {"ratio exactly three", 96, Yellow, 0},   // 12288 against 4096
      {"ratio above three", 97, Yellow, 1},     // 12416 against 3968
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Texture t = MakeTexture(128, 128, Halves(128, 128, c.MagentaRows, Magenta, c.Rest));
    TextureTestAccess::DetectMainMask(t);
    EXPECT_EQ(t.MaskFlag, c.Expected);
  }
}

TEST_F(MaskDetection, TiesGoToTheLaterCandidateAndThePinkRuleAcceptsItAnyway) {
  const Pixel32 Yellow{250, 240, 10, 255};
  struct Case {
    const char* Name;
    bool PinkScreen;
    Pixel32 Top, Bottom;
    int Expected;
  };
  // Both colours fill 32 of the 64 rows, so the winner cannot have three times the second. The
  // pink rule waives this only for a pink winner, so swapping the halves shows which colour took
  // the tie: the lower one.
  const std::vector<Case> Cases{
      {"tie, no pink rule", false, Yellow, Magenta, 0},
      {"tie, pink later", true, Yellow, Magenta, 1},
      {"tie, pink first", true, Magenta, Yellow, 0},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    if (c.PinkScreen)
      testsupport::ParseLine({"in.tga", "-pinkscreen"});
    else
      testsupport::ParseLine({"in.tga"});
    Texture t = MakeTexture(64, 64, Halves(64, 64, 32, c.Top, c.Bottom));
    TextureTestAccess::DetectMainMask(t);
    EXPECT_EQ(t.MaskFlag, c.Expected);
    if (c.Expected) {
      EXPECT_EQ(t.MaskColor.r, 255);
      EXPECT_EQ(t.MaskColor.g, 0);
    }
  }
  // A few pink samples win under the pink rule, not without it.
  for (int Pink : {0, 1}) {
    // Pink is both the switch and the expected verdict. One row gives 128 samples, too few for the
    // normal count rule.
    SCOPED_TRACE(Pink);
    testsupport::ParseLine(Pink ? std::vector<std::string>{"in.tga", "-pinkscreen"}
                                : std::vector<std::string>{"in.tga"});
    Texture t = MakeTexture(128, 128, Halves(128, 128, 1, Pixel32{230, 50, 230, 255}, Grey));
    TextureTestAccess::DetectMainMask(t);
    EXPECT_EQ(t.MaskFlag, Pink);
  }
}

TEST_F(MaskDetection, AGivenColourIsUsedWithoutSamplingAndOnlyNearlyExactPixelsAreMasked) {
  // colmask takes blue, green, red: the mask colour is (30, 200, 10).
  testsupport::ParseLine({"in.tga", "-colmask", "10", "200", "30"});
  ASSERT_EQ(MaskMagic, 0.0f);
  // A difference of one in two channels still matches the mask colour; a difference of two or
  // three in a single channel does not.
  std::vector<Pixel32> Image{{30, 200, 10, 255}, {31, 201, 10, 255}, {32, 201, 10, 255},
                             {30, 200, 13, 255}, {29, 200, 11, 9}};
  Texture t = MakeTexture(5, 1, Image);
  t.MaskChecked = 1;  // the given colour applies even after a first verdict
  TextureTestAccess::DetectMainMask(t);
  ASSERT_EQ(t.MaskFlag, 1);
  EXPECT_EQ(t.MaskColor.r, 30);
  EXPECT_EQ(t.MaskColor.g, 200);
  EXPECT_EQ(t.MaskColor.b, 10);
  TextureTestAccess::CreateMainMask(t);
  const std::vector<int> Expected{255, 255, 0, 0, 255};
  for (size_t i = 0; i < Expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.InMask[i], Expected[i]);
    EXPECT_EQ(t.Bit32Map[i].g, Expected[i] ? 0 : Image[i].g);
  }
  EXPECT_EQ(t.Bit32Map[4].a, 9);
}

TEST_F(MaskDetection, TheSecondPassMasksColoursCloseInChroma) {
  testsupport::ParseLine({"in.tga", "-mask", "0.5"});
  std::vector<Pixel32> Image = Framed(128, 16, Magenta, Grey);
  const std::vector<Pixel32> Extra{{250, 5, 250, 255},   // close: D about 0.036
                                   {180, 0, 180, 255},   // darker magenta: chroma 0.33 away
                                   {0, 255, 0, 255},     // far
                                   {128, 128, 128, 255}};
  // Row 64 from column 64 on lies well inside the grey centre, so the frame still supplies the
  // mask colour.
  for (size_t i = 0; i < Extra.size(); ++i) Image[128 * 64 + 64 + i] = Extra[i];
  Texture t = MakeTexture(128, 128, Image);
  TextureTestAccess::DetectMainMask(t);
  ASSERT_EQ(t.MaskFlag, 1);
  TextureTestAccess::CreateMainMask(t);
  // 254 marks pixels taken by the chroma pass, 255 those of the exact pass. The darker magenta is
  // taken because 0.33 is below 0.5; the tolerance of 0.2 further down shuts it out.
  const std::vector<int> Expected{254, 254, 0, 0};
  for (size_t i = 0; i < Extra.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.InMask[128 * 64 + 64 + i], Expected[i]);
    EXPECT_EQ(t.Bit32Map[128 * 64 + 64 + i].r, Expected[i] ? 0 : Extra[i].r);
  }
  EXPECT_EQ(t.InMask[0], 255);

  // A tighter tolerance leaves the darker magenta alone.
  testsupport::ParseLine({"in.tga", "-mask", "0.2"});
  Texture Tight = MakeTexture(128, 128, Image);
  TextureTestAccess::DetectMainMask(Tight);
  TextureTestAccess::CreateMainMask(Tight);
  EXPECT_EQ(Tight.InMask[128 * 64 + 64], 254);
  EXPECT_EQ(Tight.InMask[128 * 64 + 65], 0);
}

TEST_F(MaskDetection, TheVerdictIsKeptAndMaskCreationRunsOnlyOnce) {
  Texture t = MakeTexture(64, 64, std::vector<Pixel32>(64 * 64, Grey));
  TextureTestAccess::DetectMainMask(t);
  EXPECT_EQ(t.MaskFlag, 0);
  // This image would pass if it were sampled, so an unchanged flag shows that the first verdict
  // stands.
  t.Bit32Map.assign(64 * 64, Magenta);
  TextureTestAccess::DetectMainMask(t);
  EXPECT_EQ(t.MaskFlag, 0);  // no second sampling
  TextureTestAccess::CreateMainMask(t);
  EXPECT_TRUE(t.InMask.empty());
  EXPECT_EQ(t.Bit32Map[0].r, 255);

  Texture m = MakeTexture(64, 64, std::vector<Pixel32>(64 * 64, Magenta));
  m.MaskFlag = 1;
  m.MaskColor = PalEntry{255, 0, 255, 0};
  // A mask that already has entries, even all zero, makes creation leave the pixels alone. The
  // flag is set by hand so that a missing verdict cannot be the cause.
  m.InMask.assign(64 * 64, 0);
  TextureTestAccess::CreateMainMask(m);
  EXPECT_EQ(m.Bit32Map[0].r, 255);
  EXPECT_EQ(m.InMask[0], 0);
}

TEST_F(MaskDetection, EqualizingRepaintsEveryMaskedPixelWithTheMaskColour) {
  testsupport::ParseLine({"in.tga", "-mask", "0.5"});
  std::vector<Pixel32> Image = Framed(64, 12, Magenta, Grey);
  Image[64 * 30 + 30] = Pixel32{250, 5, 250, 40};
  Texture t = MakeTexture(64, 64, Image);
  // This call covers detection, masking and repainting. The near-magenta pixel at row 30 comes out
  // as exact magenta but keeps its own alpha of 40.
  t.DetectAndEqualizeMask(ProgramSettings());
  ASSERT_EQ(t.InMask.size(), Image.size());
  for (size_t i = 0; i < Image.size(); ++i) {
    const Pixel32& p = t.Bit32Map[i];
    if (t.InMask[i] > 0) {
      ASSERT_TRUE(p.r == 255 && p.g == 0 && p.b == 255) << i;
    } else {
      ASSERT_EQ(p.r, 90) << i;
    }
    ASSERT_EQ(p.a, Image[i].a) << i;
  }
  EXPECT_EQ(t.InMask[64 * 30 + 30], 254);
}

TEST_F(MaskDetection, AnEmptyImageHasNoMaskColour) {
  for (int W : {0, 5}) {
    SCOPED_TRACE(W);
    Texture t = MakeTexture(W, 5 - W, {});
    TextureTestAccess::DetectMainMask(t);
    EXPECT_EQ(t.MaskFlag, 0);
    EXPECT_EQ(t.MaskChecked, 1);
    // Forcing the flag takes creation past the verdict, so it has to cope with having no pixels.
    t.MaskFlag = 1;
    TextureTestAccess::CreateMainMask(t);
    EXPECT_TRUE(t.InMask.empty());
  }
}

}  // namespace
