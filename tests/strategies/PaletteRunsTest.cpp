#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureOutput.h"
#include "sampling/ColorBins.h"
#include "base/Platform.h"
#include "base/PlatformFaults.h"
#include "RunFixtures.h"
#include "base/ProgramSettings.h"
#include "strategies/Strategies.h"
#include "TestSupport.h"

namespace {

using runfixtures::ReadBmp8;

Pixel32 Rgb(int r, int g, int b) {
  return Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), 255};
}

// Repeats the colours over a W x H image, row after row.
std::vector<Pixel32> Tiles(int W, int H, const std::vector<Pixel32>& Colours) {
  std::vector<Pixel32> px;
  for (int i = 0; i < W * H; ++i) px.push_back(Colours[static_cast<size_t>(i) % Colours.size()]);
  return px;
}

Pixel32 Rgba(int r, int g, int b, int a) {
  return Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b),
                 static_cast<unsigned char>(a)};
}

// The eight corners of the colour cube: eight bins at any depth in RGB.
std::vector<Pixel32> Corners() {
  std::vector<Pixel32> c;
  for (int i = 0; i < 8; ++i) c.push_back(Rgb(i & 1 ? 255 : 0, i & 2 ? 255 : 0, i & 4 ? 255 : 0));
  return c;
}

// The corners and beside each one a colour a red level inwards: sixteen
// colours, but eight bins at any red depth below 8 in RGB.
std::vector<Pixel32> CornerPairs() {
  std::vector<Pixel32> c = Corners();
  for (int i = 0; i < 8; ++i) c.push_back(Rgb(i & 1 ? 254 : 1, i & 2 ? 255 : 0, i & 4 ? 255 : 0));
  return c;
}

// Two colours each opaque and one alpha level below: four colours, two bins
// while alpha is sampled at fewer than 8 bits.
std::vector<Pixel32> AlphaPairs(const Pixel32& x, const Pixel32& y) {
  return {x, Rgba(x.r, x.g, x.b, 254), y, Rgba(y.r, y.g, y.b, 254)};
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Each line's text from Prefix on (a reader's message without line end may come before it).
std::vector<std::string> LinesStarting(const std::string& Text, const std::string& Prefix) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(Text))
    if (size_t at = l.find(Prefix); at != std::string::npos) out.push_back(l.substr(at));
  return out;
}

int Count(const std::string& Text, const std::string& Part) {
  int n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}

class RunsTest : public testing::Test {
 protected:
  // Settings from a command line, then an empty queue, as the driver leaves them.
  void Settings(std::vector<std::string> Switches) {
    Switches.insert(Switches.begin(), "in.tga");
    testsupport::ParseLine(Switches);
    testsupport::ResetQueue();
    UniqueStatic = 0;
  }
  std::string Image(const std::string& Name, int W, int H, const std::vector<Pixel32>& Colours) {
    std::string path = Dir.File(Name);
    testsupport::WriteTestTGA32(path, W, H, Tiles(W, H, Colours));
    return path;
  }
  // Queues the files and gives every record the run-wide target and black force.
  void Queue(const std::vector<std::string>& Files) {
    for (size_t i = 0; i < Files.size(); ++i) {
      TextureList[i].InFileName = Files[i];
      TextureList[i].TargetColors = GlobalTargetColors;
      TextureList[i].BlackForce = GlobalBlackForce;
    }
    ProgramBatch().MultiFile = static_cast<int>(Files.size());
  }
  std::string Output(const std::string& Input) {
    return Input.substr(0, Input.size() - 3) + "bmp";
  }
  void TearDown() override {
    PlatformFaults = PlatformFaultPlan{};
    RemoveUnwrittenProbedFiles();
  }
  testsupport::TempDir Dir;
};

std::string Depths(int R, int G, int B, int A) {
  return "Component sampling depths: " + std::to_string(R) + ", " + std::to_string(G) + ", " +
         std::to_string(B) + ", " + std::to_string(A);
}

TEST_F(RunsTest, IndividualRetryLoopRaisesForTooFewColoursAndRestoresTheDepths) {
  // More colours than the target (so they are not taken as they are), in fewer bins.
  Settings({"-colors", "3"});
  std::string a = Image("a.tga", 8, 8, AlphaPairs(Rgb(10, 20, 30), Rgb(200, 100, 50)));
  std::string b = Image("b.tga", 8, 8, AlphaPairs(Rgb(10, 20, 30), Rgb(90, 100, 50)));
  Queue({a, b});
  CaptureOutput out;
  IndividualPalettes(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  // Blue, green, red are raised, one per pass, in the first three passes only;
  // the second image starts again from the configured depths.
  std::vector<std::string> once = {Depths(7, 7, 7, 7), Depths(7, 7, 8, 7), Depths(7, 8, 8, 7),
                                   Depths(8, 8, 8, 7)};
  std::vector<std::string> expected = once;
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(LinesStarting(text, "Component sampling depths: "), expected);
  EXPECT_EQ(Count(text, "Reverting to higher sampling depth: \n"), 6);
  EXPECT_EQ(Count(text, "Reverting to lower"), 0);
  EXPECT_EQ(Count(text, " File written: " + Output(b) + " .\n"), 1);
  EXPECT_EQ(DepthRed + DepthGreen + DepthBlue + DepthAlpha, 28);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 0);
}

TEST_F(RunsTest, IndividualRetryLoopLowersThroughEveryComponentUntilTwentyFourChanges) {
  Settings({"-rgb"});
  BinsLimit = 4;  // eight bins even at one bit per component
  Queue({Image("a.tga", 8, 8, Corners())});
  TextureList[0].TargetColors = 4;  // no raising: the table is never too coarse
  CaptureOutput out;
  IndividualPalettes(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  // After c changes, blue, green, red, alpha have been lowered in turn.
  std::vector<std::string> expected;
  for (int c = 0; c < 24; ++c) {
    auto lowered = [c](int k) { return 7 - (c + 3 - k) / 4; };
    expected.push_back(Depths(lowered(2), lowered(1), lowered(0), lowered(3)));
  }
  EXPECT_EQ(expected.back(), Depths(1, 1, 1, 2));
  EXPECT_EQ(LinesStarting(text, "Component sampling depths: "), expected);
  EXPECT_EQ(Count(text, "Reverting to lower sampling depth: \n"), 24);
  EXPECT_EQ(Count(text, "Reverting to higher"), 0);
  EXPECT_TRUE(testsupport::FileExists(Output(TextureList[0].InFileName)));  // the overfull table is used
  EXPECT_EQ(DepthRed + DepthGreen + DepthBlue + DepthAlpha, 28);
}

TEST_F(RunsTest, IndividualRetryLoopLowersAndRaisesInOnePassWhenTheTargetExceedsTheLimit) {
  // Eight bins, more than the limit and fewer than the target, of more colours than the target.
  Settings({"-rgb", "-colors", "12"});
  BinsLimit = 4;
  Queue({Image("a.tga", 8, 8, CornerPairs())});
  CaptureOutput out;
  IndividualPalettes(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  std::vector<std::string> depths = LinesStarting(text, "Component sampling depths: ");
  // Pass 1 lowers blue and raises green; pass 2 lowers red and raises alpha;
  // pass 3 lowers blue and counts a raise of green already at 8.
  ASSERT_GE(depths.size(), 4u);
  EXPECT_EQ(depths[0], Depths(7, 7, 7, 7));
  EXPECT_EQ(depths[1], Depths(7, 8, 6, 7));
  EXPECT_EQ(depths[2], Depths(6, 8, 6, 8));
  EXPECT_EQ(depths[3], Depths(6, 8, 5, 8));
  EXPECT_EQ(depths.size(), 21u);  // six changes in three passes, then one per pass
  EXPECT_EQ(Count(text, "Reverting to higher sampling depth: \n"), 3);
}

TEST_F(RunsTest, IndividualRunSkipsAnUnreadableImageAndGoesOn) {
  Settings({});
  std::string a = Image("a.tga", 4, 4, {Rgb(1, 2, 3)});
  std::string b = Image("b.tga", 4, 4, {Rgb(4, 5, 6)});
  std::string d = Image("d.tga", 4, 4, {Rgb(7, 8, 9)});
  Queue({a, b, Dir.File("missing.tga"), d});
  CaptureOutput out;
  IndividualPalettes(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  EXPECT_TRUE(testsupport::FileExists(Output(a)));
  EXPECT_TRUE(testsupport::FileExists(Output(b)));
  EXPECT_TRUE(testsupport::FileExists(Output(d)));
  EXPECT_EQ(Count(text, "i) Failed loading image file:  " + Dir.File("missing.tga") + " \n"), 1);
  EXPECT_EQ(Count(text, "Processing file:  " + d), 1);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 1);
}

TEST_F(RunsTest, FailedWriteIsCountedAndNotReportedAsWritten) {
  Settings({});
  std::string a = Image("a.tga", 4, 4, {Rgb(1, 2, 3)});
  Queue({a});
  PlatformFaults.FailWriteAt = 0;
  CaptureOutput out;
  IndividualPalettes(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  EXPECT_EQ(Count(text, " File written:"), 0);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 1);
  EXPECT_EQ(testsupport::ListDir(Dir.Path()), std::vector<std::string>{"a.tga"});
}

TEST_F(RunsTest, CommonPaletteLowersWhenOnlyTheUnionOverflows) {
  Settings({"-rgb", "-commoncolors"});
  BinsLimit = 6;
  GlobalTargetColors = 2;
  // Four bins each, eight together; blue values 0 and 2 fall into one bin at depth 6.
  std::string a = Image("a.tga", 4, 4, {Rgb(0, 0, 0), Rgb(0, 0, 2), Rgb(64, 0, 0), Rgb(64, 0, 2)});
  std::string b = Image("b.tga", 4, 4, {Rgb(128, 0, 0), Rgb(128, 0, 2), Rgb(192, 0, 0), Rgb(192, 0, 2)});
  Queue({a, Dir.File("missing.tga"), b});
  CaptureOutput out;
  GlobalPalette(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  EXPECT_EQ(LinesStarting(text, "Component sampling depths: "),
            (std::vector<std::string>{Depths(7, 7, 7, 7) + " ", Depths(7, 7, 6, 7) + " "}));
  EXPECT_EQ(Count(text, "Reverting to lower sampling depth: \n"), 1);
  EXPECT_EQ(Count(text, "Sampling file:  " + a + "\n"), 2);
  EXPECT_EQ(DepthBlue, 7);  // the loop moves working copies; the run-wide depths are only read
  // Every record carries the one palette, the unreadable one too; both outputs hold it.
  for (int i : {1, 2}) EXPECT_TRUE(runfixtures::SamePalette(TextureList[i].FinalPalette, TextureList[0].FinalPalette));
  for (const std::string& in : {a, b}) {
    runfixtures::Bmp8 bmp = ReadBmp8(Output(in));
    ASSERT_TRUE(bmp.Ok) << in;
    EXPECT_TRUE(runfixtures::SamePalette(TextureList[0].FinalPalette, bmp.Pal)) << in;
  }
  EXPECT_EQ(ProgramOutcome().ImageFailures, 1);
}

TEST_F(RunsTest, CommonPaletteStopsRaisingOnceRedGreenAndBlueAreFull) {
  Settings({"-commoncolors"});
  DepthRed = DepthGreen = DepthBlue = 8;
  DepthAlpha = 5;
  Queue({Image("a.tga", 4, 4, {Rgb(1, 2, 3)})});
  CaptureOutput out;
  GlobalPalette(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  EXPECT_EQ(LinesStarting(text, "Component sampling depths: ").size(), 1u);
  EXPECT_EQ(Count(text, "Reverting to higher"), 0);
}

// Pre-sampling lines, which show the run-wide depths and the current mip limit.
std::vector<std::string> PreSamplingLines(const std::string& Text) {
  std::vector<std::string> out;
  for (const std::string& l : LinesStarting(Text, "Component sampling depths: "))
    if (l.find(" MipsLimit") != std::string::npos && l.find("  MipsLimit") == std::string::npos)
      out.push_back(l);
  return out;
}

TEST_F(RunsTest, PreSamplingTradesMipLevelsForDepthsAndStopsAtSixteenPasses) {
  Settings({"-rgb", "-autocommon", "2"});
  BinsLimit = 4;
  GlobalTargetColors = 2;
  Queue({Image("a.tga", 8, 8, Corners())});
  CaptureOutput out;
  OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
  std::string text = out.Text();
  // Each of the first three lowerings resets the depths to 4, 4, 4, 0 and
  // lowers the mip limit to 2, then 1, then 0; from then on no more trades.
  std::vector<std::string> expected;
  for (int mips : {12, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
    expected.push_back(Depths(7, 7, 7, 7) + " MipsLimit: " + std::to_string(mips) + "  ");
  EXPECT_EQ(PreSamplingLines(text), expected);
  EXPECT_EQ(MipsLimit, 12);
  // The cluster's own loop stops after 24 changes.
  EXPECT_EQ(Count(text, "Reverting to lower sampling TempDepth: \n"), 24);
  EXPECT_TRUE(testsupport::FileExists(Output(TextureList[0].InFileName)));
}

// The retry loops' raise rules side by side: how many of the first passes may
// raise, which sum counts as full depth, and which depths are raised.
enum class Loop { Individual, Common, PreSample, Cluster };

struct RaiseCase {
  const char* Name;
  Loop Kind;
  std::array<int, 4> Start;      // run-wide red, green, blue, alpha
  std::array<int, 4> PreSample;  // pre-sampling red, green, blue, alpha
  std::vector<std::array<int, 4>> Lines;  // depths printed by each pass of that loop
  int Raises;
};

// The stretch of a run's output that the given retry loop prints in: pre-sampling
// comes before the merge line, cluster sampling after it.
std::string LoopOutput(const std::string& Text, Loop Kind) {
  size_t merge = Text.find("Merging suitable palettes...\n");
  if (Kind == Loop::PreSample) return Text.substr(0, merge);
  if (Kind == Loop::Cluster) return merge == std::string::npos ? "" : Text.substr(merge);
  return Text;
}

std::string DepthLine(Loop Kind, const std::array<int, 4>& D) {
  std::string line = Depths(D[0], D[1], D[2], D[3]);
  switch (Kind) {
    case Loop::Individual: return line;
    case Loop::Common: return line + " ";
    case Loop::PreSample: return line + " MipsLimit: 12  ";
    case Loop::Cluster: return line + "  MipsLimit: 12  ";
  }
  return line;
}

TEST_F(RunsTest, EachRetryLoopRaisesByItsOwnRule) {
  using D = std::array<int, 4>;
  const D pre = {4, 4, 4, 0};
  const std::vector<RaiseCase> cases = {
      {"individual: three raising passes", Loop::Individual, {6, 7, 7, 7}, pre,
       {{6, 7, 7, 7}, {6, 7, 8, 7}, {6, 8, 8, 7}, {7, 8, 8, 7}}, 3},
      {"individual: full depth counts alpha", Loop::Individual, {8, 8, 8, 7}, pre,
       {{8, 8, 8, 7}, {8, 8, 8, 7}, {8, 8, 8, 7}, {8, 8, 8, 7}}, 3},
      {"common: four raising passes, alpha raised fourth", Loop::Common, {6, 7, 7, 7}, pre,
       {{6, 7, 7, 7}, {6, 7, 8, 7}, {6, 8, 8, 7}, {7, 8, 8, 7}, {7, 8, 8, 8}}, 4},
      // The pre-sampling lines show the run-wide depths, which its raises leave alone.
      {"pre-sampling: four raising passes", Loop::PreSample, {7, 7, 7, 7}, pre,
       {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}}, 4},
      {"pre-sampling: full depth of its own working depths", Loop::PreSample, {7, 7, 7, 7},
       {8, 8, 8, 0}, {{7, 7, 7, 7}}, 0},
      {"cluster: three raising passes, red, green and blue only", Loop::Cluster, {6, 7, 7, 7}, pre,
       {{6, 7, 7, 7}, {6, 7, 8, 7}, {6, 8, 8, 7}, {7, 8, 8, 7}}, 3},
  };
  for (const RaiseCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    Settings({"-autocommon", "2"});
    DepthRed = static_cast<unsigned char>(c.Start[0]);
    DepthGreen = static_cast<unsigned char>(c.Start[1]);
    DepthBlue = static_cast<unsigned char>(c.Start[2]);
    DepthAlpha = static_cast<unsigned char>(c.Start[3]);
    PreSampleDepthRed = static_cast<unsigned char>(c.PreSample[0]);
    PreSampleDepthGreen = static_cast<unsigned char>(c.PreSample[1]);
    PreSampleDepthBlue = static_cast<unsigned char>(c.PreSample[2]);
    PreSampleDepthAlpha = static_cast<unsigned char>(c.PreSample[3]);
    // Four colours, more than the target, and two bins while alpha is below 8: always too few bins.
    GlobalTargetColors = 3;
    std::string file = dir.File("two.tga");
    testsupport::WriteTestTGA32(file, 4, 4, Tiles(4, 4, AlphaPairs(Rgb(10, 20, 30), Rgb(200, 100, 50))));
    Queue({file});
    CaptureOutput out;
    if (c.Kind == Loop::Individual)
      IndividualPalettes(ProgramSettings(), ProgramBatch(), nullptr);
    else if (c.Kind == Loop::Common)
      GlobalPalette(ProgramSettings(), ProgramBatch(), nullptr);
    else
      OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
    std::string text = LoopOutput(out.Text(), c.Kind);
    std::vector<std::string> expected;
    for (const D& d : c.Lines) expected.push_back(DepthLine(c.Kind, d));
    EXPECT_EQ(LinesStarting(text, "Component sampling depths: "), expected);
    EXPECT_EQ(Count(text, "Reverting to higher sampling depth: \n"), c.Raises);
  }
}

TEST_F(RunsTest, MipLevelTradesFollowEachLoopsGreenThreshold) {
  Settings({"-rgb", "-autocommon", "2"});
  BinsLimit = 4;  // eight bins at every depth: every pass lowers
  GlobalTargetColors = 2;
  PreSampleDepthRed = PreSampleDepthGreen = PreSampleDepthBlue = 6;
  PreSampleDepthAlpha = 0;
  Queue({Image("a.tga", 8, 8, Corners())});
  CaptureOutput out;
  OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
  std::string text = out.Text();
  // Pre-sampling trades when a lowering takes the working green below 6: the
  // second, sixth and tenth lowerings (blue, green, red, alpha in turn, green
  // back at 6 after each trade).
  std::vector<std::string> pre;
  for (int mips : {12, 12, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0})
    pre.push_back(Depths(7, 7, 7, 7) + " MipsLimit: " + std::to_string(mips) + "  ");
  EXPECT_EQ(PreSamplingLines(text), pre);
  // Cluster sampling lowers blue, green, red only and trades once green drops below 5.
  std::vector<std::string> cluster;
  for (const std::string& l : LinesStarting(LoopOutput(text, Loop::Cluster), "Component sampling depths: "))
    if (cluster.size() < 10) cluster.push_back(l);
  auto line = [](int R, int G, int B, int Mips) {
    return Depths(R, G, B, 7) + "  MipsLimit: " + std::to_string(Mips) + "  ";
  };
  EXPECT_EQ(cluster, (std::vector<std::string>{line(7, 7, 7, 12), line(7, 7, 6, 12), line(7, 6, 6, 12),
                                               line(6, 6, 6, 12), line(6, 6, 5, 12), line(6, 5, 5, 12),
                                               line(5, 5, 5, 12), line(5, 5, 4, 12), line(7, 7, 7, 2),
                                               line(6, 7, 7, 2)}));
  EXPECT_EQ(MipsLimit, 12);
}

TEST_F(RunsTest, ClusterLoopLowersAndRaisesInOnePassWhenTheTargetExceedsTheLimit) {
  Settings({"-rgb", "-autocommon", "2"});
  BinsLimit = 4;  // below the target of 255: every pass of the first three lowers and raises
  Queue({Image("a.tga", 8, 8, Corners())});
  CaptureOutput out;
  OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
  std::vector<std::string> lines =
      LinesStarting(LoopOutput(out.Text(), Loop::Cluster), "Component sampling depths: ");
  // Pass 1 lowers blue and raises green; pass 2 lowers red and raises blue
  // (change 3 of a red, green and blue cycle); pass 3 lowers green and raises red.
  ASSERT_GE(lines.size(), 4u);
  auto line = [](int R, int G, int B) { return Depths(R, G, B, 7) + "  MipsLimit: 12  "; };
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{line(7, 7, 7), line(7, 8, 6), line(6, 8, 7), line(7, 7, 7)}));
}

// Pre-sampling skips an image it cannot read: the others are clustered and
// written. An image that would have to be enlarged ends the run there.
TEST_F(RunsTest, PreSamplingSkipsAnUnreadableImageAndEndsTheRunAtAnEnlargedOne) {
  struct Case {
    const char* Name;
    bool Missing;  // else the second image's reference size would enlarge it
    std::string Message;
  };
  for (const Case& c : {Case{"unreadable", true, "Failed loading image file:  "},
                        Case{"enlarged", false,
                             "XXX Cannot scale UP textures, only scale down -> Must be a pcx mismatch: "}}) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    if (c.Missing)
      Settings({"-autocommon", "1"});
    else
      Settings({"-autocommon", "1", "-writepalette", "pal.bmp"});
    std::string a = dir.File("a.tga"), b = dir.File("b.tga"), d = dir.File("d.tga");
    for (const std::string& f : {a, b, d}) testsupport::WriteTestTGA32(f, 4, 4, testsupport::SolidImage(4, 4, Rgb(9, 8, 7)));
    if (c.Missing) b = dir.File("missing.tga");
    Queue({a, b, d});
    if (!c.Missing) TextureList[1].DestScaleY = 5;
    CaptureOutput out;
    OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
    std::string text = out.Text();
    EXPECT_EQ(Count(text, c.Message + b + (c.Missing ? " \n" : "\n")), 1);
    EXPECT_EQ(ProgramOutcome().ImageFailures, 1);
    if (c.Missing) {
      EXPECT_EQ(Count(text, "Pre-sampling file:  " + d), 1);
      EXPECT_EQ(Count(text, "Merging suitable palettes"), 1);
      EXPECT_EQ(ProgramBatch().MultiFile, 2);  // the unreadable record left the queue
      EXPECT_EQ(testsupport::ListDir(dir.Path()), (std::vector<std::string>{"a.bmp", "a.tga", "b.tga", "d.bmp", "d.tga"}));
    } else {
      EXPECT_EQ(Count(text, "Pre-sampling file:  " + d), 0);
      EXPECT_EQ(Count(text, "Merging suitable palettes"), 0);
      EXPECT_EQ(WritePalette, 1);  // the driver still writes its one sample
      EXPECT_EQ(testsupport::ListDir(dir.Path()), (std::vector<std::string>{"a.tga", "b.tga", "d.tga"}));
    }
  }
}

TEST_F(RunsTest, MaskReservationFollowsEachRunsRule) {
  // The run-wide black force reaches every image's own palette, but not the
  // common or a cluster's palette, which reserve an entry only for a detected mask.
  struct Case {
    const char* Name;
    Loop Kind;
    int Lines;
  };
  for (const Case& c : {Case{"individual", Loop::Individual, 2}, Case{"common", Loop::Common, 0},
                        Case{"shared", Loop::Cluster, 0}}) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    Settings({"-black", "-autocommon", "1"});
    GlobalTargetColors = 256;  // a reserved entry lowers it to 255
    std::vector<std::string> files = {dir.File("a.tga"), dir.File("b.tga")};
    testsupport::WriteTestTGA32(files[0], 4, 4, Tiles(4, 4, {Rgb(10, 20, 30), Rgb(200, 100, 50)}));
    testsupport::WriteTestTGA32(files[1], 4, 4, Tiles(4, 4, {Rgb(90, 20, 30), Rgb(20, 100, 150)}));
    Queue(files);
    CaptureOutput out;
    if (c.Kind == Loop::Individual)
      IndividualPalettes(ProgramSettings(), ProgramBatch(), nullptr);
    else if (c.Kind == Loop::Common)
      GlobalPalette(ProgramSettings(), ProgramBatch(), nullptr);
    else
      OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
    std::string text = out.Text();
    EXPECT_EQ(Count(text, "Quantizing with special mask color.\n"), c.Lines);
    EXPECT_EQ(Count(text, " -> 255 "), c.Lines);
    for (const std::string& f : files) EXPECT_TRUE(testsupport::FileExists(Output(f))) << f;
  }
}

TEST_F(RunsTest, ReassuranceLineDependsOnTheBatchSize) {
  struct Case {
    int Images;
    std::string Line;
  };
  for (const Case& c : {Case{10, ""}, Case{12, "(just a sec.)"}, Case{31, "(bear with me...)"}}) {
    SCOPED_TRACE(c.Images);
    testsupport::TempDir dir;
    Settings({"-error", "0"});
    std::vector<std::string> files;
    for (int i = 0; i < c.Images; ++i) {
      files.push_back(dir.File("t" + std::to_string(i) + ".tga"));
      testsupport::WriteTestTGA32(files.back(), 2, 2, testsupport::SolidImage(2, 2, Rgb(i * 8, 0, 0)));
    }
    Queue(files);
    CaptureOutput out;
    OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
    EXPECT_EQ(Count(out.Text(), "Merging suitable palettes...\n" + c.Line + "Max error requirement: "), 1);
  }
}

TEST_F(RunsTest, SharedPalettesGiveEachClusterOnePaletteAndANumberedSample) {
  Settings({"-autocommon", "2", "-writepalette", "pal.bmp"});
  OutPalName = Dir.File("pal.bmp");
  std::vector<Pixel32> reds = {Rgb(250, 10, 10), Rgb(200, 30, 20), Rgb(150, 0, 40)};
  std::vector<Pixel32> blues = {Rgb(10, 20, 250), Rgb(0, 60, 190), Rgb(30, 30, 140)};
  std::string r1 = Image("r1.tga", 8, 8, reds), b1 = Image("b1.tga", 8, 8, blues);
  std::string r2 = Image("r2.tga", 8, 8, {reds[1], reds[0], reds[2]});
  std::string b2 = Image("b2.tga", 8, 8, {blues[2], blues[1], blues[0]});
  Queue({r1, b1, r2, b2});
  CaptureOutput out;
  const bool sampled = OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
  std::string text = out.Text();
  EXPECT_EQ(Count(text, "Done:  2 clusters.\n"), 1);
  EXPECT_TRUE(sampled);  // the numbered samples stand for the one after the run
  std::vector<runfixtures::Bmp8> outs;
  for (const std::string& in : {r1, b1, r2, b2}) {
    outs.push_back(ReadBmp8(Output(in)));
    ASSERT_TRUE(outs.back().Ok) << in;
  }
  EXPECT_TRUE(runfixtures::SamePalette(outs[0].Pal, outs[2].Pal));
  EXPECT_TRUE(runfixtures::SamePalette(outs[1].Pal, outs[3].Pal));
  EXPECT_FALSE(runfixtures::SamePalette(outs[0].Pal, outs[1].Pal));
  // One numbered sample per cluster, each with one of the two palettes.
  runfixtures::Bmp8 s0 = ReadBmp8(Dir.File("0pal.bmp")), s1 = ReadBmp8(Dir.File("1pal.bmp"));
  ASSERT_TRUE(s0.Ok && s1.Ok);
  EXPECT_FALSE(testsupport::FileExists(Dir.File("pal.bmp")));
  using runfixtures::SamePalette;
  EXPECT_TRUE((SamePalette(s0.Pal, outs[0].Pal) && SamePalette(s1.Pal, outs[1].Pal)) ||
              (SamePalette(s0.Pal, outs[1].Pal) && SamePalette(s1.Pal, outs[0].Pal)));
}

// A W x W image of many colours around one hue: saturation grows down the
// rows, brightness along the columns, the hue moves a little every column.
std::vector<Pixel32> HueImage(int W, float Hue) {
  std::vector<Pixel32> px;
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; ++x) {
      const float h = std::fmod(Hue + 1.5f * static_cast<float>(x % 8), 360.0f) / 60.0f;
      const float s = 0.5f + 0.5f * static_cast<float>(y) / static_cast<float>(W - 1);
      const float v = 0.4f + 0.6f * static_cast<float>(x) / static_cast<float>(W - 1);
      const float c = v * s, m = v - c;
      const float q = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
      float r = 0, g = 0, b = 0;
      switch (static_cast<int>(h)) {
        case 0: r = c, g = q; break;
        case 1: r = q, g = c; break;
        case 2: g = c, b = q; break;
        case 3: g = q, b = c; break;
        case 4: r = q, b = c; break;
        default: r = c, b = q; break;
      }
      auto level = [m](float k) { return static_cast<int>(std::lround(255.0f * (k + m))); };
      px.push_back(Rgb(level(r), level(g), level(b)));
    }
  return px;
}

// Thirty images too rich together for the bin allowance at any depth the loop
// reaches, the last five of a hue (blue) no other has: the batch's table
// stops long before their turn. Every run that samples several images into
// one table must still bring every image's colours into the palette (whatever
// order the images are sampled in), and says once that the table was full. A large plain
// green image first makes a cluster of its own, so that two clusters by
// number put the thirty in one.
TEST_F(RunsTest, ABatchPaletteHoldsTheColoursOfImagesSampledAfterTheTableFilled) {
  struct Case {
    const char* Name;
    std::vector<std::string> Switches;
    bool Clustered;
  };
  const Case cases[] = {
      // Without mip levels the common loop ends at one bit per component, where
      // the table holds them all; a bin for each small level's pixel fills it.
      {"common palette with mip levels", {"-commoncolors", "-mips", "-bins", "256"}, false},
      {"two shared palettes by number", {"-autocommon", "2", "-bins", "256"}, true},
      {"one shared palette by error", {"-error", "1e30", "-bins", "256"}, true},
      // -debug samples each image straight into the table, one after another.
      {"one shared palette by error, with -debug", {"-error", "1e30", "-bins", "256", "-debug"}, true},
  };
  constexpr int Images = 30, Late = 5, Side = 32;
  constexpr double MinPsnr = 24.0;  // dB of red, green and blue
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    Settings(c.Switches);
    std::vector<std::string> files = {dir.File("green.tga")};
    std::vector<std::vector<Pixel32>> inputs = {testsupport::SolidImage(2 * Side, 2 * Side, Rgb(0, 255, 0))};
    for (int i = 0; i < Images; ++i) {
      const float hue = i < Images - Late ? 4.0f * static_cast<float>(i) : 220.0f + 4.0f * static_cast<float>(i % Late);
      files.push_back(dir.File("t" + std::to_string(100 + i) + ".tga"));
      inputs.push_back(HueImage(Side, hue));
    }
    testsupport::WriteTestTGA32(files[0], 2 * Side, 2 * Side, inputs[0]);
    for (size_t i = 1; i < files.size(); ++i) testsupport::WriteTestTGA32(files[i], Side, Side, inputs[i]);
    Queue(files);
    CaptureOutput out;
    if (c.Clustered)
      OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
    else
      GlobalPalette(ProgramSettings(), ProgramBatch(), nullptr);
    const std::string text = out.Text();
    // An image whose colours never reached the palette comes out far below
    // this (under 10 dB here); every image sampled in comes out near 27-30.
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      const runfixtures::Bmp8 bmp = ReadBmp8(Output(files[i]));
      ASSERT_TRUE(bmp.Ok);
      ASSERT_EQ(bmp.Indices.size(), inputs[i].size());
      double squares = 0.0;
      for (size_t p = 0; p < inputs[i].size(); ++p) {
        const PalEntry& e = bmp.Pal[bmp.Indices[p]];
        const Pixel32& q = inputs[i][p];
        for (const int d : {e.r - q.r, e.g - q.g, e.b - q.b}) squares += d * d;
      }
      const double mse = squares / (3.0 * static_cast<double>(inputs[i].size()));
      EXPECT_LT(mse, 255.0 * 255.0 / std::pow(10.0, MinPsnr / 10.0));
    }
    EXPECT_EQ(ProgramOutcome().ImageFailures, 0);
    const std::vector<std::string> full = LinesStarting(text, " Bin table full: ");
    EXPECT_EQ(full.size(), 1u);
    int leftOut = 0;
    if (full.empty() || std::sscanf(full[0].c_str(), " Bin table full: %d images left out;", &leftOut) != 1) continue;
    EXPECT_GE(leftOut, Late);
    EXPECT_EQ(full[0], " Bin table full: " + std::to_string(leftOut) +
                           " images left out; sampling again with room for 65536 bins ");
  }
}

// A batch whose small mip levels alone (a bin per pixel) need more bins than
// the whole table holds: the pass with room for the table stops too, so the
// loop goes on, trading the mip levels away, until a pass holds every image.
TEST_F(RunsTest, ABatchTooLargeEvenForTheWholeTableGoesOnLoweringUntilEveryImageFits) {
  Settings({"-commoncolors", "-mips"});
  constexpr int Images = 200, Side = 16;  // 341 bins per image for its levels of 256 pixels or fewer
  std::vector<std::string> files;
  for (int i = 0; i < Images; ++i) {
    files.push_back(Dir.File("t" + std::to_string(1000 + i) + ".tga"));
    testsupport::WriteTestTGA32(files.back(), Side, Side, HueImage(Side, 1.8f * static_cast<float>(i)));
  }
  Queue(files);
  CaptureOutput out;
  GlobalPalette(ProgramSettings(), ProgramBatch(), nullptr);
  const std::string text = out.Text();
  const size_t full = text.find(" Bin table full: ");
  ASSERT_NE(full, std::string::npos);
  EXPECT_EQ(Count(text, " Bin table full: "), 1);
  EXPECT_GE(Count(text.substr(full), "Reverting to lower sampling depth: \n"), 1);
  // The last pass holds every image: its count grows up to the last image.
  const std::vector<std::string> bins = LinesStarting(text, "Cumulative color bins:  ");
  ASSERT_GE(bins.size(), static_cast<size_t>(Images));
  const int last = std::atoi(bins.back().c_str() + 24), before = std::atoi(bins[bins.size() - 2].c_str() + 24);
  EXPECT_GT(last, before);
  EXPECT_LE(last, MaxBinsAllowed);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 0);
  for (const std::string& f : files) EXPECT_TRUE(testsupport::FileExists(Output(f))) << f;
}

TEST_F(RunsTest, PaletteSampleShowsEveryEntryAsAStripe) {
  Settings({"-writepalette", "pal.bmp"});
  Texture tex;
  for (int i = 0; i < 256; ++i)
    tex.FinalPalette[i] = PalEntry{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                                   static_cast<unsigned char>(i / 2), static_cast<unsigned char>(i ^ 0x55)};
  testsupport::WriteFileBytes(Dir.File("pal.bmp"), {1, 2, 3});  // replaced without the overwrite switch
  struct Case {
    bool Numbered;
    std::string File;
  };
  for (const Case& c : {Case{false, "pal.bmp"}, Case{true, "0pal.bmp"}, Case{true, "1pal.bmp"}}) {
    SCOPED_TRACE(c.File);
    OutPalName = Dir.File("pal.bmp");
    OutputPaletteSample(ProgramSettings(), &tex, c.Numbered);
    runfixtures::Bmp8 bmp = ReadBmp8(Dir.File(c.File));
    ASSERT_TRUE(bmp.Ok);
    EXPECT_EQ(bmp.Width, 256);
    EXPECT_EQ(bmp.Height, 32);
    for (size_t p = 0; p < bmp.Indices.size(); ++p) ASSERT_EQ(bmp.Indices[p], p % 256) << p;
    EXPECT_TRUE(runfixtures::SamePalette(tex.FinalPalette, bmp.Pal));
  }
  EXPECT_EQ(UniqueStatic, 2);
  OutputPaletteSample(ProgramSettings(), nullptr, true);
  EXPECT_EQ(UniqueStatic, 2);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 0);
}

// A palette in no brightness order, without repeated neighbouring channel values.
Palette UnsortedPalette() {
  Palette pal{};
  for (int i = 0; i < 256; ++i)
    pal[i] = PalEntry{static_cast<unsigned char>(255 - i), static_cast<unsigned char>((i * 7) % 256),
                      static_cast<unsigned char>((i * 13 + 5) % 256), 255};
  return pal;
}

TEST_F(RunsTest, ForcedPaletteFromAnEightBitReferenceIsTakenEntryForEntry) {
  Palette pal = UnsortedPalette();
  std::vector<unsigned char> idx(16 * 4);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<unsigned char>(i * 3);
  runfixtures::WriteTestPCX8(Dir.File("ref.pcx"), 16, 4, idx, pal);
  Settings({"-palette", Dir.File("ref.pcx")});
  // Colours that are palette entries 200, 3 and 77 map to those indices.
  std::vector<Pixel32> colours = {Rgb(pal[200].r, pal[200].g, pal[200].b), Rgb(pal[3].r, pal[3].g, pal[3].b),
                                  Rgb(pal[77].r, pal[77].g, pal[77].b)};
  std::string a = Image("a.tga", 6, 2, colours);
  Queue({a, Dir.File("missing.tga")});
  CaptureOutput out;
  ForcePalette(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  EXPECT_EQ(Count(text, "Using palette from reference file.. \n"), 1);
  EXPECT_EQ(Count(text, "+ image file:  " + Dir.File("missing.tga") + " \n"), 1);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 1);
  runfixtures::Bmp8 bmp = ReadBmp8(Output(a));
  ASSERT_TRUE(bmp.Ok);
  EXPECT_TRUE(runfixtures::SameColours(pal, bmp.Pal));
  std::vector<unsigned char> expected;
  for (int i = 0; i < 12; ++i) expected.push_back(std::vector<unsigned char>{200, 3, 77}[i % 3]);
  EXPECT_EQ(bmp.Indices, expected);
}

TEST_F(RunsTest, ForcedPaletteWithAnUnreadableReferenceRemapsNothing) {
  Settings({"-palette", Dir.File("nothere.pcx")});
  std::string a = Image("a.tga", 4, 4, {Rgb(1, 2, 3)});
  Queue({a});
  CaptureOutput out;
  ForcePalette(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  EXPECT_EQ(Count(text, " Could not load master palette: " + Dir.File("nothere.pcx") + " \n"), 1);
  EXPECT_EQ(Count(text, "Remapping"), 0);
  EXPECT_FALSE(testsupport::FileExists(Output(a)));
  EXPECT_EQ(ProgramOutcome().ImageFailures, 1);
  EXPECT_EQ(PaletteSampleSource, nullptr);
}

TEST_F(RunsTest, PaletteSmoothingPutsTheInputPaletteOnTheExample) {
  Palette pal = UnsortedPalette();  // smoothing leaves it unchanged
  std::vector<unsigned char> idx(8 * 8);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<unsigned char>(i);
  for (int modulate : {0, 1}) {
    SCOPED_TRACE(modulate);
    testsupport::TempDir dir;
    std::string in = dir.File("in.pcx");
    runfixtures::WriteTestPCX8(in, 8, 8, idx, pal);
    std::string example = dir.File("ex.tga");
    testsupport::WriteTestTGA32(example, 6, 3, Tiles(6, 3, {Rgb(200, 200, 200), Rgb(40, 40, 40), Rgb(120, 120, 120)}));
    Settings(modulate ? std::vector<std::string>{"-palsmooth", "-modulate"} : std::vector<std::string>{"-palsmooth"});
    InPalSource = example;
    Queue({in});
    CaptureOutput out;
    Allow8 = 1;  // as the driver sets it for this run
    PaletteSmooth(ProgramSettings(), ProgramBatch(), nullptr);
    std::string text = out.Text();
    EXPECT_EQ(PcxOut, 0);
    runfixtures::Bmp8 bmp = ReadBmp8(dir.File("in.bmp"));
    ASSERT_TRUE(bmp.Ok) << text;
    EXPECT_EQ(bmp.Width, 6);
    EXPECT_EQ(bmp.Height, 3);
    Palette expected = pal;
    if (modulate)
      for (PalEntry& e : expected) {
        int r = e.r, g = e.g, b = e.b;
        e = PalEntry{static_cast<unsigned char>((512 - g - b) >> 2), static_cast<unsigned char>((512 - r - b) >> 2),
                     static_cast<unsigned char>((512 - r - g) >> 2), e.a};
      }
    EXPECT_TRUE(runfixtures::SameColours(expected, bmp.Pal));
    // The example's pixels are indices into its own palette ordered by brightness.
    ASSERT_EQ(bmp.Indices.size(), 18u);
    for (size_t p = 3; p < bmp.Indices.size(); ++p) EXPECT_EQ(bmp.Indices[p], bmp.Indices[p % 3]) << p;
    EXPECT_LT(bmp.Indices[1], bmp.Indices[2]);
    EXPECT_LT(bmp.Indices[2], bmp.Indices[0]);
  }
}

TEST_F(RunsTest, PaletteSmoothingRefusesATrueColourInput) {
  std::string in = Dir.File("in.tga");
  testsupport::WriteTestTGA32(in, 4, 4, testsupport::SolidImage(4, 4, {90, 60, 30, 255}));
  std::string example = Dir.File("ex.tga");
  testsupport::WriteTestTGA32(example, 4, 4, testsupport::SolidImage(4, 4, {10, 20, 30, 255}));
  Settings({"-palsmooth"});
  InPalSource = example;
  Queue({in});
  CaptureOutput out;
  Allow8 = 1;  // as the driver sets it for this run
  PaletteSmooth(ProgramSettings(), ProgramBatch(), nullptr);
  EXPECT_EQ(Count(out.Text(), " Palette smoothing needs an 8-bit input image: " + in + " \n"), 1);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 1);
  EXPECT_EQ(testsupport::ListDir(Dir.Path()), (std::vector<std::string>{"ex.tga", "in.tga"}));
}

TEST_F(RunsTest, PaletteSmoothingSkipsAnImageWithoutExample) {
  Palette pal = UnsortedPalette();
  std::string in = Dir.File("in.pcx");
  runfixtures::WriteTestPCX8(in, 4, 4, std::vector<unsigned char>(16, 9), pal);
  Settings({"-palsmooth"});
  InPalSource = Dir.File("nothere.tga");
  Queue({in, Dir.File("missing.pcx")});
  CaptureOutput out;
  Allow8 = 1;  // as the driver sets it for this run
  PaletteSmooth(ProgramSettings(), ProgramBatch(), nullptr);
  std::string text = out.Text();
  EXPECT_EQ(Count(text, "Failed loading image file:  " + Dir.File("nothere.tga") + " \n"), 1);
  EXPECT_EQ(Count(text, "Failed loading image file:  " + Dir.File("missing.pcx") + " \n"), 1);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 2);
  EXPECT_EQ(testsupport::ListDir(Dir.Path()), std::vector<std::string>{"in.pcx"});
}

}  // namespace
