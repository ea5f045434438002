/*
 * Checks how queued images get their destination size from a reference folder, and how records
 * left without a full size are reported. The fixture queues bare records that hold a name;
 * GetSizesFromRefDir looks up a reference for each and fills DestScaleX and DestScaleY, the two
 * fields ReportReferenceMismatches goes by. Results are read from the global queue and from
 * captured stdout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/RefDir.h"
#include "base/ProgramSettings.h"
#include "strategies/Strategies.h"
#include "TestSupport.h"
#include "TextureClass/TextureClass.h"

using testsupport::ParseLine;
using testsupport::ResetQueue;
using testsupport::TempDir;

namespace {

class RefDirTest : public testing::Test {
 protected:
  // Queue and settings are global, so a test starts from an empty command line and an empty queue,
  // whatever ran before.
  void SetUp() override {
    ParseLine({});
    ResetQueue();
  }
  void TearDown() override { ResetQueue(); }

  void Queue(const std::vector<std::string>& Names) {
    // Appends at MultiFile and raises it, so record numbers follow the order of the names, and a
    // second call carries on after the first.
    for (const std::string& n : Names) TextureList[ProgramBatch().MultiFile++].InFileName = n;
  }
};

TEST(UpCase, RaisesOnlyAsciiLowerCase) {
  // Holds the neighbours of both letter ranges: ` and { around a to z, @ and [ around A to Z. A
  // range check that is off by one would change one of them.
  const std::string in = "azAZ09.`{@[~ \x80";
  const std::string out = "AZAZ09.`{@[~ \x80";
  for (size_t k = 0; k < in.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(UpCase(in[k]), out[k]);
  }
}

// No reference exists, so every lookup fails and its message shows the name
// that was looked up.
TEST_F(RefDirTest, LooksUpBmpNamesAsPcxByTheirBareName) {
  struct Case {
    std::string in, looked;
  };
  // The ending counts only with its dot and with something before it: "Wallbmp" and ".bmp" stay as
  // they are. Folders are cut off, so "tex/Wall.BMP" is looked up as "Wall.pcx".
  const std::vector<Case> cases = {
      {"Wall.BMP", "Wall.pcx"},     {"wall.bmp", "wall.pcx"},   {"Wall.bMp", "Wall.pcx"},
      {"Wall.tga", "Wall.tga"},     {"Wall.pcx", "Wall.pcx"},   {".bmp", ".bmp"},
      {"a.bmp", "a.pcx"},           {"Wallbmp", "Wallbmp"},     {"Wall.bmpx", "Wall.bmpx"},
      {"tex/Wall.BMP", "Wall.pcx"}, {"tex/old/a b.tga", "a b.tga"},
  };
  TempDir dir;
  RefDir = dir.Path() + "/none";
  RefScaling = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Without this the names would pile up, and record 0 would still be that of the first case.
    ResetQueue();
    Queue({c.in});
    testing::internal::CaptureStdout();
    GetSizesFromRefDir();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line =
        "Could not find reference PCX for:  " + c.looked + "  from  " + RefDir + "/" + c.looked + " \n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(TextureList[0].DestScaleX, 0);
    EXPECT_EQ(TextureList[0].DestScaleY, 0);
  }
}

TEST_F(RefDirTest, TakesTheSizeOfTheReferenceInAnyFormat) {
  TempDir dir;
  RefDir = dir.Path();
  RefScaling = 1;
  // A BMP under the PCX name: the reader goes by the contents, not the name.
  testsupport::WriteTestBMP24(dir.File("Wall.pcx"), 64, 32, testsupport::SolidImage(64, 32, {10, 20, 30, 255}));
  testsupport::WriteTestTGA32(dir.File("Sky.tga"), 3, 5, testsupport::SolidImage(3, 5, {1, 2, 3, 255}));
  // Record 0 finds Wall.pcx (64 x 32), record 1 Sky.tga (3 x 5), and record 2 finds nothing, so
  // its sizes stay 0.
  Queue({"in/Wall.BMP", "Sky.tga", "Gone.bmp"});
  testing::internal::CaptureStdout();
  GetSizesFromRefDir();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Using destination sizes from old PCX file:  64 x 32 \n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Using destination sizes from old PCX file:  3 x 5 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Could not find reference PCX for:  Gone.pcx  from  " + RefDir + "/Gone.pcx \n"),
            std::string::npos)
      << out;
  EXPECT_EQ(TextureList[0].DestScaleX, 64);
  EXPECT_EQ(TextureList[0].DestScaleY, 32);
  EXPECT_EQ(TextureList[1].DestScaleX, 3);
  EXPECT_EQ(TextureList[1].DestScaleY, 5);
  EXPECT_EQ(TextureList[2].DestScaleX, 0);
  EXPECT_EQ(TextureList[2].DestScaleY, 0);
  // The scratch record's maps are gone; the queued record was never read.
  EXPECT_TRUE(TextureList[0].Bit32Map.empty());
}

TEST_F(RefDirTest, ReportsRecordsMissingEitherSize) {
  Queue({"a.bmp", "b.bmp", "c.bmp", "d.bmp"});
  TextureList[0].DestScaleX = 64;
  TextureList[0].DestScaleY = 32;
  TextureList[1].DestScaleX = 64;  // height missing
  TextureList[2].DestScaleY = 32;  // width missing
  testing::internal::CaptureStdout();
  ReportReferenceMismatches();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            " FOUND NO MATCHING .PCX file for: b.bmp \n"
            " FOUND NO MATCHING .PCX file for: c.bmp \n"
            " FOUND NO MATCHING .PCX file for: d.bmp \n");
  // The report leaves this global pointer on the last queued record, here the fourth.
  EXPECT_EQ(PaletteSampleSource, &TextureList[3]);
}

}  // namespace
