// The buffered writer and the BMP, PCX, Targa and PNG writers: byte layouts,
// round trips through the readers, and nothing lost when a write fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefiles/ImageFiles.h"
#include "base/Platform.h"
#include "base/PlatformFaults.h"
#include "base/ProgramSettings.h"
#include "TestSupport.h"
#include "TextureClass/TextureClass.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds the value by shifts, so the result does not depend on the host's byte order. Each byte is
// widened before its shift, because a byte of 128 or more shifted by 24 as an int would reach the
// sign bit. The bytes 54, 4, 0, 0 give 54 + 4 * 256 = 1078. The index is not checked, so b must
// hold at least at + 4 bytes.
uint32_t Le32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
unsigned Le16At(const Bytes& b, size_t at) { return unsigned(b[at]) | (unsigned(b[at + 1]) << 8); }

enum class Format { Bmp, Pcx, Tga, Png };

const char* Name(Format f) {
  switch (f) {
    case Format::Bmp: return "bmp";
    case Format::Pcx: return "pcx";
    case Format::Tga: return "tga";
    default: return "png";
  }
}

// Assigns all four global flags on each call, so a format chosen in an earlier round of a loop is
// switched off again and exactly one stays on.
void Select(Format f) {
  BmpOut = f == Format::Bmp;
  PcxOut = f == Format::Pcx;
  TgaOut = f == Format::Tga;
  PngOut = f == Format::Png;
}

class WriterTest : public ::testing::Test {
 protected:
  // The settings and the fault plan are globals shared by the whole test process. Assigning a new
  // plan also restarts its write count, which the buffer test compares with exact numbers.
  void SetUp() override {
    ResetAllSettings();
    PlatformFaults = PlatformFaultPlan{};
  }
  // Needed as well as the reset in SetUp: a test may end, or leave early through an ASSERT, with a
  // fault still armed, and later code in the same process would then meet it.
  void TearDown() override { PlatformFaults = PlatformFaultPlan{}; }

  // An 8-bit record of W x H with indices (x * 7 + y * 13) mod 256 and a palette with alpha.
  Texture Image8(int W, int H, const std::string& Out) {
    // Pixel (2, 1) gets index 2 * 7 + 13 = 27. Horizontal neighbours always differ, so a shifted
    // or mirrored row shows up. Palette entry 6 has alpha 6, while entry 7 has alpha 255, since
    // only multiples of 3 take their own index as alpha.
    Texture t;
    t.OutFileName = Out;
    t.OutWidth = W;
    t.OutHeight = H;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) t.Bit8Map.push_back((unsigned char)((x * 7 + y * 13) & 255));
    for (int i = 0; i < 256; ++i)
      t.FinalPalette[size_t(i)] = PalEntry{(unsigned char)i, (unsigned char)(i ^ 0x5A), (unsigned char)(255 - i),
                                           (unsigned char)(i % 3 ? 255 : i)};
    return t;
  }

  // Takes a pointer to member so that one helper can run either the indexed or the true-colour
  // writer. The printed text replaces the previous contents of Output, and the writer's own result
  // is returned.
  int Quiet(int (Texture::*Writer)(), Texture& t) {
    testing::internal::CaptureStdout();
    int r = (t.*Writer)();
    // Empties the C library's buffer while stdout is still redirected, so that the last text lands
    // in the capture.
    std::fflush(stdout);
    Output = testing::internal::GetCapturedStdout();
    return r;
  }

  // Reads File into t and drops what the reader prints. Callers that read an indexed file set
  // Allow8 first; t should be fresh, so that nothing in it can come from the image that was
  // written.
  int ReadBack(Texture& t, const std::string& File) {
    t.InFileName = File;
    testing::internal::CaptureStdout();
    int r = t.ReadTextureFile();
    testing::internal::GetCapturedStdout();
    return r;
  }

  testsupport::TempDir Dir;
  std::string Output;
};

TEST_F(WriterTest, BmpLayout) {
  for (int w : {5, 8}) {
    SCOPED_TRACE(w);
    Texture t = Image8(w, 3, Dir.File("a.bmp"));
    // Four different values, so that any swap of components becomes visible in the palette check
    // below.
    t.FinalPalette[7] = PalEntry{10, 20, 30, 40};
    Select(Format::Bmp);
    ASSERT_EQ(Quiet(&Texture::WriteBit8Map, t), 1) << Output;
    Bytes f = testsupport::ReadFileBytes(t.OutFileName);
    const size_t stride = 8;  // 5 gets 3 padding bytes, 8 none
    // 1078 is 14 + 40 header bytes plus 256 palette entries of 4 bytes. With three rows of 8 bytes
    // the file has 1102 bytes for both widths. The check must stop the test on a mismatch, because
    // the reads below index into f unchecked.
    ASSERT_EQ(f.size(), 1078 + stride * 3);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(Le32At(f, 2), f.size());          // bfSize: the file's size
    EXPECT_EQ(Le32At(f, 10), 1078u);            // bfOffBits
    EXPECT_EQ(Le32At(f, 14), 40u);              // biSize
    EXPECT_EQ(Le32At(f, 18), unsigned(w));
    EXPECT_EQ(Le32At(f, 22), 3u);               // positive: bottom row first
    EXPECT_EQ(Le16At(f, 26), 1u);
    EXPECT_EQ(Le16At(f, 28), 8u);
    // Compression 0: the rows are stored as plain bytes.
    EXPECT_EQ(Le32At(f, 30), 0u);
    EXPECT_EQ(Le32At(f, 34), stride * 3);       // biSizeImage: padded data
    EXPECT_EQ(Le32At(f, 38), 100u);
    EXPECT_EQ(Le32At(f, 42), 100u);
    // Zero colours used stands for the full 256 entries of an 8-bit image.
    EXPECT_EQ(Le32At(f, 46), 0u);
    EXPECT_EQ(Le32At(f, 50), 0u);
    // The palette starts at 54 and entry 7 lies 7 * 4 = 28 bytes into it. Blue comes first, then
    // green and red, and the fourth byte carries the alpha.
    EXPECT_EQ(Bytes(f.begin() + 54 + 28, f.begin() + 54 + 32), (Bytes{30, 20, 10, 40}));
    // First data row: the last row of Bit8Map, then zero padding.
    for (int x = 0; x < w; ++x) EXPECT_EQ(f[1078 + size_t(x)], t.Bit8Map[size_t(2 * w + x)]);
    for (size_t x = size_t(w); x < stride; ++x) EXPECT_EQ(f[1078 + x], 0);
  }
}

TEST_F(WriterTest, PcxLayout) {
  Texture t = Image8(3, 1, Dir.File("a.pcx"));
  t.OutWidth = 4;
  // A byte with its two top bits set is read as a run count in PCX data. 5 can therefore stand for
  // itself, but 250 has to be written as a run of one: 192 + 1 = 193, then 250.
  t.Bit8Map = {5, 5, 5, 250};
  t.FinalPalette[255] = PalEntry{10, 20, 30, 40};
  Select(Format::Pcx);
  ASSERT_EQ(Quiet(&Texture::WriteBit8Map, t), 1) << Output;
  Bytes f = testsupport::ReadFileBytes(t.OutFileName);
  // 128 header bytes, the 5 encoded bytes, and a palette block of one marker byte plus 256 * 3 =
  // 768 colour bytes, 902 in all.
  ASSERT_EQ(f.size(), 128 + 5 + 769u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{10, 5, 1, 8}));
  EXPECT_EQ(Le16At(f, 4), 0u);
  EXPECT_EQ(Le16At(f, 8), 3u);   // XMax
  EXPECT_EQ(Le16At(f, 10), 0u);  // YMax
  EXPECT_EQ(Le16At(f, 12), 4u);  // hdpi holds the width
  EXPECT_EQ(Le16At(f, 14), 1u);
  EXPECT_EQ(f[65], 1);
  EXPECT_EQ(Le16At(f, 66), 4u);
  // The first 16 bytes and the plane count at 65 are checked above, as is the line length at 66
  // and 67. Everything else in the header, including the old 16-colour palette, must be zero.
  for (size_t i = 16; i < 128; ++i) {
    if (i != 65 && i != 66) {
      EXPECT_EQ(f[i], 0) << i;
    }
  }
  EXPECT_EQ(Bytes(f.begin() + 128, f.begin() + 133), (Bytes{5, 5, 5, 193, 250}));
  // The marker 12 comes straight after the image data, at 128 + 5, and announces the 256-colour
  // palette.
  EXPECT_EQ(f[133], 12);
  // Entry 255 ends the file, in red, green, blue order. Its alpha of 40 is dropped.
  EXPECT_EQ(Bytes(f.end() - 3, f.end()), (Bytes{10, 20, 30}));
  // An odd width keeps an odd BytesPerLine.
  Texture odd = Image8(7, 2, Dir.File("odd.pcx"));
  ASSERT_EQ(Quiet(&Texture::WriteBit8Map, odd), 1);
  EXPECT_EQ(Le16At(testsupport::ReadFileBytes(odd.OutFileName), 66), 7u);
}

TEST_F(WriterTest, TargaLayoutLeavesTheCallersMapAlone) {
  Texture t = Image8(2, 3, Dir.File("a.tga"));
  t.FinalPalette[0] = PalEntry{10, 20, 30, 40};
  // A copy from before the write. The file holds the rows in reverse order, and this shows that
  // the caller's map was not left reversed.
  const Bytes before = t.Bit8Map;
  Select(Format::Tga);
  ASSERT_EQ(Quiet(&Texture::WriteBit8Map, t), 1) << Output;
  Bytes f = testsupport::ReadFileBytes(t.OutFileName);
  // 18 header bytes, 256 * 4 = 1024 palette bytes and 2 * 3 = 6 pixels.
  ASSERT_EQ(f.size(), 1048u);
  // A colour-mapped, uncompressed image: palette from entry 0, 256 entries (bytes 0, 1) of 32
  // bits, then width 2, height 3 and 8 bits a pixel. The final 0 puts the origin at the bottom
  // left.
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 18), (Bytes{0, 1, 1, 0, 0, 0, 1, 32, 0, 0, 0, 0, 2, 0, 3, 0, 8, 0}));
  EXPECT_EQ(Bytes(f.begin() + 18, f.begin() + 22), (Bytes{30, 20, 10, 40}));
  // Data begins at 18 + 1024 = 1042. The first two bytes there are the bottom row, which is at
  // offset 2 * 2 = 4 in the map.
  EXPECT_EQ(Bytes(f.begin() + 1042, f.begin() + 1044), Bytes(before.begin() + 4, before.begin() + 6));
  EXPECT_EQ(t.Bit8Map, before);
}

TEST_F(WriterTest, PngKeepsPaletteAlphaAndTrimsTrailingOpaqueEntries) {
  Texture t = Image8(3, 2, Dir.File("a.png"));
  // With only entry 4 transparent, the alpha list can stop after entries 0 to 4. A PNG reader
  // takes entries missing from the list as opaque.
  for (PalEntry& e : t.FinalPalette) e.a = 255;
  t.FinalPalette[4].a = 0;
  Select(Format::Png);
  ASSERT_EQ(Quiet(&Texture::WriteBit8Map, t), 1) << Output;
  Bytes f = testsupport::ReadFileBytes(t.OutFileName);
  std::string s(f.begin(), f.end());
  // A chunk is its length, its type, then its data, so the position of the type gives both the
  // length before it and the alpha values after it.
  size_t trns = s.find("tRNS");
  ASSERT_NE(trns, std::string::npos);
  // PNG lengths have the high byte first. Passing the four bytes in reverse lets Le32At decode
  // them: 5, 0, 0, 0 gives 5.
  EXPECT_EQ(Le32At(Bytes{f[trns - 1], f[trns - 2], f[trns - 3], f[trns - 4]}, 0), 5u);  // big-endian length
  // The first 4 skips the chunk's type, the second leads to entry 4, the transparent one.
  EXPECT_EQ(f[trns + 4 + 4], 0);
}

TEST_F(WriterTest, EveryFormatReadsBackExactly) {
  // 9000 pixels a row: rows longer than the write buffer go straight to the file.
  for (Format fmt : {Format::Bmp, Format::Pcx, Format::Tga, Format::Png}) {
    // 13 is not a multiple of 4, so BMP rows need padding; 1 x 1 is the smallest image; 9000
    // exceeds the 8192 bytes of the write buffer.
    for (auto [w, h] : {std::pair{13, 7}, std::pair{1, 1}, std::pair{9000, 2}}) {
      SCOPED_TRACE(std::string(Name(fmt)) + " " + std::to_string(w) + "x" + std::to_string(h));
      Texture t = Image8(w, h, Dir.File(std::string("rt.") + Name(fmt)));
      Select(fmt);
      ASSERT_EQ(Quiet(&Texture::WriteBit8Map, t), 1) << Output;
      // Lets the reader accept indexed files, which every format here produces.
      Allow8 = 1;
      Texture back;
      ASSERT_EQ(ReadBack(back, t.OutFileName), 1);
      EXPECT_EQ(back.ImageWidth, w);
      EXPECT_EQ(back.ImageHeight, h);
      EXPECT_EQ(back.Input8BitField, t.Bit8Map);
      // Must hold before the loop, which indexes all 256 entries of the palette read.
      ASSERT_EQ(back.InputPaletteSize, 256);
      for (int i = 0; i < 256; ++i) {
        const PalEntry& a = t.FinalPalette[size_t(i)];
        const PalEntry& b = back.InputPalette[size_t(i)];
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << i;
        ASSERT_EQ(int(b.a), fmt == Format::Pcx ? 255 : int(a.a)) << i;  // PCX has no place for alpha
      }
    }
  }
}

TEST_F(WriterTest, TrueColourOutputKeepsAlphaOnlyWhenNeeded) {
  struct Case {
    Format Fmt;
    bool Alpha;
  };
  for (Case c : {Case{Format::Bmp, false}, Case{Format::Bmp, true}, Case{Format::Tga, false}, Case{Format::Tga, true},
                 Case{Format::Png, false}, Case{Format::Png, true}, Case{Format::Pcx, true}}) {
    SCOPED_TRACE(std::string(Name(c.Fmt)) + (c.Alpha ? " alpha" : " opaque"));
    Texture t;
    t.OutFileName = Dir.File(std::string("tc") + (c.Alpha ? "a." : "o.") + Name(c.Fmt));
    t.ImageWidth = 5;
    t.ImageHeight = 3;
    // Only pixel 4 can get an alpha other than 255. One such pixel among 15 must be enough to make
    // the writer keep the alpha channel for the whole image.
    for (int i = 0; i < 15; ++i)
      t.Bit32Map.push_back(Pixel32{(unsigned char)(i * 17), (unsigned char)(i * 3), (unsigned char)(250 - i),
                                   (unsigned char)(c.Alpha && i == 4 ? 77 : 255)});
    Select(c.Fmt);
    ASSERT_EQ(Quiet(&Texture::WriteBit24Map, t), 1) << Output;
    Bytes f = testsupport::ReadFileBytes(t.OutFileName);
    switch (c.Fmt == Format::Pcx ? Format::Bmp : c.Fmt) {  // the PCX flag gives a BMP
      case Format::Bmp:
        ASSERT_EQ(f[0], 'B');
        EXPECT_EQ(Le16At(f, 28), c.Alpha ? 32u : 24u);
        EXPECT_EQ(Le32At(f, 2), f.size());
        // With alpha a row takes 5 * 4 = 20 bytes and needs no padding, so three rows take 60.
        // Without it they take 3 * 16 = 48.
        EXPECT_EQ(Le32At(f, 34), c.Alpha ? 60u : 48u);  // rows of 15 bytes padded to 16
        break;
      case Format::Tga:
        // Type 2 is uncompressed true colour.
        EXPECT_EQ(f[2], 2);
        EXPECT_EQ(f[16], c.Alpha ? 32 : 24);
        // The low bits of this descriptor byte count the alpha bits of a pixel.
        EXPECT_EQ(f[17], c.Alpha ? 8 : 0);
        break;
      default:
        // The 8-byte signature, the chunk's length and type (8), width and height (8) and the bit
        // depth (1) come first, which puts the colour type at 25. 6 is colour with alpha, 2 colour
        // alone.
        EXPECT_EQ(f[25], c.Alpha ? 6 : 2);  // IHDR colour type
        break;
    }
    Texture back;
    ASSERT_EQ(ReadBack(back, t.OutFileName), 1);
    ASSERT_EQ(back.Bit32Map.size(), t.Bit32Map.size());
    for (size_t i = 0; i < t.Bit32Map.size(); ++i) {
      const Pixel32 &a = t.Bit32Map[i], &b = back.Bit32Map[i];
      ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << i;
    }
  }
}

TEST_F(WriterTest, FastFileBuffersSmallPiecesAndPassesLargeOnesStraight) {
  std::string name = Dir.File("ff.bin");
  Bytes expected;
  FastFileClass f;
  f.CreateNewFile(name);
  ASSERT_EQ(f.GetError(), 0);
  // 8192 single bytes fill the buffer exactly; nothing is written yet.
  for (int i = 0; i < FastFileBufferSize; ++i) {
    f.WriteByte((unsigned char)i);
    expected.push_back((unsigned char)i);
  }
  EXPECT_EQ(PlatformFaults.WritesSeen, 0);
  f.WriteByte(1);  // the next byte forces the buffer out
  expected.push_back(1);
  // The full 8192 bytes go out as one write, and the new byte stays in the emptied buffer.
  EXPECT_EQ(PlatformFaults.WritesSeen, 1);
  Bytes big(9000, 0xAB);
  f.Write(big.data(), big.size());  // buffered byte first, then the large piece directly
  expected.insert(expected.end(), big.begin(), big.end());
  // Two more writes: the one waiting byte, then the 9000 bytes. Sending them in the other order
  // would put the waiting byte in the wrong place in the file.
  EXPECT_EQ(PlatformFaults.WritesSeen, 3);
  Bytes piece(FastFileBufferSize, 0xCD);
  f.Write(piece.data(), 10);
  f.Write(piece.data(), piece.size());  // exactly 8192: written through the buffer after flushing it
  expected.insert(expected.end(), piece.begin(), piece.begin() + 10);
  expected.insert(expected.end(), piece.begin(), piece.end());
  // The 10 bytes and the 8192 do not fit together, so the 10 go out as the fourth write. The 8192
  // fill the buffer exactly and stay there.
  EXPECT_EQ(PlatformFaults.WritesSeen, 4);
  EXPECT_FALSE(testsupport::FileExists(name));  // not in place before Close
  // Close writes out those 8192 bytes as the fifth write and only then does the file appear under
  // its name, so its result has to be checked like that of any write.
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(PlatformFaults.WritesSeen, 5);
  EXPECT_EQ(testsupport::ReadFileBytes(name), expected);
}

// Every writer, under every kind of write failure: message, result 0, the old
// file untouched and no temporary file left.
TEST_F(WriterTest, FailedWritesLoseNothing) {
  struct Fault {
    const char* Name;
    PlatformFaultPlan Plan;
  };
  PlatformFaultPlan failFirst, shortFirst, failLast, rename;
  // Writes are counted from 0: 0 hits the first one, while 1 lets the first succeed, so that part
  // of the new file already exists when the failure comes.
  failFirst.FailWriteAt = 0;
  shortFirst.ShortWriteAt = 0;
  failLast.FailWriteAt = 1;
  // Here every write succeeds and only the last step, giving the finished file its name, fails.
  rename.FailRename = true;
  const Fault faults[] = {{"failed write", failFirst}, {"short write", shortFirst}, {"late failed write", failLast},
                          {"failed rename", rename}};
  const Bytes old = {'o', 'l', 'd'};
  for (const Fault& fault : faults) {
    for (Format fmt : {Format::Bmp, Format::Pcx, Format::Tga, Format::Png}) {
      for (bool trueColour : {false, true}) {
        // The PCX flag gives a BMP for true colour, which the BMP round already covers.
        if (trueColour && fmt == Format::Pcx) continue;
        SCOPED_TRACE(std::string(fault.Name) + " " + Name(fmt) + (trueColour ? " 24" : " 8"));
        // A directory of its own for each case, so that the listing at the end shows only what
        // this case left.
        testsupport::TempDir dir;
        std::string target = dir.File(std::string("out.") + Name(fmt));
        testsupport::WriteFileBytes(target, old);
        // Noise, so that even the compressed form takes several buffer writes.
        Texture t = Image8(300, 40, target);
        t.ImageWidth = 300;
        t.ImageHeight = 40;
        // A xorshift generator needs a start other than zero, since zero would give zero for ever.
        // The fixed start makes each run use the same pixels.
        uint32_t n = 2463534242u;
        for (uint32_t i = 0; i < 300 * 40; ++i) {
          n ^= n << 13;
          n ^= n >> 17;
          n ^= n << 5;
          t.Bit8Map[i] = (unsigned char)(n >> 13);
          t.Bit32Map.push_back(Pixel32{(unsigned char)(n >> 7), (unsigned char)(n >> 15), (unsigned char)(n >> 23), 255});
        }
        Select(fmt);
        // Armed only after the old file is in place and cleared before the results are read, so
        // that only the writer meets the fault.
        PlatformFaults = fault.Plan;
        int r = Quiet(trueColour ? &Texture::WriteBit24Map : &Texture::WriteBit8Map, t);
        PlatformFaults = PlatformFaultPlan{};
        EXPECT_EQ(r, 0);
        // The line after says why (the seam's failures stand for a full disk and an input/output error).
        const std::string why = std::string(fault.Name) == "short write" ? "No space left on device" : "Input/output error";
        EXPECT_EQ(Output, " Could not write file " + target + ".\n Reason: " + why + " \n");
        EXPECT_EQ(testsupport::ReadFileBytes(target), old);
        EXPECT_EQ(testsupport::ListDir(dir.Path()), std::vector<std::string>{std::string("out.") + Name(fmt)});
      }
    }
  }
}

TEST_F(WriterTest, FailedWriteRemovesTheProbesEmptyFile) {
  std::string target = Dir.File("new.bmp");
  ASSERT_EQ(ProbeOutputFile(target, false), ProbeStatus::Ok);
  ASSERT_FALSE(testsupport::FileExists(target));  // the probe reserves the name without creating it
  Texture t = Image8(4, 4, target);
  Select(Format::Bmp);
  // Set after the probe, so that the failure falls on the writer's first write.
  PlatformFaults.FailWriteAt = 0;
  EXPECT_EQ(Quiet(&Texture::WriteBit8Map, t), 0) << Output;
  EXPECT_EQ(testsupport::ListDir(Dir.Path()), std::vector<std::string>{});
}

TEST_F(WriterTest, UncreatableFileNamesItsFormat) {
  const char* messages[] = {" Could not open BMP file %s for writing.\n", " Could not open PCX file %s for writing.\n",
                            " Could not open TGA file %s for writing.\n", " Could not open PNG file %s for writing.\n"};
  int i = 0;
  for (Format fmt : {Format::Bmp, Format::Pcx, Format::Tga, Format::Png}) {
    SCOPED_TRACE(Name(fmt));
    // The directories in this path do not exist, so opening the file fails before anything is
    // written.
    std::string target = Dir.File("missing/dir/out");
    Texture t = Image8(2, 2, target);
    Select(fmt);
    EXPECT_EQ(Quiet(&Texture::WriteBit8Map, t), 0);
    char expected[200];
    // The messages stand in the same order as the formats of the loop, and i moves on by one each
    // round.
    std::snprintf(expected, sizeof expected, messages[i++], target.c_str());
    EXPECT_EQ(Output, std::string(expected) + " Reason: No such file or directory \n");
  }
}

// Without memory for its buffers a writer says so, and the target stays as it was.
// Indexed rows deflated all at once read back exactly as those libpng deflates
// row by row: the same indices, palette and alpha; the compressed rows are
// split into image data chunks of at most 1 MiB.
TEST_F(WriterTest, PngRowsDeflatedWholeOrRowByRowReadBackAlike) {
  struct Case {
    const char* Name;
    int W, H;
    bool Noise;  // indices that hardly compress: more than one chunk of data
    bool Opaque;
  };
  const std::vector<Case> Cases = {
      {"one pixel", 1, 1, false, false},        {"odd sides", 37, 5, false, true},
      {"a long row", 9000, 2, true, false},     {"several chunks of data", 1100, 1000, true, true},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    // The name stays empty because this test passes file names straight to the PNG functions and
    // uses t only for its map and palette.
    Texture t = Image8(c.W, c.H, "");
    uint32_t Seed = 1;
    if (c.Noise)
      for (unsigned char& i : t.Bit8Map) i = (unsigned char)((Seed = Seed * 1664525u + 1013904223u) >> 24);
    if (c.Opaque)
      for (PalEntry& e : t.FinalPalette) e.a = 255;
    // Whole, row by row, and whole from rows made in the map itself (with room
    // for them and without), which is put back as it was.
    constexpr int WaysCount = 4;
    Texture Back[WaysCount];
    size_t LargestChunk[WaysCount] = {};
    // 0 is whole, 1 is streamed, 2 and 3 work in the map itself, where 2 has spare room reserved.
    for (int k = 0; k < WaysCount; ++k) {
      const std::string Name = Dir.File(std::string("rows") + std::to_string(k) + ".png");
      std::vector<unsigned char> Map;
      // One extra byte for each row, since a PNG row is preceded by a filter byte. The assign
      // below keeps this capacity.
      if (k == 2) Map.reserve(t.Bit8Map.size() + size_t(c.H));
      Map.assign(t.Bit8Map.begin(), t.Bit8Map.end());
      testing::internal::CaptureStdout();
      const int Written = k < 2 ? WritePNGFile(Name, c.W, c.H, t.Bit8Map.data(), t.FinalPalette.data(),
                                               k == 0 ? PngRows::Whole : PngRows::Streamed)
                                : WritePNGFileInPlace(Name, c.W, c.H, Map, t.FinalPalette.data());
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(Written, 1);
      if (k >= 2) {
        EXPECT_EQ(Map, t.Bit8Map) << "the map is put back";
      }
      const Bytes f = testsupport::ReadFileBytes(Name);
      // Starts after the 8-byte signature. The condition keeps the reads of length and type inside
      // the file.
      for (size_t at = 8; at + 8 <= f.size();) {
        const size_t length = (size_t(f[at]) << 24) | (size_t(f[at + 1]) << 16) | (size_t(f[at + 2]) << 8) | f[at + 3];
        if (std::string(f.begin() + long(at) + 4, f.begin() + long(at) + 8) == "IDAT")
          LargestChunk[k] = std::max(LargestChunk[k], length);
        // Besides its data a chunk has 4 bytes each for length, type and checksum.
        at += length + 12;
      }
      Allow8 = 1;
      ASSERT_EQ(ReadBack(Back[k], Name), 1);
      EXPECT_EQ(Back[k].Input8BitField, t.Bit8Map);
    }
    // The indices were compared with the source above; the palettes are compared with those of the
    // first way.
    for (int k = 1; k < WaysCount; ++k)
      for (int i = 0; i < 256; ++i) {
        const PalEntry &a = Back[0].InputPalette[size_t(i)], &b = Back[k].InputPalette[size_t(i)];
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << k << " " << i;
      }
    // Way 1 is left out, as libpng chooses its own chunk sizes there.
    EXPECT_LE(LargestChunk[0], size_t(1) << 20);
    EXPECT_EQ(LargestChunk[2], LargestChunk[0]);
    // 1100 x 1000 noisy indices make about 1.1 million bytes that hardly shrink, more than 1 MiB
    // (1048576), so at least one chunk must be full.
    if (c.W * c.H > 1000000) {
      EXPECT_EQ(LargestChunk[0], size_t(1) << 20);
    }
  }
}

TEST_F(WriterTest, NoMemoryForTheBuffersIsReportedAndLosesNothing) {
  const Bytes old = {'o', 'l', 'd'};
  for (Format fmt : {Format::Bmp, Format::Pcx, Format::Tga, Format::Png}) {
    for (bool trueColour : {false, true}) {
      if (trueColour && fmt == Format::Pcx) continue;
      SCOPED_TRACE(std::string(Name(fmt)) + (trueColour ? " 24" : " 8"));
      testsupport::TempDir dir;
      std::string target = dir.File(std::string("out.") + Name(fmt));
      testsupport::WriteFileBytes(target, old);
      Texture t = Image8(5, 3, target);
      t.ImageWidth = 5;
      t.ImageHeight = 3;
      t.Bit32Map.assign(15, Pixel32{1, 2, 3, 255});
      Select(fmt);
      // Armed last, so that the test's own preparation is done before allocations start to fail.
      PlatformFaults.FailAllocation = true;
      int r = Quiet(trueColour ? &Texture::WriteBit24Map : &Texture::WriteBit8Map, t);
      PlatformFaults = PlatformFaultPlan{};
      EXPECT_EQ(r, 0);
      // A search from position 0 backwards can match only at the start, so this tests that the
      // output begins with the message.
      EXPECT_EQ(Output.rfind("Out of memory.", 0), 0u) << Output;
      EXPECT_EQ(testsupport::ReadFileBytes(target), old);
      EXPECT_EQ(testsupport::ListDir(dir.Path()), std::vector<std::string>{std::string("out.") + Name(fmt)});
    }
  }
}

// PCX and Targa headers hold sides in 16 bits: one more is refused before any
// file is made, and the probe's empty file goes too.
TEST_F(WriterTest, SidesBeyondSixteenBitsAreRefusedByPcxAndTarga) {
  struct Case {
    Format Fmt;
    bool TrueColour;
    int Width;
    bool Written;
  };
  // 65535 is the largest value 16 bits hold, so it must pass, and 65536 is the first to be
  // refused. BMP keeps its sides in 32 bits and takes 65536.
  const Case cases[] = {{Format::Pcx, false, 65536, false}, {Format::Tga, false, 65536, false},
                        {Format::Tga, true, 65536, false},  {Format::Pcx, false, 65535, true},
                        {Format::Tga, true, 65535, true},   {Format::Bmp, true, 65536, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.Fmt)) + (c.TrueColour ? " 24 " : " 8 ") + std::to_string(c.Width));
    testsupport::TempDir dir;
    std::string target = dir.File(std::string("wide.") + Name(c.Fmt));
    ASSERT_EQ(ProbeOutputFile(target, false), ProbeStatus::Ok);
    Texture t = Image8(c.Width, 1, target);
    t.ImageWidth = c.Width;
    t.ImageHeight = 1;
    t.Bit32Map.assign(size_t(c.Width), Pixel32{1, 2, 3, 255});
    Select(c.Fmt);
    const int r = Quiet(c.TrueColour ? &Texture::WriteBit24Map : &Texture::WriteBit8Map, t);
    if (c.Written) {
      EXPECT_EQ(r, 1) << Output;
      EXPECT_TRUE(testsupport::FileExists(target));
    } else {
      EXPECT_EQ(r, 0);
      // The width can be spelled out because each refused case is 65536 wide.
      EXPECT_EQ(Output, " Image size 65536 x 1 cannot be written to " + target + ".\n");
      EXPECT_TRUE(testsupport::ListDir(dir.Path()).empty());
    }
  }
}

TEST_F(WriterTest, NothingToWrite) {
  Texture t = Image8(4, 4, Dir.File("x.bmp"));
  Select(Format::Bmp);
  BmpOut = 0;  // no format flag on
  EXPECT_EQ(Quiet(&Texture::WriteBit8Map, t), 0);
  Select(Format::Bmp);
  // 4 x 4 needs 16 indices. The writer has to compare the sizes before it reads the map, or it
  // would run past the 3 that are there.
  t.Bit8Map.resize(3);  // smaller than OutWidth x OutHeight
  EXPECT_EQ(Quiet(&Texture::WriteBit8Map, t), 0);
  // No reason follows here, unlike after a failed write.
  EXPECT_EQ(Output, " Could not write file " + t.OutFileName + ".\n");
  EXPECT_TRUE(testsupport::ListDir(Dir.Path()).empty());
}

}  // namespace
