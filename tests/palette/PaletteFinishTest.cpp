/*
 * Feeds hand-made colour bins to the last stage of palette making and checks the entries, the size
 * and the printed text. A bin holds channel sums and a weight; finishing divides them into bytes
 * and may reserve entry 0 for black or a mask colour, and QuantizePalette then sorts the rest and
 * drops duplicates. Some tests call the finishing step alone through TextureTestAccess, others the
 * full run with stdout captured. The switches live in shared program settings, so a test needing
 * others must parse its line before it calls the code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sampling/ColorBins.h"
#include "base/ProgramSettings.h"
#include "palette/Reduction.h"
#include "TestSupport.h"
#include "TextureTestAccess.h"

namespace {

// Ends the capture as well as returning its text, so each call needs its own CaptureStdout before
// it. The flush moves text still held in the C buffer into the capture.
std::string CapturedOutput() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class PaletteFinish : public ::testing::Test {
 protected:
  // Parsing comes first because Reset reads the debug switch from the settings, and
  // QuantColorSpace is set last because Reset replaces the whole table.
  void SetUp() override {
    testsupport::ParseLine({"in.tga", "-rgb"});
    Reset();
    Table.QuantColorSpace = 0;
  }

  // Bins 1..n as reduced bins: sums and weight.
  void SetReducedBins(const std::vector<std::vector<float>>& Bins) {
    // Bins are numbered from 1, so the table gets one slot more than there are bins and slot 0
    // stays zeroed.
    Table.rgb_table.assign(Bins.size() + 1, COLORBIN{});
    for (size_t i = 0; i < Bins.size(); ++i) {
      // Each row must hold five values: the red, green, blue and alpha sums, then the weight they
      // are divided by.
      COLORBIN& Bin = Table.rgb_table[i + 1];
      Bin.r = Bins[i][0];
      Bin.g = Bins[i][1];
      Bin.b = Bins[i][2];
      Bin.a = Bins[i][3];
      Bin.weight = Bins[i][4];
    }
    Table.Total_RGBs = static_cast<int>(Bins.size());
  }

  // n distinct opaque bins of weight 1, bin i holding colour (i, 255 - i, 7).
  void SetDistinctBins(int n) {
    std::vector<std::vector<float>> Bins;
    // With weight 1 the sums are already the means. The colours are distinct up to n = 256 and
    // would repeat from there.
    for (int i = 0; i < n; ++i) Bins.push_back({float(i % 256), float(255 - i % 256), 7, 255, 1});
    SetReducedBins(Bins);
  }

  // A fresh table and working arrays for the settings parsed last.
  void Reset() {
    // Fresh objects keep totals and working arrays of an earlier run from leaking into the next.
    Table = ColorBinTable{};
    Reduction = ReductionState{};
    Reduction.DebugLines = ProgramSettings().DebugInfo != 0;
  }

  ColorBinTable Table;
  ReductionState Reduction;
};

TEST_F(PaletteFinish, ARgbBinBecomesItsMeanBehindTheReservedBlack) {
  // Divided by the weight of 4 the sums give (100, 50, 25, 250), the entry expected behind the
  // black.
  SetReducedBins({{400, 200, 100, 1000, 4}});
  Texture t;
  t.TargetColors = 255;
  t.BlackForce = 1;
  testing::internal::CaptureStdout();
  t.QuantizePalette(ProgramSettings(), Table, Reduction);
  EXPECT_EQ(CapturedOutput(), "Quantizing...Colors: 1 -> 255 Done.\n");
  ASSERT_EQ(t.FinalPaletteSize, 2);
  EXPECT_TRUE(t.FinalPalette[0] == (PalEntry{0, 0, 0, 0}));
  EXPECT_TRUE(t.FinalPalette[1] == (PalEntry{100, 50, 25, 250}));
  // The first unused entry has alpha 253 after the full run, whereas the finishing step alone
  // leaves it all zero.
  EXPECT_TRUE(t.FinalPalette[2] == (PalEntry{0, 0, 0, 253}));
}

// Calls the finishing step alone, so neither reduction nor sorting can disturb the rounding.
// Rounding halves up would turn 2.5 into 3.
TEST_F(PaletteFinish, ConversionRoundsHalvesToEvenAndClamps) {
  // Means 2.5, 3.5, 300 and -4: 2, 4, 255, 0.
  SetReducedBins({{5, 7, 600, -8, 2}});
  Texture t;
  TextureTestAccess::FixPalette(t, Table);
  EXPECT_TRUE(t.FinalPalette[1] == (PalEntry{2, 4, 255, 0}));
}

TEST_F(PaletteFinish, YCbCrBinsConvertBackToTheSampledColour) {
  for (const Pixel32 Colour : {Pixel32{255, 255, 255, 255}, Pixel32{0, 0, 0, 255},
                               Pixel32{200, 30, 90, 128}, Pixel32{12, 240, 99, 3}}) {
    SCOPED_TRACE(static_cast<int>(Colour.r) * 1000 + Colour.g);
    SetupSampleDepth(Table, 8, 8, 8, 8, 1);
    SetupStatistics(Table);
    // Ten equal pixels have to share one bin, so its mean is the colour itself and any difference
    // comes from converting there and back.
    std::vector<Pixel32> Image(10, Colour);
    AccumulateStatistics(Table, Image.data(), 10, 1, 1.0f, 0, 7000);
    ASSERT_EQ(BinNumber(Table), 1);
    if (Colour.r == 255) {
      // White shows the scales held in the sums: luma is multiplied by 2.625, neutral chroma adds
      // 127.5 per pixel (1275 for ten), and alpha is doubled (10 * 255 * 2 = 5100). The conversion
      // back has to undo all of them.
      EXPECT_FLOAT_EQ(Table.rgb_table[1].r, 10 * 255 * 2.625f);
      EXPECT_FLOAT_EQ(Table.rgb_table[1].g, 1275.0f);
      EXPECT_FLOAT_EQ(Table.rgb_table[1].a, 5100.0f);
    }
    Texture t;
    TextureTestAccess::FixPalette(t, Table);
    EXPECT_TRUE(t.FinalPalette[1] == (PalEntry{Colour.r, Colour.g, Colour.b, Colour.a}));
  }
}

TEST_F(PaletteFinish, TheReservedEntryFollowsBlackForceAndTheMaskSwitches) {
  const PalEntry Black{0, 0, 0, 0};
  const PalEntry FirstBin{0, 255, 7, 255};
  struct Case {
    const char* Name;
    // Extra switches, appended to the common start of the command line.
    std::vector<std::string> Line;
    int Bins, BlackForce;
    PalEntry Entry0, Entry1;
    int Size;
  };
  // Below 256 bins entry 0 is reserved and the size is one more than the bins, as 10 give 11. At
  // 256 bins without forced black, a mask colour overwrites the first bin's entry, so entry 1 is
  // still the second bin. The -colmask values fill blue, green, red in that order: 9 8 7 gives red
  // 7, green 8, blue 9.
  const std::vector<Case> Cases{
      {"room for black", {}, 10, 0, Black, FirstBin, 11},
      {"full palette, no black", {}, 256, 0, FirstBin, PalEntry{1, 254, 7, 255}, 256},
      {"full palette with colmask", {"-colmask", "9", "8", "7"}, 256, 0, PalEntry{7, 8, 9, 0},
       PalEntry{1, 254, 7, 255}, 256},
      {"full palette with pinkmask", {"-pinkmask"}, 256, 0, PalEntry{255, 0, 255, 0},
       PalEntry{1, 254, 7, 255}, 256},
      {"255 colours forced black", {}, 255, 1, Black, FirstBin, 256},
      {"256 colours forced black drops the last", {}, 256, 1, Black, FirstBin, 256},
      {"green colmask", {"-colmask", "0", "255", "0"}, 10, 1, PalEntry{0, 255, 0, 0}, FirstBin, 11},
      {"pinkmask wins over colmask", {"-colmask", "1", "2", "3", "-pinkmask"}, 10, 1,
       PalEntry{255, 0, 255, 0}, FirstBin, 11},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> Line{"in.tga", "-rgb"};
    Line.insert(Line.end(), c.Line.begin(), c.Line.end());
    // The finishing step is passed no settings, so the case's switches have to be parsed before it
    // runs.
    testsupport::ParseLine(Line);
    SetDistinctBins(c.Bins);
    Texture t;
    t.BlackForce = c.BlackForce;
    TextureTestAccess::FixPalette(t, Table);
    EXPECT_EQ(t.FinalPaletteSize, c.Size);
    EXPECT_TRUE(t.FinalPalette[0] == c.Entry0);
    EXPECT_TRUE(t.FinalPalette[1] == c.Entry1);
    // Forced black shifts the bins up by one, which leaves no place for bin 256.
    if (c.Bins == 256 && c.BlackForce) {
      // Bin 255 (colour 254) is the last one kept.
      EXPECT_TRUE(t.FinalPalette[255] == (PalEntry{254, 1, 7, 255}));
    }
    EXPECT_EQ(t.PalWeights[0], 1.0f);
    if (c.Size < 256) {
      EXPECT_TRUE(t.FinalPalette[c.Size] == Black);
    }
  }
}

TEST_F(PaletteFinish, AColMaskEntrySurvivesTheSort) {
  testsupport::ParseLine({"in.tga", "-rgb", "-colmask", "0", "255", "0"});
  // The bins are given brighter first, so the expected order of 5 before 30 shows that sorting
  // took place, while the green mask colour stays at entry 0.
  SetReducedBins({{30, 30, 30, 255, 1}, {5, 5, 5, 255, 1}});
  Texture t;
  t.TargetColors = 255;
  t.BlackForce = 1;
  testing::internal::CaptureStdout();
  t.QuantizePalette(ProgramSettings(), Table, Reduction);
  // Called only to end the capture; the text doesn't matter here.
  CapturedOutput();
  ASSERT_EQ(t.FinalPaletteSize, 3);
  EXPECT_TRUE(t.FinalPalette[0] == (PalEntry{0, 255, 0, 0}));
  EXPECT_TRUE(t.FinalPalette[1] == (PalEntry{5, 5, 5, 255}));
  EXPECT_TRUE(t.FinalPalette[2] == (PalEntry{30, 30, 30, 255}));
}

TEST_F(PaletteFinish, DuplicateConversionsAreDroppedByTheSort) {
  // Two bins that round to the same bytes.
  SetReducedBins({{40.2f, 0, 0, 255, 1}, {200, 0, 0, 255, 1}, {39.8f, 0, 0, 255, 1}});
  Texture t;
  t.TargetColors = 255;
  testing::internal::CaptureStdout();
  t.QuantizePalette(ProgramSettings(), Table, Reduction);
  CapturedOutput();
  EXPECT_EQ(t.FinalPaletteSize, 3);  // black, 40 and 200
  EXPECT_EQ(t.FinalPalette[1].r, 40);
  EXPECT_EQ(t.FinalPalette[2].r, 200);
}

TEST_F(PaletteFinish, TheWeighedPaletteCarriesSharesAndNoReservedEntry) {
  // The means are 100 red, 100 green and 9 blue, all with alpha 255. The weights 6, 3 and 1 out of
  // 10 become the shares 0.6, 0.3 and 0.1.
  SetReducedBins({{600, 0, 0, 1530, 6}, {0, 300, 0, 765, 3}, {0, 0, 9, 255, 1}});
  Texture t;
  t.TargetColors = 255;
  // Forced black is set to show that this palette ignores it: three bins still give three entries.
  t.BlackForce = 1;
  testing::internal::CaptureStdout();
  t.QuantizeWeighedPalette(ProgramSettings(), Table, Reduction);
  EXPECT_EQ(CapturedOutput(), "Quantizing... Colors: 3 -> 255 Done.\n");
  ASSERT_EQ(t.WeighedPaletteSize, 3);
  const std::vector<float> Shares{0.6f, 0.3f, 0.1f};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(t.WeighedPalette[i].weight, Shares[i]);
    EXPECT_EQ(t.WeighedPalette[i].a, 255);
  }
  EXPECT_EQ(t.WeighedPalette[0].r, 100);
  EXPECT_EQ(t.WeighedPalette[1].g, 100);
  EXPECT_EQ(t.WeighedPalette[2].b, 9);
  // The entry past the last has no share, so it adds nothing to a sum over the palette.
  EXPECT_EQ(t.WeighedPalette[3].weight, 0.0f);
}

TEST_F(PaletteFinish, ShowStatsGivesTheHeightFirst) {
  Texture t;
  t.ImageWidth = 640;
  t.ImageHeight = 480;
  testing::internal::CaptureStdout();
  t.ShowStats();
  EXPECT_EQ(CapturedOutput(), "Image input size: 480 x 640  \n");
}

}  // namespace

namespace {

TEST_F(PaletteFinish, DebugLinesTraceTheReductionFinishingAndSort) {
  testsupport::ParseLine({"in.tga", "-rgb", "-debug", "-pinkmask"});
  // SetUp reset the state before -debug was parsed, so it has to be done again for DebugLines to
  // be on. It must also precede SetReducedBins, whose table it would discard.
  Reset();
  std::vector<std::vector<float>> Bins;
  // The first 256 bins have green 0 and the last four green 90, so bin 257 is (0, 90, 0) and all
  // 260 differ. That is five over the target of 255 and forces merging.
  for (int i = 0; i < 260; ++i) Bins.push_back({float(i % 256), float(i / 256 * 90), 0, 255, 1});
  SetReducedBins(Bins);
  Texture t;
  t.TargetColors = 255;
  t.BlackForce = 1;
  testing::internal::CaptureStdout();
  t.QuantizePalette(ProgramSettings(), Table, Reduction);
  const std::string Out = CapturedOutput();
  // Fragments of the trace, each looked for on its own, so neither their order nor the text
  // between them is checked. The two literals without a comma between them form one fragment.
  const std::vector<std::string> Expected{
      "Quantizing...Colors: 260 -> 255 ",
      " OLD_ReduceNewPalet \n",
      "\rPass1:    34 ",
      "Merging the two colors: ",
      "Total RGB colors after merging  255 Done.\n",
      "Fixing palette: total colors 255 \n",
      " Color Float entry:[1]  ",
      "Final alpha entry 1 is 255.000000 ",
      "Insert reserved colors into palette...ColMask color 0 forced. To: 255 0 255 \n"
      "Inserting mask color RGB choice:Inserting mask color RGB choice: PINK ",
      "Sorting palette...- colors: 256 Startcolor: 1   PaletteSize  256 \n",
      "Sorting color: 2 \n",
      "  255 Colors were sorted !\n  256 Colors in total !\nFinal palette size: 256. done. \n",
  };
  for (const std::string& Line : Expected) {
    SCOPED_TRACE(Line);
    EXPECT_NE(Out.find(Line), std::string::npos);
  }
}

}  // namespace
