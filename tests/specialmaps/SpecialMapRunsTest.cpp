/*
 * Runs three batch functions (bump maps, stream maps and clean masks) from image files on disk to
 * written bitmaps. A test writes small inputs to a temporary folder, Run parses the switches,
 * queues the names and captures the printed text, and the test then checks the log, the output
 * files and the failure count. Outputs are decoded by the small BMP readers here, so a fault in
 * the program's own reader cannot hide one in its writer. Settings, queue and outcome are global,
 * which is why they are reset around each run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/Platform.h"
#include "base/ProgramSettings.h"
#include "specialmaps/SpecialMaps.h"
#include "TestSupport.h"
#include "TextureClass/TextureClass.h"

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::ParseLine;
using testsupport::ResetQueue;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// Reads a little-endian value; the caller must know that four bytes exist from at. Each byte
// becomes unsigned before its shift, since a byte of 128 or more shifted by 24 would not fit a
// signed int.
unsigned Get32(const Bytes& b, size_t at) {
  return unsigned(b[at]) | unsigned(b[at + 1]) << 8 | unsigned(b[at + 2]) << 16 | unsigned(b[at + 3]) << 24;
}

// Appends the lowest byte first: 1078 becomes 54, 4, 0, 0.
void Put32(Bytes& b, unsigned v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// An 8-bit bottom-up BMP with a grey palette, indices given top row first.
void WriteTestBMP8(const std::string& Name, int W, int H, const Bytes& Indices) {
  // BMP rows are padded to a multiple of four bytes: a width of 2 takes 4 bytes, a width of 8
  // stays at 8.
  const unsigned rowBytes = (unsigned(W) + 3) & ~3u;
  Bytes b = {'B', 'M'};
  // The pixels start after 14 bytes of file header, 40 of info header and 256 palette entries of 4
  // bytes; adding the padded rows gives the file size.
  Put32(b, 54 + 1024 + rowBytes * H);
  Put32(b, 0);
  Put32(b, 54 + 1024);
  Put32(b, 40);
  Put32(b, unsigned(W));
  Put32(b, unsigned(H));
  // One plane and 8 bits per pixel, two bytes each. The 8 lands at byte 28, where the readers
  // below look for the depth.
  b.insert(b.end(), {1, 0, 8, 0});
  Put32(b, 0);
  Put32(b, rowBytes * H);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 256);
  Put32(b, 0);
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {(unsigned char)i, (unsigned char)i, (unsigned char)i, 0});
  for (int y = H - 1; y >= 0; --y) {
    for (int x = 0; x < W; ++x) b.push_back(Indices[size_t(y) * W + x]);
    for (unsigned pad = unsigned(W); pad < rowBytes; ++pad) b.push_back(0);
  }
  testsupport::WriteFileBytes(Name, b);
}

struct Bmp24 {
  int W = 0, H = 0;
  std::vector<Pixel24> Pixels;  // top row first
};

// Decodes a 24-bit bottom-up BMP independently of the program's reader.
bool ReadBMP24(const std::string& Name, Bmp24& Out) {
  const Bytes b = testsupport::ReadFileBytes(Name);
  // The length test comes first, so that the header bytes read after it exist; an empty file ends
  // here too.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || b[28] != 24) return false;
  Out.W = int(Get32(b, 18));
  Out.H = int(Get32(b, 22));
  const size_t offset = Get32(b, 10);
  const size_t rowBytes = (size_t(Out.W) * 3 + 3) & ~size_t(3);
  // A truncated file is refused before the loops index into it.
  if (b.size() < offset + rowBytes * Out.H) return false;
  Out.Pixels.assign(size_t(Out.W) * Out.H, Pixel24{});
  for (int y = 0; y < Out.H; ++y)
    for (int x = 0; x < Out.W; ++x) {
      // Row y from the top is stored as row H - 1 - y, and the bytes of a pixel lie in the order
      // blue, green, red. A row 6 pixels wide has 18 bytes of colour and 2 of padding.
      const size_t at = offset + size_t(Out.H - 1 - y) * rowBytes + size_t(x) * 3;
      Out.Pixels[size_t(y) * Out.W + x] = Pixel24{b[at + 2], b[at + 1], b[at]};
    }
  return true;
}

// 8-bit BMP: the indices after the 1024-byte palette, bottom row first.
Bytes ReadBMP8Indices(const std::string& Name, int W, int H) {
  const Bytes b = testsupport::ReadFileBytes(Name);
  Bytes out;
  // A wrong depth or a short file gives an empty result, so the caller's comparison fails instead
  // of reading out of bounds. W and H come from the caller and are not compared with the header.
  if (b.size() < 54 || b[28] != 8) return out;
  const size_t offset = Get32(b, 10);
  const size_t rowBytes = (size_t(W) + 3) & ~size_t(3);
  if (b.size() < offset + rowBytes * H) return out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out.push_back(b[offset + size_t(H - 1 - y) * rowBytes + x]);
  return out;
}

// googletest builds a new fixture for each test, so each gets its own Dir, and no output of an
// earlier test can make a name refused.
class SpecialRunsTest : public testing::Test {
 protected:
  void SetUp() override { ResetQueue(); }
  void TearDown() override {
    RemoveUnwrittenProbedFiles();
    ResetQueue();
    ParseLine({});
  }

  // Settings from Switches, the named inputs of Dir queued as a batch whose
  // outputs go to Dir/out/; returns what the run printed.
  std::string Run(void (*RunFunction)(), const std::vector<std::string>& Switches,
                  const std::vector<std::string>& Inputs) {
    ParseLine(Switches);
    // The reset must come before the batch fields are filled, or it would undo them. A test may
    // call Run several times, and each call has to queue from the first record again.
    ResetQueue();
    ProgramBatch().Wildcards = 1;
    // Out() builds the same path. The result of mkdir is ignored because the folder may already
    // exist, from an earlier Run or from the test itself.
    ProgramBatch().OutPath = Dir.Path() + "/out/";
    ::mkdir(ProgramBatch().OutPath.c_str(), 0777);
    // MultiFile is both the next free index and, after the loop, the number of queued images.
    for (const std::string& n : Inputs) TextureList[ProgramBatch().MultiFile++].InFileName = Dir.File(n);
    testing::internal::CaptureStdout();
    RunFunction();
    return testing::internal::GetCapturedStdout();
  }

  std::string Out(const std::string& Name) const { return Dir.Path() + "/out/" + Name; }

  TempDir Dir;
};

// These wrappers give the runs one plain signature, so that Run can take any of them. Their flag
// is set here, after Run has parsed the switches, so the parsing cannot change it back.
void BumpRun() {
  Allow8 = 1;
  CreateBumpMaps(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
}

void StreamRun() {
  Allow8 = 1;
  CreateStreams(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
}

// The tests look for .bmp names, so PCX output is switched off.
void CleanMaskRun() {
  PcxOut = 0;
  MakeCleanMasks(ProgramSettings(), ProgramBatch(), ProgramOutcome(), nullptr);
}

TEST_F(SpecialRunsTest, BumpRunWritesEveryImageAndSkipsRefusedNames) {
  std::vector<Pixel32> px(4 * 2, Pixel32{0, 100, 0, 255});
  px[0] = Pixel32{0, 200, 0, 255};
  testsupport::WriteTestTGA32(Dir.File("a.tga"), 4, 2, px);
  testsupport::WriteTestTGA32(Dir.File("b.tga"), 4, 2, px);
  testsupport::WriteTestTGA32(Dir.File("c.tga"), 4, 2, px);
  ::mkdir((Dir.Path() + "/out").c_str(), 0777);
  // An output already under this name makes the run refuse b.tga; the old bytes must survive and
  // c.tga must still be done.
  testsupport::WriteFileBytes(Out("b.bmp"), {'o', 'l', 'd'});
  const std::string log = Run(BumpRun, {"-bump", "2"}, {"a.tga", "b.tga", "c.tga"});
  EXPECT_NE(log.find("Processing file:  " + Dir.File("a.tga") + "\n Target colors: "), std::string::npos) << log;
  EXPECT_NE(log.find("Bumping....\n...ready.\n File written: " + Out("a.bmp") + " .\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot overwrite existing file."), std::string::npos) << log;
  EXPECT_NE(log.find(" File written: " + Out("c.bmp") + " .\n"), std::string::npos) << log;
  EXPECT_EQ(testsupport::ReadFileBytes(Out("b.bmp")), (Bytes{'o', 'l', 'd'}));
  // Green counts half, so the brightnesses are 100 and 50; with strength 2 the step is 50, and -50
  // is stored as 256 - 50 = 206. Row 1 is flat and stays 0.
  const Bytes expected = {50, 0, 0, 206, 0, 0, 0, 0};  // green 200 then 100: steps +50, and -50 at the wrap
  EXPECT_EQ(ReadBMP8Indices(Out("a.bmp"), 4, 2), expected);
  EXPECT_EQ(ReadBMP8Indices(Out("c.bmp"), 4, 2), expected);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 1);  // the refused name
  // The pixels of a finished image must be released, so that a long batch does not hold them all.
  EXPECT_TRUE(TextureList[0].Bit32Map.empty());
  EXPECT_TRUE(TextureList[0].Bit8Map.empty());
}

TEST_F(SpecialRunsTest, AnUnreadableImageIsSkippedAndTheRunGoesOn) {
  const std::vector<Pixel32> px(4, Pixel32{1, 2, 3, 255});
  testsupport::WriteTestTGA32(Dir.File("a.tga"), 2, 2, px);
  testsupport::WriteTestTGA32(Dir.File("c.tga"), 2, 2, px);
  // The stream run accepts only 8-bit input, so it gets its own pair of files.
  WriteTestBMP8(Dir.File("a8.bmp"), 2, 2, Bytes(4, 1));
  WriteTestBMP8(Dir.File("c8.bmp"), 2, 2, Bytes(4, 1));
  struct Case {
    const char* name;
    void (*run)();
    std::vector<std::string> switches;
    std::string first, last;
    std::vector<std::string> written;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bump", BumpRun, {"-bump", "1"}, "a.tga", "c.tga", {"a.bmp", "c.bmp"}, "i) Failed loading image file:  "},
      {"stream", StreamRun, {"-stream", "1"}, "a8.bmp", "c8.bmp", {"a8.bmp", "c8.bmp"}, "i) Failed loading image file:  "},
      {"clean mask", CleanMaskRun, {"-outmask"}, "a.tga", "c.tga", {"a.bmp", "c.bmp"}, "Failed loading image file:  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = Run(c.run, c.switches, {c.first, "missing.tga", c.last});
    EXPECT_NE(log.find(c.message + Dir.File("missing.tga") + " \n"), std::string::npos) << log;
    EXPECT_NE(log.find(Dir.File(c.last)), std::string::npos) << log;  // the image after it is worked on
    // The exact list also shows that the missing image left no output behind.
    EXPECT_EQ(ListDir(Dir.Path() + "/out"), c.written);
    EXPECT_EQ(ProgramOutcome().ImageFailures, 1);
    // The bump and clean mask cases write the same names, and a leftover file would be refused as
    // existing.
    for (const std::string& name : c.written) ::unlink(Out(name).c_str());
  }
}

TEST_F(SpecialRunsTest, StreamRunWritesCodesAndRefusesTrueColour) {
  // Row 0 holds code 1 throughout and row 1 code 15.
  Bytes codes(8 * 2, 1);
  for (int u = 0; u < 8; ++u) codes[8 + u] = 15;
  WriteTestBMP8(Dir.File("codes.bmp"), 8, 2, codes);
  testsupport::WriteTestTGA32(Dir.File("colour.tga"), 8, 2, std::vector<Pixel32>(16, Pixel32{9, 9, 9, 255}));
  WriteTestBMP8(Dir.File("more.bmp"), 8, 2, Bytes(16, 0));
  const std::string log = Run(StreamRun, {"-stream", "0"}, {"codes.bmp", "colour.tga", "more.bmp"});
  EXPECT_NE(log.find("Streaming....\n Creating STREAMS bitmap: Streaming done. \n File written: " + Out("codes.bmp")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Streaming....\n Error: input file for stream map must be an 8-bit file...\n"),
            std::string::npos)
      << log;
  // Row 0: code 1 gives W v / H = 0; row 1: code 15 gives 15 + 8 - 16 = 7.
  Bytes expected(16, 0);
  for (int u = 0; u < 8; ++u) expected[8 + u] = 7;
  EXPECT_EQ(ReadBMP8Indices(Out("codes.bmp"), 8, 2), expected);
  EXPECT_EQ(ReadBMP8Indices(Out("more.bmp"), 8, 2), Bytes(16, 0));
  // Nothing, not even the empty probe file, for the true-colour input.
  EXPECT_EQ(ListDir(Dir.Path() + "/out"), (std::vector<std::string>{"codes.bmp", "more.bmp"}));
  EXPECT_EQ(ProgramOutcome().ImageFailures, 1);
  EXPECT_TRUE(TextureList[0].StreamMap.empty());
}

// A magenta screen with shaded edges beside a picture that has no colour near it.
TEST_F(SpecialRunsTest, CleanMaskRepaintsNearMaskPixelsExactly) {
  const int W = 32, H = 32;
  const Pixel32 Magenta{255, 0, 255, 255};
  // Summed over the channels, these lie 2, 15 and 60 away from magenta. No mask colour is given in
  // the switches, so the run has to find it from the image.
  const std::vector<Pixel32> nearMask = {{254, 1, 255, 255}, {250, 5, 250, 255}, {235, 25, 240, 255}};
  const std::vector<Pixel32> picture = {{0, 160, 0, 255}, {20, 40, 200, 255}, {128, 128, 128, 255}, {90, 60, 10, 255}};
  std::vector<Pixel32> px(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Pixel32& p = px[size_t(y) * W + x];
      if (x < 20)
        p = Magenta;
      else if (x < 22)
        p = nearMask[(x + y) % nearMask.size()];
      else
        p = picture[(x + y) % picture.size()];
    }
  testsupport::WriteTestTGA32(Dir.File("screen.tga"), W, H, px);
  // Greys only: no mask candidate at all.
  std::vector<Pixel32> plain(size_t(W) * H);
  for (size_t k = 0; k < plain.size(); ++k) {
    // The cast wraps modulo 256, so k = 37 gives 259 - 256 = 3; as 7 is odd, the 1024 pixels pass
    // through every grey level.
    const auto v = static_cast<unsigned char>(k * 7);
    plain[k] = Pixel32{v, v, v, 255};
  }
  testsupport::WriteTestTGA32(Dir.File("plain.tga"), W, H, plain);

  const std::string log = Run(CleanMaskRun, {"-outmask"}, {"screen.tga", "plain.tga"});
  EXPECT_NE(log.find("Pre-sampling file:  " + Dir.File("screen.tga") + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Image input size"), std::string::npos) << log;

  Bmp24 screen;
  ASSERT_TRUE(ReadBMP24(Out("screen.bmp"), screen));
  ASSERT_EQ(screen.W, W);
  ASSERT_EQ(screen.H, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Pixel24& got = screen.Pixels[size_t(y) * W + x];
      // Columns 0 to 21 must be exact magenta, shaded edge included, and the picture beside them
      // must come back unchanged.
      const Pixel32& want = x < 22 ? Magenta : px[size_t(y) * W + x];
      ASSERT_EQ(got.r, want.r) << x << "," << y;
      ASSERT_EQ(got.g, want.g) << x << "," << y;
      ASSERT_EQ(got.b, want.b) << x << "," << y;
    }

  Bmp24 same;
  ASSERT_TRUE(ReadBMP24(Out("plain.bmp"), same));
  for (size_t k = 0; k < plain.size(); ++k) {
    ASSERT_EQ(same.Pixels[k].r, plain[k].r) << k;
    ASSERT_EQ(same.Pixels[k].b, plain[k].b) << k;
  }
  // An image without a mask is still written and does not count as a failure.
  EXPECT_EQ(ProgramOutcome().ImageFailures, 0);
}

// A given colour with no tolerance: only a summed channel difference of 2 or less.
TEST_F(SpecialRunsTest, CleanMaskWithAGivenColourAndNoTolerance) {
  // The summed differences from the given colour are 0, 2, 3, 3, 15 and 510, so only the second
  // pixel is repainted; the two at 3 pin the limit from above.
  const std::vector<Pixel32> px = {{255, 0, 255, 255}, {254, 1, 255, 255}, {253, 1, 255, 255},
                                   {255, 0, 252, 255}, {250, 5, 250, 255}, {0, 0, 0, 255}};
  testsupport::WriteTestTGA32(Dir.File("given.tga"), 6, 1, px);
  Run(CleanMaskRun, {"-colmask", "255", "0", "255", "-mask", "0"}, {"given.tga"});
  Bmp24 out;
  ASSERT_TRUE(ReadBMP24(Out("given.bmp"), out));
  const std::vector<Pixel24> expected = {{255, 0, 255}, {255, 0, 255}, {253, 1, 255},
                                         {255, 0, 252}, {250, 5, 250}, {0, 0, 0}};
  // A wrong size stops the test here, before the loop indexes the pixels.
  ASSERT_EQ(out.Pixels.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(out.Pixels[k].r, expected[k].r);
    EXPECT_EQ(out.Pixels[k].g, expected[k].g);
    EXPECT_EQ(out.Pixels[k].b, expected[k].b);
  }
}

}  // namespace
