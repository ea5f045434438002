// The quality gate (-minpsnr): an output below it is not written, the batch
// goes on, the summary names the images, and the run ends with status 3
// (1 when something else failed as well).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::FileExists;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// A gradient of 256 colours (two colours give it 11.71 dB) and a flat image (exact: 100 dB).
void WriteInputs(const TempDir& Dir) {
  ::mkdir(Dir.File("in").c_str(), 0777);
  std::vector<Pixel32> grad;
  // Red wraps every 16 pixels, green first at i = 86 and blue first at i = 37. As 7 is odd, i * 7
  // takes each value modulo 256 once, so blue alone keeps all 256 colours different.
  for (int i = 0; i < 256; ++i)
    grad.push_back({static_cast<unsigned char>(i * 16), static_cast<unsigned char>(i * 3), static_cast<unsigned char>(i * 7), 255});
  testsupport::WriteTestTGA32(Dir.File("in/grad.tga"), 16, 16, grad);
  testsupport::WriteTestTGA32(Dir.File("in/flat.tga"), 16, 16, testsupport::SolidImage(16, 16, {10, 20, 30, 255}));
}

}  // namespace

TEST(QualityGate, OutputsBelowTheGateAreNotWritten) {
  // The whole line for grad at two colours, shared by the cases with a gate of 30. The figure is
  // part of the text, so a change in the quantizer or in the PSNR measure shows up here.
  const std::string below = " Output file out/grad.bmp: 11.71 dB is below -minpsnr 30; not written. \n";
  // Every piece in printed must occur somewhere in the output, in no checked order. The paths in
  // written and absent are relative to the case's own folder.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> printed;
    std::vector<std::string> written, absent;
  };
  // The gates stand on both sides of the 11.71 dB: 11.5 lets grad through and 30 stops it, while
  // flat passes either way. Status 2 marks a refused command line, 3 a gate failure alone, and 1
  // wins when an ordinary failure joins it. The scaled and mip cases leave the figure out of their
  // pieces, since it is not the 11.71 of the plain run.
  const std::vector<Case> cases = {
      {"one image below", {"in/grad.tga", "out/", "-colors", "2", "-minpsnr", "30"}, 3, {below}, {}, {"out/grad.bmp"}},
      {"one image above", {"in/grad.tga", "out/", "-colors", "2", "-minpsnr", "11.5"}, 0, {" File written: out/grad.bmp .\n"},
       {"out/grad.bmp"}, {}},
      {"without the gate", {"in/grad.tga", "out/", "-colors", "2"}, 0, {}, {"out/grad.bmp"}, {}},
      {"a batch", {"in/*", "out/", "-colors", "2", "-minp", "30"}, 3,
       {below, " 2 images: 1 written, 1 failed. \n Below -minpsnr 30: in/grad.tga \n"}, {"out/flat.bmp"}, {"out/grad.bmp"}},
      {"a batch with a common palette", {"in/*", "out/", "-colors", "2", "-minpsnr", "30", "-commoncolors"}, 3,
       {" Below -minpsnr 30: in/grad.tga \n"}, {"out/flat.bmp"}, {"out/grad.bmp"}},
      {"another failure too", {"in/*", "out/", "-colors", "2", "-minpsnr", "30", "-threads", "1"}, 1,
       {below, "Cannot overwrite existing file."}, {}, {"out/grad.bmp"}},
      {"out of range", {"in/grad.tga", "out/", "-minpsnr", "101"}, 2, {" Value 101 of switch -minpsnr is outside [0..100]. \n"},
       {}, {"out/grad.bmp"}},
      // A scaled output is measured against the input scaled the same way.
      {"a scaled output below", {"in/grad.tga", "out/", "-colors", "2", "-scale", "0.5", "0", "-minpsnr", "30"}, 3,
       {" Output file out/grad.bmp: ", " dB is below -minpsnr 30; not written. \n"}, {}, {"out/grad.bmp"}},
      {"a scaled output above", {"in/grad.tga", "out/", "-colors", "2", "-scale", "0.5", "0", "-minpsnr", "5"}, 0,
       {" File written: out/grad.bmp .\n"}, {"out/grad.bmp"}, {}},
      {"mip levels sampled", {"in/grad.tga", "out/", "-colors", "2", "-mips", "-minpsnr", "30"}, 3,
       {" dB is below -minpsnr 30; not written. \n"}, {}, {"out/grad.bmp"}},
      // Runs whose outputs are no palettized copy of their input are refused before anything is read.
      {"bump maps", {"in/grad.tga", "out/", "-bump", "1", "-minpsnr", "30"}, 2,
       {" Switch -minpsnr cannot measure the outputs of -bump. \n"}, {}, {"out/grad.bmp"}},
      {"stream maps", {"in/grad.tga", "out/", "-minpsnr", "30", "-stream", "1"}, 2,
       {" Switch -minpsnr cannot measure the outputs of -stream. \n"}, {}, {"out/grad.bmp"}},
      {"clean masks", {"in/*", "out/", "-outmask", "-minpsnr", "30"}, 2,
       {" Switch -minpsnr cannot measure the outputs of -outmask. \n"}, {}, {"out/grad.bmp", "out/flat.bmp"}},
      {"palette smoothing", {"in/grad.tga", "out/s.bmp", "-palsmooth", "-palette", "in/flat.tga", "-minpsnr", "30"}, 2,
       {" Switch -minpsnr cannot measure the outputs of -palsmooth. \n"}, {}, {"out/s.bmp"}},
      {"a common palette wins over clean masks", {"in/*", "out/", "-colors", "2", "-outmask", "-commoncolors", "-minpsnr", "30"},
       3, {" Below -minpsnr 30: in/grad.tga \n"}, {"out/flat.bmp"}, {"out/grad.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case gets fresh inputs and an empty out folder, so a file found there afterwards was
    // written by this run, except for the one planted below.
    WriteInputs(dir);
    ::mkdir(dir.File("out").c_str(), 0777);
    // The planted file makes flat fail, as the case has no -o, while grad fails the gate: together
    // they give status 1. The case is picked by its name, so renaming it in the table drops the
    // plant and the run would end with 3. Its written list stays empty because flat.bmp exists
    // beforehand and would prove nothing.
    if (std::string(c.name) == "another failure too") testsupport::WriteFileBytes(dir.File("out/flat.bmp"), {1, 2, 3});
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    for (const std::string& p : c.printed) EXPECT_TRUE(Contains(r.output, p)) << p << "\n" << r.output;
    for (const std::string& w : c.written) EXPECT_TRUE(FileExists(dir.File(w))) << w;
    // The message alone is not enough: a rejected output must also leave no file under its name.
    for (const std::string& a : c.absent) EXPECT_FALSE(FileExists(dir.File(a))) << a;
  }
}
