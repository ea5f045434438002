// Dithering and palette refinement driven through the binary, in every run
// that remaps: what each run prints, and what the outputs hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../strategies/RunFixtures.h"
#include "TestSupport.h"

namespace {

using runfixtures::Bmp8;
using runfixtures::ReadBmp8;

// Builds a small folder of synthetic pictures, runs the program on it with different switches, and
// compares the printed text and the written bitmaps between runs. Folder keeps the pixels that
// went into the files, so its Error can measure the outputs against them by a weighted colour
// distance. Runs lists four ways of choosing palettes, and Line turns such a case into a command
// line. Runs of one case share a folder and rewrite the same outputs, so a test must read what it
// wants to keep before the next run starts.
Pixel32 Rgb(int r, int g, int b) {
  return Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), 255};
}

// Smooth gradients with a faint pattern: several hundred colours.
std::vector<Pixel32> Texture(int W, int H, int Kind) {
  std::vector<Pixel32> px;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int n = (x * 5 + y * 3) % 4;
      // The factors keep each channel within a byte up to 43 by 37 pixels: y = 36 gives at most 36
      // * 7 + 3 = 255. No two pixels share a colour, as n is at most 3 and cannot bridge the step
      // of 7, so 40 by 32 pixels give 1280 colours, too many for a 256-entry palette.
      if (Kind == 0) px.push_back(Rgb(x * 6, y * 7 + n, 60 + n * 2));
      else px.push_back(Rgb(200 - y * 5, 40 + n * 3, x * 6));
    }
  return px;
}

// Squared differences weighted by channel: green off by 2 costs 1024 * 4 = 4096, blue off by 2
// only 81 * 4 = 324. Zero means an exact match, alpha included.
long long Distance(const PalEntry& E, const Pixel32& P) {
  const long long dr = E.r - P.r, dg = E.g - P.g, db = E.b - P.b, da = E.a - P.a;
  return 289 * dr * dr + 1024 * dg * dg + 81 * db * db + 1024 * da * da;
}

int Count(const std::string& Text, const std::string& Part) {
  int n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}

std::string WithoutDitherLines(std::string Text) {
  // Erasing through the newline pulls the following text back to this position, so the search
  // resumes here and not one further on.
  for (size_t at = Text.find("Dither value: "); at != std::string::npos; at = Text.find("Dither value: ", at))
    Text.erase(at, Text.find('\n', at) + 1 - at);
  return Text;
}

// Names and Images are paired by index, so a test that adds to one must add to the other.
struct Folder {
  testsupport::TempDir Dir;
  std::vector<std::string> Names{"a.tga", "b.tga", "c.tga"};
  std::vector<std::vector<Pixel32>> Images;
  static constexpr int W = 40, H = 32;
  Folder() {
    ::mkdir(Dir.File("out").c_str(), 0777);
    for (int k = 0; k < 3; ++k) {
      Images.push_back(Texture(W, H, k == 2 ? 1 : 0));
      // The second picture is the first with blue inverted, 60 becoming 195; this happens before
      // the file is written, so Images still matches it.
      if (k == 1)
        for (Pixel32& p : Images.back()) p.b = static_cast<unsigned char>(255 - p.b);
      testsupport::WriteTestTGA32(Dir.File(Names[static_cast<size_t>(k)]), W, H, Images.back());
    }
    testsupport::WriteTestTGA32(Dir.File("ref.tga"), W, H, Texture(W, H, 1));
  }
  testsupport::RunResult Run(std::vector<std::string> Args) {
    return testsupport::RunProgram(TINTFORM_BINARY, Dir.Path(), Args);
  }
  // The summed distance of every output pixel to its input pixel.
  long long Error() {
    long long Sum = 0;
    for (size_t k = 0; k < Names.size(); ++k) {
      const Bmp8 b = ReadBmp8(Dir.File("out/" + Names[k].substr(0, Names[k].find('.')) + ".bmp"));
      EXPECT_TRUE(b.Ok) << Names[k];
      // The expectation above has already failed the test; -1 alone would pass as a very low
      // error.
      if (!b.Ok) return -1;
      for (size_t i = 0; i < Images[k].size(); ++i) Sum += Distance(b.Pal[b.Indices[i]], Images[k][i]);
    }
    return Sum;
  }
  std::vector<unsigned char> Output(const std::string& Name) { return testsupport::ReadFileBytes(Dir.File(Name)); }
};

struct RunCase {
  const char* Name;
  std::vector<std::string> Switches;
  int RefinedLines;  // with -refine: one per palette made, none for a forced palette
};

const std::vector<RunCase>& Runs() {
  static const std::vector<RunCase> Cases{
      {"individual", {}, 4},  // every queued image, the reference picture too
      {"common", {"-commoncolors"}, 1},
      {"shared", {"-autocommon", "2"}, 2},
      {"forced", {"-palette", "ref.tga"}, 0},
  };
  return Cases;
}

// The line always carries -o because later runs in a folder meet the outputs of earlier ones.
std::vector<std::string> Line(const RunCase& c, std::vector<std::string> Extra) {
  std::vector<std::string> Args{"*.tga", "out/", "-o"};
  Args.insert(Args.end(), c.Switches.begin(), c.Switches.end());
  Args.insert(Args.end(), Extra.begin(), Extra.end());
  return Args;
}

TEST(QualityRuns, RefinementPrintsOneLinePerPaletteAndNeverRaisesTheOutputError) {
  for (const RunCase& c : Runs()) {
    SCOPED_TRACE(c.Name);
    Folder f;
    // The reference picture is queued too (it matches *.tga): keep it out.
    f.Names.push_back("ref.tga");
    // These are the pixels the constructor wrote to ref.tga, so Error now sums four outputs, the
    // reference picture's included.
    f.Images.push_back(Texture(Folder::W, Folder::H, 1));
    const testsupport::RunResult Plain = f.Run(Line(c, {}));
    ASSERT_EQ(Plain.status, 0) << Plain.output;
    const long long PlainError = f.Error();
    const std::vector<unsigned char> PlainA = f.Output("out/a.bmp");
    EXPECT_EQ(Count(Plain.output, "Refined palette:"), 0);

    // Zero passes must equal leaving the switch out, in text and in bytes.
    const testsupport::RunResult Off = f.Run(Line(c, {"-refine", "0"}));
    ASSERT_EQ(Off.status, 0);
    EXPECT_EQ(Off.output, Plain.output);
    EXPECT_EQ(f.Output("out/a.bmp"), PlainA);

    const testsupport::RunResult Refined = f.Run(Line(c, {"-refine", "6"}));
    ASSERT_EQ(Refined.status, 0) << Refined.output;
    const int Lines = c.RefinedLines;
    EXPECT_EQ(Count(Refined.output, "Refined palette: "), Lines) << Refined.output;
    EXPECT_EQ(Count(Refined.output, " passes, error "), Lines);
    const long long RefinedError = f.Error();
    EXPECT_LE(RefinedError, PlainError);
    // A palette made by the run must gain strictly from refinement; a forced one is not refined,
    // so its output stays identical.
    if (Lines > 0) {
      EXPECT_LT(RefinedError, PlainError);
    } else {
      EXPECT_EQ(f.Output("out/a.bmp"), PlainA);
    }
  }
}

TEST(QualityRuns, DitheringChangesTheRemapOfEveryRemappingRunButNotTheMessages) {
  for (const RunCase& c : Runs()) {
    SCOPED_TRACE(c.Name);
    Folder f;
    // Twelve colours leave large remapping errors for dithering to spread.
    const testsupport::RunResult Plain = f.Run(Line(c, {"-colors", "12", "-dither", "0"}));
    ASSERT_EQ(Plain.status, 0) << Plain.output;
    const std::vector<unsigned char> PlainA = f.Output("out/a.bmp");
    const testsupport::RunResult Dithered = f.Run(Line(c, {"-colors", "12", "-dither", "100"}));
    ASSERT_EQ(Dithered.status, 0) << Dithered.output;
    EXPECT_NE(f.Output("out/a.bmp"), PlainA);
    // The same lines, but for the value echoed.
    EXPECT_GE(Count(Dithered.output, "Dither value: 100\n"), 1) << Dithered.output;
    EXPECT_EQ(WithoutDitherLines(Dithered.output), WithoutDitherLines(Plain.output));
  }
}

TEST(QualityRuns, PaletteSmoothingNeverDithers) {
  Folder f;
  std::vector<unsigned char> Indices(16 * 16);
  Palette Pal{};
  for (int i = 0; i < 256; ++i)
    Pal[static_cast<size_t>(i)] = PalEntry{static_cast<unsigned char>(i), static_cast<unsigned char>(i / 2),
                                           static_cast<unsigned char>(255 - i), 255};
  // 256 pixels use each index once, so a change to any palette entry's colour would show in the
  // picture.
  for (size_t i = 0; i < Indices.size(); ++i) Indices[i] = static_cast<unsigned char>(i);
  runfixtures::WriteTestPCX8(f.Dir.File("pal.pcx"), 16, 16, Indices, Pal);
  // The two runs write different names, so both results remain for the comparison at the end.
  const testsupport::RunResult Plain = f.Run({"pal.pcx", "plain.bmp", "-palsmooth", "-palette", "ref.tga"});
  ASSERT_EQ(Plain.status, 0) << Plain.output;
  const testsupport::RunResult Dithered =
      f.Run({"pal.pcx", "dithered.bmp", "-palsmooth", "-palette", "ref.tga", "-dither", "100"});
  ASSERT_EQ(Dithered.status, 0) << Dithered.output;
  EXPECT_EQ(f.Output("plain.bmp"), f.Output("dithered.bmp"));
}

}  // namespace
