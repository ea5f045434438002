/*
 * Runs the TINTFORM binary in temporary folders and judges it from outside, by its exit status,
 * its printed text and the files it leaves. A test writes its inputs, passes the folder and the
 * arguments to RunProgram, then compares the result; the tests share no files, so their order does
 * not matter. The statuses expected here are 0 for a conversion or the usage text, 2 for a bad
 * command line and 1 for a run that failed. Expected text is matched to the byte, so a changed
 * message, space or line break in the program has to be changed here as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::RunProgram;
using testsupport::TempDir;

namespace {
// Comes first in the output of good and bad command lines alike, so the exact comparisons below
// put it in front of their own text.
const std::string Banner =
    "\n TINTFORM version 1.93 \n True-colour textures into high-quality 8-bit palettized images. \n\n";
}

TEST(Driver, ArgumentChecksPrintTheirMessageAndStatus) {
  // The whole output is the banner plus afterBanner, so one extra line of output fails the row.
  struct Case {
    std::vector<std::string> args;
    std::string afterBanner;
    int status;
  };
  std::vector<Case> cases = {
      {{}, " Run TINTFORM /? for a list of command line options.\n", 2},
      {{"-debug"}, " Error: no input filename specified. \n", 2},
      {{"in.tga", "out*.bmp"}, " Error: illegal output filename. \n", 2},
      {{"in.tga", "out?.bmp"}, " Error: illegal output filename. \n", 2},
      {{"*.xyz"}, " Starting batch processing: \nSorry, no files match the wildcard specifications. \n", 2},
      {{"-trans", "0.5", "in.tga"}, " Transparency runs are not available; no image was converted. \n", 1},
  };
  // One folder serves all the rows, which is why a single listing after the loop covers every one
  // of them. It stays empty, so in.tga does not exist and the messages cannot depend on reading
  // it.
  TempDir dir;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, Banner + c.afterBanner);
  }
  // None of these wrote anything.
  EXPECT_TRUE(testsupport::ListDir(dir.Path()).empty());
}

TEST(Driver, UsageTextEndsTheRunWithStatusZero) {
  TempDir dir;
  for (std::string arg : {"-?", "/?", "--help", "-h", "-help"}) {
    SCOPED_TRACE(arg);
    // No in.tga is created: the help switch has to win before the program looks for its input.
    testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {arg, "in.tga"});
    EXPECT_EQ(r.status, 0);
    ASSERT_GT(r.output.size(), Banner.size());
    // The 10 is the length of " Usage:   ": a space, six characters and three spaces.
    EXPECT_EQ(r.output.substr(0, Banner.size() + 10), Banner + " Usage:   ");
    EXPECT_NE(r.output.find("  Switches can be abbreviated to any non-ambiguous size. \n"), std::string::npos);
  }
}

TEST(Driver, BatchQueueListsMatchesInSortedOrder) {
  TempDir dir;
  ::mkdir(dir.File("tex").c_str(), 0777);
  ::mkdir(dir.File("tex/sub.tga").c_str(), 0777);  // a folder that matches is not queued
  // Written b first and a second, so the listing cannot come out sorted merely by following the
  // order of creation. One byte is no image, but the -trans run ends before any file is converted,
  // so the queue can be tested without real images.
  for (const char* n : {"tex/b.tga", "tex/a.tga"}) testsupport::WriteFileBytes(dir.File(n), {0});
  testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {"tex/*.tga", "-trans", "1"});
  EXPECT_EQ(r.output, Banner +
                          " Starting batch processing: \n"
                          "Queued for processing: 0 tex/a.tga  \n"
                          "Queued for processing: 1 tex/b.tga  \n"
                          "Starting processing of 2 files.\n"
                          " Transparency runs are not available; no image was converted. \n");

  testsupport::RunResult one = RunProgram(TINTFORM_BINARY, dir.Path(), {"tex/a*", "-trans", "1"});
  // With a single match the queue line is still printed, but the "Starting processing of" line is
  // not.
  EXPECT_EQ(one.output, Banner +
                            " Starting batch processing: \n"
                            "Queued for processing: 0 tex/a.tga  \n"
                            " Transparency runs are not available; no image was converted. \n");
}

TEST(Driver, QueueGrowsBeyondItsFirstThousandRecords) {
  TempDir dir;
  constexpr int Files = 1030;
  for (int i = 0; i < Files; ++i) {
    char name[32];
    // Four padded digits make name order equal number order, so t1024.tga must get queue index
    // 1024. Without the padding, t10 would sort before t2 and the indices would not match the
    // names.
    std::snprintf(name, sizeof name, "t%04d.tga", i);
    testsupport::WriteFileBytes(dir.File(name), {0});
  }
  testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {"*.tga", "-trans", "1"});
  // Status 1 comes from the -trans run that ends the batch, not from the queue.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Queued for processing: 1024 t1024.tga  \n"), std::string::npos);
  EXPECT_NE(r.output.find("Queued for processing: 1029 t1029.tga  \nStarting processing of 1030 files.\n"),
            std::string::npos);
}

TEST(Driver, CommandErrorsStopTheRunBeforeAnyFileIsRead) {
  TempDir dir;
  testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {"-zzz", "-?"});
  EXPECT_EQ(r.status, 0);  // the usage text was asked for
  const std::string expected = Banner + " Unrecognized command line argument encountered: [zzz] \n";
  // Only the start is compared, because the usage text follows the error. In the second run,
  // without -?, the same text must be the entire output.
  EXPECT_EQ(r.output.substr(0, expected.size()), expected);

  testsupport::WriteTestTGA32(dir.File("in.tga"), 4, 4, testsupport::SolidImage(4, 4, {10, 20, 30, 255}));
  testsupport::RunResult bad = RunProgram(TINTFORM_BINARY, dir.Path(), {"-zzz", "in.tga", "out.bmp"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.output, expected);
  // The input is a valid image here, so a missing out.bmp shows that the bad switch stopped the
  // run.
  EXPECT_EQ(testsupport::ListDir(dir.Path()), std::vector<std::string>{"in.tga"});
}

TEST(Driver, CleanMaskRunWithPcxChosenWritesBmpUnderABmpName) {
  TempDir dir;
  testsupport::WriteTestTGA32(dir.File("in.tga"), 4, 4, testsupport::SolidImage(4, 4, {10, 20, 30, 255}));
  testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {"-outmask", "-pcx", "in.tga"});
  EXPECT_EQ(r.status, 0) << r.output;
  // No output name is given, so the program derives it from in.tga; the extension and the first
  // two bytes must both say BMP although -pcx was passed.
  ASSERT_TRUE(testsupport::FileExists(dir.File("in.bmp")));
  std::vector<unsigned char> bytes = testsupport::ReadFileBytes(dir.File("in.bmp"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
}

TEST(Driver, AbsoluteInputPathIsConverted) {
  TempDir dir;
  testsupport::WriteTestTGA32(dir.File("abs.tga"), 4, 4, testsupport::SolidImage(4, 4, {10, 20, 30, 255}));
  testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {dir.File("abs.tga")});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(testsupport::FileExists(dir.File("abs.bmp")));
}

// Each row's line carries its own run's switch and those of every run after it
// in the dispatch order, so only the first of them may run. The driver writes
// the palette sample after the palette runs only.
TEST(Driver, DispatchStartsOnlyTheFirstRunThatIsAsked) {
  struct Case {
    std::string name;
    std::vector<std::string> switches;
    std::string marker;  // printed by this run only, among it and the runs after it
    bool sample;
  };
  // The order of the rows is the dispatch order under test, so a new run must be inserted at its
  // place in that order. The last row has no switches and stands for the default run.
  const std::vector<Case> runs = {
      {"palette smoothing", {"-palsmooth"}, "Palette smoothing selected.\n", true},
      {"bit-copy self-test", {"-synthesis"}, "TESTING bit copy routines.", false},
      {"bump maps", {"-bump", "1"}, "Bumping....\n", false},
      {"stream maps", {"-stream", "1"}, "Streaming....\n", false},
      {"forced palette", {"-palette", "p.tga"}, "Loading master palette from file: p.tga", true},
      {"common palette", {"-common"}, "Sampling file:  in.tga\n", true},
      {"transparency", {"-trans", "1"}, " Transparency runs are not available", false},
      {"clean masks", {"-outmask"}, "Pre-sampling file:  in.tga\n", false},
      {"shared palettes", {"-autocommon", "3"}, "MipsLimit: 12", false},  // numbers its own: 0pal.bmp
      {"individual palettes", {}, "colorspace. \nProcessing file:  in.tga\n", true},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    TempDir dir;
    testsupport::WriteTestTGA32(dir.File("in.tga"), 4, 4, testsupport::SolidImage(4, 4, {10, 20, 30, 255}));
    // The palette file for -palette; it is needed by the first five rows, whose command lines
    // include that switch.
    testsupport::WriteTestTGA32(dir.File("p.tga"), 4, 4, testsupport::SolidImage(4, 4, {200, 20, 90, 255}));
    // Every row asks for the palette sample, so whether pal.bmp exists depends on the run that was
    // started and not on the switches.
    std::vector<std::string> args = {"in.tga", "-writepalette", "pal.bmp"};
    // Row 7, for example, passes -outmask -autocommon 3: the clean mask marker must appear, and
    // the markers of rows 8 and 9 must not.
    for (size_t j = i; j < runs.size(); ++j)
      args.insert(args.end(), runs[j].switches.begin(), runs[j].switches.end());
    testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), args);
    EXPECT_NE(r.output.find(runs[i].marker), std::string::npos) << r.output;
    // Each marker is thus also searched for in the output of every row before its own, so it must
    // be text that those runs do not print.
    for (size_t j = i + 1; j < runs.size(); ++j)
      EXPECT_EQ(r.output.find(runs[j].marker), std::string::npos) << runs[j].name << " ran too:\n" << r.output;
    EXPECT_EQ(testsupport::FileExists(dir.File("pal.bmp")), runs[i].sample);
  }
}

TEST(Driver, InputsThatAreNoRegularFileFailAtOnce) {
  TempDir dir;
  // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
  // here does. Without the pipe the hang could not be provoked, hence the ASSERT.
  ASSERT_EQ(::mkfifo(dir.File("pipe.tga").c_str(), 0666), 0);
  ::mkdir(dir.File("folder.tga").c_str(), 0777);
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"pipe.tga", " Input file [pipe.tga] is not a regular file. "},  // opening it must not wait for a writer
      {"folder.tga", " Input file [folder.tga] is not a regular file. "},
      {"missing.tga", " Input file [missing.tga] not found. "},
  };
  // The shell hands the words after its script over as $0 and $1, here the binary and the input
  // name. exec puts timeout in the shell's place, so the status that comes back is the program's
  // own, or 124 after 20 seconds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // timeout ends a program that hangs with status 124.
    testsupport::RunResult r =
        RunProgram("/bin/sh", dir.Path(), {"-c", "exec timeout 20 \"$0\" \"$1\"", TINTFORM_BINARY, c.input});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  EXPECT_EQ(testsupport::ListDir(dir.Path()), (std::vector<std::string>{"folder.tga", "pipe.tga"}));
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {
// A flat 32-bit run-length Targa, small on disk, large in memory: one colour,
// every other run of it fully transparent. Clearing the colour of that many
// transparent pixels takes a scaled copy of the image.
std::vector<unsigned char> FlatRunLengthTGA(int W, int H) {
  // These 12 bytes and the six below make up the 18-byte header. Width and height go in low byte
  // first, so both must fit in 16 bits: 8192 becomes 0, 32.
  std::vector<unsigned char> b = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), {static_cast<unsigned char>(W & 0xFF), static_cast<unsigned char>(W >> 8),
                     static_cast<unsigned char>(H & 0xFF), static_cast<unsigned char>(H >> 8), 32, 8});
  bool Transparent = true;
  // Every packet claims 128 pixels, the last one too, so W times H must be a multiple of 128. At
  // 8192 x 8192 there are 524288 packets of 5 bytes, about 2.6 MB on disk for 256 MiB of pixels.
  for (long left = long(W) * H; left > 0; left -= 128, Transparent = !Transparent) {
    b.push_back(0x80 | 127);  // a run of 128 pixels
    b.insert(b.end(), {40, 80, 120, static_cast<unsigned char>(Transparent ? 0 : 255)});
  }
  return b;
}
}  // namespace
#endif

TEST(Driver, RunningOutOfMemoryMidRunIsReportedNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a memory limit cannot be set under AddressSanitizer";
#else
  TempDir dir;
  // The limit is set in the shell, which exec then replaces with the program, so the test process
  // keeps its own memory. ulimit -v counts in KiB: 560000 is about 547 MiB, and two buffers of 256
  // MiB already take 512 of them.
  testsupport::WriteFileBytes(dir.File("big.tga"), FlatRunLengthTGA(8192, 8192));
  // Enough memory to read the 256 MiB image, not enough for the copy of it its remap works on.
  testsupport::RunResult r = RunProgram(
      "/bin/sh", dir.Path(), {"-c", "ulimit -v 560000; exec \"$0\" big.tga", TINTFORM_BINARY});
  EXPECT_EQ(r.status, 1) << r.output;
  // This line shows that the image was loaded and the run had moved on; running out of memory
  // while reading would also give status 1.
  EXPECT_NE(r.output.find("Component sampling depths: 7, 7, 7, 7\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Out of memory.\n"), std::string::npos) << r.output;
  EXPECT_EQ(testsupport::ListDir(dir.Path()), (std::vector<std::string>{"big.tga"}));
#endif
}

TEST(Driver, OutputNamesUpToTheFileSystemLimitAreWritten) {
  TempDir dir;
  std::string stem(251, 'n');  // with ".tga" the name is 255 characters, the longest a name may be
  testsupport::WriteTestTGA32(dir.File(stem + ".tga"), 4, 4, testsupport::SolidImage(4, 4, {10, 20, 30, 255}));
  testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {stem + ".tga"});
  EXPECT_EQ(r.status, 0) << r.output;
  // The output name is 255 characters long as well, so a temporary name made by adding to it would
  // be refused by the file system.
  EXPECT_EQ(testsupport::ListDir(dir.Path()), (std::vector<std::string>{stem + ".bmp", stem + ".tga"}));
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(Driver, AnInterruptedRunLeavesNoEmptyOrTemporaryFile) {
  TempDir dir;
  testsupport::WriteFileBytes(dir.File("big.tga"), FlatRunLengthTGA(8192, 8192));
  // Stopped while it samples: the probe has made out.bmp and nothing is written yet.
  testsupport::RunResult r =
      RunProgram("/usr/bin/timeout", dir.Path(), {"-s", "INT", "2", TINTFORM_BINARY, "big.tga", "out.bmp"});
  // The listing comes sorted, so when there are two names big.tga is first and out.bmp second.
  std::vector<std::string> left = testsupport::ListDir(dir.Path());
  // Either the run was stopped (only the input stays, and it failed) or it
  // finished first, on a fast machine, with a whole file.
  if (left.size() == 2) {
    EXPECT_EQ(left[1], "out.bmp");
    // The headers of an 8-bit BMP and its 256 palette entries take 14 + 40 + 1024 = 1078 bytes, so
    // a larger file also holds pixels.
    EXPECT_GT(testsupport::ReadFileBytes(dir.File("out.bmp")).size(), 1078u);
  } else {
    // timeout returns 124 when it had to send the signal, and otherwise passes on the program's
    // own status.
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(left, (std::vector<std::string>{"big.tga"}));
  }
}
#endif
