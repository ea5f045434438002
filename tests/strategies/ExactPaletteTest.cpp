// Images whose colours fit their palette come out exact in every run that
// makes their palette; images that do not fit are sampled and reduced as
// they always were.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/MessageLog.h"
#include "base/ProgramSettings.h"
#include "CaptureOutput.h"
#include "palette/Refine.h"
#include "RunFixtures.h"
#include "sampling/ColorBins.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "strategies/Strategies.h"
#include "TestSupport.h"

namespace {

Pixel32 Rgba(int r, int g, int b, int a) {
  return Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b),
                 static_cast<unsigned char>(a)};
}

bool Same(const PalEntry& e, const Pixel32& p) { return e.r == p.r && e.g == p.g && e.b == p.b && e.a == p.a; }

struct Picture {
  int Width = 0, Height = 0;
  std::vector<Pixel32> Pixels;  // top row first
};

// Colour k % Count of Colours at pixel k.
Picture Cycle(int W, int H, const std::vector<Pixel32>& Colours) {
  Picture p{W, H, {}};
  for (int k = 0; k < W * H; ++k) p.Pixels.push_back(Colours[static_cast<size_t>(k) % Colours.size()]);
  return p;
}

// A sky: 191 colours, blue rising by one level, red and green more slowly.
std::vector<Pixel32> SkyColours(int Count, int Shift) {
  std::vector<Pixel32> c;
  for (int i = 0; i < Count; ++i) c.push_back(Rgba(70 + i / 4, 130 + i / 3, (Shift + i) % 256, 255));
  return c;
}

// White in 127 alpha steps of two (2..254) and opaque white on the rest.
Picture AlphaRamp() {
  Picture p{16, 16, {}};
  for (int k = 0; k < 256; ++k) p.Pixels.push_back(Rgba(255, 255, 255, k < 127 ? 2 + 2 * k : 255));
  return p;
}

// Count opaque colours, a ramp of red by one level (and on in green past 256).
std::vector<Pixel32> Distinct(int Count) {
  std::vector<Pixel32> c;
  for (int i = 0; i < Count; ++i) c.push_back(Rgba(i % 256, 100 + 50 * (i / 256), 50, 255));
  return c;
}

// 255 opaque colours and one fully transparent pixel of some colour.
Picture TransparentAnd255() {
  std::vector<Pixel32> c = Distinct(255);
  c.push_back(Rgba(10, 20, 30, 0));
  return Cycle(16, 16, c);
}

// Twenty colours at alpha 3, one red level apart, and an opaque one: the
// composite distance barely tells them apart.
Picture FaintColours() {
  std::vector<Pixel32> c;
  for (int i = 0; i < 20; ++i) c.push_back(Rgba(100 + i, 50, 60, 3));
  c.push_back(Rgba(1, 2, 3, 255));
  return Cycle(8, 8, c);
}

// Twenty colours with a pink stripe on the left that the mask takes.
Picture PinkStriped() {
  Picture p{12, 8, {}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      p.Pixels.push_back(x < 3 ? Rgba(255, 0, 255, 255) : Rgba(20 + 9 * ((x + y) % 20), 60, 100 + y, 255));
  return p;
}

struct Outcome {
  Palette Colours{};
  int Size = 0;
  std::vector<unsigned char> Indices;
  std::vector<Pixel32> Level;         // the level remapped
  std::vector<unsigned char> Forced;  // 255 where the mask gives entry 0
  std::string Lines;
};

Texture Record(const Picture& P, bool Reserved) {
  Texture t;
  t.InFileName = "in.tga";
  t.ImageWidth = P.Width;
  t.ImageHeight = P.Height;
  t.Bit32Map = P.Pixels;
  t.TargetColors = Reserved ? GlobalTargetColors : PaletteEntries;
  t.BlackForce = Reserved ? GlobalBlackForce : 0;
  return t;
}

Outcome Finish(Texture& t, ImageContext& ctx) {
  RunOnceLines once;
  const Texture::LevelInUse Reading(t);  // the level as the remap saw it
  return Outcome{t.FinalPalette, t.FinalPaletteSize, t.Bit8Map, t.Level(), t.TempMask, ctx.Log.TakeText(once)};
}

// The default run's steps on the image, as the program and the library take them.
Outcome OwnPalette(const Picture& P, bool Reserved) {
  Texture t = Record(P, Reserved);
  ImageContext ctx(ProgramSettings(), LogMode::Collect);
  ctx.Image = &t;
  {
    const LogScope scope(ctx.Log);
    QuantizeAndRemapOwnPalette(ctx);
  }
  return Finish(t, ctx);
}

// The same steps with the colours never counted: sampling passes by the same
// rule into the bins, entry 0, the reduction, refinement and the remap.
Outcome ReducedPalette(const Picture& P, bool Reserved) {
  Texture t = Record(P, Reserved);
  ImageContext ctx(ProgramSettings(), LogMode::Collect);
  ctx.Image = &t;
  {
    const LogScope scope(ctx.Log);
    const RetryRule& Rule = IndividualRetries;
    LogPrintf("Dither value: %d\n", DitherSetting);
    SampleWithRetries(ctx, Rule, t.TargetColors, [&] {
      Rule.ShowPass(ctx);
      ctx.StartSamplingPass();
      t.SampleColors(*ctx.Settings, ctx.Bins, ctx.MipsLimit, BinsLimit);
      LogPrintf(Rule.BinsLine, BinNumber(ctx.Bins));
      return BinNumber(ctx.Bins);
    });
    ReserveEntryZero(t, t.MaskFlag != 0);
    t.QuantizePalette(*ctx.Settings, ctx.Bins, ctx.Reduction);
    if (RefinePasses > 0) t.RefineFinalPalette(t.RemapColours(ProgramSettings()), RefinePasses, *ctx.Settings);
    LogPrintf("Remapping to palette....\n");
    RemapImage(ProgramSettings(), t, nullptr);
  }
  return Finish(t, ctx);
}

// Every pixel the mask leaves takes an entry of its own colour (fully
// transparent pixels a fully transparent one); masked pixels take entry 0.
void ExpectExact(const Outcome& o, const std::vector<Pixel32>& Input, bool Scaled) {
  ASSERT_EQ(o.Indices.size(), o.Level.size());
  if (!Scaled) {
    ASSERT_EQ(o.Level.size(), Input.size());
    for (size_t i = 0; i < Input.size(); ++i)
      ASSERT_TRUE(Input[i].a == 0 || (i < o.Forced.size() && o.Forced[i] == 255) || Same(PalEntry{o.Level[i].r, o.Level[i].g, o.Level[i].b, o.Level[i].a}, Input[i]))
          << "the remapped level is the input at pixel " << i;
  }
  int Changed = 0;
  for (size_t i = 0; i < o.Indices.size(); ++i) {
    const int Index = o.Indices[i];
    ASSERT_LT(Index, o.Size) << "pixel " << i;
    if (i < o.Forced.size() && o.Forced[i] == 255 && MaskCheckRequested) {
      Changed += Index != 0;
      continue;
    }
    const Pixel32& p = o.Level[i];
    const PalEntry& e = o.Colours[static_cast<size_t>(Index)];
    Changed += p.a == 0 ? e.a != 0 : !Same(e, p);
  }
  EXPECT_EQ(Changed, 0) << "pixels that lost their colour";
}

// The distinct colours of the level remapped that are not fully transparent
// and that the mask leaves.
int OpaqueColoursOf(const Outcome& o) {
  std::set<std::tuple<int, int, int, int>> seen;
  for (size_t i = 0; i < o.Level.size(); ++i) {
    if (i < o.Forced.size() && o.Forced[i] == 255 && MaskCheckRequested) continue;
    const Pixel32& p = o.Level[i];
    if (p.a != 0) seen.insert(std::make_tuple(+p.r, +p.g, +p.b, +p.a));
  }
  return static_cast<int>(seen.size());
}

// The same with the fully transparent pixels as one more colour, as the bins count them.
int ColoursOf(const Outcome& o) {
  bool Transparent = false;
  for (size_t i = 0; i < o.Level.size(); ++i)
    Transparent = Transparent || (o.Level[i].a == 0 && !(i < o.Forced.size() && o.Forced[i] == 255 && MaskCheckRequested));
  return OpaqueColoursOf(o) + (Transparent ? 1 : 0);
}

int ChangedPixels(const Outcome& o) {
  int n = 0;
  for (size_t i = 0; i < o.Indices.size() && i < o.Level.size(); ++i) {
    const PalEntry& e = o.Colours[o.Indices[i]];
    n += o.Level[i].a == 0 ? e.a != 0 : !Same(e, o.Level[i]);
  }
  return n;
}

int Count(const std::string& Text, const std::string& Part) {
  int n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}

int BrightnessKey(const PalEntry& e) { return 42 * e.r + 50 * e.g + 15 * e.b; }

struct FitCase {
  const char* Name;
  Picture Image;
  std::vector<std::string> Switches;  // added to every run's
  bool Reserved;     // entry 0 kept for black, as the program always keeps it
  bool Fits;
  bool FaultBefore;  // the default run's reduction changes some pixels
};

std::vector<FitCase> FitCases() {
  return {
      {"a sky of 191 colours", Cycle(16, 12, SkyColours(191, 64)), {}, true, true, true},
      {"an alpha ramp of 128 colours with opaque white", AlphaRamp(), {}, true, true, true},
      {"255 colours and a transparent pixel, which entry 0 takes", TransparentAnd255(), {}, true, true, true},
      {"faint colours that look alike over black and white", FaintColours(), {}, true, true, false},
      {"twenty colours beside a pink mask", PinkStriped(), {"-pinkmask"}, true, true, false},
      {"256 colours without entry 0 reserved", Cycle(16, 16, Distinct(256)), {}, false, true, true},
      {"256 colours with entry 0 reserved", Cycle(16, 16, Distinct(256)), {}, true, false, false},
      {"257 colours", Cycle(16, 17, Distinct(257)), {}, false, false, false},
  };
}

const std::vector<std::vector<std::string>> Runs = {
    {},        {"-best"}, {"-fast"},          {"-refine", "4"},           {"-rgb"},
    {"-mips"}, {"-dither", "100"}, {"-scale", "0.5", "0.5"}, {"-best", "-refine", "8", "-dither", "50"},
    {"-perceptual", "-refine", "8"}, {"-perceptual", "-dither", "100"},
};

std::string Joined(const std::vector<std::string>& Switches) {
  std::string s = "(default)";
  for (size_t i = 0; i < Switches.size(); ++i) s = (i == 0 ? "" : s + " ") + Switches[i];
  return s;
}

TEST(ExactPalette, ImagesThatFitKeepEveryPixelAndOthersAreReducedAsBefore) {
  for (const std::vector<std::string>& Switches : Runs) {
    for (const FitCase& c : FitCases()) {
      SCOPED_TRACE(std::string(c.Name) + ", " + Joined(Switches));
      std::vector<std::string> Line = {"in.tga"};
      Line.insert(Line.end(), Switches.begin(), Switches.end());
      Line.insert(Line.end(), c.Switches.begin(), c.Switches.end());
      ASSERT_EQ(testsupport::ParseLine(Line), 0);
      const bool Scaled = !Switches.empty() && Switches[0] == "-scale";
      const Outcome Got = OwnPalette(c.Image, c.Reserved);
      const Outcome Before = ReducedPalette(c.Image, c.Reserved);
      // The level remapped at half size holds a quarter of the pixels: few enough colours.
      const bool Fits = c.Fits || Scaled;
      if (!Fits) {
        EXPECT_TRUE(runfixtures::SamePalette(Got.Colours, Before.Colours));
        EXPECT_EQ(Got.Size, Before.Size);
        EXPECT_EQ(Got.Indices, Before.Indices);
        EXPECT_EQ(Got.Lines, Before.Lines);
        continue;
      }
      if (Switches.empty() && c.FaultBefore) {
        EXPECT_GT(ChangedPixels(Before), 0) << "the case shows the fault";
      }
      ExpectExact(Got, c.Image.Pixels, Scaled);
      // Entry 0 and the order are those of a reduced palette; a palette that
      // is not full always has entry 0.
      const int Opaque = OpaqueColoursOf(Got);
      const bool EntryZero = c.Reserved || Opaque < PaletteEntries;
      EXPECT_EQ(Got.Size, Opaque + (EntryZero ? 1 : 0));
      if (EntryZero) {
        EXPECT_EQ(Got.Colours[0].a, 0);
      }
      for (int k = EntryZero ? 2 : 1; k < Got.Size; ++k)
        EXPECT_LE(BrightnessKey(Got.Colours[static_cast<size_t>(k - 1)]),
                  BrightnessKey(Got.Colours[static_cast<size_t>(k)]));
      // Counted once: one pass, whose bins are the colours.
      EXPECT_EQ(Count(Got.Lines, "Component sampling depths: "), 1);
      EXPECT_EQ(Count(Got.Lines, "Color bins: " + std::to_string(ColoursOf(Got)) + " \n"), 1);
    }
  }
}

// The batch runs: one palette for several images is made of their colours
// when all of them together fit.
TEST(ExactPalette, APaletteSharedByImagesWhoseColoursFitTogetherKeepsEveryPixel) {
  // With -debug the images go into the table one after another.
  const std::vector<std::vector<std::string>> BatchRuns = {{"-commoncolors"},
                                                           {"-autocommon", "2"},
                                                           {"-commoncolors", "-dither", "100", "-refine", "4"},
                                                           {"-commoncolors", "-debug"},
                                                           {"-autocommon", "2", "-debug", "-perceptual"}};
  const std::vector<Picture> Images = {Cycle(16, 12, SkyColours(90, 0)), AlphaRamp(),
                                       Cycle(10, 10, SkyColours(30, 150))};
  for (const std::vector<std::string>& Switches : BatchRuns) {
    SCOPED_TRACE(Joined(Switches));
    testsupport::TempDir dir;
    std::vector<std::string> Line = {"in.tga"};
    Line.insert(Line.end(), Switches.begin(), Switches.end());
    ASSERT_EQ(testsupport::ParseLine(Line), 0);
    testsupport::ResetQueue();
    std::vector<std::string> Inputs;
    for (size_t k = 0; k < Images.size(); ++k) {
      Inputs.push_back(dir.File("i" + std::to_string(k) + ".tga"));
      testsupport::WriteTestTGA32(Inputs.back(), Images[k].Width, Images[k].Height, Images[k].Pixels);
      TextureList[k].InFileName = Inputs.back();
      TextureList[k].TargetColors = GlobalTargetColors;
      TextureList[k].BlackForce = GlobalBlackForce;
    }
    ProgramBatch().MultiFile = static_cast<int>(Images.size());
    {
      CaptureOutput out;
      if (Clustering)
        OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
      else
        GlobalPalette(ProgramSettings(), ProgramBatch(), nullptr);
    }
    ASSERT_EQ(ProgramOutcome().ImageFailures, 0);
    for (size_t k = 0; k < Images.size(); ++k) {
      SCOPED_TRACE(Inputs[k]);
      const runfixtures::Bmp8 Bmp = runfixtures::ReadBmp8(Inputs[k].substr(0, Inputs[k].size() - 3) + "bmp");
      ASSERT_TRUE(Bmp.Ok);
      ASSERT_EQ(Bmp.Indices.size(), Images[k].Pixels.size());
      int Changed = 0;
      for (size_t i = 0; i < Bmp.Indices.size(); ++i) Changed += !Same(Bmp.Pal[Bmp.Indices[i]], Images[k].Pixels[i]);
      EXPECT_EQ(Changed, 0);
      EXPECT_TRUE(Same(Bmp.Pal[0], Rgba(0, 0, 0, 0)));
    }
  }
  testsupport::ResetQueue();
}

}  // namespace
