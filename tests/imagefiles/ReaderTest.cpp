// The readers: layouts of every format, their variants, and malformed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <array>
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

// Fixtures are assembled byte by byte here, independently of the program's encoders.
void Le16(Bytes& b, unsigned v) {
  // The bytes are written one by one, low byte first, so the fixture is the same whatever byte
  // order the host uses. Bits above the low 16 are dropped: a value of -1 cast to unsigned becomes
  // FF FF.
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Le32(Bytes& b, uint32_t v) {
  // The low half goes first: 0x01020304 is stored as 04 03 02 01. Negative sides arrive here after
  // a cast to uint32_t and so keep their two's complement pattern.
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}

// The defaults describe a sound 2 x 2 file of 24 bits, so a test sets just the fields it is about.
// Nothing checks that the fields agree with one another, which lets the malformed files be built
// from the same struct.
struct BmpLayout {
  int Width = 2, Height = 2;  // negative height: top row first
  int Bits = 24;
  // This number is stored in the header and also decides how many header bytes BmpHeaders writes,
  // so a short or odd size gives a header that really has that length.
  uint32_t InfoSize = 40;
  // Codes used by the tests: 0 plain rows, 1 and 2 run lengths of 8-bit and 4-bit pixels, 3
  // channel masks, 6 channel masks with an alpha mask, 4 JPEG data, which is refused.
  uint32_t Compression = 0;
  // With 0 the reader is expected to take the full count for the depth, for example 2 entries for
  // 1 bit and 4 entries for 2 bits.
  uint32_t ClrUsed = 0;
  uint32_t OffBits = 0;  // 0: right after the headers and palette
  std::vector<uint32_t> Masks;  // written after the 40-byte header or inside a longer one
};

// Headers (+ masks + palette) of a BMP; the caller appends the pixel rows.
Bytes BmpHeaders(const BmpLayout& s, const Bytes& Palette = {}) {
  // The fields below add up to the 40 bytes of the common header. It is built in full first; the
  // shorter forms are then made from it by rewriting or cutting.
  Bytes info;
  Le32(info, s.InfoSize);
  Le32(info, static_cast<uint32_t>(s.Width));
  Le32(info, static_cast<uint32_t>(s.Height));
  Le16(info, 1);
  Le16(info, static_cast<unsigned>(s.Bits));
  Le32(info, s.Compression);
  Le32(info, 0);
  Le32(info, 0);
  Le32(info, 0);
  Le32(info, s.ClrUsed);
  Le32(info, 0);
  // The masks land at offset 40 of the info block. With InfoSize 40 they lie behind the header, so
  // three masks make the block 52 bytes; with 56 or 108 they lie inside it, and the loop below
  // fills the remainder with zeros.
  for (uint32_t m : s.Masks) Le32(info, m);
  while (info.size() < s.InfoSize) info.push_back(0);
  // This form is not a cut of the longer one, because its sides take 16 bits instead of 32. It is
  // therefore written anew, and compression, ClrUsed and masks have no place in it.
  if (s.InfoSize == 12) {  // 16-bit sides, planes and depth only
    info.clear();
    Le32(info, 12);
    Le16(info, static_cast<unsigned>(s.Width));
    Le16(info, static_cast<unsigned>(s.Height));
    Le16(info, 1);
    Le16(info, static_cast<unsigned>(s.Bits));
  } else if (s.InfoSize < 40) {
    // What falls behind the size is lost, even if the layout sets it: 16 bytes end after the bit
    // depth, and 24 bytes keep the compression but not ClrUsed. With 14 bytes the depth itself is
    // gone.
    info.resize(s.InfoSize);  // the fields up to the header's size
  }
  // The 14 is the size of the file header written below. A 24-bit file without masks gets 14 + 40
  // = 54, a full 8-bit palette makes it 54 + 1024 = 1078. A given OffBits is stored as it is and
  // adds no filler, so a caller who wants a gap must append it.
  uint32_t off = s.OffBits ? s.OffBits : uint32_t(14 + info.size() + Palette.size());
  Bytes b = {'B', 'M'};
  // The file size and the reserved fields stay 0, also in the files that are expected to be read,
  // so the tests hold the reader to not needing a correct size there.
  Le32(b, 0);
  Le32(b, 0);
  Le32(b, off);
  b.insert(b.end(), info.begin(), info.end());
  b.insert(b.end(), Palette.begin(), Palette.end());
  return b;
}

// Builds the 18 header bytes. The caller appends what follows in file order: IDlen bytes of image
// ID, the colour map, then the pixels. A CMlen above 0 also sets the flag that says a map is
// present.
Bytes TgaHeader(int Type, int W, int H, int BPix, int CMlen = 0, int CMbits = 0, int Desc = 0, int IDlen = 0) {
  Bytes b = {static_cast<unsigned char>(IDlen), static_cast<unsigned char>(CMlen ? 1 : 0),
             static_cast<unsigned char>(Type)};
  // The index of the first map entry, at bytes 3 and 4 of the file. The test of maps that start
  // above 0 overwrites these two bytes afterwards.
  Le16(b, 0);
  Le16(b, static_cast<unsigned>(CMlen));
  b.push_back(static_cast<unsigned char>(CMbits));
  Le16(b, 0);
  Le16(b, 0);
  Le16(b, static_cast<unsigned>(W));
  Le16(b, static_cast<unsigned>(H));
  b.push_back(static_cast<unsigned char>(BPix));
  b.push_back(static_cast<unsigned char>(Desc));
  return b;
}

// The window's corners are inclusive, so 2..5 is 4 pixels wide. The result has the 128 bytes of a
// PCX header, with version 5 and run-length encoding (the 5 and the 1 below) unless a caller
// patches them.
Bytes PcxHeader(unsigned XMin, unsigned YMin, unsigned XMax, unsigned YMax, int Bits = 8, int Planes = 1,
                unsigned BytesPerLine = 0) {
  Bytes b = {10, 5, 1, static_cast<unsigned char>(Bits)};
  Le16(b, XMin);
  Le16(b, YMin);
  Le16(b, XMax);
  Le16(b, YMax);
  // Filling up to byte 65 leaves the 48 palette bytes at offset 16 as zeros and puts the plane
  // count at its fixed offset. WithHeaderPalette relies on these bytes being there.
  b.resize(65, 0);
  b.push_back(static_cast<unsigned char>(Planes));
  // The default of one byte per pixel fits 8-bit lines without padding. Layouts with fewer bits,
  // or with padded lines, have to pass BytesPerLine themselves.
  Le16(b, BytesPerLine ? BytesPerLine : XMax - XMin + 1);
  b.resize(128, 0);
  return b;
}

// 768 palette bytes: entry i is (i, 255 - i, i / 2).
Bytes PcxPalette() {
  // The channels follow different formulas, so swapped channels show up: entry 200 is (200, 55,
  // 100).
  Bytes b;
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {(unsigned char)i, (unsigned char)(255 - i), (unsigned char)(i / 2)});
  return b;
}

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

template <class Entry>  // Pixel32 or PalEntry
bool Same(const Entry& p, int r, int g, int b, int a) {
  // The channels are promoted to int for the comparison, so an expected value outside 0..255 fails
  // instead of wrapping round to a match.
  return p.r == r && p.g == g && p.b == b && p.a == a;
}

// A macro rather than a function, so a failure is reported at the line of the test that used it.
// The casts to int make the message show numbers instead of characters. On a failure p is
// evaluated again for the message, so it should have no side effects.
#define EXPECT_PIXEL(p, R, G, B, A)                                                                         \
  EXPECT_TRUE(Same(p, R, G, B, A)) << "got " << int((p).r) << "," << int((p).g) << "," << int((p).b) << "," \
                                   << int((p).a)

// GoogleTest makes a new fixture object for each test, so T starts fresh there, but the settings
// and the fault plan are globals and must be put back by hand. Loops inside one test share T, and
// their later cases also check that a read replaces what the previous one left.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests such as Bmp8NeedsTheEightBitSwitch set no switch themselves and depend on starting
    // from the defaults, whatever an earlier test in the same process turned on.
    ResetAllSettings();
    PlatformFaults = PlatformFaultPlan{};
  }
  void TearDown() override {
    // The plan is cleared here as well as in SetUp, because tests of other fixtures in the same
    // process may not reset it.
    PlatformFaults = PlatformFaultPlan{};
    DebugInfo = 0;  // not among the settings that ResetAllSettings restores
  }

  // Decodes Data into T, returns the result and keeps what was printed in Output.
  int Read(const Bytes& Data) {
    // The capture is opened and closed within this one call, so Output holds the text of this read
    // alone. The flush passes on what stdio still buffers before the text is collected. For an
    // empty Data the pointer may be null, together with size 0.
    testing::internal::CaptureStdout();
    int r = T.ReadTextureData(Data.data(), Data.size());
    std::fflush(stdout);
    Output = testing::internal::GetCapturedStdout();
    return r;
  }
  // Rows run from the top, so y 0 is the top row whatever order the file uses. The index is not
  // checked here, and a refused read leaves the map empty; this is why the tests stop with
  // ASSERT_EQ on the result of Read before they look at pixels.
  const Pixel32& At(int x, int y) const { return T.Bit32Map[size_t(y) * size_t(T.ImageWidth) + size_t(x)]; }

  // Switches such as MakeStream belong to this object, not to the global settings, and stay on for
  // later reads in the same test.
  Texture T;
  // Replaced by each Read. The assertions also stream it, so a read that fails unexpectedly shows
  // its own complaint.
  std::string Output;
};

TEST_F(ReaderTest, Bmp24SkipsRowPaddingAndPutsTheBottomFileRowLast) {
  BmpLayout s;
  s.Width = 5;  // 15 bytes a row, 1 padding byte
  Bytes f = BmpHeaders(s);
  for (int fileRow = 0; fileRow < 2; ++fileRow) {
    // File order is blue, green, red: blue holds the column, green tells the rows apart, red is
    // constant. If the padding byte were taken as data, the second row would shift by one byte and
    // its last pixel would read (10, 4, 200) instead of (200, 10, 4).
    for (int x = 0; x < 5; ++x) f.insert(f.end(), {(unsigned char)(x), (unsigned char)(10 * fileRow), 200});
    f.push_back(0xEE);
  }
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_EQ(T.ImageWidth, 5);
  EXPECT_EQ(T.ImageHeight, 2);
  EXPECT_PIXEL(At(3, 1), 200, 0, 3, 255);   // first file row is the bottom row
  EXPECT_PIXEL(At(4, 0), 200, 10, 4, 255);  // padding byte not taken as a pixel
  // A true-colour image has no indices and reports a palette size of 0; the palettized reads below
  // report 256.
  EXPECT_TRUE(T.Input8BitField.empty());
  EXPECT_EQ(T.InputPaletteSize, 0);
}

TEST_F(ReaderTest, Bmp24TopDownRowsKeepTheirOrder) {
  BmpLayout s;
  s.Width = 1;
  s.Height = -2;
  Bytes f = BmpHeaders(s);
  // One pixel of 3 bytes and one padding byte make each row of 4 bytes. The first stored pixel
  // must come out at y 0, as the negative height demands.
  Append(f, {1, 2, 3, 0, 4, 5, 6, 0});
  ASSERT_EQ(Read(f), 1) << Output;
  // The sign of the height gives the row order and nothing else; the stored side is positive.
  EXPECT_EQ(T.ImageHeight, 2);
  EXPECT_PIXEL(At(0, 0), 3, 2, 1, 255);
  EXPECT_PIXEL(At(0, 1), 6, 5, 4, 255);
}

// Entry i is stored as blue i + 1, green i + 2, red i + 3, so an index can be told from its
// colour: index 2 gives (5, 4, 3). With Alpha the fourth byte is 10 i + 5, which is odd and so
// stays above 0 even when it wraps at 256; without it the byte is 0.
Bytes BmpPalette(int Count, bool Alpha) {
  Bytes p;
  for (int i = 0; i < Count; ++i)
    p.insert(p.end(), {(unsigned char)(i + 1), (unsigned char)(i + 2), (unsigned char)(i + 3),
                       (unsigned char)(Alpha ? 10 * i + 5 : 0)});
  return p;
}

TEST_F(ReaderTest, Bmp8NeedsTheEightBitSwitch) {
  BmpLayout s;
  s.Bits = 8;
  Bytes f = BmpHeaders(s, BmpPalette(256, true));
  // Two rows of 2 indices and 2 padding bytes. The file is complete, so the missing switch is the
  // one reason left to refuse it.
  Append(f, Bytes(8, 0));
  EXPECT_EQ(Read(f), 0);
  EXPECT_EQ(Output, " Input file is not a 24/32 bit truecolor BMP. Use -8 to override. ");
}

TEST_F(ReaderTest, Bmp8FillsIndicesPaletteWithAlphaAndStreamMap) {
  Allow8 = 1;
  T.MakeStream = 1;
  BmpLayout s;
  s.Bits = 8;
  s.Width = 5;  // 3 padding bytes a row
  Bytes f = BmpHeaders(s, BmpPalette(256, true));
  // The padding bytes are 9, an index that no pixel here uses, so a padding byte taken for a pixel
  // would be seen in Input8BitField.
  Append(f, {0, 1, 2, 3, 4, 9, 9, 9});
  Append(f, {5, 6, 7, 8, 255, 9, 9, 9});
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_EQ(T.InputPaletteSize, 256);
  EXPECT_EQ(T.InputPalette[2].r, 5);  // blue, green, red, alpha in the file
  EXPECT_EQ(T.InputPalette[2].b, 3);
  EXPECT_EQ(T.InputPalette[2].a, 25);
  ASSERT_EQ(T.Input8BitField.size(), 10u);
  EXPECT_EQ(T.Input8BitField[0], 5);  // bottom file row last
  EXPECT_EQ(T.Input8BitField[9], 4);
  EXPECT_EQ(T.StreamMap, T.Input8BitField);
  EXPECT_PIXEL(At(4, 0), 2, 1, 0, 251);  // index 255: bytes 0, 1, 2, 251 (sums wrap at 256)
}

TEST_F(ReaderTest, Bmp8ShortPaletteAndZeroAlphaBytes) {
  Allow8 = 1;
  BmpLayout s;
  s.Bits = 8;
  s.Width = 4;
  s.Height = 1;
  s.ClrUsed = 2;
  // The sum is 68, while the palette ends at 62. The reader has to go by this offset: pixels taken
  // from directly behind the palette would start with the filler 0x77, index 119, which is black
  // instead of (3, 2, 1).
  s.OffBits = 14 + 40 + 8 + 6;  // six unused bytes before the pixels
  Bytes f = BmpHeaders(s, BmpPalette(2, false));
  Append(f, Bytes(6, 0x77));
  Append(f, {0, 1, 2, 200});
  ASSERT_EQ(Read(f), 1) << Output;
  // The palette is reported with 256 entries although the file holds 2. The rest are filled with
  // opaque black, so a pixel byte such as 200 still has an entry to look up.
  EXPECT_EQ(T.InputPaletteSize, 256);
  EXPECT_PIXEL(At(0, 0), 3, 2, 1, 255);  // all fourth bytes 0: opaque
  EXPECT_PIXEL(At(1, 0), 4, 3, 2, 255);
  EXPECT_PIXEL(At(2, 0), 0, 0, 0, 255);  // beyond biClrUsed: opaque black
  EXPECT_PIXEL(At(3, 0), 0, 0, 0, 255);
}

// The palette is held to the entries that fit between the headers and the pixel
// data: the pixel bytes never become palette entries, whatever biClrUsed says.
TEST_F(ReaderTest, Bmp8PaletteEndsWhereThePixelDataStarts) {
  // ClrUsed is what the header claims, Stored is what lies between the headers and the pixels. The
  // expected palette follows the smaller of the two; a ClrUsed of 0 claims the full 256.
  struct Case {
    const char* Name;
    uint32_t ClrUsed;
    int Stored;  // entries in the file before the pixel data
  };
  const Case cases[] = {
      {"clrused far beyond 256", 305402420u, 3},
      {"clrused 256 with room for 2", 256, 2},
      {"clrused 0 with room for 1", 0, 1},
      {"clrused 5 with room for 5", 5, 5},
  };
  Allow8 = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BmpLayout s;
    s.Bits = 8;
    s.Width = 4;
    s.Height = 1;
    s.ClrUsed = c.ClrUsed;
    // No OffBits is given, so the pixel offset comes out right behind the stored entries: with 3
    // of them 54 + 12 = 66, which leaves room for exactly 3.
    Bytes f = BmpHeaders(s, BmpPalette(c.Stored, false));
    // Pixel bytes that would make translucent entries if read as a palette.
    Append(f, {0, 1, 2, 4});
    // The extra 1100 bytes exceed the 1024 of a full palette, so the end of the file cannot be
    // what stops the palette. Read as an entry, these bytes would give the alpha 128 that the loop
    // below rules out.
    Append(f, Bytes(1100, 0x80));
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_EQ(T.InputPaletteSize, 256);
    for (int i = 0; i < 256; ++i) {
      const PalEntry& e = T.InputPalette[size_t(i)];
      SCOPED_TRACE(i);
      // ASSERT rather than EXPECT, so a palette that runs on into the pixels is reported once and
      // not for hundreds of entries.
      ASSERT_EQ(e.a, 255);  // all stored fourth bytes are 0: opaque
      if (i < std::min(c.Stored, 5)) {
        EXPECT_EQ(e.r, i + 3);
      } else {
        EXPECT_EQ(e.r + e.g + e.b, 0);  // past what fits: opaque black
      }
    }
    // Pixel 2 has index 2, which exists from 3 stored entries on and then is (5, 4, 3); otherwise
    // it falls on the black filling.
    EXPECT_PIXEL(At(2, 0), c.Stored > 2 ? 5 : 0, c.Stored > 2 ? 4 : 0, c.Stored > 2 ? 3 : 0, 255);
  }
}

// A pixel-data offset that leaves no room for one palette entry points into the
// palette itself: the palette is taken by its count and the pixels right after
// it; when they are not all there the file is refused, never read all black.
TEST_F(ReaderTest, BmpOffsetIntoThePaletteTakesThePaletteByItsCount) {
  struct Case {
    const char* Name;
    int Bits;
    uint32_t Compression, ClrUsed, OffBits;
    int Stored;    // palette entries in the file
    Bytes Pixels;  // after the palette
    std::string Message;  // empty: read
  };
  const Case cases[] = {
      {"8-bit, offset at the palette", 8, 0, 3, 54, 3, {0, 1, 2, 1}, ""},
      {"8-bit, offset inside the first entry", 8, 0, 3, 56, 3, {0, 1, 2, 1}, ""},
      {"4-bit, all 16 entries", 4, 0, 0, 54, 16, {0x01, 0x21, 0, 0}, ""},
      {"run-length 8-bit", 8, 1, 3, 54, 3, {1, 0, 1, 1, 1, 2, 1, 1, 0, 1}, ""},
      {"no palette stored", 8, 0, 0, 54, 0, {0, 1, 2, 1}, " BMP pixel data offset 54 points into the palette of 256 entries. "},
      {"run-length, no palette stored", 8, 1, 0, 54, 0, {4, 1, 0, 1},
       " BMP pixel data offset 54 points into the palette of 256 entries. "},
  };
  Allow8 = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BmpLayout s;
    s.Bits = c.Bits;
    s.Compression = c.Compression;
    s.Width = 4;
    s.Height = 1;
    s.ClrUsed = c.ClrUsed;
    s.OffBits = c.OffBits;
    Bytes f = BmpHeaders(s, BmpPalette(c.Stored, false));
    Append(f, c.Pixels);
    const int result = Read(f);
    if (!c.Message.empty()) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Output, c.Message);
      continue;
    }
    ASSERT_EQ(result, 1) << Output;
    EXPECT_EQ(T.Input8BitField, (Bytes{0, 1, 2, 1}));
    EXPECT_PIXEL(At(0, 0), 3, 2, 1, 255);  // entries are blue, green, red
    EXPECT_PIXEL(At(2, 0), 5, 4, 3, 255);
  }
}

// Palettized files of fewer than 8 bits: pixels fill each byte from its top bit,
// rows padded to 4 bytes; read like 8-bit files (indices, palette, stream map),
// but the palette's fourth bytes are not alpha.
TEST_F(ReaderTest, BmpPackedIndicesOfOneTwoAndFourBits) {
  struct Case {
    int Bits;
    int Width;
    uint32_t ClrUsed;
    Bytes Rows;       // bottom row first
    Bytes Indices;    // top row first
    int PaletteCount; // entries read from the file
  };
  // In the first case the top row is the second stored one, 0x5A 0x40: the bits 01011010 and then
  // 01 give its 10 pixels, and the 6 low bits of the second byte are unused. In the third case
  // 0x12 0xF0 gives 1, 2, 15, where 15 lies past the 3 palette entries and is still kept as an
  // index.
  const Case cases[] = {
      {1, 10, 0, {0xA5, 0xC0, 0, 0, 0x5A, 0x40, 0, 0}, {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1}, 2},
      {2, 5, 0, {0x1B, 0xC0, 0, 0, 0xE4, 0x40, 0, 0}, {3, 2, 1, 0, 1, 0, 1, 2, 3, 3}, 4},
      {4, 3, 3, {0x01, 0x20, 0, 0, 0x12, 0xF0, 0, 0}, {1, 2, 15, 0, 1, 2}, 3},
      {4, 3, 40, {0x01, 0x20, 0, 0, 0x12, 0xF0, 0, 0}, {1, 2, 15, 0, 1, 2}, 16},  // held to 2^4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bits);
    SCOPED_TRACE(c.ClrUsed);
    BmpLayout s;
    s.Bits = c.Bits;
    s.Width = c.Width;
    s.ClrUsed = c.ClrUsed;
    // The fourth bytes are given values other than 0 on purpose: an 8-bit file would take them as
    // alpha, these depths must come out as 255.
    Bytes f = BmpHeaders(s, BmpPalette(c.PaletteCount, true));
    Append(f, c.Rows);
    // The same bytes are read twice, first refused and then accepted, so nothing but the switch
    // can make the difference. It has to be turned off again here because the previous case left
    // it on.
    Allow8 = 0;
    EXPECT_EQ(Read(f), 0);
    EXPECT_EQ(Output, " Input file is not a 24/32 bit truecolor BMP. Use -8 to override. ");
    Allow8 = 1;
    T.MakeStream = 1;
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_EQ(T.Input8BitField, c.Indices);
    EXPECT_EQ(T.StreamMap, c.Indices);
    EXPECT_EQ(T.InputPaletteSize, 256);
    const PalEntry& last = T.InputPalette[size_t(c.PaletteCount - 1)];
    // Entry n has red n + 3, so the last one, n = count - 1, has count + 2: 18 for 16 entries.
    EXPECT_EQ(last.r, c.PaletteCount + 2);
    EXPECT_EQ(last.a, 255);  // the fourth byte is alpha only in 8-bit files
    const PalEntry& past = T.InputPalette[size_t(c.PaletteCount)];
    EXPECT_EQ(past.r + past.g + past.b, 0);  // past the palette: opaque black
    EXPECT_EQ(past.a, 255);
    EXPECT_PIXEL(At(1, 0), c.Indices[1] + 3, c.Indices[1] + 2, c.Indices[1] + 1, 255);
  }
}

// Run-length files: runs, literal runs (padded to even bytes), end of line, delta,
// end of bitmap; what is never reached keeps index 0; runs past the row are cut.
TEST_F(ReaderTest, BmpRunLengthIndices) {
  struct Case {
    const char* Name;
    int Bits;
    Bytes Data;
    Bytes Indices;  // 4 x 3, top row first
  };
  // In the delta case 1, 1 draws index 1 at the left of the bottom row; 0, 2, 2, 1 then moves 2
  // right and 1 up, to column 3 of the middle row; of the run 2, 8 one pixel fits and the other is
  // dropped, not wrapped to the next row. In the literal of three 4-bit pixels, 0x45 0x60 gives 4,
  // 5, 6 and is already an even number of bytes, so no padding follows.
  const Case cases[] = {
      {"rle8 runs and end of line", 8, {4, 7, 0, 0, 2, 5, 1, 6, 0, 0, 3, 9, 0, 1},
       {9, 9, 9, 0, 5, 5, 6, 0, 7, 7, 7, 7}},
      {"rle8 literal with padding", 8, {0, 3, 1, 2, 3, 0, 1, 4, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
      {"rle8 delta", 8, {1, 1, 0, 2, 2, 1, 2, 8, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 8, 1, 0, 0, 0}},
      {"rle8 run past the row is cut", 8, {200, 3, 0, 0, 1, 4, 0, 1}, {0, 0, 0, 0, 4, 0, 0, 0, 3, 3, 3, 3}},
      {"rle8 delta past the image", 8, {1, 5, 0, 2, 0, 9, 1, 6, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}},
      {"rle4 runs of two colours", 4, {5, 0x12, 0, 0, 3, 0x30, 0, 1}, {0, 0, 0, 0, 3, 0, 3, 0, 1, 2, 1, 2}},
      {"rle4 literal of three", 4, {0, 3, 0x45, 0x60, 0, 2, 0, 1, 2, 0x77, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 7, 4, 5, 6, 0}},
  };
  Allow8 = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BmpLayout s;
    s.Bits = c.Bits;
    // The code has to fit the depth; code 1 with 4-bit pixels is one of the malformed files
    // further down.
    s.Compression = c.Bits == 8 ? 1 : 2;
    s.Width = 4;
    s.Height = 3;
    Bytes f = BmpHeaders(s, BmpPalette(16, false));
    Append(f, c.Data);
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_EQ(T.Input8BitField, c.Indices);
    // Element 8 is the start of the third row of 4, the bottom one, which the data draws first.
    // Index 7 there must give (10, 9, 8).
    EXPECT_PIXEL(At(0, 2), c.Indices[8] + 3, c.Indices[8] + 2, c.Indices[8] + 1, 255);
    // Without its end of bitmap the file is cut.
    Bytes cut = f;
    // Removes the closing pair 0, 1. The pixels before it are all still there, yet the read must
    // fail: the end marker is required, not just enough drawn pixels.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(Read(cut), 0);
    EXPECT_EQ(Output, " Input file is truncated. ");
  }
}

// 16- and 32-bit pixels through channel masks, each channel scaled to 0..255
// (v * 255 / largest, rounded); an alpha mask gives alpha, else the image is opaque.
TEST_F(ReaderTest, BmpChannelMasks) {
  struct Case {
    const char* Name;
    int Bits;
    uint32_t Compression;
    uint32_t InfoSize;
    std::vector<uint32_t> Masks;  // after the 40-byte header or inside a longer one
    Bytes Pixel;                  // one pixel, then another
    // Red, green, blue and alpha of the left pixel, then of the right one.
    std::array<int, 8> Want;
  };
  // Worked values: 0x4210 in the 555 layout is 16 in each channel, and 16 * 255 / 31 = 131.6 gives
  // 132. In 565, 0x0841 is 1, 2, 1: 255 / 31 and 510 / 63 both round to 8. In 10-10-10-2 the two
  // alpha bits 1 and 2 give 85 and 170. A channel whose mask is 0 reads as 0.
  const Case cases[] = {
      {"16-bit 555 without masks", 16, 0, 40, {}, {0xFF, 0xFF, 0x10, 0x42}, {255, 255, 255, 255, 132, 132, 132, 255}},
      {"16-bit 565", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0xFF, 0xFF, 0x41, 0x08}, {255, 255, 255, 255, 8, 8, 8, 255}},
      {"16-bit 4444 with alpha", 16, 3, 56, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x21, 0x43, 0xF0, 0x0F},
       {51, 34, 17, 68, 255, 255, 0, 0}},
      {"16-bit alpha bitfields", 16, 6, 40, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x1F, 0x80, 0xE0, 0x03},
       {0, 0, 255, 255, 0, 255, 0, 0}},
      {"16-bit all alpha 0 is opaque", 16, 6, 40, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x1F, 0x00, 0xE0, 0x03},
       {0, 0, 255, 255, 0, 255, 0, 255}},
      {"16-bit colour without bits", 16, 3, 40, {0xFF00, 0x00FF, 0}, {0x20, 0x10, 0x00, 0xFF},
       {16, 32, 0, 255, 255, 0, 0, 255}},
      {"32-bit channels in another order", 32, 3, 40, {0xFF000000, 0x00000FF0, 0x00FF0000}, {0x10, 0x32, 0x54, 0x76, 0, 0, 0, 0},
       {118, 33, 84, 255, 0, 0, 0, 255}},
      {"32-bit 10-10-10-2", 32, 3, 108, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
       {0xFF, 0x03, 0x00, 0x40, 0x00, 0xFC, 0xFF, 0xBF}, {0, 0, 255, 85, 255, 255, 0, 170}},
      {"32-bit alpha bitfields", 32, 6, 40, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
       {1, 2, 3, 4, 5, 6, 7, 0}, {3, 2, 1, 4, 7, 6, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BmpLayout s;
    s.Bits = c.Bits;
    s.Compression = c.Compression;
    s.InfoSize = c.InfoSize;
    s.Masks = c.Masks;
    s.Width = 2;
    s.Height = 1;
    Bytes f = BmpHeaders(s);
    // Two pixels of 16 bits fill 4 bytes and two of 32 bits fill 8, so the row needs no padding.
    Append(f, c.Pixel);
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_PIXEL(At(0, 0), c.Want[0], c.Want[1], c.Want[2], c.Want[3]);
    EXPECT_PIXEL(At(1, 0), c.Want[4], c.Want[5], c.Want[6], c.Want[7]);
    EXPECT_TRUE(T.Input8BitField.empty());
  }
}

// The 12-byte header (16-bit sides, 3-byte palette entries) and the 16- to
// 39-byte headers (the fields up to their size, 4-byte entries).
TEST_F(ReaderTest, BmpShortInfoHeaders) {
  struct Case {
    const char* Name;
    uint32_t InfoSize;
    int EntryBytes;
    // These headers end before the ClrUsed field, so a short palette shows only through the pixel
    // offset: with 12 bytes and 3 entries the offset is 14 + 12 + 9 = 35, which leaves room for 3.
    int StoredEntries;  // before the pixel data
  };
  const Case cases[] = {
      {"12 bytes", 12, 3, 256},
      {"12 bytes, short palette", 12, 3, 3},
      {"16 bytes", 16, 4, 256},
      {"24 bytes", 24, 4, 256},
  };
  Allow8 = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BmpLayout s;
    s.InfoSize = c.InfoSize;
    s.Bits = 8;
    s.Width = 3;
    s.Height = -1;  // for the 12-byte header: 65535 rows
    if (c.InfoSize == 12) s.Height = 1;
    // Built here and not by BmpPalette because entries under a 12-byte header have 3 bytes. The
    // colours follow the same pattern; the fourth byte, where there is one, is 0.
    Bytes pal;
    for (int i = 0; i < c.StoredEntries; ++i) {
      pal.insert(pal.end(), {(unsigned char)(i + 1), (unsigned char)(i + 2), (unsigned char)(i + 3)});
      if (c.EntryBytes == 4) pal.push_back(0);
    }
    Bytes f = BmpHeaders(s, pal);
    // Indices 0, 2 and 255, then one padding byte. They probe the start of the palette, the last
    // entry of the short one and the last of the full one.
    Append(f, {0, 2, 255, 0});
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_EQ(T.ImageWidth, 3);
    EXPECT_EQ(T.ImageHeight, 1);
    EXPECT_PIXEL(At(0, 0), 3, 2, 1, 255);
    EXPECT_PIXEL(At(1, 0), c.StoredEntries > 2 ? 5 : 0, c.StoredEntries > 2 ? 4 : 0, c.StoredEntries > 2 ? 3 : 0, 255);
    EXPECT_EQ(At(2, 0).r, c.StoredEntries == 256 ? 2 : 0);  // entry 255: 0, 1, 2
  }
  // 24-bit pixels under a 12-byte header.
  BmpLayout s;
  s.InfoSize = 12;
  s.Width = 1;
  s.Height = 1;
  Bytes f = BmpHeaders(s);
  Append(f, {1, 2, 3, 0});
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_PIXEL(At(0, 0), 3, 2, 1, 255);
}

TEST_F(ReaderTest, Bmp32KeepsAlphaUnlessEveryAlphaByteIsZero) {
  struct Case {
    const char* Name;
    BmpLayout Layout;
    Bytes Pixels;
    int Alpha0, Alpha1;
  };
  BmpLayout rgb;
  rgb.Bits = 32;
  rgb.Width = 2;
  rgb.Height = 1;
  // The copy keeps depth and size, so the layouts differ in the way they describe the channels and
  // in nothing else.
  BmpLayout bitfields = rgb;
  bitfields.Compression = 3;
  bitfields.Masks = {0x00FF0000, 0x0000FF00, 0x000000FF};  // after the 40-byte header: no alpha mask
  BmpLayout v4 = rgb;
  v4.Compression = 3;
  v4.InfoSize = 108;
  v4.Masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  // In the first case one alpha byte of 40 is enough for the other pixel to keep its 0. With three
  // masks and no fourth, the 40 in the file belongs to no channel and both pixels are opaque.
  const Case cases[] = {
      {"rgb with alpha", rgb, {1, 2, 3, 40, 4, 5, 6, 0}, 40, 0},
      {"rgb all zero", rgb, {1, 2, 3, 0, 4, 5, 6, 0}, 255, 255},
      {"bitfields without alpha mask", bitfields, {1, 2, 3, 40, 4, 5, 6, 0}, 255, 255},
      {"v4 with alpha mask", v4, {1, 2, 3, 40, 4, 5, 6, 128}, 40, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes f = BmpHeaders(c.Layout);
    Append(f, c.Pixels);
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_PIXEL(At(0, 0), 3, 2, 1, c.Alpha0);
    EXPECT_PIXEL(At(1, 0), 6, 5, 4, c.Alpha1);
  }
}

TEST_F(ReaderTest, PcxRunsWindowAndPalette) {
  // Window 2..5 x 1..2: 4 x 2 pixels. Data: 193 200 (one 200), 7, a run of 3 x 9,
  // then a run of 63 x 4 that passes the end and fills only up to it.
  Bytes f = PcxHeader(2, 1, 5, 2);
  // A byte with its two top bits set is a run count held in the low 6 bits: 193 is 1, 195 is 3,
  // 255 is 63. A pixel value of 192 or more, like the 200 here, therefore has to be written as a
  // run of one.
  Append(f, {193, 200, 7, 195, 9, 255, 4});
  f.push_back(0x55);  // not the marker 12: the palette is taken from the last 768 bytes anyway
  Append(f, PcxPalette());
  T.MakeStream = 1;
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_EQ(Output, "PCX file read.");
  EXPECT_EQ(T.ImageWidth, 4);
  EXPECT_EQ(T.ImageHeight, 2);
  EXPECT_EQ(T.Input8BitField, (Bytes{200, 7, 9, 9, 9, 4, 4, 4}));
  EXPECT_EQ(T.StreamMap, T.Input8BitField);
  EXPECT_EQ(T.InputPaletteSize, 256);
  EXPECT_PIXEL(At(0, 0), 200, 55, 100, 255);
  EXPECT_PIXEL(At(3, 1), 4, 251, 2, 255);
}

TEST_F(ReaderTest, PcxDropsTheLinePaddingOfEvenBytesPerLine) {
  Bytes f = PcxHeader(0, 0, 2, 1, 8, 1, 4);  // width 3, lines of 4 bytes
  // The lines decode to 1, 2, 3, 0x11 and 200, 5, 6, 0x11; the fourth byte of each is padding and
  // must not move the second row. The 12 is the marker in front of the palette.
  Append(f, {1, 2, 3, 0x11, 193, 200, 5, 6, 0x11, 12});
  Append(f, PcxPalette());
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_EQ(T.Input8BitField, (Bytes{1, 2, 3, 200, 5, 6}));
}

// Header palette entries i: (10 i + 5, 200 - 10 i, i).
Bytes PcxHeaderPalette() {
  Bytes p;
  // The values stay within a byte up to entry 15, (155, 50, 15). Entry 0 is (5, 200, 0), so this
  // palette cannot be mistaken for one that is all 0.
  for (int i = 0; i < 16; ++i) p.insert(p.end(), {(unsigned char)(10 * i + 5), (unsigned char)(200 - 10 * i), (unsigned char)i});
  return p;
}

Bytes WithHeaderPalette(Bytes Header, const Bytes& Palette, int Version = 5) {
  // The header's palette starts at byte 16 and the version is byte 1. Header is taken by value, so
  // the caller's bytes stay as they were.
  for (size_t i = 0; i < Palette.size(); ++i) Header[16 + i] = Palette[i];
  Header[1] = static_cast<unsigned char>(Version);
  return Header;
}

// Pixels of 1, 2 and 4 bits in one plane, and 1-bit pixels in 2 to 4 planes (plane p
// gives bit p of the index), with the header's 16 colours, the standard 16 when the
// header's are all 0, and black and white for 1 bit in one plane.
TEST_F(ReaderTest, PcxSixteenColourLayouts) {
  struct Case {
    const char* Name;
    int Bits, Planes;
    Bytes Data;  // per row: each plane's line of 2 bytes; runs may cross lines
    Bytes Indices;  // 4 x 2
  };
  // In the 4-plane case the first row has 0x80, 0x40, 0x20 and 0x10 in planes 0 to 3, so each
  // pixel gets one bit: 1, 2, 4, 8. In the 3-plane case 0xC3, 0 ends the first line and fills the
  // second, and 0xC5, 0 runs on from the first row into the next, so runs must be decoded without
  // regard to lines.
  const Case cases[] = {
      {"1 bit", 1, 1, {0xA0, 0, 0x50, 0}, {1, 0, 1, 0, 0, 1, 0, 1}},
      {"2 bits", 2, 1, {0x1B, 0, 0xC1, 0xE4, 0}, {0, 1, 2, 3, 3, 2, 1, 0}},
      {"4 bits", 4, 1, {0x01, 0x23, 0xC1, 0xF0, 0x0E}, {0, 1, 2, 3, 15, 0, 0, 14}},
      {"2 planes", 1, 2, {0xC1, 0xC0, 0, 0xA0, 0, 0x10, 0, 0x20, 0}, {3, 1, 2, 0, 0, 0, 2, 1}},
      {"3 planes", 1, 3, {0xC1, 0xF0, 0xC3, 0, 0x80, 0xC5, 0, 0x60, 0}, {5, 1, 1, 1, 0, 4, 4, 0}},
      {"4 planes", 1, 4, {0x80, 0, 0x40, 0, 0x20, 0, 0x10, 0, 0x70, 0, 0x70, 0, 0x70, 0, 0x70, 0},
       {1, 2, 4, 8, 0, 15, 15, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool zeroHeader : {false, true}) {
      SCOPED_TRACE(zeroHeader ? "header palette all 0" : "header palette");
      T.MakeStream = 1;
      // Two bytes a line fit 4 pixels of 4 bits; the smaller depths need one byte and leave the
      // second as padding.
      Bytes f = PcxHeader(0, 0, 3, 1, c.Bits, c.Planes, 2);
      if (!zeroHeader) f = WithHeaderPalette(f, PcxHeaderPalette());
      Append(f, c.Data);
      ASSERT_EQ(Read(f), 1) << Output;
      EXPECT_EQ(Output, "PCX file read.");
      EXPECT_EQ(T.Input8BitField, c.Indices);
      EXPECT_EQ(T.StreamMap, c.Indices);
      EXPECT_EQ(T.InputPaletteSize, 256);
      for (size_t i = 0; i < c.Indices.size(); ++i) {
        const int v = c.Indices[i];
        const Pixel32& p = T.Bit32Map[i];
        // One bit in one plane is black and white in both rounds, so the header's palette must
        // have no effect even when it is filled.
        if (c.Bits == 1 && c.Planes == 1) {
          EXPECT_PIXEL(p, 255 * v, 255 * v, 255 * v, 255);
        } else if (!zeroHeader) {
          EXPECT_PIXEL(p, 10 * v + 5, 200 - 10 * v, v, 255);
        }
      }
      // Leaves out the black and white layout, the one combination whose sum is 2. With a zero
      // header the pixel loop above checks no colours of the other layouts; these three entries
      // stand in for them.
      if (zeroHeader && c.Bits + c.Planes > 2) {  // the standard palette: 1 blue, 4 red, 14 yellow
        EXPECT_PIXEL(T.InputPalette[1], 0, 0, 170, 255);
        EXPECT_PIXEL(T.InputPalette[4], 170, 0, 0, 255);
        EXPECT_PIXEL(T.InputPalette[14], 255, 255, 85, 255);
      }
      // A file of this kind has at most 16 colours, so entry 16 is the first of the opaque black
      // filling.
      EXPECT_PIXEL(T.InputPalette[16], 0, 0, 0, 255);
    }
  }
}

// 8-bit pixels in 3 or 4 planes: red, green, blue (and alpha) lines per row.
TEST_F(ReaderTest, PcxTrueColourPlanes) {
  struct Case {
    const char* Name;
    int Planes;
    Bytes Data;  // lines of 3 bytes (width 2 and a pad byte), a run across two lines
    std::array<int, 8> Want;
  };
  // In the first case the lines are red 10, 20, 0 and green 30, 40, 0; the run of four 50s then
  // fills the blue line and goes one byte past it, and the bytes behind it are not used. In the
  // second case the right pixel keeps alpha 0 because the left one has 128.
  const Case cases[] = {
      {"3 planes", 3, {10, 20, 0, 30, 40, 0, 0xC4, 50, 60, 0}, {10, 30, 50, 255, 20, 40, 50, 255}},
      {"4 planes", 4, {10, 20, 0, 30, 40, 0, 50, 60, 0, 128, 0, 0}, {10, 30, 50, 128, 20, 40, 60, 0}},
      {"4 planes, alpha all 0", 4, {10, 20, 0, 30, 40, 0, 50, 60, 0, 0xC3, 0}, {10, 30, 50, 255, 20, 40, 60, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    T.MakeStream = 1;
    Bytes f = PcxHeader(0, 0, 1, 0, 8, c.Planes, 3);
    Append(f, c.Data);
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_EQ(Output, "PCX file read.");
    EXPECT_PIXEL(At(0, 0), c.Want[0], c.Want[1], c.Want[2], c.Want[3]);
    EXPECT_PIXEL(At(1, 0), c.Want[4], c.Want[5], c.Want[6], c.Want[7]);
    // Colour planes give no indices, so the stream map stays empty even though MakeStream is on.
    EXPECT_TRUE(T.Input8BitField.empty());
    EXPECT_TRUE(T.StreamMap.empty());
    EXPECT_EQ(T.InputPaletteSize, 0);
  }
}

// 8-bit files of versions 0 to 3 without a 256-colour palette (no marker 12 before
// the last 768 bytes) take the header's; others the last 768 bytes.
TEST_F(ReaderTest, PcxOldVersionsWithoutEndPaletteUseTheHeaderPalette) {
  struct Case {
    int Version;
    bool EndPalette;
    bool Marker;
    bool HeaderColours;  // expect the header's colours
  };
  // Version 2 with 768 bytes at the end but no marker still takes the header's colours, while
  // version 5 takes the end palette with or without the marker. Version 3 with the marker counts
  // as having an end palette.
  const Case cases[] = {
      {3, false, false, true}, {0, false, false, true}, {2, true, false, true},
      {3, true, true, false},  {5, true, false, false}, {5, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    SCOPED_TRACE(c.EndPalette ? (c.Marker ? "end palette with marker" : "end palette without marker") : "no end palette");
    Bytes f = WithHeaderPalette(PcxHeader(0, 0, 2, 0), PcxHeaderPalette(), c.Version);
    Append(f, {1, 2, 3});
    if (c.EndPalette) {
      f.push_back(c.Marker ? 12 : 0);
      Append(f, PcxPalette());
    }
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_EQ(T.Input8BitField, (Bytes{1, 2, 3}));
    if (c.HeaderColours) {
      // Pixel 2 has index 3: (35, 170, 3) from the header's palette, (3, 252, 1) from the one at
      // the end.
      EXPECT_PIXEL(At(2, 0), 35, 170, 3, 255);
    } else {
      EXPECT_PIXEL(At(2, 0), 3, 252, 1, 255);
    }
  }
}

TEST_F(ReaderTest, FirstByteTenWithThirdByteTwoIsATarga) {
  // IDlen 10, type 2: a Targa, not a PCX.
  Bytes f = TgaHeader(2, 1, 1, 24, 0, 0, 0, 10);
  Append(f, Bytes(10, 'i'));
  Append(f, {1, 2, 3});
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_PIXEL(At(0, 0), 3, 2, 1, 255);
}

TEST_F(ReaderTest, Targa32KeepsAlphaAndHonoursTheOriginBit) {
  // The low bits of the descriptor, 8 here, count the alpha bits; 0x20 says that the top row is
  // stored first. Without it the first stored pixel is the bottom one.
  for (int desc : {8, 8 | 0x20}) {
    SCOPED_TRACE(desc);
    Bytes f = TgaHeader(2, 1, 2, 32, 0, 0, desc);
    Append(f, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_EQ(Output, "COPYING 32bit image values to bit32map");
    bool top = desc & 0x20;
    EXPECT_PIXEL(At(0, top ? 0 : 1), 3, 2, 1, 4);
    EXPECT_PIXEL(At(0, top ? 1 : 0), 7, 6, 5, 8);
  }
}

TEST_F(ReaderTest, TargaOriginBitsPlaceRowsAndColumns) {
  for (int desc : {0, 0x10, 0x20, 0x30}) {
    SCOPED_TRACE(desc);
    Bytes f = TgaHeader(2, 2, 2, 24, 0, 0, desc);
    Append(f, {0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4});  // red 1, 2 in the first stored row; 3, 4 next
    ASSERT_EQ(Read(f), 1) << Output;
    bool top = desc & 0x20, right = desc & 0x10;
    // Maps the stored order to the picture. With 0 the first stored pixel belongs at (0, 1), the
    // bottom left; with 0x30 it belongs at (1, 0), the top right, since 0x10 also turns the
    // columns round.
    int first = top ? 0 : 1, second = 1 - first;
    int left = right ? 1 : 0;
    EXPECT_PIXEL(At(left, first), 1, 0, 0, 255);
    EXPECT_PIXEL(At(1 - left, first), 2, 0, 0, 255);
    EXPECT_PIXEL(At(left, second), 3, 0, 0, 255);
    EXPECT_PIXEL(At(1 - left, second), 4, 0, 0, 255);
  }
}

TEST_F(ReaderTest, Targa32WithOnlyZeroAlphaIsOpaque) {
  Bytes f = TgaHeader(2, 2, 1, 32);
  Append(f, {1, 2, 3, 0, 5, 6, 7, 0});
  ASSERT_EQ(Read(f), 1);
  EXPECT_PIXEL(At(0, 0), 3, 2, 1, 255);
}

TEST_F(ReaderTest, TargaRunLengthLastPacketMayRunPastTheEnd) {
  // 3 x 1 pixels of 24 bits: a raw packet of 2 pixels, then a run of 128 pixels.
  Bytes f = TgaHeader(10, 3, 1, 24);
  // The low 7 bits of a packet byte hold the count minus one and the top bit marks a run, so 1
  // announces 2 raw pixels and 0xFF a run of 128. One pixel is left to fill; the other 127 are
  // dropped without an error.
  Append(f, {1, 1, 2, 3, 4, 5, 6, 0xFF, 9, 8, 7});
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_PIXEL(At(0, 0), 3, 2, 1, 255);
  EXPECT_PIXEL(At(1, 0), 6, 5, 4, 255);
  EXPECT_PIXEL(At(2, 0), 7, 8, 9, 255);
}

TEST_F(ReaderTest, TargaSixteenBitPixels) {
  Bytes f = TgaHeader(2, 3, 1, 16);
  Le16(f, 0x7FFF);                              // all colour bits: white
  Le16(f, 0x8000 | (31 << 10));                 // bit 15 ignored: red 255
  // The 5-bit channels are scaled by 255 / 31 and rounded: 1 gives 8.2, 16 gives 131.6, 2 gives
  // 16.5 before rounding down from 16.45.
  Le16(f, (1 << 10) | (16 << 5) | 2);           // 1 -> 8, 16 -> 132, 2 -> 16
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_PIXEL(At(0, 0), 255, 255, 255, 255);
  EXPECT_PIXEL(At(1, 0), 255, 0, 0, 255);
  EXPECT_PIXEL(At(2, 0), 8, 132, 16, 255);
}

TEST_F(ReaderTest, TargaGreyTypesAndEightBitWithoutMap) {
  struct Case {
    int Type;
    Bytes Data;
  };
  // Type 2 with 8 bits and no map is read as grey just like type 3. In the third case 0x81 is a
  // run of two 10s that fills the image, so the packet with 20 is left unused; in the last one
  // 0x01 announces two raw pixels.
  const Case cases[] = {{2, {10, 20}}, {3, {10, 20}}, {11, {0x81, 10, 0x00, 20}}, {11, {0x01, 10, 20}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    T.MakeStream = 1;
    Bytes f = TgaHeader(c.Type, 2, 1, 8);
    Append(f, c.Data);
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_PIXEL(At(0, 0), 10, 10, 10, 255);
    EXPECT_EQ(At(1, 0).r, c.Data.size() == 4 && c.Data[0] == 0x81 ? 10 : 20);
    // Grey values of 8 bits are one byte per pixel and still feed the stream map, although no
    // palette comes with them.
    EXPECT_EQ(T.StreamMap.size(), 2u);
    EXPECT_EQ(T.InputPaletteSize, 0);  // grey is not a palette
  }
}

TEST_F(ReaderTest, TargaColourMapFillsThePaletteWithAlpha) {
  // A 300-entry 32-bit map: the first 256 are used and the rest is read past.
  Bytes f = TgaHeader(1, 3, 1, 8, 300, 32);
  // Entry 0 alone has alpha 0. If entries past 255 wrapped round, entry 256 with alpha 99 would
  // replace it and the first pixel would show that. If they were not read past, the pixel indices
  // would be taken from the map's bytes.
  for (int i = 0; i < 300; ++i) Append(f, {(unsigned char)i, 1, 2, (unsigned char)(i == 0 ? 0 : 99)});
  Append(f, {0, 5, 255});
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_EQ(T.InputPaletteSize, 256);
  EXPECT_EQ(T.Input8BitField, (Bytes{0, 5, 255}));
  EXPECT_PIXEL(At(0, 0), 2, 1, 0, 0);
  EXPECT_PIXEL(At(1, 0), 2, 1, 5, 99);
  EXPECT_PIXEL(At(2, 0), 2, 1, 255, 99);
}

TEST_F(ReaderTest, TargaShortSixteenBitMap) {
  Bytes f = TgaHeader(9, 2, 1, 8, 2, 16);
  Le16(f, 0);
  Le16(f, 31);  // blue
  // Index 7 is outside the 2-entry map, but it comes after the image is full and so must not cause
  // a refusal.
  Append(f, {0x81, 1, 0x00, 7});  // a run of 2 x index 1 fills the image; the rest is unused
  ASSERT_EQ(Read(f), 1) << Output;
  EXPECT_PIXEL(At(0, 0), 0, 0, 255, 255);
  EXPECT_PIXEL(At(1, 0), 0, 0, 255, 255);
}

// A colour map whose first entry index is N: pixel value v takes stored entry
// v - N, and the palette holds each entry at its pixel value; values outside the
// map are refused.
TEST_F(ReaderTest, TargaColourMapStartsAtItsFirstEntryIndex) {
  struct Case {
    const char* Name;
    int Type;
    unsigned First;
    Bytes Pixels;  // as stored (run-length packets for type 9)
    int Result;
    std::string Output;
  };
  // In the first case pixel 41 takes stored entry 41 - 39 = 2, with red 32. In the last case the
  // three entries belong to 254, 255 and 256; the third has no place in a palette of 256 and no
  // pixel byte can name it, so the file is still good.
  const Case cases[] = {
      {"first index 39", 1, 39, {39, 41, 40}, 1, ""},
      {"first index 39, run-length", 9, 39, {0x00, 39, 0x81, 40}, 1, ""},
      {"first index 0", 1, 0, {0, 2, 1}, 1, ""},
      {"below the map", 1, 39, {39, 38, 40}, 0, " Targa colour index 38 is outside the colour map. "},
      {"past the map", 1, 39, {42, 39, 40}, 0, " Targa colour index 42 is outside the colour map. "},
      {"past a map at 0", 1, 0, {0, 3, 1}, 0, " Targa colour index 3 is outside the colour map. "},
      {"map past 255", 1, 254, {254, 255, 254}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    T.MakeStream = 1;
    Bytes f = TgaHeader(c.Type, 3, 1, 8, 3, 24);
    // TgaHeader writes 0 as the first entry index; bytes 3 and 4 are replaced here, low byte
    // first.
    f[3] = static_cast<unsigned char>(c.First & 0xFF);
    f[4] = static_cast<unsigned char>(c.First >> 8);
    Append(f, {10, 11, 12, 20, 21, 22, 30, 31, 32});  // entries: red 12, 22, 32
    Append(f, c.Pixels);
    ASSERT_EQ(Read(f), c.Result) << Output;
    EXPECT_EQ(Output, c.Output);
    // A refused file has no pixels or palette to compare; the message was checked above.
    if (c.Result == 0) continue;
    const unsigned first = c.First;
    const unsigned char v0 = static_cast<unsigned char>(first), v1 = static_cast<unsigned char>(first + 1);
    // For type 9 the packets are not the pixel values: 0x00, 39 is one raw pixel and 0x81, 40 a
    // run of two, which gives 39, 40, 40.
    const Bytes values = c.Type == 9 ? Bytes{v0, v1, v1} : c.Pixels;
    EXPECT_EQ(T.Input8BitField, values);
    EXPECT_EQ(T.StreamMap, values);
    for (int x = 0; x < 3; ++x) {
      int entry = values[size_t(x)] - int(first);
      EXPECT_PIXEL(At(x, 0), 12 + 10 * entry, 11 + 10 * entry, 10 + 10 * entry, 255);
    }
    EXPECT_EQ(T.InputPalette[first].r, 12);
    if (first > 0) {
      EXPECT_EQ(T.InputPalette[first - 1].r, 0);  // no entry below the map
    }
  }
}

// Bit 15 of 16-bit pixels and map entries is alpha when the image descriptor
// names one alpha bit, unless it is 0 in every pixel (then the image is opaque).
TEST_F(ReaderTest, TargaSixteenBitAttributeAlpha) {
  struct Case {
    const char* Name;
    int Desc;
    unsigned First, Second;
    int Alpha0, Alpha1;
  };
  // 0x801F is full blue with bit 15 set, 0x001F the same blue without it. The descriptor 0x21 is
  // one alpha bit plus the top-row flag, which must not disturb the count of alpha bits.
  const Case cases[] = {
      {"one alpha bit", 1, 0x801F, 0x001F, 255, 0},
      {"one alpha bit, all 0", 1, 0x001F, 0x001F, 255, 255},
      {"one alpha bit, top row first", 0x21, 0x001F, 0x801F, 0, 255},
      {"no alpha bits", 0, 0x001F, 0x801F, 255, 255},
      {"eight alpha bits", 8, 0x001F, 0x801F, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes f = TgaHeader(2, 2, 1, 16, 0, 0, c.Desc);
    Le16(f, c.First);
    Le16(f, c.Second);
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_PIXEL(At(0, 0), 0, 0, 255, c.Alpha0);
    EXPECT_PIXEL(At(1, 0), 0, 0, 255, c.Alpha1);
    // The same values as a 16-bit colour map.
    Bytes m = TgaHeader(1, 2, 1, 8, 2, 16, c.Desc);
    Le16(m, c.First);
    Le16(m, c.Second);
    Append(m, {0, 1});
    ASSERT_EQ(Read(m), 1) << Output;
    EXPECT_EQ(T.InputPalette[0].a, c.Alpha0);
    EXPECT_EQ(T.InputPalette[1].a, c.Alpha1);
    EXPECT_PIXEL(At(1, 0), 0, 0, 255, c.Alpha1);
  }
}

// Types 3 and 11 with 16 bits: a grey byte and an alpha byte.
TEST_F(ReaderTest, TargaGreyWithAlpha) {
  struct Case {
    const char* Name;
    int Type;
    Bytes Data;
    int Alpha1;
  };
  const Case cases[] = {
      {"uncompressed", 3, {10, 0, 20, 128}, 128},
      {"run-length", 11, {0x00, 10, 0, 0x00, 20, 128}, 128},
      {"alpha all 0", 3, {10, 0, 20, 0}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    T.MakeStream = 1;
    Bytes f = TgaHeader(c.Type, 2, 1, 16, 0, 0, 8);
    Append(f, c.Data);
    ASSERT_EQ(Read(f), 1) << Output;
    // An Alpha1 of 255 stands for the case where both stored alphas are 0 and the whole image
    // turns opaque. Otherwise the left pixel keeps its own 0.
    EXPECT_PIXEL(At(0, 0), 10, 10, 10, c.Alpha1 == 255 ? 255 : 0);
    EXPECT_PIXEL(At(1, 0), 20, 20, 20, c.Alpha1);
    EXPECT_TRUE(T.StreamMap.empty());  // more than 8 bits a pixel: no stream map
    EXPECT_EQ(T.InputPaletteSize, 0);
  }
}

// The footer's extension area: attribute type 1 or 2 makes the image opaque, 3 keeps
// alpha even where it is 0 everywhere, 4 divides the colours by alpha; type 0, a
// damaged area or none keep the guess that alpha 0 everywhere means opaque.
TEST_F(ReaderTest, TargaExtensionAreaTellsHowToTakeAlpha) {
  enum Source { Pixels32, Map32, Pixels16 };
  struct Case {
    const char* Name;
    int Attribute;  // -1: no footer
    bool ZeroAlpha;
    std::array<int, 4> Want;  // first pixel
    // The size that the area states about itself. The area is written with 495 bytes in any case,
    // so the value 100 makes the statement wrong, and the attribute type 2 must then be ignored.
    int ExtensionSize = 495;
  };
  // Type 4 undoes the multiplication by alpha 128: 100 * 255 / 128 is 199.2 and 50 gives 99.6, so
  // 199 and 100, while 200 gives 398 and is held to 255. The alpha itself stays 128.
  const Case cases[] = {
      {"no footer", -1, false, {200, 100, 50, 128}},
      {"no footer, alpha all 0", -1, true, {200, 100, 50, 255}},
      {"type 0", 0, false, {200, 100, 50, 128}},
      {"type 0, alpha all 0", 0, true, {200, 100, 50, 255}},
      {"type 1", 1, false, {200, 100, 50, 255}},
      {"type 2", 2, false, {200, 100, 50, 255}},
      {"type 3", 3, false, {200, 100, 50, 128}},
      {"type 3, alpha all 0", 3, true, {200, 100, 50, 0}},
      {"type 4", 4, false, {255, 199, 100, 128}},
      {"type 2, damaged area size", 2, false, {200, 100, 50, 128}, 100},
  };
  for (Source source : {Pixels32, Map32, Pixels16}) {
    SCOPED_TRACE(source);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      const int a = c.ZeroAlpha ? 0 : 128;
      Bytes f;
      if (source == Pixels32) {
        f = TgaHeader(2, 2, 1, 32, 0, 0, 8);
        Append(f, {50, 100, 200, (unsigned char)a, 1, 2, 3, 0});
      } else if (source == Map32) {
        f = TgaHeader(1, 2, 1, 8, 2, 32, 8);
        // The two map entries hold the same colours as the 32-bit pixels above, and the last two
        // bytes, indices 0 and 1, pick them in order. The same results are thus expected by way of
        // the palette.
        Append(f, {50, 100, 200, (unsigned char)a, 1, 2, 3, 0, 0, 1});
      } else {
        f = TgaHeader(2, 2, 1, 16, 0, 0, 1);
        Le16(f, (c.ZeroAlpha ? 0 : 0x8000) | (25 << 10) | (12 << 5) | 6);
        Le16(f, 0);
      }
      if (c.Attribute >= 0) {
        // The footer names the extension area by its offset from the start of the file, so the
        // offset has to be taken before the area is appended.
        const size_t at = f.size();
        Bytes area(495, 0);
        // The area begins with its own size, low byte first (495 is 0xEF, 0x01), and its last
        // byte, 494, holds the attribute type.
        area[0] = static_cast<unsigned char>(c.ExtensionSize & 0xFF);
        area[1] = static_cast<unsigned char>(c.ExtensionSize >> 8);
        area[494] = static_cast<unsigned char>(c.Attribute);
        Append(f, area);
        Le32(f, static_cast<uint32_t>(at));
        // The offset of the developer area, 0 for none. With the two offsets and the 18 bytes of
        // signature below, the footer is 26 bytes and has to be the last thing in the file.
        Le32(f, 0);
        const std::string sig = "TRUEVISION-XFILE.";
        f.insert(f.end(), sig.begin(), sig.end());
        f.push_back(0);
      }
      ASSERT_EQ(Read(f), 1) << Output;
      if (source == Pixels16) {
        // 16-bit colours of 25, 12, 6 (206, 99, 49); alpha is one bit: 128 stands for 255.
        int want = c.Want[3] == 128 ? 255 : c.Want[3];
        // With one alpha bit the alpha is 0 or 255, and dividing by 255 / 255 changes nothing. The
        // same colours are therefore expected for type 4 as for the other types.
        bool premultiplied = c.Attribute == 4 && !c.ZeroAlpha;
        EXPECT_PIXEL(At(0, 0), 206, 99, 49, premultiplied ? 255 : want);
        EXPECT_EQ(At(1, 0).a, c.Want[3] == 255 ? 255 : 0);
      } else {
        EXPECT_PIXEL(At(0, 0), c.Want[0], c.Want[1], c.Want[2], c.Want[3]);
        // The second pixel is stored with alpha 0, so it turns 255 only where the whole image is
        // made opaque.
        EXPECT_EQ(At(1, 0).a, c.Want[3] == 255 ? 255 : 0);
      }
    }
  }
}

TEST_F(ReaderTest, PngIndexedFillsPaletteWithoutTheEightBitSwitch) {
  testsupport::TempDir dir;
  std::string name = dir.File("p.png");
  Palette pal{};
  // Entry 1 alone is translucent, which shows that alpha is carried through the file entry by
  // entry.
  for (int i = 0; i < 256; ++i) pal[size_t(i)] = PalEntry{(unsigned char)i, 7, 9, (unsigned char)(i == 1 ? 128 : 255)};
  const unsigned char idx[6] = {0, 1, 2, 3, 4, 255};
  // What the writer and the reader print is collected and dropped. GoogleTest allows one stdout
  // capture at a time, so this one has to be ended before the next is begun.
  testing::internal::CaptureStdout();
  ASSERT_EQ(WritePNGFile(name, 3, 2, idx, pal.data()), 1);
  testing::internal::GetCapturedStdout();
  // This test goes through ReadTextureFile with a name, unlike Read, which hands over bytes from
  // memory. Allow8 is left off.
  T.InFileName = name;
  T.MakeStream = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(T.ReadTextureFile(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(T.InputPaletteSize, 256);
  EXPECT_EQ(T.Input8BitField, Bytes(idx, idx + 6));
  EXPECT_EQ(T.StreamMap, T.Input8BitField);
  EXPECT_PIXEL(At(1, 0), 1, 7, 9, 128);
  EXPECT_PIXEL(At(2, 1), 255, 7, 9, 255);
}

// A large true-colour PNG read from its file has its map made before the file
// is read (MapBeforeRead); it decodes exactly as the same bytes decoded from
// memory, which never take that way, and a file cut short fails alike.
TEST_F(ReaderTest, LargePngFromAFileDecodesAsFromMemory) {
  struct Case {
    const char* Name;
    int W, H;
    bool Alpha;
    size_t CutTo;  // 0: the whole file
  };
  const std::vector<Case> Cases = {
      {"alpha", 2048, 2048, true, 0}, {"no alpha", 4096, 1025, false, 0}, {"cut short", 2048, 2048, true, 200000},
      {"small", 300, 200, true, 0},
  };
  testsupport::TempDir dir;
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Pixel32> Image(size_t(c.W) * size_t(c.H));
    uint32_t Seed = 5;
    for (Pixel32& p : Image) {
      Seed = Seed * 1664525u + 1013904223u;
      p = Pixel32{(unsigned char)(Seed >> 24), (unsigned char)(Seed >> 16), (unsigned char)(Seed >> 8),
                  (unsigned char)(c.Alpha ? Seed >> 4 : 255)};
    }
    const std::string name = dir.File("large.png");
    testing::internal::CaptureStdout();
    ASSERT_EQ(WritePNG32File(name, c.W, c.H, Image.data(), c.Alpha), 1);
    testing::internal::GetCapturedStdout();
    Bytes File = testsupport::ReadFileBytes(name);
    if (c.CutTo > 0) {
      File.resize(c.CutTo);
      testsupport::WriteFileBytes(name, File);
    }
    T.InFileName = name;
    testing::internal::CaptureStdout();
    const int FromFile = T.ReadTextureFile();
    const std::string FileOutput = testing::internal::GetCapturedStdout();
    const std::vector<Pixel32> FileMap = T.Bit32Map;
    Texture Fresh;
    T = Fresh;
    const int FromMemory = Read(File);
    EXPECT_EQ(FromFile, FromMemory);
    EXPECT_EQ(FileOutput, Output);
    ASSERT_EQ(FileMap.size(), T.Bit32Map.size());
    EXPECT_TRUE(std::equal(FileMap.begin(), FileMap.end(), T.Bit32Map.begin(), [](const Pixel32& a, const Pixel32& b) {
      return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
    }));
    if (c.CutTo == 0) {
      ASSERT_EQ(FromFile, 1);
      EXPECT_TRUE(std::equal(Image.begin(), Image.end(), FileMap.begin(), [](const Pixel32& a, const Pixel32& b) {
        return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
      }));
    } else {
      EXPECT_EQ(FromFile, 0);
      EXPECT_TRUE(FileMap.empty());
    }
  }
}

TEST_F(ReaderTest, MissingFileAndDirectory) {
  testsupport::TempDir dir;
  T.InFileName = dir.File("none.bmp");
  // Read cannot be used here since there are no bytes to pass, so the capture is done by hand. The
  // message must match in full, with the name as it was given.
  testing::internal::CaptureStdout();
  EXPECT_EQ(T.ReadTextureFile(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Input file [" + T.InFileName + "] not found. ");
  T.InFileName = dir.Path();
  testing::internal::CaptureStdout();
  EXPECT_EQ(T.ReadTextureFile(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Input file [" + dir.Path() + "] is not a regular file. ");
}

TEST_F(ReaderTest, FailedAllocationReportsOutOfMemory) {
  Bytes f = TgaHeader(2, 1, 1, 24);
  Append(f, {1, 2, 3});
  // The file itself is sound, so the refusal can come from the injected fault alone. TearDown
  // takes the fault back.
  PlatformFaults.FailAllocation = true;
  EXPECT_EQ(Read(f), 0);
  EXPECT_EQ(Output, "Out of memory.");
  EXPECT_TRUE(T.Bit32Map.empty());
}

// --- malformed files: each refused with its own message and result 0 ---

struct Malformed {
  const char* Name;
  Bytes Data;
  // Compared with the complete output, so extra text before or after it also fails the test.
  std::string Message;
};

// Keeps the first n bytes. A larger n would lengthen the file with zeros, so n has to be below the
// size.
Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

Bytes WithPixels(Bytes b, size_t n) {
  // The filler is 1, which suits the formats below: to PCX it is a plain value and not a run
  // count, and in run-length BMP data the pair 1, 1 is a run of one pixel and not an end marker.
  b.resize(b.size() + n, 1);
  return b;
}

std::vector<Malformed> MalformedFiles() {
  const std::string noRead = " Couldn't read from input file. ";
  const std::string no2nd = " Couldn't read 2nd header from input file. ";
  const std::string truncated = " Input file is truncated. ";
  const std::string tgaType = " Input file is not a supported Targa file.";
  std::vector<Malformed> v;
  v.push_back({"empty", {}, noRead});
  v.push_back({"bmp shorter than its file header", {'B', 'M', 1, 2, 3, 4, 5}, noRead});
  BmpLayout s;
  Bytes full = BmpHeaders(s);
  v.push_back({"bmp file header only", Cut(full, 14), no2nd});
  v.push_back({"bmp info header cut", Cut(full, 40), no2nd});
  BmpLayout tiny = s;
  tiny.InfoSize = 8;
  v.push_back({"bmp 8-byte header", WithPixels(BmpHeaders(tiny), 64), " BMP info header of 8 bytes is not supported. "});
  BmpLayout odd = s;
  odd.InfoSize = 14;
  v.push_back({"bmp 14-byte header", WithPixels(BmpHeaders(odd), 64), " BMP info header of 14 bytes is not supported. "});
  BmpLayout core = s;
  core.InfoSize = 12;
  v.push_back({"bmp 12-byte header cut", Cut(BmpHeaders(core), 20), no2nd});
  v.push_back({"bmp 12-byte header, pixels cut", WithPixels(BmpHeaders(core), 13), truncated});
  BmpLayout longCore = s;
  longCore.InfoSize = 16;
  longCore.Bits = 8;
  longCore.OffBits = 5000;
  v.push_back({"bmp 16-byte header, palette cut", WithPixels(BmpHeaders(longCore), 300), truncated});
  BmpLayout d16 = s;
  d16.Bits = 16;
  v.push_back({"bmp 16 bits, pixels cut", WithPixels(BmpHeaders(d16), 7), truncated});
  BmpLayout d1 = s;
  d1.Bits = 1;
  d1.OffBits = 5000;
  v.push_back({"bmp 1 bit, palette cut", WithPixels(BmpHeaders(d1), 7), truncated});
  BmpLayout d4 = s;
  d4.Bits = 4;
  v.push_back({"bmp 4 bits, pixels cut", WithPixels(BmpHeaders(d4, Bytes(64, 0)), 4), truncated});
  BmpLayout d64 = s;
  d64.Bits = 64;
  v.push_back({"bmp 64 bits", WithPixels(BmpHeaders(d64), 32), " BMP of 64 bits per pixel is not supported. "});
  BmpLayout rle = s;
  rle.Bits = 8;
  rle.Compression = 1;
  v.push_back({"bmp rle8 without its end", WithPixels(BmpHeaders(rle, Bytes(1024, 0)), 8), truncated});
  Bytes rleLiteral = BmpHeaders(rle, Bytes(1024, 0));
  Append(rleLiteral, {0, 4, 1, 2});
  v.push_back({"bmp rle8 literal cut", rleLiteral, truncated});
  BmpLayout rleWide = rle;
  rleWide.Width = 3000;
  rleWide.Height = 3000;
  Bytes rleAtOnce = BmpHeaders(rleWide, Bytes(1024, 0));
  Append(rleAtOnce, {0, 0, 5, 7, 0, 1});  // an end of line, a run, the end: 6 bytes for 9 M pixels
  v.push_back({"bmp rle8 far larger than its data can fill", rleAtOnce,
               " BMP run-length data of 6 bytes cannot fill 3000 x 3000 pixels. "});
  BmpLayout rle4 = s;
  rle4.Bits = 4;
  rle4.Compression = 2;
  Bytes rle4Delta = BmpHeaders(rle4, Bytes(64, 0));
  Append(rle4Delta, {2, 0x11, 0, 2, 1});
  v.push_back({"bmp rle4 delta cut", rle4Delta, truncated});
  BmpLayout rleDepth = rle;
  rleDepth.Bits = 4;
  v.push_back({"bmp rle8 of 4-bit pixels", WithPixels(BmpHeaders(rleDepth, Bytes(64, 0)), 8),
               " BMP compression 1 is not supported. "});
  BmpLayout jpeg = s;
  jpeg.Compression = 4;
  v.push_back({"bmp with jpeg data", WithPixels(BmpHeaders(jpeg), 16), " BMP compression 4 (JPEG) is not supported. "});
  BmpLayout png = s;
  png.Compression = 5;
  v.push_back({"bmp with png data", WithPixels(BmpHeaders(png), 16), " BMP compression 5 (PNG) is not supported. "});
  BmpLayout wild = s;
  wild.Compression = 0x98F0C739u;  // printed as a negative number before
  v.push_back({"bmp compression past 2^31", WithPixels(BmpHeaders(wild), 16),
               " BMP compression 2565916473 is not supported. "});
  BmpLayout rle24 = s;
  rle24.InfoSize = 24;  // in a 40-byte header code 4 is JPEG
  rle24.Compression = 4;
  v.push_back({"bmp run-length 24 bits under a 24-byte header", WithPixels(BmpHeaders(rle24), 16),
               " BMP compression 4 (run-length 24-bit) is not supported. "});
  BmpLayout masks = s;
  masks.Bits = 32;
  masks.Compression = 3;
  masks.Masks = {0xF0F0, 0xFF0000, 0xFF000000};
  v.push_back({"bmp scattered mask bits", WithPixels(BmpHeaders(masks), 16),
               " BMP channel masks 0000F0F0 00FF0000 FF000000 00000000 are not supported. "});
  BmpLayout masks24 = masks;
  masks24.Bits = 24;
  masks24.Masks = {0xFF0000, 0xFF00, 0xFF};
  v.push_back({"bmp 24 bits with masks", WithPixels(BmpHeaders(masks24), 16), " BMP compression 3 is not supported. "});
  BmpLayout masksShort = masks;
  masksShort.InfoSize = 24;
  v.push_back({"bmp masks code under a 24-byte header", WithPixels(BmpHeaders(masksShort), 16),
               " BMP compression 3 (Huffman) is not supported. "});
  BmpLayout masksCut = s;
  masksCut.Bits = 16;
  masksCut.Compression = 6;
  v.push_back({"bmp alpha masks cut", Cut(WithPixels(BmpHeaders(masksCut), 8), 60), no2nd});
  BmpLayout zeroW = s;
  zeroW.Width = 0;
  v.push_back({"bmp width 0", WithPixels(BmpHeaders(zeroW), 8), " Image size 0 x 2 is not supported. "});
  BmpLayout huge = s;
  huge.Width = 100000;
  huge.Height = -100000;
  v.push_back({"bmp huge", WithPixels(BmpHeaders(huge), 8), " Image size 100000 x 100000 is over the limit of 268435456 pixels. "});
  v.push_back({"bmp pixels cut", WithPixels(BmpHeaders(s), 13), truncated});
  BmpLayout pal = s;
  pal.Bits = 8;
  pal.OffBits = 5000;  // past the end: not trusted, so all 256 entries must be there
  v.push_back({"bmp palette cut", WithPixels(BmpHeaders(pal), 500), truncated});
  BmpLayout offPast = s;
  offPast.OffBits = 58;  // inside the file but leaving too few bytes
  v.push_back({"bmp pixel offset leaves too little", WithPixels(BmpHeaders(offPast), 14), truncated});

  Bytes pcxPal = PcxPalette();
  v.push_back({"pcx header cut", Cut(PcxHeader(0, 0, 1, 1), 100), noRead});
  v.push_back({"pcx 2 bits in 4 planes", WithPixels(PcxHeader(0, 0, 7, 0, 2, 4), 800), "PCX: Bad header (2/4)"});
  v.push_back({"pcx 8 bits in 2 planes", WithPixels(PcxHeader(0, 0, 7, 0, 8, 2), 800), "PCX: Bad header (8/2)"});
  v.push_back({"pcx 1 bit in 5 planes", WithPixels(PcxHeader(0, 0, 7, 0, 1, 5), 800), "PCX: Bad header (1/5)"});
  v.push_back({"pcx 4 bits, data ends early", WithPixels(PcxHeader(0, 0, 7, 3, 4, 1, 4), 15), truncated});
  v.push_back({"pcx 4 planes, data ends early", WithPixels(PcxHeader(0, 0, 7, 1, 1, 4, 2), 15), truncated});
  Bytes lonelyRun = WithPixels(PcxHeader(0, 0, 1, 1, 8, 3, 2), 5);
  lonelyRun.push_back(0xC2);
  v.push_back({"pcx 3 planes, run without its value", lonelyRun, truncated});
  v.push_back({"pcx 4 planes of 8 bits, data ends early", WithPixels(PcxHeader(0, 0, 1, 1, 8, 4, 2), 15), truncated});
  v.push_back({"pcx window inverted", WithPixels(PcxHeader(5, 0, 4, 0), 800),
               " PCX window 5..4 x 0..0 has no positive size. "});
  v.push_back({"pcx without room for a palette", WithPixels(PcxHeader(0, 0, 1, 1), 700), truncated});
  Bytes early = PcxHeader(0, 0, 3, 3);
  Append(early, {1, 2, 3, 12});
  Append(early, pcxPal);
  v.push_back({"pcx data ends early", early, truncated});
  Bytes lonely = PcxHeader(0, 0, 1, 0);
  Append(lonely, {1, 0xC5});
  Append(lonely, pcxPal);
  v.push_back({"pcx run byte without its value", lonely, truncated});
  v.push_back({"pcx window too big for its data", WithPixels(PcxHeader(0, 0, 65535, 99), 1000), truncated});

  v.push_back({"tga header cut", Cut(TgaHeader(2, 1, 1, 24), 15), noRead});
  v.push_back({"tga type 4", WithPixels(TgaHeader(4, 1, 1, 24), 3), tgaType});
  v.push_back({"tga 15 bits", WithPixels(TgaHeader(2, 1, 1, 15), 3), tgaType});
  v.push_back({"tga colour-mapped 16-bit indices", WithPixels(TgaHeader(1, 1, 1, 16, 2, 24), 8), tgaType});
  v.push_back({"tga 8-bit map entries", WithPixels(TgaHeader(1, 1, 1, 8, 2, 8), 3), tgaType});
  v.push_back({"tga grey of 24 bits", WithPixels(TgaHeader(3, 1, 1, 24), 3), tgaType});
  v.push_back({"tga grey with alpha cut", WithPixels(TgaHeader(3, 2, 2, 16), 7), truncated});
  Bytes greyRun = TgaHeader(11, 4, 1, 16);
  Append(greyRun, {0x83, 9});
  v.push_back({"tga grey with alpha, run value cut", greyRun, truncated});
  v.push_back({"tga width 0", WithPixels(TgaHeader(2, 0, 5, 24), 3), " Image size 0 x 5 is not supported. "});
  v.push_back({"tga 65535 square", WithPixels(TgaHeader(10, 65535, 65535, 32), 100),
               " Image size 65535 x 65535 is over the limit of 268435456 pixels. "});
  v.push_back({"tga pixels cut", WithPixels(TgaHeader(2, 2, 2, 24), 11), truncated});
  v.push_back({"tga colour map cut", WithPixels(TgaHeader(1, 1, 1, 8, 256, 32), 100), truncated});
  v.push_back({"tga id past the end", WithPixels(TgaHeader(2, 1, 1, 24, 0, 0, 0, 200), 3), truncated});
  Bytes rleCut = TgaHeader(10, 4, 1, 24);
  Append(rleCut, {0x81, 1, 2, 3, 0x01, 4});
  v.push_back({"tga run-length data cut", rleCut, truncated});
  Bytes rleHuge = TgaHeader(10, 16000, 16000, 24);
  Append(rleHuge, {0xFF, 1, 2, 3});
  v.push_back({"tga run-length data far too short", rleHuge, truncated});

  const Bytes sig = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  Bytes pngCut = sig;
  Append(pngCut, {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0});
  v.push_back({"png cut in its header", pngCut, truncated});
  return v;
}

TEST_F(ReaderTest, MalformedFilesAreRefusedWithTheirMessage) {
  // Without the switch the palettized BMP files would be refused for their depth, before the
  // damage that each of them is about.
  Allow8 = 1;
  for (const Malformed& m : MalformedFiles()) {
    SCOPED_TRACE(m.Name);
    T.MakeStream = 1;
    EXPECT_EQ(Read(m.Data), 0);
    EXPECT_EQ(Output, m.Message);
    // The checks of the texture make sure that a refusal leaves no partly decoded image, stream
    // map or palette behind.
    EXPECT_TRUE(T.Bit32Map.empty());
    EXPECT_TRUE(T.StreamMap.empty());
    EXPECT_EQ(T.InputPaletteSize, 0);
  }
}

// Files that their first bytes name get a message of their own; only what
// matches no signature is tried as Targa.
TEST_F(ReaderTest, SignaturesNameTheFormatInsteadOfTarga) {
  struct Case {
    const char* Name;
    Bytes Start;
    std::string Message;
  };
  const std::string damagedPng = " Input file is not a readable PNG file (damaged signature). ";
  const Case cases[] = {
      {"png signature with line ends changed", {137, 'P', 'N', 'G', 10, 26, 10}, damagedPng},
      {"png signature without its top bit", {9, 'P', 'N', 'G', 13, 10, 26, 10}, damagedPng},
      {"bitmap array", {'B', 'A', 40, 0, 0, 0}, " BMP bitmap arrays are not supported. "},
      {"pcx with encoding 2", {10, 5, 2, 8}, " PCX encoding 2 is not supported. "},
      {"pcx version 2 with encoding 9", {10, 2, 9, 8}, " PCX encoding 9 is not supported. "},
      {"jpeg whose first marker runs past the end", {0xFF, 0xD8, 0xFF, 0xE0}, " Input file is truncated. "},
      {"gif with a record of no known kind", {'G', 'I', 'F', '8', '9', 'a'},
       " Input file is not a readable GIF file (Wrong record type detected). "},
      {"tiff little-endian", {'I', 'I', '*', 0}, " Input file is a TIFF file, which is not supported. "},
      {"tiff big-endian", {'M', 'M', 0, '*'}, " Input file is a TIFF file, which is not supported. "},
      {"png signature with one letter's case changed", {137, 'p', 'N', 'G', 13, 10, 26, 10}, damagedPng},
      {"png signature with its last byte changed", {137, 'P', 'N', 'G', 13, 10, 26, 0}, damagedPng},
      {"windows icon", {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0},
       " Input file is a Windows icon, not a supported image. "},
      {"windows cursor", {0, 0, 2, 0, 1, 0, 32, 32, 0, 0, 3, 0, 5, 0, 40, 0, 0, 0, 22, 0, 0, 0},
       " Input file is a Windows cursor, not a supported image. "},
      {"bmp without its file header", {40, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 24, 0},
       " Input file is a BMP without its file header, not a supported image. "},
      {"bmp core header without its file header", {12, 0, 0, 0, 4, 0, 4, 0, 1, 0, 8, 0},
       " Input file is a BMP without its file header, not a supported image. "},
      {"icon whose image lies past the end", {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 60, 0, 0, 0},
       " Input file is not a supported Targa file."},
      {"text", {'n', 'o', 't', 'e', 's'}, " Input file is not a supported Targa file."},
      {"gif87a cut", {'G', 'I', 'F', '8', '7'}, " Input file is not a supported Targa file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes f = c.Start;
    f.resize(64, 0x20);
    EXPECT_EQ(Read(f), 0);
    EXPECT_EQ(Output, c.Message);
  }
}

// With debug output the pixel byte count follows the type check and comes
// before any complaint about the size or the data.
TEST_F(ReaderTest, TargaDebugLineComesRightAfterTheTypeCheck) {
  struct Case {
    const char* Name;
    Bytes Data;
    int Result;
    std::string Output;
  };
  // The number is the bytes per pixel, 3 for 24 bits. An unsupported type fails before the line is
  // printed, so its output has the complaint alone.
  const Case cases[] = {
      {"read", WithPixels(TgaHeader(2, 1, 1, 24), 3), 1, "# PIXBYTES TARGA INPUT: 3"},
      {"truncated", WithPixels(TgaHeader(2, 2, 2, 32), 3), 0, "# PIXBYTES TARGA INPUT: 4 Input file is truncated. "},
      {"width 0", WithPixels(TgaHeader(2, 0, 5, 8), 3), 0, "# PIXBYTES TARGA INPUT: 1 Image size 0 x 5 is not supported. "},
      {"unsupported type", WithPixels(TgaHeader(4, 1, 1, 24), 3), 0, " Input file is not a supported Targa file."},
  };
  DebugInfo = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Read(c.Data), c.Result);
    EXPECT_EQ(Output, c.Output);
  }
}

TEST_F(ReaderTest, DamagedPngNamesTheProblem) {
  testsupport::TempDir dir;
  std::string name = dir.File("p.png");
  Palette pal{};
  const unsigned char idx[4] = {1, 2, 3, 4};
  testing::internal::CaptureStdout();
  ASSERT_EQ(WritePNGFile(name, 2, 2, idx, pal.data()), 1);
  testing::internal::GetCapturedStdout();
  Bytes f = testsupport::ReadFileBytes(name);
  // The signature takes 8 bytes, the chunk's length 4, its name 4 and its data 13, which puts the
  // checksum at 29. Flipping all bits of a byte is certain to change it.
  f[29] ^= 0xFF;  // the IHDR checksum
  EXPECT_EQ(Read(f), 0);
  // Asks whether Output starts with this text. The reason in the parentheses is left open, and
  // Output is printed if the start differs.
  EXPECT_EQ(Output.rfind(" Input file is not a readable PNG file (", 0), 0u) << Output;
}

}  // namespace
