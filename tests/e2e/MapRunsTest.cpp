// The bump-map, stream-map and clean-mask runs and the reference-directory
// sizes, run against the binary: messages, files written and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// Bytes are joined lowest first, as BMP headers store them. Each byte is widened to uint32_t
// before the shift, so a top byte of 128 or more does not overflow a signed int. Nothing checks
// the range: the caller must know that At + 3 lies inside b.
uint32_t Get32(const Bytes& b, size_t At) {
  return uint32_t(b[At]) | uint32_t(b[At + 1]) << 8 | uint32_t(b[At + 2]) << 16 | uint32_t(b[At + 3]) << 24;
}

// The inverse of Get32: 1078 (0x436) is appended as 0x36, 0x04, 0, 0, whatever the byte order of
// the host.
void Put32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// An 8-bit bottom-up BMP with a grey palette, indices given top row first.
void WriteBMP8(const std::string& Name, int W, int H, const Bytes& Indices) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 10 gives 12, while the widths used
  // here, 16 and 8, need no padding.
  const uint32_t rowBytes = (uint32_t(W) + 3) & ~3u;
  Bytes b = {'B', 'M'};
  // The file size covers 54 bytes of headers, 256 palette entries of 4 bytes and the padded rows;
  // 16 x 8 gives 1078 + 128 = 1206.
  Put32(b, 54 + 1024 + rowBytes * H);
  Put32(b, 0);
  // The pixels start right after the palette, at byte 1078, so the fields below must add up to
  // exactly that many bytes.
  Put32(b, 54 + 1024);
  Put32(b, 40);
  Put32(b, uint32_t(W));
  // A positive height marks the rows as bottom-up, which the row loop below must match.
  Put32(b, uint32_t(H));
  // Two 16-bit fields, low byte first: one plane, then 8 bits per pixel.
  b.insert(b.end(), {1, 0, 8, 0});
  // In header order: no compression, the size of the pixel data, 2835 pixels per metre both ways
  // (about 72 dpi), 256 palette colours, and 0 for all of them being important.
  for (uint32_t v : {0u, rowBytes * H, 2835u, 2835u, 256u, 0u}) Put32(b, v);
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {(unsigned char)i, (unsigned char)i, (unsigned char)i, 0});
  // Indices starts with the top row, so walking y downwards puts the bottom row first in the file.
  // Indices must hold at least W * H bytes.
  for (int y = H - 1; y >= 0; --y) {
    for (int x = 0; x < W; ++x) b.push_back(Indices[size_t(y) * W + x]);
    for (uint32_t pad = uint32_t(W); pad < rowBytes; ++pad) b.push_back(0);
  }
  testsupport::WriteFileBytes(Name, b);
}

struct BmpInfo {
  int W = 0, H = 0, Bits = 0;
};

// Anything shorter than the two headers, or without the BM signature, gives 0 x 0 at 0 bits, so a
// bad output fails the size checks instead of being read out of range. The bit count is a 16-bit
// field, but its low byte is enough for the depths compared here, 8 and 24.
BmpInfo ReadBmpInfo(const std::string& Name) {
  const Bytes b = ReadFileBytes(Name);
  BmpInfo info;
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return info;
  info.W = int(Get32(b, 18));
  info.H = int(Get32(b, 22));
  info.Bits = b[28];
  return info;
}

// Opaque gradients whose channels wrap at 256: red is 255 at x = 51 and 4 at x = 52. In the small
// pictures nothing wraps, and red and green alone make every pixel's colour different.
std::vector<Pixel32> Picture(int W, int H) {
  std::vector<Pixel32> px(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      px[size_t(y) * W + x] = {static_cast<unsigned char>(x * 5), static_cast<unsigned char>(y * 7),
                               static_cast<unsigned char>((x + y) * 3), 255};
  return px;
}

bool Has(const std::string& Out, const std::string& Text) { return Out.find(Text) != std::string::npos; }

TEST(SpecialMapsE2E, BumpMapsFromTrueColourAndEightBitInputs) {
  TempDir dir;
  testsupport::WriteTestTGA32(dir.File("wall.tga"), 16, 8, Picture(16, 8));
  // 128 indices for 16 x 8 pixels, all of them palette entry 40, a flat grey.
  WriteBMP8(dir.File("grey8.bmp"), 16, 8, Bytes(128, 40));
  for (const char* in : {"wall.tga", "grey8.bmp"}) {
    SCOPED_TRACE(in);
    // Both inputs write the same bumped.bmp in one folder, so the second run needs -o to replace
    // the first one's file.
    const auto r = RunProgram(TINTFORM_BINARY, dir.Path(), {"-bump", "2", in, "bumped.bmp", "-o"});
    EXPECT_EQ(r.status, 0) << r.output;
    // Matched as one piece, so the three lines must follow each other with nothing printed between
    // them. It also shows that the second run wrote its own file, which the size checks alone
    // could not tell from the first one's.
    EXPECT_TRUE(Has(r.output, "Bumping....\n...ready.\n File written: bumped.bmp .\n")) << r.output;
    const BmpInfo info = ReadBmpInfo(dir.File("bumped.bmp"));
    EXPECT_EQ(info.W, 16);
    EXPECT_EQ(info.H, 8);
    EXPECT_EQ(info.Bits, 8);
  }
}

TEST(SpecialMapsE2E, StreamMapsNeedEightBitInput) {
  TempDir dir;
  WriteBMP8(dir.File("codes.bmp"), 8, 4, Bytes(32, 1));
  testsupport::WriteTestTGA32(dir.File("colour.tga"), 8, 4, Picture(8, 4));

  auto r = RunProgram(TINTFORM_BINARY, dir.Path(), {"-stream", "2.9", "codes.bmp", "streams.bmp"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "Streaming done. \n File written: streams.bmp .\n")) << r.output;
  EXPECT_EQ(ReadBmpInfo(dir.File("streams.bmp")).Bits, 8);

  // The true-colour input must fail with status 1 and leave neither a message of success nor a
  // file under the output name.
  r = RunProgram(TINTFORM_BINARY, dir.Path(), {"-stream", "1", "colour.tga", "nothing.bmp"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Has(r.output, " Error: input file for stream map must be an 8-bit file...")) << r.output;
  EXPECT_FALSE(Has(r.output, "File written")) << r.output;
  EXPECT_FALSE(FileExists(dir.File("nothing.bmp")));
}

TEST(SpecialMapsE2E, CleanMasksAreWrittenAsTrueColour) {
  TempDir dir;
  const int W = 32, H = 32;
  // Columns 0 to 19 are then painted one flat magenta, 640 of the 1024 pixels; the gradient stays
  // in the other 12 columns.
  std::vector<Pixel32> px = Picture(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 20; ++x) px[size_t(y) * W + x] = {255, 0, 255, 255};
  testsupport::WriteTestTGA32(dir.File("screen.tga"), W, H, px);
  const auto r = RunProgram(TINTFORM_BINARY, dir.Path(), {"-outmask", "screen.tga", "clean.bmp"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "Pre-sampling file:  screen.tga\n")) << r.output;
  const BmpInfo info = ReadBmpInfo(dir.File("clean.bmp"));
  EXPECT_EQ(info.W, W);
  EXPECT_EQ(info.H, H);
  // The mask is written at 24 bits, unlike the 8-bit bump and stream maps.
  EXPECT_EQ(info.Bits, 24);
}

// A batch of clean masks counts what it wrote in its summary, as the other runs do.
TEST(SpecialMapsE2E, CleanMaskBatchSummaryCountsTheFilesWritten) {
  TempDir dir;
  ::mkdir(dir.File("out").c_str(), 0777);
  testsupport::WriteTestTGA32(dir.File("a.tga"), 16, 16, Picture(16, 16));
  testsupport::WriteTestTGA32(dir.File("b.tga"), 16, 16, Picture(16, 16));
  const auto r = RunProgram(TINTFORM_BINARY, dir.Path(), {"-outmask", "*.tga", "out/"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(FileExists(dir.File("out/a.bmp")));
  EXPECT_TRUE(FileExists(dir.File("out/b.bmp")));
  EXPECT_TRUE(Has(r.output, " 2 images: 2 written, 0 failed. \n")) << r.output;
}

// Outputs take the size of the file of the same name in the reference folder.
TEST(SpecialMapsE2E, ReferenceFolderGivesOutputSizes) {
  TempDir dir;
  ::mkdir(dir.File("ref").c_str(), 0777);
  ::mkdir(dir.File("out").c_str(), 0777);
  // The pattern *.bmp has to take this upper-case ending too, and the output is still expected as
  // out/Wall.bmp.
  testsupport::WriteTestBMP24(dir.File("Wall.BMP"), 256, 128, Picture(256, 128));
  testsupport::WriteTestBMP24(dir.File("Big.bmp"), 32, 16, Picture(32, 16));
  testsupport::WriteTestBMP24(dir.File("Lone.bmp"), 32, 16, Picture(32, 16));
  // References are read by their contents; the names are the inputs' with pcx.
  testsupport::WriteTestBMP24(dir.File("ref/Wall.pcx"), 64, 32, Picture(64, 32));
  testsupport::WriteTestBMP24(dir.File("ref/Big.pcx"), 64, 32, Picture(64, 32));

  const auto r = RunProgram(TINTFORM_BINARY, dir.Path(), {"-refdir", "ref", "*.bmp", "out/"});
  EXPECT_EQ(r.status, 0) << r.output;
  // Wall and Big both have a 64 x 32 reference, so this line alone does not tell which of them
  // printed it; the sizes read back below do.
  EXPECT_TRUE(Has(r.output, " Using destination sizes from old PCX file:  64 x 32 \n")) << r.output;
  EXPECT_TRUE(Has(r.output, "Could not find reference PCX for:  Lone.pcx  from  ref/Lone.pcx \n")) << r.output;
  EXPECT_TRUE(Has(r.output, " FOUND NO MATCHING .PCX file for: Lone.bmp \n")) << r.output;
  EXPECT_FALSE(Has(r.output, "FOUND NO MATCHING .PCX file for: Wall")) << r.output;

  const BmpInfo wall = ReadBmpInfo(dir.File("out/Wall.bmp"));  // reduced by 4 and 4
  EXPECT_EQ(wall.W, 64);
  EXPECT_EQ(wall.H, 32);
  const BmpInfo big = ReadBmpInfo(dir.File("out/Big.bmp"));  // a larger reference is not scaled up to
  EXPECT_EQ(big.W, 32);
  EXPECT_EQ(big.H, 16);
  // Without a reference the input's own size is kept, and the run still ends with status 0.
  const BmpInfo lone = ReadBmpInfo(dir.File("out/Lone.bmp"));
  EXPECT_EQ(lone.W, 32);
  EXPECT_EQ(lone.H, 16);
}

TEST(SpecialMapsE2E, SpecialMapRunsMakeNoReferenceReport) {
  TempDir dir;
  testsupport::WriteTestTGA32(dir.File("wall.tga"), 8, 8, Picture(8, 8));
  // The folder does not exist. The lookup still prints its line, here with the input's own ending
  // rather than pcx, but the closing list of unmatched files must be absent and the map written.
  const auto r = RunProgram(TINTFORM_BINARY, dir.Path(), {"-refdir", "nowhere", "-bump", "1", "wall.tga", "b.bmp"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "Could not find reference PCX for:  wall.tga  from  nowhere/wall.tga \n")) << r.output;
  EXPECT_FALSE(Has(r.output, "FOUND NO MATCHING")) << r.output;
  EXPECT_TRUE(FileExists(dir.File("b.bmp")));
}

}  // namespace
