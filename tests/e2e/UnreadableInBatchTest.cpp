// An image that cannot be read in the middle of a batch: every run reports it,
// goes on with the next image, writes the others and ends with status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::ListDir;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

constexpr int Side = 8;

std::vector<Pixel32> Noise(unsigned Seed) {
  std::vector<Pixel32> px(Side * Side);
  for (size_t i = 0; i < px.size(); ++i)
    px[i] = {static_cast<unsigned char>(i * Seed), static_cast<unsigned char>(i * Seed * 3 + 40),
             static_cast<unsigned char>(255 - i * Seed), 255};
  return px;
}

// a and c are readable, b between them is not: true-colour Targa files
// (?.tga), their 8-bit PCX copies (??.pcx) and a palette source.
void MakeBatch(const TempDir& Dir) {
  testsupport::WriteTestTGA32(Dir.File("a.tga"), Side, Side, Noise(3));
  testsupport::WriteTestTGA32(Dir.File("c.tga"), Side, Side, Noise(7));
  testsupport::WriteTestTGA32(Dir.File("pal.tga"), Side, Side, Noise(11));
  const std::string junk = "not an image at all";
  WriteFileBytes(Dir.File("b.tga"), std::vector<unsigned char>(junk.begin(), junk.end()));
  WriteFileBytes(Dir.File("b8.pcx"), std::vector<unsigned char>(junk.begin(), junk.end()));
  for (const char* name : {"a", "c"}) {
    const std::string in = std::string(name) + ".tga";
    const std::string out = std::string(name) + "8.pcx";
    ASSERT_EQ(RunProgram(TINTFORM_BINARY, Dir.Path(), {in, out, "-pcx"}).status, 0);
  }
  ::mkdir(Dir.File("out").c_str(), 0777);
}

}  // namespace

TEST(UnreadableInBatch, EveryRunSkipsItAndGoesOn) {
  struct Case {
    const char* run;
    std::vector<std::string> args;
    std::string unread;  // the line that reports the unreadable image
    std::vector<std::string> written;
  };
  const std::vector<std::string> trueColour = {"a.bmp", "c.bmp"};
  const std::vector<std::string> indexed = {"a8.bmp", "c8.bmp"};
  const std::vector<Case> cases = {
      {"individual", {"?.tga", "out/"}, "i) Failed loading image file:  b.tga \n", trueColour},
      {"common", {"?.tga", "out/", "-commoncolors"}, "Failed loading image file:  b.tga \n", trueColour},
      {"shared by error", {"?.tga", "out/", "-error", "0.5"}, "Failed loading image file:  b.tga \n", trueColour},
      {"shared by number", {"?.tga", "out/", "-autocommon", "2"}, "Failed loading image file:  b.tga \n",
       trueColour},
      {"forced", {"?.tga", "out/", "-palette", "pal.tga"}, "+ image file:  b.tga \n", trueColour},
      {"smoothing", {"??.pcx", "out/", "-palsmooth", "-palette", "pal.tga"}, "Failed loading image file:  b8.pcx \n",
       indexed},
      {"bump", {"?.tga", "out/", "-bump", "1"}, "i) Failed loading image file:  b.tga \n", trueColour},
      {"stream", {"??.pcx", "out/", "-stream", "2"}, "i) Failed loading image file:  b8.pcx \n", indexed},
      {"clean masks", {"?.tga", "out/", "-outmask"}, "Failed loading image file:  b.tga \n", trueColour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    TempDir dir;
    MakeBatch(dir);
    testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.unread), std::string::npos) << r.output;
    EXPECT_EQ(ListDir(dir.File("out")), c.written) << r.output;
  }
}
