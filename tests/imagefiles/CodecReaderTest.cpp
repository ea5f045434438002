// The readers that decode through codec libraries (JPEG, WebP, GIF): what each
// variant gives, where the size limits apply, and how broken files are refused.
// JPEG and WebP fixtures are encoded here with the libraries' encoders; GIF
// fixtures are assembled byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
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
  bool Adobe = true;  // the Adobe marker libjpeg writes for CMYK files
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
  c.write_Adobe_marker = F.Adobe && F.Space == JCS_CMYK;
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

// --- WebP fixtures, encoded by libwebp from RGBA pixels ---
Bytes EncodeWebP(int W, int H, const ColourAt& At, bool Lossless) {
  Bytes rgba;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Pixel32 p = At(x, y);
      rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
    }
  uint8_t* out = nullptr;
  size_t size = Lossless ? WebPEncodeLosslessRGBA(rgba.data(), W, H, W * 4, &out)
                         : WebPEncodeRGBA(rgba.data(), W, H, W * 4, 95.0f, &out);
  Bytes b(out, out + size);
  WebPFree(out);
  return b;
}

// An animation of flat frames, each given as its colour; lossless.
Bytes EncodeWebPAnimation(int W, int H, const std::vector<Pixel32>& Frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(W, H, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const Pixel32& colour : Frames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1;
    pic.width = W;
    pic.height = H;
    WebPPictureAlloc(&pic);
    for (int i = 0; i < W * H; ++i)
      pic.argb[i] = (uint32_t(colour.a) << 24) | (uint32_t(colour.r) << 16) | (uint32_t(colour.g) << 8) | colour.b;
    WebPAnimEncoderAdd(enc, &pic, timestamp, &config);
    WebPPictureFree(&pic);
    timestamp += 100;
  }
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  Bytes b(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return b;
}

// --- GIF fixtures, assembled here ---
struct GifFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  Bytes Indices;  // top row first
  int Transparent = -1;
  bool Interlaced = false;
  std::vector<Pixel32> LocalMap;
};

GifFrame Frame(int Left, int Top, int Width, int Height, const Bytes& Indices) {
  GifFrame f;
  f.Left = Left;
  f.Top = Top;
  f.Width = Width;
  f.Height = Height;
  f.Indices = Indices;
  return f;
}

void Le16(Bytes& b, unsigned v) { b.insert(b.end(), {(unsigned char)(v & 255), (unsigned char)(v >> 8)}); }

void PutColourMap(Bytes& b, const std::vector<Pixel32>& Map, int Bits) {
  for (int i = 0; i < (1 << Bits); ++i) {
    Pixel32 p = i < int(Map.size()) ? Map[size_t(i)] : Pixel32{};
    b.insert(b.end(), {p.r, p.g, p.b});
  }
}

// LZW data that never widens its codes: a clear code before the table would grow.
Bytes PlainLzw(const Bytes& Indices, int MinSize) {
  const unsigned clear = 1u << MinSize, end = clear + 1, width = unsigned(MinSize) + 1;
  const unsigned room = (1u << width) - clear - 2;
  std::vector<unsigned> codes = {clear};
  unsigned added = 0;
  for (unsigned char v : Indices) {
    if (added == room) {
      codes.push_back(clear);
      added = 0;
    }
    codes.push_back(v);
    ++added;
  }
  codes.push_back(end);
  Bytes packed;
  uint32_t acc = 0;
  unsigned bits = 0;
  for (unsigned c : codes) {
    acc |= c << bits;
    bits += width;
    while (bits >= 8) {
      packed.push_back((unsigned char)(acc & 255));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits) packed.push_back((unsigned char)acc);
  Bytes blocks;
  for (size_t i = 0; i < packed.size(); i += 255) {
    size_t n = std::min<size_t>(255, packed.size() - i);
    blocks.push_back((unsigned char)n);
    blocks.insert(blocks.end(), packed.begin() + long(i), packed.begin() + long(i + n));
  }
  blocks.push_back(0);
  return blocks;
}

// A GIF89a with a global map of 2^Bits entries, the frames in order and the trailer.
Bytes BuildGif(int W, int H, const std::vector<Pixel32>& Global, int Background, const std::vector<GifFrame>& Frames,
               int Bits = 2) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(b, unsigned(W));
  Le16(b, unsigned(H));
  b.push_back(Global.empty() ? 0 : (unsigned char)(0x80 | (Bits - 1)));
  b.push_back((unsigned char)Background);
  b.push_back(0);
  if (!Global.empty()) PutColourMap(b, Global, Bits);
  for (const GifFrame& f : Frames) {
    if (f.Transparent >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, (unsigned char)f.Transparent, 0});
    b.push_back(',');
    Le16(b, unsigned(f.Left));
    Le16(b, unsigned(f.Top));
    Le16(b, unsigned(f.Width));
    Le16(b, unsigned(f.Height));
    b.push_back((unsigned char)((f.Interlaced ? 0x40 : 0) | (f.LocalMap.empty() ? 0 : 0x80 | (Bits - 1))));
    if (!f.LocalMap.empty()) PutColourMap(b, f.LocalMap, Bits);
    Bytes stored = f.Indices;
    if (f.Interlaced) {  // rows in the four passes' order
      stored.clear();
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < f.Height; y += step[p])
          stored.insert(stored.end(), f.Indices.begin() + y * f.Width, f.Indices.begin() + (y + 1) * f.Width);
    }
    const int minSize = std::max(2, Bits);
    b.push_back((unsigned char)minSize);
    Bytes lzw = PlainLzw(stored, minSize);
    b.insert(b.end(), lzw.begin(), lzw.end());
  }
  b.push_back(';');
  return b;
}

const std::vector<Pixel32> GifColours = {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}, {90, 90, 90, 255}};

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
// libjpeg and nearly every other writer put in CMYK files) the stored values
// are inverted inks, without one they are the inks themselves.
TEST_F(CodecReaderTest, JpegCmykInksWithAndWithoutAdobeMarker) {
  struct Case {
    Pixel32 Ink;  // c, m, y, k
    Pixel32 Want;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {255, 255, 255, 255}},     // no ink: white
      {{255, 0, 0, 0}, {0, 255, 255, 255}},     // full cyan
      {{0, 0, 0, 255}, {0, 0, 0, 255}},         // full black
      {{0, 128, 0, 64}, {191, 95, 191, 255}},   // half magenta under a quarter black
  };
  for (bool adobe : {true, false}) {
    SCOPED_TRACE(adobe ? "Adobe marker" : "no Adobe marker");
    JpegFixture f;
    f.Space = JCS_CMYK;
    f.Adobe = adobe;
    auto stored = [&](int x, int) {
      Pixel32 ink = cases[x / 8].Ink;
      if (!adobe) return ink;
      return Pixel32{(unsigned char)(255 - ink.r), (unsigned char)(255 - ink.g), (unsigned char)(255 - ink.b),
                     (unsigned char)(255 - ink.a)};
    };
    ASSERT_EQ(Read(EncodeJpeg(f, stored)), 1) << Output;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(Near(At(i * 8 + 4, 4), cases[i].Want, 3)) << Show(At(i * 8 + 4, 4));
    }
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

// Lossless files keep every pixel and its alpha; lossy ones come close in colour
// and keep alpha exactly (libwebp codes it losslessly by default); an
// animation gives its first frame.
TEST_F(CodecReaderTest, WebPKinds) {
  auto pattern = [](int x, int y) {
    return Pixel32{(unsigned char)(x * 40), (unsigned char)(y * 60), (unsigned char)(x * y * 9),
                   (unsigned char)((x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 128 : 255)};
  };
  ASSERT_EQ(Read(EncodeWebP(6, 4, pattern, true)), 1) << Output;
  EXPECT_EQ(Output, "");
  ASSERT_EQ(T.ImageWidth, 6);
  ASSERT_EQ(T.ImageHeight, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const Pixel32 want = pattern(x, y);
      // Lossless files may change the colour of pixels that are wholly transparent.
      if (want.a == 0) {
        EXPECT_EQ(At(x, y).a, 0);
      } else {
        EXPECT_TRUE(Near(At(x, y), want, 0)) << Show(At(x, y));
      }
    }
  auto flatAlpha = [](int x, int y) { return Pixel32{180, 60, 30, (unsigned char)(x < 8 ? 255 : (y < 8 ? 100 : 0))}; };
  ASSERT_EQ(Read(EncodeWebP(16, 16, flatAlpha, false)), 1) << Output;
  EXPECT_EQ(T.InputPaletteSize, 0);
  for (int y = 0; y < 16; y += 3)
    for (int x = 0; x < 16; x += 3) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(At(x, y).a, flatAlpha(x, y).a);
      if (At(x, y).a == 255) {
        EXPECT_TRUE(Near(At(x, y), flatAlpha(x, y), 8)) << Show(At(x, y));
      }
    }
  ASSERT_EQ(Read(EncodeWebPAnimation(5, 3, {{10, 20, 30, 255}, {200, 100, 50, 128}})), 1) << Output;
  ASSERT_EQ(T.ImageWidth, 5);
  ASSERT_EQ(T.ImageHeight, 3);
  for (const Pixel32& p : T.Bit32Map) EXPECT_TRUE(Near(p, Pixel32{10, 20, 30, 255}, 0)) << Show(p);
}

TEST_F(CodecReaderTest, WebPRefusals) {
  const Bytes good = EncodeWebP(8, 8, [](int x, int) { return Pixel32{(unsigned char)(x * 30), 1, 2, 255}; }, false);
  const Bytes anim = EncodeWebPAnimation(8, 8, {{1, 2, 3, 255}, {4, 5, 6, 255}});
  Bytes damaged = good;
  for (size_t i = 30; i < damaged.size(); ++i) damaged[i] = 0xFF;
  struct Case {
    const char* Name;
    Bytes Data;
    int MaxPixels;
    std::string Message;
  };
  const Case cases[] = {
      {"cut in its data", Bytes(good.begin(), good.begin() + long(good.size() - 10)), ImagePixelsCap,
       " Input file is truncated. "},
      {"cut in its header", Bytes(good.begin(), good.begin() + 16), ImagePixelsCap, " Input file is truncated. "},
      {"data overwritten", damaged, ImagePixelsCap, " Input file is not a readable WebP file (damaged data). "},
      {"animation cut", Bytes(anim.begin(), anim.begin() + long(anim.size() - 6)), ImagePixelsCap,
       " Input file is not a readable WebP file (damaged animation). "},
      {"over -maxpixels", good, 63, " Image size 8 x 8 is over the limit of 63 pixels. "},
      {"animation over -maxpixels", anim, 63, " Image size 8 x 8 is over the limit of 63 pixels. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MaxInputPixels = c.MaxPixels;
    EXPECT_EQ(Read(c.Data), 0);
    EXPECT_EQ(Output, c.Message);
    EXPECT_TRUE(T.Bit32Map.empty());
  }
}

// The first image's indices on its screen, with the palette (the image's own
// map over the file's) and the transparent index as alpha 0; no 8-bit switch needed.
TEST_F(CodecReaderTest, GifFirstImage) {
  const Bytes idx12 = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};
  GifFrame plain = Frame(0, 0, 4, 3, idx12);
  GifFrame transparent = plain;
  transparent.Transparent = 2;
  GifFrame local = plain;
  local.LocalMap = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {10, 11, 12, 255}};
  GifFrame interlaced = Frame(0, 0, 1, 10, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1});
  interlaced.Interlaced = true;
  GifFrame inset = Frame(1, 1, 2, 1, {3, 1});
  GifFrame insetClear = inset;
  insetClear.Transparent = 2;
  GifFrame overhanging = Frame(2, 2, 4, 2, {1, 1, 1, 1, 3, 3, 3, 3});
  GifFrame second = Frame(0, 0, 4, 3, Bytes(12, 3));
  struct Case {
    const char* Name;
    int W, H, Background;
    std::vector<GifFrame> Frames;
    Bytes Indices;
    int Transparent;
    bool Local;
  };
  const Case cases[] = {
      {"plain", 4, 3, 0, {plain}, idx12, -1, false},
      {"transparent index", 4, 3, 0, {transparent}, idx12, 2, false},
      {"local colour map", 4, 3, 0, {local}, idx12, -1, true},
      {"interlaced", 1, 10, 0, {interlaced}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}, -1, false},
      {"inset on the background", 4, 3, 1, {inset}, {1, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1}, -1, false},
      {"inset on transparency", 4, 3, 1, {insetClear}, {2, 2, 2, 2, 2, 3, 1, 2, 2, 2, 2, 2}, 2, false},
      {"image over the screen's edge is cut", 4, 3, 0, {overhanging}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, -1, false},
      {"only the first image", 4, 3, 0, {plain, second}, idx12, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    T.MakeStream = 1;
    ASSERT_EQ(Read(BuildGif(c.W, c.H, GifColours, c.Background, c.Frames)), 1) << Output;
    EXPECT_EQ(Output, "");
    ASSERT_EQ(T.ImageWidth, c.W);
    ASSERT_EQ(T.ImageHeight, c.H);
    EXPECT_EQ(T.Input8BitField, c.Indices);
    EXPECT_EQ(T.StreamMap, c.Indices);
    EXPECT_EQ(T.InputPaletteSize, 256);
    const std::vector<Pixel32>& map = c.Local ? c.Frames[0].LocalMap : GifColours;
    for (size_t i = 0; i < c.Indices.size(); ++i) {
      Pixel32 want = map[c.Indices[i]];
      if (c.Indices[i] == c.Transparent) want.a = 0;
      EXPECT_TRUE(Near(T.Bit32Map[i], want, 0)) << i << ": " << Show(T.Bit32Map[i]);
    }
    EXPECT_EQ(T.InputPalette[4].a, 255);  // past the map: opaque black
    EXPECT_EQ(T.InputPalette[4].r + T.InputPalette[4].g + T.InputPalette[4].b, 0);
  }
  // Without any colour map the indices are grey levels.
  ASSERT_EQ(Read(BuildGif(4, 3, {}, 0, {plain})), 1) << Output;
  for (size_t i = 0; i < idx12.size(); ++i) EXPECT_TRUE(Near(T.Bit32Map[i], Pixel32{idx12[i], idx12[i], idx12[i], 255}, 0));
  EXPECT_PRED3([](const PalEntry& e, int v, int a) { return e.r == v && e.g == v && e.b == v && e.a == a; },
               T.InputPalette[200], 200, 255);
}

TEST_F(CodecReaderTest, GifRefusals) {
  const Bytes good = BuildGif(4, 3, GifColours, 0, {Frame(0, 0, 4, 3, Bytes(12, 1))});
  Bytes noImage = Bytes(good.begin(), good.begin() + 13 + 12);
  noImage.push_back(';');
  Bytes hugeScreen = BuildGif(16000, 16000, GifColours, 0, {Frame(0, 0, 1, 1, {1})});
  Bytes hugeFrame = BuildGif(16000, 16000, GifColours, 0, {Frame(0, 0, 1, 1, {1})});
  hugeFrame[13 + 12 + 5] = 0x80;  // the image's width and height: 16000 x 16000
  hugeFrame[13 + 12 + 6] = 0x3E;
  hugeFrame[13 + 12 + 7] = 0x80;
  hugeFrame[13 + 12 + 8] = 0x3E;
  Bytes zeroWide = good;
  zeroWide[6] = zeroWide[7] = 0;
  struct Case {
    const char* Name;
    Bytes Data;
    int MaxPixels;
    std::string Message;
    bool BeforeMemory;  // refused before any pixel memory is asked for
  };
  const Case cases[] = {
      {"cut in its image data", Bytes(good.begin(), good.end() - 5), ImagePixelsCap, " Input file is truncated. ", false},
      {"cut in its screen", Bytes(good.begin(), good.begin() + 9), ImagePixelsCap, " Input file is truncated. ", true},
      {"no image", noImage, ImagePixelsCap, " Input file is not a readable GIF file (no image). ", true},
      {"screen of width 0", zeroWide, ImagePixelsCap, " Image size 0 x 3 is not supported. ", true},
      {"screen larger than the data can fill", hugeScreen, ImagePixelsCap,
       " Input file is not a readable GIF file (screen of 16000 x 16000 for 5 bytes of image data). ", true},
      {"image larger than its data", hugeFrame, ImagePixelsCap, " Input file is truncated. ", true},
      {"over -maxpixels", good, 11, " Image size 4 x 3 is over the limit of 11 pixels. ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MaxInputPixels = c.MaxPixels;
    PlatformFaults.FailAllocation = c.BeforeMemory;  // memory asked for would print "Out of memory."
    EXPECT_EQ(Read(c.Data), 0);
    EXPECT_EQ(Output, c.Message);
    EXPECT_TRUE(T.Bit32Map.empty());
  }
}

}  // namespace
