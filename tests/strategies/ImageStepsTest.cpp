// The retry rules of the sampling loops, driven by scripted bin counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/ProgramSettings.h"
#include "base/WorkerPool.h"
#include "sampling/ColorBins.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "TestSupport.h"

namespace {

using Depths = std::array<int, 4>;  // red, green, blue, alpha

// Fixes the index order red, green, blue, alpha that every table row and the Order arrays rely on:
// index 2 is blue, index 1 green.
Depths Of(const SampleDepths& d) { return {d.DepthRed, d.DepthGreen, d.DepthBlue, d.DepthAlpha}; }

// One call of the sampling callback as the test saw it: the working depths and the mip limit in
// force at that moment, before the loop reacts to the bin count the callback returns.
struct SeenPass {
  Depths D;
  int Mips;
  // Memberwise equality lets EXPECT_EQ compare whole vectors of passes, so a wrong order or a
  // missing pass fails as surely as a wrong depth.
  bool operator==(const SeenPass&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and prints a failed comparison as
// readable depths instead of raw bytes, so it has to stay in the namespace of SeenPass.
void PrintTo(const SeenPass& p, std::ostream* os) {
  *os << "{" << p.D[0] << "," << p.D[1] << "," << p.D[2] << "," << p.D[3] << " mips " << p.Mips << "}";
}

// A scripted run of one rule. Bins replaces real sampling, so the loop's decisions depend only on
// Start, Target, the rule and the bin limit the test sets.
struct RetryCase {
  const char* Name;
  const RetryRule* Rule;
  Depths Start;              // run-wide depths (pre-sampling depths for the pre-sampling rule)
  int Target;
  std::vector<int> Bins;     // bins left by each pass; the last repeats
  std::vector<SeenPass> Passes;  // depths and mip limit each pass ran with
  // These count log lines, not depth changes: the case starting at 8, 8, 8, 5 expects three
  // raisings although its depths stay the same in all four passes.
  int Lowerings, Raisings;
};

// The scripts are read against the limit of 100 that the test sets: 200 bins are too many and
// lower a depth, and a count under Target raises one. Both can happen in one pass: with 200 bins,
// a target of 256 and all depths at 7, blue drops to 6 and green, the next in turn, rises to 8
// before the second pass. With 50 bins and a target of 10 neither applies and the loop ends.
std::vector<RetryCase> Cases() {
  return {
      {"too few bins raise blue, green, red in the first three passes", &IndividualRetries,
       {5, 5, 5, 5}, 256, {50},
       {{{5, 5, 5, 5}, 12}, {{5, 5, 6, 5}, 12}, {{5, 6, 6, 5}, 12}, {{6, 6, 6, 5}, 12}}, 0, 3},
      {"too many bins lower every component in turn until 24 changes", &IndividualRetries,
       {8, 8, 8, 8}, 10, {200},
       [] {
         std::vector<SeenPass> p;
         Depths d{8, 8, 8, 8};
         const int Order[4] = {2, 1, 0, 3};  // blue, green, red, alpha
         // The 24 lowerings fall six on each component, so 8 ends at 2 and the floor of 1 is not
         // reached. Depths are recorded before they are lowered, so the first entry is the
         // untouched start, and the last lowering shows in no entry though its line is still
         // counted.
         for (int k = 0; k < 24; ++k) {
           p.push_back({d, 12});
           int& c = d[static_cast<size_t>(Order[k % 4])];
           c = std::max(c - 1, 1);
         }
         return p;
       }(),
       24, 0},
      {"a raise at full depth still counts as a change; alpha counts", &IndividualRetries,
       {8, 8, 8, 5}, 256, {10},
       {{{8, 8, 8, 5}, 12}, {{8, 8, 8, 5}, 12}, {{8, 8, 8, 5}, 12}, {{8, 8, 8, 5}, 12}}, 0, 3},
      {"the common loop counts red, green and blue only", &CommonRetries, {8, 8, 8, 5}, 256, {10},
       {{{8, 8, 8, 5}, 12}}, 0, 0},
      {"the common loop raises in four passes", &CommonRetries, {5, 5, 5, 5}, 256, {10},
       {{{5, 5, 5, 5}, 12}, {{5, 5, 6, 5}, 12}, {{5, 6, 6, 5}, 12}, {{6, 6, 6, 5}, 12}, {{6, 6, 6, 6}, 12}},
       0, 4},
      {"a fitting table ends the loop after one pass", &CommonRetries, {6, 6, 6, 6}, 10, {50},
       {{{6, 6, 6, 6}, 12}}, 0, 0},
      {"lowering and raising in one pass", &IndividualRetries, {7, 7, 7, 7}, 256, {200, 50},
       {{{7, 7, 7, 7}, 12}, {{7, 8, 6, 7}, 12}, {{8, 8, 6, 7}, 12}, {{8, 8, 6, 8}, 12}}, 1, 3},
      {"pre-sampling trades mip levels when green falls below 6", &PreSampleRetries, {5, 6, 5, 0}, 10,
       {200, 200, 200, 50},
       {{{5, 6, 5, 0}, 12}, {{5, 6, 4, 0}, 12}, {{5, 6, 5, 0}, 2}, {{4, 6, 5, 0}, 2}}, 3, 0},
      {"pre-sampling stops after sixteen passes", &PreSampleRetries, {8, 8, 8, 8}, 10, {200},
       [] {
         std::vector<SeenPass> p;
         Depths d{8, 8, 8, 8};
         int mips = 12;
         const int Order[4] = {2, 1, 0, 3};
         for (int k = 0; k < 16; ++k) {
           p.push_back({d, mips});
           int& c = d[static_cast<size_t>(Order[k % 4])];
           c = std::max(c - 1, 1);
           // The trade is tested after the lowering and replaces its result. Green falls from 8 to
           // 5 at k = 9, so the pass at k = 10 runs with all depths back at 8 and a mip limit of
           // 2. The turn is not reset with the depths: k = 10 lowers red, not blue. Green is back
           // at only 7 when the sixteen passes are over, so there is a single trade.
           if (mips > 0 && d[1] < 6) {
             d = {8, 8, 8, 8};
             mips = mips > 2 ? 2 : mips - 1;
           }
         }
         return p;
       }(),
       16, 0},
      {"the cluster loop lowers red, green and blue only and trades below green 5", &ClusterRetries,
       {6, 6, 6, 4}, 10, {200, 200, 200, 200, 200, 50},
       {{{6, 6, 6, 4}, 12}, {{6, 6, 5, 4}, 12}, {{6, 5, 5, 4}, 12}, {{5, 5, 5, 4}, 12},
        {{5, 5, 4, 4}, 12}, {{6, 6, 6, 4}, 2}},
       5, 0},
      {"the cluster loop raises red, green and blue in three passes", &ClusterRetries, {4, 4, 4, 4},
       256, {10},
       {{{4, 4, 4, 4}, 12}, {{4, 4, 5, 4}, 12}, {{4, 5, 5, 4}, 12}, {{5, 5, 5, 4}, 12}}, 0, 3},
  };
}

int Occurrences(const std::string& Text, const std::string& Part) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}

// Runs each scripted case on a fresh context and checks the depths of each pass, the number of
// passes, the logged lines, and that a mip limit traded down to 2 is 12 again afterwards.
TEST(ImageSteps, EachRetryRuleMovesTheWorkingDepthsAndRestoresTheMipLimit) {
  for (const RetryCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    testsupport::ParseLine({"in.tga"});
    // The limit and the depths are set after the command line is parsed and before the context is
    // made, so that the first pass runs with Start.
    BinsLimit = 100;
    DepthRed = static_cast<unsigned char>(c.Start[0]);
    DepthGreen = static_cast<unsigned char>(c.Start[1]);
    DepthBlue = static_cast<unsigned char>(c.Start[2]);
    DepthAlpha = static_cast<unsigned char>(c.Start[3]);
    // The pre-sampling depths get the same values, so one Start column serves every rule,
    // whichever set of globals it begins from.
    PreSampleDepthRed = DepthRed;
    PreSampleDepthGreen = DepthGreen;
    PreSampleDepthBlue = DepthBlue;
    PreSampleDepthAlpha = DepthAlpha;
    ImageContext ctx(ProgramSettings(), LogMode::Collect);
    const LogScope scope(ctx.Log);
    std::vector<SeenPass> seen;
    const int passes = SampleWithRetries(ctx, *c.Rule, c.Target, [&] {
      seen.push_back({Of(ctx.Depths), ctx.MipsLimit});
      // The pass is recorded first, so seen.size() is at least 1 and the index never goes below 0.
      // With Bins {200, 50}, pass one returns 200 and every later pass 50.
      return c.Bins[std::min(seen.size(), c.Bins.size()) - 1];
    });
    EXPECT_EQ(seen, c.Passes);
    EXPECT_EQ(passes, static_cast<int>(c.Passes.size()));
    EXPECT_EQ(ctx.MipsLimit, 12);
    const std::string text = ctx.Log.TakeText(ProgramRunLines());
    // The wording of a lowering belongs to the rule, so it is taken from there; the raising line
    // is the same for all the rules tested.
    EXPECT_EQ(Occurrences(text, c.Rule->LowerLine), c.Lowerings);
    EXPECT_EQ(Occurrences(text, "Reverting to higher sampling depth: \n"), c.Raisings);
    // The run-wide depths are only read.
    EXPECT_EQ(DepthRed, c.Start[0]);
    EXPECT_EQ(DepthBlue, c.Start[2]);
  }
}

// Either a mask or an already forced black entry leads to the same result: BlackForce is 1, the
// target is at most 255, and one line is logged. A target of 256 becomes 255, while 16 and 255
// stay as they are. With neither, nothing changes and nothing is logged.
TEST(ImageSteps, EntryZeroIsReservedForMaskedImagesOrABlackForcedPalette) {
  struct Case {
    int BlackForce, Masked, Target;
    int WantBlackForce, WantTarget;
    bool Announced;
  };
  const std::vector<Case> Cases{
      {0, 0, 256, 0, 256, false}, {0, 1, 256, 1, 255, true}, {1, 0, 256, 1, 255, true},
      {1, 0, 16, 1, 16, true},    {0, 1, 255, 1, 255, true},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(testing::Message() << c.BlackForce << c.Masked << " " << c.Target);
    Texture t;
    t.BlackForce = c.BlackForce;
    t.TargetColors = c.Target;
    MessageLog log(LogMode::Collect);
    {
      // The scope ends before the text is taken below, so the log is read only once the printing
      // into it is over.
      const LogScope scope(log);
      ReserveEntryZero(t, c.Masked != 0);
    }
    EXPECT_EQ(t.BlackForce, c.WantBlackForce);
    EXPECT_EQ(t.TargetColors, c.WantTarget);
    EXPECT_EQ(log.TakeText(ProgramRunLines()),
              c.Announced ? "Quantizing with special mask color.\n" : "");
  }
}

// The default run's steps give the same lines, palette and indices whether
// level 0 is the image itself or a copy of it, and leave the image as read.
// Transparent pixels with a colour make the difference: sampling clears their
// colour and what reads the level after it (the refinement's colour count,
// the remap) must see it cleared.
TEST(ImageSteps, LevelZeroAsTheImageOrACopyGivesTheSameRun) {
  struct Case {
    const char* Name;
    std::vector<std::string> Line;
    int Pool;        // colours the image is drawn from, 0 for a noisy gradient
    int ClearEvery;  // one pixel in about this many is transparent with its colour left in
  };
  const std::vector<Case> Cases = {
      {"many colours", {"in.tga"}, 0, 11},
      {"colours that fit", {"in.tga"}, 40, 11},
      {"refined", {"in.tga", "-refine", "3"}, 0, 11},
      {"refined, colours that fit", {"in.tga", "-refine", "3"}, 40, 11},
      {"perceptual", {"in.tga", "-perceptual", "-refine", "2"}, 0, 11},
      {"dithered", {"in.tga", "-dither", "70"}, 0, 11},
      {"mip levels", {"in.tga", "-mips"}, 0, 11},
      // Too few transparent pixels for an entry of their own: their colour picks the entry.
      {"rgb, few target colours", {"in.tga", "-rgb", "-colors", "8"}, 0, 97},
      {"a full palette, dithered", {"in.tga", "-colors", "256", "-dither", "50"}, 0, 97},
  };
  const int W = 48, H = 40;
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    testsupport::ParseLine(c.Line);
    std::vector<Pixel32> Image;
    uint32_t Seed = 7;
    // A fixed generator instead of a random one: the seed restarts for every case and unsigned
    // arithmetic wraps by definition, so each run builds the same image. Bits 16 to 23 give values
    // from 0 to 255.
    const auto Next = [&Seed] {
      Seed = Seed * 1103515245u + 12345u;
      return static_cast<int>((Seed >> 16) & 0xFF);
    };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int k = c.Pool > 0 ? (x * 7 + y * 13) % c.Pool : 0;
        // With a pool of 40, k reaches 39 and the channels stay in range: red 234, green 60, blue
        // 117. In the gradient red peaks at 47 * 5 + 15 = 250. The braces matter as well: they
        // evaluate the Next() calls from left to right, which keeps the noise the same on every
        // compiler.
        Pixel32 p = c.Pool > 0 ? Pixel32{static_cast<unsigned char>(k * 6), static_cast<unsigned char>(255 - k * 5),
                                         static_cast<unsigned char>(k * 3), 255}
                               : Pixel32{static_cast<unsigned char>(x * 5 + Next() % 16),
                                         static_cast<unsigned char>(y * 6 + Next() % 16),
                                         static_cast<unsigned char>(Next()), static_cast<unsigned char>(y < 6 ? 1 + Next() % 3 : 255)};
        if ((x * 3 + y * 5) % c.ClearEvery == 0) p.a = 0;  // transparent, its colour left in
        Image.push_back(p);
      }
    struct Run {
      std::string Lines;
      Palette Pal;
      int Size;
      std::vector<unsigned char> Indices;
    };
    Run Runs[2];
    for (int k = 0; k < 2; ++k) {
      Texture t;
      t.InFileName = "in.tga";
      t.ImageWidth = W;
      t.ImageHeight = H;
      t.Bit32Map = Image;
      // Read after the case's line was parsed, so that options such as -colors 8 reach the
      // texture.
      t.TargetColors = GlobalTargetColors;
      // The only difference between the two runs: the first works on the image itself, the second
      // on a copy.
      t.CopyLevelZero = k == 1;
      ImageContext Ctx(ProgramSettings(), LogMode::Collect);
      Ctx.Image = &t;
      {
        const LogScope scope(Ctx.Log);
        ASSERT_TRUE(QuantizeAndRemapOwnPalette(Ctx));
      }
      Runs[k] = Run{Ctx.Log.TakeText(ProgramRunLines()), t.FinalPalette, t.FinalPaletteSize, t.Bit8Map};
      // The form of std::equal with both end iterators also compares the lengths, so a pixel map
      // that was cut short or extended fails too.
      EXPECT_TRUE(std::equal(Image.begin(), Image.end(), t.Bit32Map.begin(), t.Bit32Map.end(),
                             [](const Pixel32& a, const Pixel32& b) {
                               return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
                             }))
          << "the image stays as read";
    }
    EXPECT_EQ(Runs[0].Lines, Runs[1].Lines);
    // Stops the test on a mismatch, because the loop below indexes both palettes by the first
    // run's size.
    ASSERT_EQ(Runs[0].Size, Runs[1].Size);
    for (int i = 0; i < Runs[0].Size; ++i) {
      const PalEntry &a = Runs[0].Pal[static_cast<size_t>(i)], &b = Runs[1].Pal[static_cast<size_t>(i)];
      EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << i;
    }
    EXPECT_EQ(Runs[0].Indices, Runs[1].Indices);
    // One index per pixel of level 0, 48 * 40 = 1920, is expected in the mip level case as well.
    EXPECT_EQ(Runs[0].Indices.size(), static_cast<size_t>(W * H));
  }
}

// Runs the real sampling loop once plainly and then with counting on under several ways of
// splitting the work. Passes, log lines and the final bin table must match the plain run, so
// neither the split nor the thread count may show in the result.
TEST(ImageSteps, PassesCountedInsteadOfSampledLeaveTheTableOfThePlainLoop) {
  struct Case {
    const char* Name;
    std::vector<std::string> Line;
    const RetryRule* Rule;
    int BinsLimit;
    int Pool;  // colours the image is drawn from (in runs of four pixels), 0 for a noisy gradient
    bool Pink;       // a pink stripe on the left for -pinkmask
    int MinPasses;   // the fixture makes at least this many passes
  };
  const std::vector<Case> Cases = {
      {"ycbcr, alpha, lowered many times", {"in.tga"}, &IndividualRetries, 60, 0, false, 5},
      {"rgb, lowered many times", {"in.tga", "-rgb"}, &IndividualRetries, 60, 0, false, 5},
      {"mask colour", {"in.tga", "-pinkmask"}, &IndividualRetries, 60, 0, true, 5},
      {"mip levels, the small ones a bin per sample", {"in.tga", "-mips"}, &IndividualRetries, 60, 0, false, 5},
      {"stops at the bin ceiling", {"in.tga", "-mips"}, &IndividualRetries, 8, 0, false, 10},
      {"few colours in runs: raised", {"in.tga"}, &IndividualRetries, 400, 300, false, 2},
      {"few colours, the bins of small mip levels overflow", {"in.tga", "-mips"}, &IndividualRetries, 400, 300,
       false, 3},
      {"pre-sampling, mip levels traded", {"in.tga", "-mips"}, &PreSampleRetries, 60, 0, false, 3},
  };
  const int W = 40, H = 30;
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(testsupport::ParseLine(c.Line), 0);
    // Set after the parse, so that the case's own limit is the one in force when the loop starts.
    BinsLimit = c.BinsLimit;
    std::vector<Pixel32> Image;
    uint32_t Seed = 11;
    const auto Next = [&Seed] {
      Seed = Seed * 1103515245u + 12345u;
      return static_cast<int>((Seed >> 16) & 0xFF);
    };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        Pixel32 p;
        if (c.Pink && x < 4) {
          p = Pixel32{255, 0, 255, 255};
        } else if (c.Pool > 0) {
          // A row holds ten runs of four pixels and the next row continues the numbering, so 30
          // rows use each of the 300 values exactly once. At x = 7, y = 2, k is 1 + 20 = 21, which
          // gives red 101 and green 61.
          const int k = (x / 4 + y * 10) % c.Pool;  // neighbours one step apart: fewer bins than colours
          p = Pixel32{static_cast<unsigned char>(k % 20 + 100), static_cast<unsigned char>(k / 20 + 60), 90, 255};
        } else {
          // In the last column red can reach 39 * 6 + 23 = 257, which the cast wraps to 1; the
          // image is still the same in every run. Green peaks at exactly 255.
          p = Pixel32{static_cast<unsigned char>(x * 6 + Next() % 24), static_cast<unsigned char>(y * 8 + Next() % 24),
                      static_cast<unsigned char>(Next()), static_cast<unsigned char>(y < 5 ? Next() % 4 : 255)};
          if ((x * 3 + y * 5) % 13 == 0) p.a = 0;  // transparent, its colour left in
        }
        Image.push_back(p);
      }
    struct Form {
      const char* Name;
      bool On;
      size_t StripePixels;
      size_t BandPixels;
      int Threads;  // 0: the machine's cores
    };
    // The plain form must stay first, as the others are compared with entry 0. Neither 7 nor 97
    // divides the 40-pixel row or the 1200 pixels of the image, so the split leaves uneven
    // remainders, while 1 << 18 is larger than the whole image.
    const Form Forms[] = {{"plain", false, 1, 1, 0},
                          {"stripes of 7 pixels, bands of 100", true, 7, 100, 0},
                          {"stripes of 97 pixels", true, 97, size_t{1} << 22, 0},
                          {"one stripe", true, size_t{1} << 18, size_t{1} << 22, 0},
                          {"stripes of 7 pixels, one thread", true, 7, 300, 1}};
    struct Run {
      int Passes;
      int Counted;
      std::string Lines;
      ColorBinTable Bins;
    };
    std::vector<Run> Runs;
    for (const Form& f : Forms) {
      Texture t;
      t.InFileName = "in.tga";
      t.ImageWidth = W;
      t.ImageHeight = H;
      t.Bit32Map = Image;
      t.TargetColors = GlobalTargetColors;
      ImageContext Ctx(ProgramSettings(), LogMode::Collect);
      Ctx.Image = &t;
      Ctx.Forecasts.On = f.On;
      Ctx.Forecasts.FromSamples = 0;
      Ctx.Forecasts.StripePixels = f.StripePixels;
      Ctx.Forecasts.BandPixels = f.BandPixels;
      Ctx.Forecasts.EvenAlone = true;
      int Passes;
      SetRunThreads(f.Threads);
      {
        const LogScope scope(Ctx.Log);
        // Without a target and a callback this overload samples the texture set in Ctx.Image,
        // unlike the scripted calls of the first test.
        Passes = SampleWithRetries(Ctx, *c.Rule);
      }
      // The thread count is global to the run, so it goes back to the default before the next form
      // or test.
      SetRunThreads(0);
      // The table can be moved out because the context is not used again and ends with this round
      // of the loop.
      Runs.push_back(Run{Passes, Ctx.PassesCounted, Ctx.Log.TakeText(ProgramRunLines()), std::move(Ctx.Bins)});
    }
    // Keeps the comparison meaningful: a fixture that fitted after one pass would leave no pass to
    // count, and the checks below would prove nothing.
    EXPECT_GE(Runs[0].Passes, c.MinPasses);
    EXPECT_EQ(Runs[0].Counted, 0);
    for (size_t k = 1; k < Runs.size(); ++k) {
      SCOPED_TRACE(Forms[k].Name);
      EXPECT_EQ(Runs[k].Passes, Runs[0].Passes);
      EXPECT_EQ(Runs[k].Counted, Runs[0].Passes - 1) << "every pass but the last is counted";
      EXPECT_EQ(Runs[k].Lines, Runs[0].Lines);
      testsupport::ExpectSameTable(Runs[k].Bins, Runs[0].Bins);
    }
  }
}

}  // namespace
