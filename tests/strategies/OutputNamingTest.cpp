#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "strategies/OutputNaming.h"
#include "base/Platform.h"
#include "base/ProgramSettings.h"
#include "TestSupport.h"

using testsupport::ParseLine;
using testsupport::TempDir;

TEST(FileNameAdjust, ReplacesThreeLetterExtensionsAndTheFourLetterOnesOfInputs) {
  struct Case {
    std::vector<std::string> line;
    std::string in, out;
  };
  std::vector<Case> cases = {
      {{}, "wall.tga", "wall.bmp"},
      {{"-pcx"}, "wall.tga", "wall.pcx"},
      {{"-tga"}, "wall.bmp", "wall.tga"},
      {{"-png"}, "wall.tga", "wall.png"},
      {{}, "Pic.BMP", "Pic.bmp"},
      {{}, "wall.jpeg", "wall.bmp"},   // four-letter extensions of formats read
      {{"-tga"}, "Leaf.WEBP", "Leaf.tga"},
      {{}, "wall.tiff", "wall.tiff"},  // other four-letter extensions
      {{}, "wall", "wall"},            // none
      {{}, "a.tg", "a.tg"},
      {{}, "x.tg", "x.tg"},
      {{}, ".tga", ".tga"},  // four characters or fewer
      {{}, "a.tga", "a.bmp"},
      {{}, "dir.v2/wall", "dir.v2/wall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ParseLine(c.line);
    std::string name = c.in;
    FileNameAdjust(name);
    EXPECT_EQ(name, c.out);
  }
  // Several flags on (as the runs may set): the later replacement wins.
  ParseLine({});
  PcxOut = 1;
  std::string name = "wall.tga";
  FileNameAdjust(name);
  EXPECT_EQ(name, "wall.bmp");
  BmpOut = 0;
  TgaOut = 1;
  name = "wall.bmp";
  FileNameAdjust(name);
  EXPECT_EQ(name, "wall.tga");
}

namespace {
// Names the output of one queued record as the driver does.
struct NamingResult {
  bool ok;
  std::string name;
  std::string printed;
};
NamingResult NameOutput(const std::string& In, bool Batch, const std::string& OutArg, bool Overwrite) {
  ParseLine(Overwrite ? std::vector<std::string>{"-o"} : std::vector<std::string>{});
  ProgramBatch().Wildcards = Batch ? 1 : 0;
  ProgramBatch().OutPath = OutArg;
  Texture t;
  t.InFileName = In;
  testing::internal::CaptureStdout();
  bool ok = PrepareOutputFile(t);
  std::string printed = testing::internal::GetCapturedStdout();
  return {ok, t.OutFileName, printed};
}
}  // namespace

TEST(PrepareOutputFile, NamesOutputsForSingleAndBatchRuns) {
  TempDir dir;
  std::string d = dir.Path();
  ::mkdir((d + "/out").c_str(), 0777);
  ::mkdir((d + "/tex").c_str(), 0777);
  struct Case {
    std::string in;
    bool batch;
    std::string outArg;
    std::string expected;
  };
  std::vector<Case> cases = {
      {d + "/tex/wall.tga", false, "", d + "/tex/wall.bmp"},            // beside the input
      {d + "/tex/wall.tga", false, d + "/out/x.tga", d + "/out/x.bmp"},  // output argument
      {d + "/tex/wall.tga", true, "", d + "/tex/wall.bmp"},             // batch, no output path
      {d + "/tex/wall.tga", true, d + "/out/", d + "/out/wall.bmp"},    // batch into a folder
      {d + "/tex/wall.tga", true, d + "/out/new_", d + "/out/new_wall.bmp"},  // batch prefix
      {d + "/tex/wall.tga", false, d + "/out/", d + "/out/wall.bmp"},  // single into a folder
      {d + "/tex/wall.tga", false, d + "/out", d + "/out/wall.bmp"},   // an existing folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.outArg);
    NamingResult r = NameOutput(c.in, c.batch, c.outArg, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.name, c.expected);
    EXPECT_EQ(r.printed, "");
    // The name is only reserved: nothing appears under it before a whole output
    // does, and the output's hidden temporary file is gone when the name is given up.
    EXPECT_FALSE(testsupport::FileExists(c.expected));
    for (const std::string& f : testsupport::ListDir(d + "/out")) EXPECT_EQ(f.rfind(".tintform-", 0), 0u) << f;
    RemoveUnwrittenProbedFiles();
    EXPECT_EQ(testsupport::ListDir(d + "/out"), std::vector<std::string>{});
  }
}

TEST(PrepareOutputFile, RefusesToOverwriteAndNeverEmptiesAFile) {
  TempDir dir;
  std::string pic = dir.File("Pic.bmp");
  testsupport::WriteFileBytes(pic, {1, 2, 3});
  ProgramOutcome().ImageFailures = 0;

  NamingResult refused = NameOutput(pic, false, "", false);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.printed, "Failed creating file:  " + pic +
                                 " \nCannot overwrite existing file. Use -o option to override. \n");
  EXPECT_EQ(ProgramOutcome().ImageFailures, 1);

  NamingResult allowed = NameOutput(pic, false, "", true);
  EXPECT_TRUE(allowed.ok);
  EXPECT_EQ(allowed.name, pic);
  RemoveUnwrittenProbedFiles();
  // The probe only checks; the old content stays until a complete new file replaces it.
  EXPECT_EQ(testsupport::ReadFileBytes(pic), (std::vector<unsigned char>{1, 2, 3}));

  NamingResult missingDir = NameOutput(dir.File("nowhere/x.tga"), false, "", false);
  EXPECT_FALSE(missingDir.ok);
  EXPECT_EQ(missingDir.printed, "Failed creating file:  " + dir.File("nowhere/x.bmp") + " \n Reason: No such file or directory \n");
}
