// The readers that decode through codec libraries (JPEG, WebP, GIF): what each
// variant gives, where the size limits apply, and how broken files are refused.
// JPEG and WebP fixtures are encoded here with the libraries' encoders; GIF
// fixtures are assembled byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/PlatformFaults.h"
#include "base/ProgramSettings.h"
#include "TextureClass/TextureClass.h"

namespace {

using Bytes = std::vector<unsigned char>;
using ColourAt = std::function<Pixel32(int X, int Y)>;

struct JpegFixture {
  int Width = 32, Height = 16;  // quadrants of whole 8 x 8 blocks
  J_COLOR_SPACE Space = JCS_RGB;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK (ink values as stored)
  bool Progressive = false;
  bool Arithmetic = false;
  Bytes App1;  // an APP1 marker's data (EXIF), none when empty
};

// Quality 100 without chroma subsampling: flat areas decode to within a step or two.
Bytes EncodeJpeg(const JpegFixture& F, const ColourAt& At) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(F.Width);
  c.image_height = JDIMENSION(F.Height);
  c.input_components = F.Space == JCS_GRAYSCALE ? 1 : F.Space == JCS_CMYK ? 4 : 3;
  c.in_color_space = F.Space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (F.Progressive) jpeg_simple_progression(&c);
  c.arith_code = F.Arithmetic;
  jpeg_start_compress(&c, TRUE);
  if (!F.App1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, F.App1.data(), unsigned(F.App1.size()));
  Bytes row(size_t(F.Width) * size_t(c.input_components));
  for (int y = 0; y < F.Height; ++y) {
    for (int x = 0; x < F.Width; ++x) {
      Pixel32 p = At(x, y);
      const unsigned char v[4] = {p.r, p.g, p.b, p.a};
      for (int k = 0; k < c.input_components; ++k) row[size_t(x * c.input_components + k)] = v[k];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes b(out, out + size);
  std::free(out);
  return b;
}

// EXIF data with one IFD0 entry: the orientation, in either byte order.
Bytes ExifOrientation(int Orientation, bool BigEndian) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](unsigned v) {
    if (BigEndian) b.insert(b.end(), {(unsigned char)(v >> 8), (unsigned char)(v & 255)});
    else b.insert(b.end(), {(unsigned char)(v & 255), (unsigned char)(v >> 8)});
  };
  auto u32 = [&](uint32_t v) {
    if (BigEndian) { u16(v >> 16); u16(v & 0xFFFF); } else { u16(v & 0xFFFF); u16(v >> 16); }
  };
  b.insert(b.end(), {(unsigned char)(BigEndian ? 'M' : 'I'), (unsigned char)(BigEndian ? 'M' : 'I')});
  u16(42);
  u32(8);
  u16(1);
  u16(0x0112);
  u16(3);
  u32(1);
  u16(unsigned(Orientation));
  u16(0);
  u32(0);
  return b;
}

// Four flat quadrants, far apart in every channel.
const Pixel32 Quadrant[4] = {{250, 10, 10, 255}, {10, 250, 10, 255}, {10, 10, 250, 255}, {240, 240, 20, 255}};
Pixel32 QuadrantAt(int X, int Y, int W, int H) { return Quadrant[(X >= W / 2 ? 1 : 0) + (Y >= H / 2 ? 2 : 0)]; }

bool Near(const Pixel32& A, const Pixel32& B, int Tolerance) {
  return std::abs(A.r - B.r) <= Tolerance && std::abs(A.g - B.g) <= Tolerance && std::abs(A.b - B.b) <= Tolerance &&
         A.a == B.a;
}

std::string Show(const Pixel32& p) {
  return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," + std::to_string(p.a);
}

class CodecReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAllSettings();
    PlatformFaults = PlatformFaultPlan{};
  }
  void TearDown() override { PlatformFaults = PlatformFaultPlan{}; }

  int Read(const Bytes& Data) {
    testing::internal::CaptureStdout();
    int r = T.ReadTextureData(Data.data(), Data.size());
    std::fflush(stdout);
    Output = testing::internal::GetCapturedStdout();
    return r;
  }
  const Pixel32& At(int x, int y) const { return T.Bit32Map[size_t(y) * size_t(T.ImageWidth) + size_t(x)]; }
  // Pixels sampled away from the quadrant edges (where the blocks blur) match Want.
  void ExpectQuadrants(const std::function<Pixel32(int, int)>& Want, int Tolerance) {
    for (int y = 1; y < T.ImageHeight; y += 2)
      for (int x = 1; x < T.ImageWidth; x += 2) {
        SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
        EXPECT_TRUE(Near(At(x, y), Want(x, y), Tolerance)) << Show(At(x, y)) << " want " << Show(Want(x, y));
      }
  }

  Texture T;
  std::string Output;
};

// Baseline, progressive and arithmetic-coded colour, and grey, decode to the
// encoded colours; an image without alpha is opaque.
TEST_F(CodecReaderTest, JpegCodingsAndGrey) {
  struct Case {
    const char* Name;
    JpegFixture F;
  };
  JpegFixture progressive, arithmetic, grey;
  progressive.Progressive = true;
  arithmetic.Arithmetic = true;
  arithmetic.Progressive = true;
  grey.Space = JCS_GRAYSCALE;
  const Case cases[] = {{"baseline", {}}, {"progressive", progressive}, {"arithmetic", arithmetic}, {"grey", grey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool isGrey = c.F.Space == JCS_GRAYSCALE;
    auto want = [&](int x, int y) {
      Pixel32 p = QuadrantAt(x, y, c.F.Width, c.F.Height);
      return isGrey ? Pixel32{p.r, p.r, p.r, 255} : p;
    };
    Bytes f = EncodeJpeg(c.F, want);
    ASSERT_EQ(Read(f), 1) << Output;
    EXPECT_EQ(Output, "");
    ASSERT_EQ(T.ImageWidth, 32);
    ASSERT_EQ(T.ImageHeight, 16);
    EXPECT_EQ(T.InputPaletteSize, 0);
    EXPECT_TRUE(T.Input8BitField.empty());
    ExpectQuadrants(want, 3);
  }
}

// Ink values become colours as viewers show them; with an Adobe marker (which
// libjpeg writes for every CMYK file) the stored values are inverted inks.
TEST_F(CodecReaderTest, JpegCmykWithAdobeMarker) {
  struct Case {
    Pixel32 Stored;  // c, m, y, k as stored (inverted)
    Pixel32 Want;
  };
  const Case cases[] = {
      {{255, 255, 255, 255}, {255, 255, 255, 255}},  // no ink: white
      {{0, 255, 255, 255}, {0, 255, 255, 255}},      // full cyan
      {{255, 255, 255, 0}, {0, 0, 0, 255}},          // full black
      {{255, 127, 255, 191}, {191, 95, 191, 255}},   // half magenta under a quarter black
  };
  JpegFixture f;
  f.Space = JCS_CMYK;
  Bytes file = EncodeJpeg(f, [&](int x, int) { return cases[x / 8].Stored; });
  ASSERT_EQ(Read(file), 1) << Output;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Near(At(i * 8 + 4, 4), cases[i].Want, 3)) << Show(At(i * 8 + 4, 4));
  }
}

// Every EXIF orientation turns the picture upright, as viewers show it; the
// quadrant that the picture shows top left tells which way it was turned.
TEST_F(CodecReaderTest, JpegExifOrientationIsApplied) {
  struct Case {
    int Orientation;
    bool BigEndian;
    int TopLeft, TopRight, BottomLeft;  // quadrants of the stored image now at these corners
  };
  const Case cases[] = {
      {1, false, 0, 1, 2}, {2, false, 1, 0, 3}, {3, true, 3, 2, 1}, {4, false, 2, 3, 0},
      {5, true, 0, 2, 1},  {6, false, 2, 0, 3}, {7, true, 3, 1, 2}, {8, false, 1, 3, 0},
      {9, false, 0, 1, 2},  // not an orientation: left as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Orientation);
    JpegFixture f;
    f.App1 = ExifOrientation(c.Orientation, c.BigEndian);
    ASSERT_EQ(Read(EncodeJpeg(f, [](int x, int y) { return QuadrantAt(x, y, 32, 16); })), 1) << Output;
    const bool turned = c.Orientation >= 5 && c.Orientation <= 8;
    ASSERT_EQ(T.ImageWidth, turned ? 16 : 32);
    ASSERT_EQ(T.ImageHeight, turned ? 32 : 16);
    const int w = T.ImageWidth, h = T.ImageHeight;
    EXPECT_TRUE(Near(At(1, 1), Quadrant[c.TopLeft], 3)) << Show(At(1, 1));
    EXPECT_TRUE(Near(At(w - 2, 1), Quadrant[c.TopRight], 3)) << Show(At(w - 2, 1));
    EXPECT_TRUE(Near(At(1, h - 2), Quadrant[c.BottomLeft], 3)) << Show(At(1, h - 2));
  }
}

// Broken and oversized files: each refused with its message, nothing kept;
// sizes are refused before any pixel memory is asked for.
TEST_F(CodecReaderTest, JpegRefusals) {
  JpegFixture small;
  const Bytes good = EncodeJpeg(small, [](int x, int y) { return QuadrantAt(x, y, 32, 16); });
  // The frame header's height and width sit 5 bytes into the SOF0 segment.
  auto withSize = [&](Bytes b, unsigned W, unsigned H) {
    for (size_t i = 2; i + 9 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xC0) {
        b[i + 5] = (unsigned char)(H >> 8);
        b[i + 6] = (unsigned char)(H & 255);
        b[i + 7] = (unsigned char)(W >> 8);
        b[i + 8] = (unsigned char)(W & 255);
        break;
      }
    return b;
  };
  Bytes cut(good.begin(), good.begin() + long(good.size() * 2 / 3));
  // A lossless frame header, which the library does not decode.
  Bytes lossless = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0};
  lossless.resize(64, 0);
  struct Case {
    const char* Name;
    Bytes Data;
    int MaxPixels;
    std::string Message;  // a message ending in "(" is compared as a prefix
  };
  const Case cases[] = {
      {"cut in its scan", cut, ImagePixelsCap, " Input file is truncated. "},
      {"a frame of a coding not decoded", lossless, ImagePixelsCap, " Input file is not a readable JPEG file ("},
      {"zero width", withSize(good, 0, 16), ImagePixelsCap, " Input file is not a readable JPEG file ("},
      {"over -maxpixels", good, 100, " Image size 32 x 16 is over the limit of 100 pixels. "},
      {"more pixels than its data can hold", withSize(good, 16000, 16000), ImagePixelsCap,
       " Input file is truncated. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MaxInputPixels = c.MaxPixels;
    PlatformFaults.FailAllocation = true;  // any pixel memory asked for would print "Out of memory."
    EXPECT_EQ(Read(c.Data), 0);
    if (c.Message.back() == '(') {
      EXPECT_EQ(Output.rfind(c.Message, 0), 0u) << Output;
    } else {
      EXPECT_EQ(Output, c.Message);
    }
    EXPECT_TRUE(T.Bit32Map.empty());
  }
  MaxInputPixels = ImagePixelsCap;
  PlatformFaults.FailAllocation = true;
  EXPECT_EQ(Read(good), 0);
  EXPECT_EQ(Output, "Out of memory.");
}

}  // namespace
