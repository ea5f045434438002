// The quality gate's measure: an output is judged against the input at its own
// size (the input as read, or the scaled copy the remap worked from), and one
// it cannot measure is held back rather than let through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/MessageLog.h"
#include "base/ProgramSettings.h"
#include "strategies/QualityGate.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr Pixel32 Red{200, 10, 10, 255};
constexpr Pixel32 Blue{10, 10, 200, 255};

struct GateCase {
  const char* Name;
  float Gate;
  int OutWidth, OutHeight;      // the input is 4 x 2 red pixels
  std::vector<Pixel32> Scaled;  // the scaled copy (2 x 1 when given)
  Pixel32 Entry;                // the one palette entry every output pixel takes
  std::string Line;             // what the gate prints; empty: the output goes on to be written
};

}  // namespace

TEST(QualityGate, MeasuresAgainstTheInputAtTheOutputsSize) {
  // Red against blue differs by 190 in two colour components: over black the
  // mean squared error is 2 * 190^2 / 3, 10 log10(255^2 / 24066.7) = 4.32 dB,
  // below the RGBA figure (four components, 5.57 dB).
  const std::vector<GateCase> cases = {
      {"same size, exact", 30, 4, 2, {}, Red, ""},
      {"same size, far", 30, 4, 2, {}, Blue, " Output file o.bmp: 4.32 dB is below -minpsnr 30; not written. \n"},
      // A halved output is judged against the halved input, not the input as read.
      {"halved, exact to the scaled copy", 30, 2, 1, {Blue, Blue}, Blue, ""},
      {"halved, far from the scaled copy", 30, 2, 1, {Blue, Blue}, Red,
       " Output file o.bmp: 4.32 dB is below -minpsnr 30; not written. \n"},
      {"halved without a scaled copy", 30, 2, 1, {}, Red,
       " Output file o.bmp: cannot be measured for -minpsnr 30; not written. \n"},
      {"no gate", 0, 2, 1, {}, Blue, ""},
  };
  const float before = ProgramSettings().MinPsnr;
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ProgramSettings().MinPsnr = c.Gate;
    ProgramOutcome().BelowQualityGate.clear();
    Texture tex;
    tex.InFileName = "in.tga";
    tex.OutFileName = "o.bmp";
    tex.ImageWidth = 4;
    tex.ImageHeight = 2;
    tex.Bit32Map.assign(8, Red);
    tex.OutWidth = c.OutWidth;
    tex.OutHeight = c.OutHeight;
    tex.Bit8Map.assign(size_t(c.OutWidth) * size_t(c.OutHeight), 1);
    tex.FinalPalette[1] = PalEntry{c.Entry.r, c.Entry.g, c.Entry.b, c.Entry.a};
    tex.FinalPaletteSize = 2;
    if (!c.Scaled.empty()) {
      tex.TempWidth = 2;
      tex.TempHeight = 1;
      tex.TempMap = c.Scaled;
    }
    ImageTurns alone;
    bool held;
    std::string said;
    {
      const LogCapture log;
      held = HeldBackByQualityGate(tex, nullptr, alone);
      said = log.Text();
    }
    EXPECT_EQ(held, !c.Line.empty());
    EXPECT_EQ(said, c.Line);
    EXPECT_EQ(ProgramOutcome().BelowQualityGate, c.Line.empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{"in.tga"});
  }
  ProgramSettings().MinPsnr = before;
  ProgramOutcome().BelowQualityGate.clear();
}
