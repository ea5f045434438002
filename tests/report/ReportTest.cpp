// The report module: PSNR, thumbnails, the figures taken from a record, and
// the JSON and page text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "base/ProgramSettings.h"
#include "base/WorkerPool.h"
#include "report/PictureStore.h"
#include "report/Psnr.h"
#include "report/ImageMeasures.h"
#include "report/Recorder.h"
#include "report/ReportFiles.h"
#include "report/ReportHtml.h"
#include "report/ReportJson.h"
#include "report/ReportText.h"
#include "report/Summary.h"
#include "report/Thumbnails.h"
#include "TestSupport.h"

namespace {

using report::ComputePsnr;

Pixel32 Px(int r, int g, int b, int a) {
  return Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b),
                 static_cast<unsigned char>(a)};
}

double Db(double SumSquared, double Samples) { return 10.0 * std::log10(255.0 * 255.0 * Samples / SumSquared); }

struct PsnrCase {
  const char* Name;
  std::vector<Pixel32> Reference, Output;
  double Rgba, OverBlack;
};

TEST(Psnr, FollowsTheTransparencyAndCompositingRules) {
  const std::vector<PsnrCase> cases = {
      {"identical", {Px(1, 2, 3, 255), Px(200, 100, 0, 128)}, {Px(1, 2, 3, 255), Px(200, 100, 0, 128)}, 100.0, 100.0},
      {"transparent in both, colours differ", {Px(255, 0, 0, 0)}, {Px(0, 255, 9, 0)}, 100.0, 100.0},
      {"one component off by 10", {Px(10, 20, 30, 255), Px(0, 0, 0, 255)}, {Px(20, 20, 30, 255), Px(0, 0, 0, 255)},
       Db(100.0, 8.0), Db(100.0, 6.0)},
      // Opaque against transparent: alpha counts in RGBA, and over black the colour vanishes.
      {"transparent in one only", {Px(100, 0, 0, 255)}, {Px(100, 0, 0, 0)}, Db(255.0 * 255.0, 4.0),
       Db(100.0 * 100.0, 3.0)},
      // Half-transparent colours differ by 51 in red: over black by 51 * 51/255 = 10.2.
      {"translucent colour", {Px(102, 0, 0, 51)}, {Px(51, 0, 0, 51)}, Db(51.0 * 51.0, 4.0), Db(10.2 * 10.2, 3.0)},
      // Colours differ but both are invisible over black only at alpha 0, not at alpha 1.
      {"nearly transparent", {Px(255, 0, 0, 1)}, {Px(0, 0, 0, 1)}, Db(255.0 * 255.0, 4.0), Db(1.0, 3.0)},
      // Opaque pixels are summed apart from the others; both sums count.
      {"opaque and translucent together", {Px(10, 20, 30, 255), Px(102, 0, 0, 51)}, {Px(20, 20, 30, 255), Px(51, 0, 0, 51)},
       Db(100.0 + 51.0 * 51.0, 8.0), Db(100.0 + 10.2 * 10.2, 6.0)},
  };
  for (const PsnrCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(c.Reference.size(), c.Output.size());
    report::PsnrFigures f = ComputePsnr(c.Reference.data(), c.Output.data(), c.Reference.size());
    EXPECT_NEAR(f.Rgba, c.Rgba, 1e-9);
    EXPECT_NEAR(f.OverBlack, c.OverBlack, 1e-9);
    // The output as indices into a palette (entries in reverse order) gives the same figures.
    Palette entries{};
    std::vector<unsigned char> indices;
    for (size_t i = 0; i < c.Output.size(); ++i) {
      const Pixel32& q = c.Output[i];
      entries[255 - i] = PalEntry{q.r, q.g, q.b, q.a};
      indices.push_back(static_cast<unsigned char>(255 - i));
    }
    const report::PsnrFigures g = ComputePsnr(c.Reference.data(), indices.data(), entries, indices.size());
    EXPECT_EQ(g.Rgba, f.Rgba);
    EXPECT_EQ(g.OverBlack, f.OverBlack);
  }
}

// Every way of summing an 8-bit output's errors gives the figures of the plain
// one: eight pixels opaque in both go at once, the others one by one.
TEST(Psnr, EveryPathGivesThePlainFigures) {
  std::mt19937 random(11);
  const auto byte = [&random] { return static_cast<unsigned char>(random() % 256); };
  struct Case {
    const char* Name;
    size_t Count;
    std::function<unsigned char()> Alpha;  // of the input pixels and the palette entries
  };
  const std::vector<Case> cases = {
      {"opaque", 10001, [] { return 255; }},
      {"opaque, a few translucent among them", 4099, [&random] { return random() % 50 ? 255 : random() % 255; }},
      {"opaque, invisible and translucent", 3000, [&random] { return std::array<unsigned char, 3>{0, 255, 77}[random() % 3]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Palette entries{};
    for (PalEntry& e : entries) e = PalEntry{byte(), byte(), byte(), c.Alpha()};
    std::vector<Pixel32> reference(c.Count);
    std::vector<unsigned char> indices(c.Count);
    for (size_t i = 0; i < c.Count; ++i) {
      reference[i] = Px(byte(), byte(), byte(), c.Alpha());
      indices[i] = byte();
    }
    const report::PsnrFigures plain = ComputePsnr(reference.data(), indices.data(), entries, c.Count, report::PsnrPath::Scalar);
    for (const report::PsnrPath path : {report::PsnrPath::Avx2, report::PsnrPath::Fastest}) {
      if (!report::PsnrPathRuns(path)) continue;
      const report::PsnrFigures f = ComputePsnr(reference.data(), indices.data(), entries, c.Count, path);
      EXPECT_EQ(f.Rgba, plain.Rgba);
      EXPECT_EQ(f.OverBlack, plain.OverBlack);
    }
  }
  // The largest error for more pixels than 32-bit sums of eight lanes hold.
  const size_t count = size_t(1) << 19;
  const std::vector<Pixel32> white(count, Px(255, 255, 255, 255));
  const std::vector<unsigned char> black(count, 0);
  Palette entries{};
  entries[0] = PalEntry{0, 0, 0, 255};
  for (const report::PsnrPath path : {report::PsnrPath::Scalar, report::PsnrPath::Avx2}) {
    if (!report::PsnrPathRuns(path)) continue;
    const report::PsnrFigures f = ComputePsnr(white.data(), black.data(), entries, count, path);
    EXPECT_NEAR(f.Rgba, Db(3.0 * 255 * 255, 4.0), 1e-9);
    EXPECT_NEAR(f.OverBlack, 0.0, 1e-9);
  }
}

TEST(Psnr, ANearMatchIsHeldAtTheExactFigureAndToldApartByItsFlag) {
  // One component off by one among 2^22 pixels is over 100 dB by the formula.
  std::vector<Pixel32> ref(size_t(1) << 22, Px(10, 20, 30, 255));
  std::vector<Pixel32> out = ref;
  const report::PsnrFigures same = ComputePsnr(ref.data(), out.data(), ref.size());
  out[12345].g = 21;
  const report::PsnrFigures near = ComputePsnr(ref.data(), out.data(), ref.size());
  EXPECT_TRUE(same.Exact);
  EXPECT_FALSE(near.Exact);
  EXPECT_EQ(same.Rgba, report::IdenticalPsnr);
  EXPECT_EQ(near.Rgba, report::IdenticalPsnr);
  EXPECT_EQ(near.OverBlack, report::IdenticalPsnr);
  EXPECT_LT(report::PsnrFromSquaredError(1.0, 4.0 * 1000.0), report::IdenticalPsnr);
}

TEST(ReportName, FormatComesFromTheEndingInAnyCase) {
  const std::vector<std::pair<std::string, report::ReportFormat>> cases = {
      {"r.html", report::ReportFormat::Html}, {"dir/R.HTML", report::ReportFormat::Html},
      {"x.HtMl", report::ReportFormat::Html}, {"r.json", report::ReportFormat::Json},
      {"R.JSON", report::ReportFormat::Json}, {"r.htm", report::ReportFormat::None},
      {"html", report::ReportFormat::None},   {"r.json.txt", report::ReportFormat::None},
      {".json", report::ReportFormat::Json},  {"", report::ReportFormat::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(report::FormatFromName(c.first), c.second);
  }
}

TEST(Thumbnails, SizeAndEnlargementKeepTheLongestSideWithinTheLimit) {
  struct Case {
    int W, H, TW, TH, Scale;
  };
  const std::vector<Case> cases = {
      {16, 8, 16, 8, 16},   {256, 256, 256, 256, 1}, {512, 128, 256, 64, 1}, {100, 3000, 8, 256, 1},
      {5000, 1, 256, 1, 1}, {1, 1, 1, 1, 256},       {200, 100, 200, 100, 1}, {100, 60, 100, 60, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    int tw = 0, th = 0;
    report::ThumbnailSize(c.W, c.H, tw, th);
    EXPECT_EQ(tw, c.TW);
    EXPECT_EQ(th, c.TH);
    EXPECT_EQ(report::DisplayScale(tw, th), c.Scale);
  }
}

TEST(Thumbnails, ReductionPicksTheImagesOwnPixels) {
  // 4 x 2 reduced to 2 x 1: pixel (x, 0) takes image pixel (2x + 1, 1), nearest to its centre.
  const std::vector<Pixel32> img = {Px(0, 0, 0, 255),  Px(1, 0, 0, 255),  Px(2, 0, 0, 255),  Px(3, 0, 0, 255),
                                    Px(10, 0, 0, 255), Px(11, 0, 0, 255), Px(12, 0, 0, 255), Px(13, 0, 0, 255)};
  std::vector<Pixel32> t = report::ThumbnailPixels(img.data(), 4, 2, 2, 1);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].r, 11);
  EXPECT_EQ(t[1].r, 13);
}

// Chunk types of a PNG file in order.
std::vector<std::string> PngChunks(const std::vector<unsigned char>& Png) {
  std::vector<std::string> types;
  size_t p = 8;
  while (p + 8 <= Png.size()) {
    const size_t len = size_t(Png[p]) << 24 | size_t(Png[p + 1]) << 16 | size_t(Png[p + 2]) << 8 | Png[p + 3];
    types.emplace_back(reinterpret_cast<const char*>(&Png[p + 4]), 4);
    p += 12 + len;
  }
  return types;
}

// The length of the first chunk of this type, -1 when there is none.
long ChunkLength(const std::vector<unsigned char>& Png, const char* Type) {
  size_t p = 8;
  while (p + 8 <= Png.size()) {
    const size_t len = size_t(Png[p]) << 24 | size_t(Png[p + 1]) << 16 | size_t(Png[p + 2]) << 8 | Png[p + 3];
    if (std::string(reinterpret_cast<const char*>(&Png[p + 4]), 4) == Type) return long(len);
    p += 12 + len;
  }
  return -1;
}

// The colours of a decoded file's pixels: an indexed file is kept as its
// indices and palette.
std::vector<Pixel32> DecodedColours(const Texture& Tex) {
  if (Tex.Input8BitField.empty()) return Tex.Bit32Map;
  std::vector<Pixel32> out;
  for (unsigned char i : Tex.Input8BitField) {
    const PalEntry& e = Tex.InputPalette[i];
    out.push_back(Px(e.r, e.g, e.b, e.a));
  }
  return out;
}

TEST(Thumbnails, PngHoldsTheExactPixelsAndNoColourManagement) {
  // At most 256 colours make an indexed file (with the alpha of its entries
  // when some are not opaque), more an RGB one when all are opaque, else RGBA.
  struct Case {
    int W, H;
    int Colours;  // 0: each pixel its own colour
    bool Opaque;
    int ColourType;
    std::vector<std::string> Chunks;
  };
  const std::vector<std::string> plain = {"IHDR", "IDAT", "IEND"};
  const std::vector<Case> cases = {{300, 7, 0, false, 6, plain},
                                   {300, 7, 0, true, 2, plain},
                                   {64, 64, 0, true, 2, plain},
                                   {3, 2, 0, false, 3, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}},
                                   {1, 1, 0, true, 3, {"IHDR", "PLTE", "IDAT", "IEND"}},
                                   {40, 40, 256, false, 3, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}},
                                   {40, 40, 257, false, 6, plain}};
  for (const Case& c : cases) {
    const int w = c.W, h = c.H;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " colours " + std::to_string(c.Colours) +
                 (c.Opaque ? " opaque" : ""));
    std::vector<Pixel32> img;
    for (int i = 0; i < w * h; ++i) {
      const int k = c.Colours ? (i * 7) % c.Colours : i;
      img.push_back(Px(k & 255, (k >> 8) & 255, k * 37 % 256, c.Opaque ? 255 : k * 53 % 256));
    }
    report::Thumbnail t = report::MakeThumbnail(img.data(), w, h);
    ASSERT_FALSE(t.Png.empty());
    EXPECT_EQ(PngChunks(t.Png), c.Chunks);
    EXPECT_EQ(t.Png[25], c.ColourType);  // in IHDR
    Texture tex;
    ASSERT_TRUE(tex.ReadTextureData(t.Png.data(), t.Png.size()));
    ASSERT_EQ(tex.ImageWidth, t.Width);
    ASSERT_EQ(tex.ImageHeight, t.Height);
    const std::vector<Pixel32> got = DecodedColours(tex);
    const std::vector<Pixel32> want = report::ThumbnailPixels(img.data(), w, h, t.Width, t.Height);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const Pixel32 &a = got[i], &b = want[i];
      ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << "pixel " << i;
    }
  }
}

TEST(Thumbnails, ASampledThumbnailEncodesToTheSameFileLater) {
  std::vector<Pixel32> img;
  for (int i = 0; i < 600 * 5; ++i) img.push_back(Px(i % 256, i / 7 % 256, 3, i % 3 ? 255 : 40));
  report::Thumbnail later = report::SampledThumbnail(img.data(), 600, 5);
  EXPECT_TRUE(later.Png.empty());
  EXPECT_EQ(later.Colours.size(), size_t(later.Width) * size_t(later.Height));
  report::EncodeThumbnail(later);
  const report::Thumbnail now = report::MakeThumbnail(img.data(), 600, 5);
  EXPECT_EQ(later.Png, now.Png);
  EXPECT_TRUE(later.Colours.empty());
  EXPECT_EQ(later.Width, now.Width);
  EXPECT_EQ(later.Height, now.Height);
}

TEST(Thumbnails, IndexedPngHoldsThePaletteColoursOfEachIndex) {
  // The file names the entries up to the highest index in use, and the alpha
  // of those up to the last one that is not opaque.
  struct Case {
    const char* Name;
    int Indices;       // the pixels use indices 0 .. Indices - 1
    int Translucent;   // entries below this are not opaque
    int Far;           // one more entry not opaque, beyond those in use; 0 for none
    std::vector<std::string> Chunks;
    long Alphas;       // tRNS length, -1 for none
  };
  const std::vector<Case> cases = {
      {"translucent entries (the last is opaque)", 256, 256, 0, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}, 255},
      {"all opaque", 256, 0, 0, {"IHDR", "PLTE", "IDAT", "IEND"}, -1},
      {"nine entries in use", 9, 256, 0, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}, 9},
      {"only the first two translucent", 9, 2, 0, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}, 2},
      {"a translucent entry beyond those in use", 9, 0, 200, {"IHDR", "PLTE", "IDAT", "IEND"}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Palette pal{};
    for (int i = 0; i < 256; ++i)
      pal[i] = PalEntry{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                        static_cast<unsigned char>(i * 3), static_cast<unsigned char>(i < c.Translucent ? i : 255)};
    if (c.Far > 0) pal[c.Far].a = 10;
    std::vector<unsigned char> idx;
    for (int i = 0; i < 300 * 2; ++i) idx.push_back(static_cast<unsigned char>((i * 7) % c.Indices));
    const report::Thumbnail t = report::MakeIndexedThumbnail(idx.data(), 300, 2, pal);
    ASSERT_EQ(t.Width, 256);
    ASSERT_EQ(t.Height, 1);
    EXPECT_EQ(PngChunks(t.Png), c.Chunks);
    const std::vector<unsigned char> want = report::ThumbnailPixels(idx.data(), 300, 2, 256, 1);
    const int highest = *std::max_element(want.begin(), want.end());
    EXPECT_EQ(ChunkLength(t.Png, "PLTE"), 3L * (highest + 1));
    EXPECT_EQ(ChunkLength(t.Png, "tRNS"), c.Alphas == -1 ? -1L : std::min<long>(c.Alphas, highest + 1));
    Texture tex;
    ASSERT_TRUE(tex.ReadTextureData(t.Png.data(), t.Png.size()));
    ASSERT_EQ(tex.ImageWidth, 256);
    // Our reader keeps an indexed file's indices and palette.
    ASSERT_EQ(tex.Input8BitField.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(tex.Input8BitField[i], want[i]) << i;
      const PalEntry& e = tex.InputPalette[want[i]];
      ASSERT_TRUE(e.r == pal[want[i]].r && e.g == pal[want[i]].g && e.b == pal[want[i]].b && e.a == pal[want[i]].a) << i;
    }
  }
}

TEST(ReportText, EscapesKeepValidUtf8AndReplaceEverythingElse) {
  struct Case {
    std::string In, Json, Html;
  };
  const std::vector<Case> cases = {
      {"a.tga", "\"a.tga\"", "a.tga"},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\"", "say &quot;hi&quot;\\"},
      {"<b>&", "\"<b>&\"", "&lt;b&gt;&amp;"},
      {"tab\there\n", "\"tab\\u0009here\\u000a\"", "tab&#xFFFD;here&#xFFFD;"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {"bad\xff\xc3", "\"bad\\u00ff\\u00c3\"", "bad&#xFFFD;&#xFFFD;"},
      {"\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xe2\x82\xac\xf0\x9f\x98\x80\"", "\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", "&#xFFFD;&#xFFFD;&#xFFFD;"},  // a surrogate
      {"\xc0\xaf", "\"\\u00c0\\u00af\"", "&#xFFFD;&#xFFFD;"},                    // an overlong form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(report::JsonString(c.In), c.Json);
    EXPECT_EQ(report::HtmlText(c.In), c.Html);
  }
}

TEST(ReportText, Base64MatchesTheStandardVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    std::vector<unsigned char> bytes(c.first.begin(), c.first.end());
    if (c.second == "//4A") bytes = {0xFF, 0xFE, 0x00};
    EXPECT_EQ(report::Base64(bytes), c.second);
  }
}

// A 4 x 2 record as a run leaves it after remapping: the input, the input at
// output size, the indices and the palette.
Texture RemappedRecord() {
  Texture tex;
  tex.InFileName = "in.tga";
  tex.OutFileName = "in.bmp";
  tex.ImageWidth = 4;
  tex.ImageHeight = 2;
  tex.Bit32Map = {Px(0, 0, 0, 0),     Px(9, 9, 9, 0),    Px(255, 0, 0, 255), Px(255, 0, 0, 255),
                  Px(0, 250, 0, 255), Px(0, 0, 255, 255), Px(0, 0, 255, 255), Px(0, 0, 255, 255)};
  tex.TempMap = tex.Bit32Map;
  tex.TempWidth = tex.OutWidth = 4;
  tex.TempHeight = tex.OutHeight = 2;
  tex.FinalPalette[0] = PalEntry{0, 0, 0, 0};
  tex.FinalPalette[1] = PalEntry{250, 0, 0, 255};
  tex.FinalPalette[2] = PalEntry{0, 255, 0, 255};
  tex.FinalPalette[3] = PalEntry{0, 0, 255, 255};
  tex.FinalPaletteSize = 4;
  tex.Bit8Map = {0, 0, 1, 1, 2, 3, 3, 3};
  return tex;
}

TEST(MeasureImage, FiguresComeFromTheRecord) {
  testsupport::ParseLine({"x.tga"});
  Texture tex = RemappedRecord();
  report::ImageFigures f;
  report::MeasureImage(tex, true, true, report::Thumbs::All, f);
  EXPECT_EQ(f.Width, 4);
  EXPECT_EQ(f.Height, 2);
  EXPECT_EQ(f.SourceColors, 5);  // the two transparent pixels differ in colour
  EXPECT_EQ(f.Output, "in.bmp");
  EXPECT_EQ(f.OutputWidth, 4);
  EXPECT_EQ(f.EntriesUsed, 4);
  // Red off by 5 twice, green off by 5 once; the transparent pixels count as equal.
  EXPECT_NEAR(f.PsnrRgba, Db(75.0, 32.0), 1e-9);
  EXPECT_NEAR(f.PsnrOverBlack, Db(75.0, 24.0), 1e-9);
  EXPECT_EQ(f.EntryZeroReason, report::EntryZero::Transparent);
  EXPECT_EQ(f.InputThumb.Width, 4);
  EXPECT_FALSE(f.OutputThumb.Png.empty());
  EXPECT_FALSE(f.DiffThumb.Png.empty());
  // The compact page's figures: the same, with the output's thumbnail alone.
  report::ImageFigures compact;
  report::MeasureImage(tex, true, true, report::Thumbs::Output, compact);
  EXPECT_EQ(compact.PsnrRgba, f.PsnrRgba);
  EXPECT_EQ(compact.OutputThumb.Png, f.OutputThumb.Png);
  EXPECT_TRUE(compact.InputThumb.Png.empty());
  EXPECT_TRUE(compact.DiffThumb.Png.empty());

  report::ImageFigures failed;
  report::MeasureImage(tex, false, true, report::Thumbs::None, failed);
  EXPECT_EQ(failed.Width, 4);
  EXPECT_TRUE(failed.Output.empty());
  EXPECT_LT(failed.PsnrRgba, 0.0);
  EXPECT_TRUE(failed.InputThumb.Png.empty());
}

TEST(MeasureImage, AScaledOutputIsComparedWithTheScaledInput) {
  testsupport::ParseLine({"x.tga"});
  Texture tex = RemappedRecord();
  // Output 2 x 1 from blocks of 2 x 2: the remap's scaled copy is the reference.
  tex.TempMap = {Px(100, 0, 0, 255), Px(0, 0, 200, 255)};
  tex.TempWidth = tex.OutWidth = 2;
  tex.TempHeight = tex.OutHeight = 1;
  tex.FinalPalette[1] = PalEntry{90, 0, 0, 255};
  tex.FinalPalette[2] = PalEntry{0, 0, 200, 255};
  tex.Bit8Map = {1, 2};
  report::ImageFigures f;
  report::MeasureImage(tex, true, true, report::Thumbs::All, f);
  EXPECT_EQ(f.Width, 4);
  EXPECT_EQ(f.OutputWidth, 2);
  EXPECT_NEAR(f.PsnrRgba, Db(100.0, 8.0), 1e-9);
  EXPECT_EQ(f.InputThumb.Width, 2);
  EXPECT_EQ(f.InputThumb.Height, 1);
  EXPECT_EQ(f.EntryZeroReason, report::EntryZero::Black);
}

// A clean mask: the image as read against the repainted image, both true colour.
TEST(MeasureImage, ATrueColourOutputHasAPsnrButNoPalette) {
  const std::vector<Pixel32> input = {Px(250, 3, 252, 255), Px(10, 20, 30, 255), Px(250, 3, 252, 255),
                                      Px(1, 2, 3, 0)};
  struct Case {
    const char* Name;
    std::vector<Pixel32> Output;
    double Rgba;
  };
  const std::vector<Case> cases = {
      {"nothing repainted", input, 100.0},
      // Two pixels moved to the mask colour: 5, 3 and 3 off in red, green and blue each.
      {"two pixels repainted", {Px(255, 0, 255, 255), Px(10, 20, 30, 255), Px(255, 0, 255, 255), Px(1, 2, 3, 0)},
       Db(2.0 * (25.0 + 9.0 + 9.0), 16.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const report::Thumbs kinds : {report::Thumbs::None, report::Thumbs::Output, report::Thumbs::All}) {
      SCOPED_TRACE(int(kinds));
      const bool thumbs = kinds == report::Thumbs::All;
      report::ImageFigures f;
      report::MeasureTrueColour(input.data(), c.Output.data(), 2, 2, "out/a.bmp", kinds, f);
      EXPECT_EQ(f.Width, 2);
      EXPECT_EQ(f.OutputHeight, 2);
      EXPECT_EQ(f.SourceColors, 3);
      EXPECT_EQ(f.Output, "out/a.bmp");
      EXPECT_EQ(f.EntriesUsed, report::NoEntries);
      EXPECT_EQ(f.EntryZeroReason, report::EntryZero::None);
      EXPECT_NEAR(f.PsnrRgba, c.Rgba, 1e-9);
      EXPECT_EQ(f.InputThumb.Png.empty(), !thumbs);
      EXPECT_EQ(f.OutputThumb.Png.empty(), kinds == report::Thumbs::None);
      EXPECT_EQ(f.DiffThumb.Png.empty(), !thumbs || c.Rgba == 100.0);
      if (thumbs) {
        EXPECT_EQ(f.InputThumb.Png == f.OutputThumb.Png, c.Rgba == 100.0);
      }
    }
  }
}

TEST(MeasureImage, EntryZeroSaysWhatItWasKeptFor) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    bool Reserved, Transparent, MaskFlag;
    report::EntryZero Want;
  };
  const std::vector<Case> cases = {
      {"not reserved", {"x.tga"}, false, true, false, report::EntryZero::None},
      {"black", {"x.tga"}, true, false, false, report::EntryZero::Black},
      {"transparency", {"x.tga"}, true, true, false, report::EntryZero::Transparent},
      {"detected mask", {"x.tga"}, true, true, true, report::EntryZero::Mask},
      {"given mask colour", {"x.tga", "-pinkmask"}, true, false, false, report::EntryZero::Mask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::ParseLine(c.Args);
    Texture tex = RemappedRecord();
    if (!c.Transparent) tex.Bit32Map[0].a = tex.Bit32Map[1].a = tex.TempMap[0].a = tex.TempMap[1].a = 255;
    tex.MaskFlag = c.MaskFlag;
    report::ImageFigures f;
    report::MeasureImage(tex, true, c.Reserved, report::Thumbs::None, f);
    EXPECT_EQ(f.EntryZeroReason, c.Want);
  }
  testsupport::ParseLine({"x.tga"});
}

TEST(MeasureImage, FormatsWithoutAlphaAreMeasuredOpaque) {
  const std::vector<std::pair<const char*, int>> cases = {{"-bmp", 0}, {"-png", 0}, {"-tga", 0}, {"-pcx", 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    testsupport::ParseLine({"x.tga", c.first});
    Texture tex = RemappedRecord();
    EXPECT_EQ(report::WrittenPixels(tex)[0].a, c.second);
  }
  testsupport::ParseLine({"x.tga"});
}

// Distinct colours by sorting: the plain count the fast ones must agree with.
long long SortedCount(const std::vector<Pixel32>& Pixels) {
  std::vector<uint32_t> keys;
  for (const Pixel32& p : Pixels) keys.push_back(uint32_t(p.r) << 24 | uint32_t(p.g) << 16 | uint32_t(p.b) << 8 | p.a);
  std::sort(keys.begin(), keys.end());
  return std::unique(keys.begin(), keys.end()) - keys.begin();
}

TEST(Counting, DistinctColoursAndIndices) {
  const std::vector<Pixel32> px = {Px(1, 2, 3, 4), Px(1, 2, 3, 5), Px(1, 2, 3, 4), Px(4, 3, 2, 1)};
  EXPECT_EQ(report::CountDistinctColours(px.data(), px.size()), 3);
  EXPECT_EQ(report::CountDistinctColours(px.data(), 0), 0);
  // Images with few colours are counted by a set that grows, images with
  // tens of thousands by grouping them or, when opaque, in a map of opaque
  // colours: every byte of a colour matters in each, and 0 (a free slot of
  // the set) and all ones are colours like others.
  struct Case {
    const char* Name;
    int Count;
    std::function<Pixel32(int)> At;
  };
  const std::vector<Case> cases = {
      {"few colours in runs", 70000, [](int i) { return Px(i / 1000 % 2, 0, 0, i / 500 % 3 ? 255 : 0); }},
      {"black, white and nothing", 9000, [](int i) { return i % 3 == 0 ? Px(0, 0, 0, 0) : i % 3 == 1 ? Px(255, 255, 255, 255) : Px(0, 0, 0, 255); }},
      // Half one colour, so that the set is chosen, and 20,000 more that make it grow several times.
      {"a set that grows", 80000, [](int i) { const int c = i / 2 % 20000; return i % 2 ? Px(9, 9, 9, 9) : Px(c & 3, (c >> 2) & 255, c >> 10, 255 - (c & 1)); }},
      {"every pixel its own colour", 140000, [](int i) { const int c = int((i * 7919LL) % 131071); return Px(c & 3, (c >> 2) & 255, c >> 10, 255 - (c & 1)); }},
      {"many colours with zero among them", 50000, [](int i) { return i == 777 ? Px(0, 0, 0, 0) : Px(i & 255, i >> 8, 1, 255); }},
      // Opaque and of many colours, with black and white (the first and the
      // last bit of the map of opaque colours) and a few pixels not opaque
      // that the samples miss, so that they are counted apart.
      {"opaque, of many colours", 140000, [](int i) {
         if (i % 5000 == 1) return Px(i & 255, 3, 3, i % 2 ? 7 : 0);
         if (i == 5) return Px(255, 255, 255, 255);
         const int c = int((i * 7919LL) % 131071);
         return Px(c & 255, (c >> 8) & 255, c >> 16, 255);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Pixel32> image;
    for (int i = 0; i < c.Count; ++i) image.push_back(c.At(i));
    EXPECT_EQ(report::CountDistinctColours(image.data(), image.size()), SortedCount(image));
  }
  EXPECT_EQ(report::CountDistinctIndices({0, 255, 255, 7}), 3);
  EXPECT_EQ(report::CountDistinctIndices({}), 0);
}

TEST(Recorder, OwnPalettesAreListedInQueueOrderWhateverOrderTheyCameIn) {
  const std::vector<std::vector<int>> orders = {{2, 0, 1}, {0, 1, 2}, {1, 2, 0}};
  for (const std::vector<int>& order : orders) {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    testsupport::TempDir dir;
    std::vector<Texture> queue(3);
    for (int i = 0; i < 3; ++i) queue[i].InFileName = "img" + std::to_string(i) + ".tga";
    report::Recorder rec({dir.File("r.json")}, {});
    rec.StartRun("individual", queue, 3);
    for (int i : order) {
      queue[i].FinalPalette[1] = PalEntry{static_cast<unsigned char>(10 + i), 0, 0, 255};
      rec.AddOwnPalette(queue[i]);
    }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rec.Write());
    testing::internal::GetCapturedStdout();
    const report::RunFigures& run = rec.Figures();
    ASSERT_EQ(run.Palettes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(run.Palettes[i].Members, std::vector<int>{i});
      EXPECT_EQ(run.Palettes[i].Entries[1].r, 10 + i);
      EXPECT_EQ(run.Images[i].PaletteIndex, i);
    }
  }
}

report::RunFigures SmallRun(const char* RunName) {
  report::RunFigures run;
  run.Arguments = {"-report", "r.html", "*.tga"};
  run.Run = RunName;
  const double psnr[] = {30.0, 20.0, report::NoPsnr, 25.0};
  for (int i = 0; i < 4; ++i) {
    report::ImageFigures f;
    f.Input = "img" + std::to_string(i) + ".tga";
    f.Written = psnr[i] >= 0.0;
    f.Read = f.Written;
    f.Reason = f.Written ? "" : "unreadable";
    f.Message = f.Written ? "" : "Couldn't read from input file.";
    f.PsnrRgba = f.PsnrOverBlack = psnr[i];
    std::vector<Pixel32> px(6, Px(i * 60, 10, 20, 255));
    f.InputThumb = report::MakeThumbnail(px.data(), 3, 2);
    if (f.Written) f.OutputThumb = report::MakeThumbnail(px.data(), 3, 2);
    run.Images.push_back(f);
  }
  report::PaletteFigures p;
  p.Entries.assign(256, PalEntry{1, 2, 3, 255});
  p.Entries[0] = PalEntry{0, 0, 0, 0};
  p.EntryZeroReserved = true;
  p.Colors = 200;  // the rest fill the table
  p.Members = {3, 0};
  run.Palettes.push_back(p);
  run.Images[3].PaletteIndex = run.Images[0].PaletteIndex = 0;
  return run;
}

size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t p = Text.find(Part); p != std::string::npos; p = Text.find(Part, p + 1)) ++n;
  return n;
}

TEST(ReportHtml, SampledThumbnailsMakeThePageTheirEncodedFilesMake) {
  // Thumbnails of other sizes (an input shown whole beside a smaller output),
  // of many colours and of few, some translucent: the page made while they are
  // still sampled is byte for byte the page of the same thumbnails encoded.
  for (const char* runName : {"individual", "common"}) {
    SCOPED_TRACE(runName);
    report::RunFigures sampled = SmallRun(runName);
    for (size_t i = 0; i < sampled.Images.size(); ++i) {
      report::ImageFigures& f = sampled.Images[i];
      std::vector<Pixel32> px;
      for (int k = 0; k < 300 * 120; ++k) px.push_back(Px(k % 251, k / 300, int(i) * 40, k % 7 ? 255 : 100));
      f.InputThumb = report::SampledThumbnail(px.data(), 300, 120);
      if (!f.Written) continue;
      std::vector<unsigned char> idx(50 * 20);
      for (size_t k = 0; k < idx.size(); ++k) idx[k] = static_cast<unsigned char>(k % 5);
      Palette pal{};
      for (int e = 0; e < 256; ++e) pal[size_t(e)] = PalEntry{static_cast<unsigned char>(e), 9, 9, 255};
      f.OutputThumb = report::SampledIndexedThumbnail(idx.data(), 50, 20, pal);
    }
    report::RunFigures encoded = sampled;
    for (report::ImageFigures& f : encoded.Images) {
      report::EncodeThumbnail(f.InputThumb);
      report::EncodeThumbnail(f.OutputThumb);
    }
    const std::string page = report::ReportHtml(sampled, "r.html").Text();
    EXPECT_EQ(page, report::ReportHtml(encoded, "r.html").Text());
    EXPECT_EQ(Count(page, "class=\"thumb\" src=\"data:image/png;base64,"), 7u);
  }
}

TEST(Thumbnails, HeatMapIsBlackOnlyWhereNothingDiffers) {
  // Every error shows; fully transparent in both counts as equal.
  const std::vector<Pixel32> ref = {Px(10, 10, 10, 255), Px(10, 10, 10, 255), Px(10, 10, 10, 255), Px(1, 2, 3, 0),
                                    Px(0, 0, 0, 255)};
  const std::vector<Pixel32> out = {Px(10, 10, 10, 255), Px(11, 10, 10, 255), Px(10, 10, 10, 200), Px(9, 9, 9, 0),
                                    Px(255, 255, 255, 255)};
  const std::vector<Pixel32> heat = report::HeatMap(ref.data(), out.data(), ref.size());
  const auto black = [](const Pixel32& p) { return p.r == 0 && p.g == 0 && p.b == 0; };
  const std::vector<bool> want = {true, false, false, true, false};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(black(heat[i]), want[i]) << i;
  for (int e = 1; e <= 255; ++e) EXPECT_FALSE(black(report::HeatColour(e))) << e;
  // From blue for the least error to white for the largest.
  EXPECT_GT(report::HeatColour(1).b, report::HeatColour(1).r);
  EXPECT_EQ(report::HeatColour(255).r, 255);
  EXPECT_EQ(report::HeatColour(255).g, 255);
  EXPECT_EQ(report::HeatColour(255).b, 255);
}

TEST(ReportHtml, LargeRunsGetTheCompactPage) {
  // Past the limit every image is a row (with a small output thumbnail) and no section of its own.
  for (const size_t images : {report::CompactFromImages, report::CompactFromImages + 1}) {
    SCOPED_TRACE(images);
    report::RunFigures run = SmallRun("individual");
    while (run.Images.size() < images) {
      report::ImageFigures f = run.Images[run.Images.size() % 4];
      f.PaletteIndex = -1;
      run.Images.push_back(f);
    }
    const std::string page = report::ReportHtml(run, "r.html").Text();
    const bool compact = images > report::CompactFromImages;
    EXPECT_EQ(report::CompactPage(run), compact);
    EXPECT_EQ(Count(page, "<section class=\"image\""), compact ? 0u : images);
    EXPECT_EQ(Count(page, "<tr><td class=\"n\""), images);
    const size_t written = size_t(std::count_if(run.Images.begin(), run.Images.end(),
                                                [](const report::ImageFigures& f) { return f.Written; }));
    EXPECT_EQ(Count(page, "alt=\"output\""), written);
    EXPECT_EQ(Count(page, "alt=\"input\""), compact ? 0u : images);
  }
}

TEST(ReportHtml, WorstImagesComeLowestFirstWithoutFailedOnes) {
  EXPECT_EQ(report::WorstImages(SmallRun("individual"), 10), (std::vector<int>{1, 3, 0}));
  EXPECT_EQ(report::WorstImages(SmallRun("individual"), 2), (std::vector<int>{1, 3}));
}

TEST(ReportHtml, SharedPalettesAreShownOnceWithTheirMembers) {
  struct Case {
    const char* Run;
    size_t Swatches;  // swatch grids on the page
  };
  // The individual run shows each image's own palette; the batch runs each palette once.
  const std::vector<Case> cases = {{"individual", 2}, {"common", 1}, {"shared", 1}, {"forced", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Run);
    report::HtmlPage page = report::ReportHtml(SmallRun(c.Run), "r.html");
    // One image per palette shown, and its entries from the run as text, the fillers left out.
    EXPECT_EQ(Count(page.Text(), "<img class=\"pal\" src=\"data:image/png;base64,"), c.Swatches);
    EXPECT_EQ(Count(page.Text(), "<pre class=\"entries\">0: 0, 0, 0, 0\n"), c.Swatches);
    EXPECT_EQ(Count(page.Text(), "\n199: 1, 2, 3, 255\n"), c.Swatches);
    EXPECT_EQ(Count(page.Text(), "\n200: "), 0u);
    EXPECT_EQ(Count(page.Text(), "56 filling the table"), c.Swatches);
    EXPECT_EQ(Count(page.Text(), "<section class=\"image\""), 4u);  // every image once
    EXPECT_EQ(Count(page.Text(), "class=\"thumb\" src=\"data:image/png;base64,"), 7u);
    // The written images mark their entries in use.
    EXPECT_EQ(Count(page.Text(), "<img class=\"used\""), 2u);
    // One small script of the page's own, nothing fetched.
    EXPECT_EQ(Count(page.Text(), "<script>"), 1u);
    EXPECT_EQ(Count(page.Text(), "<script "), 0u);
    EXPECT_TRUE(page.Folder.empty());
    // The worst list: lowest PSNR first.
    const size_t worst = page.Text().find("<ol class=\"worst\">");
    ASSERT_NE(worst, std::string::npos);
    EXPECT_LT(page.Text().find("img1.tga", worst), page.Text().find("img3.tga", worst));
    EXPECT_LT(page.Text().find("img3.tga", worst), page.Text().find("img0.tga", worst));
  }
  // Members under their palette in the palette's order; the rest after them.
  const std::string text = report::ReportHtml(SmallRun("common"), "r.html").Text();
  const size_t pal = text.find("<section class=\"shared\" id=\"palette0\">");
  ASSERT_NE(pal, std::string::npos);
  EXPECT_LT(pal, text.find("id=\"image3\""));
  EXPECT_LT(text.find("id=\"image3\""), text.find("id=\"image0\""));
  EXPECT_LT(text.find("Images without a palette"), text.find("id=\"image1\""));
}

TEST(ReportHtml, ImagesBeyondTheLimitGoToAFolderBesideThePage) {
  struct Case {
    std::string Page, Folder, Link;
  };
  const std::vector<Case> cases = {{"out/r.html", "out/r_files", "r_files/"},
                                   {"My Report.HTML", "My Report_files", "My%20Report_files/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Page);
    report::RunFigures run = SmallRun("individual");
    report::HtmlPage page = report::ReportHtml(run, c.Page, 10, "5-");
    EXPECT_EQ(page.Folder, c.Folder);
    ASSERT_EQ(page.Files.size(), 8u);  // seven thumbnails and the palette's image, each once
    EXPECT_EQ(page.Files[2].Name, "5-palette-0.png");
    // Only the tiny images of the entries in use stay in the page.
    EXPECT_EQ(Count(page.Text(), "data:image"), Count(page.Text(), "<img class=\"used\""));
    for (const report::PageFile& f : page.Files) {
      // The palette is shown with both its images, from one file.
      EXPECT_EQ(Count(page.Text(), "src=\"" + c.Link + f.Name + "\""), f.Name == "5-palette-0.png" ? 2u : 1u) << f.Name;
      EXPECT_FALSE(f.Bytes->empty());
    }
    EXPECT_EQ(page.Files[0].Bytes, &run.Images[0].InputThumb.Png);
  }
}

// The 1:1 view of an image larger than its thumbnails: its full-size copies
// from the store, written into the folder beside a page that embeds its
// thumbnails, or for an image too large for copies its files where a browser
// shows them; an image the thumbnails show whole needs neither.
TEST(ReportHtml, LargeImagesAreShownOneToOneFromCopiesOrTheirFiles) {
  struct Case {
    const char* Name;
    int Side;
    bool Copies;
    const char* Input;
    const char* Output;
    std::vector<std::string> Links;  // the data-full addresses, input first
  };
  const std::vector<Case> cases = {
      {"copies", 300, true, "a.tga", "out/a.tga", {"r_files/2-full-input-0.png", "r_files/2-full-output-0.png"}},
      {"files a browser shows", 2000, false, "in/a b.png", "out/a.bmp", {"in/a%20b.png", "out/a.bmp"}},
      {"only the output a browser shows", 2000, false, "a.tga", "out/a.BMP", {"out/a.BMP"}},
      {"neither", 2000, false, "a.pcx", "out/a.pcx", {}},
      {"within the thumbnails", 256, false, "a.png", "out/a.bmp", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    report::PictureStore store;
    report::RunFigures run = SmallRun("individual");
    run.Pictures = &store;
    report::ImageFigures& f = run.Images[0];
    f.Input = c.Input;
    f.Output = c.Output;
    f.OutputWidth = f.OutputHeight = c.Side;
    const std::vector<unsigned char> in = {1, 2, 3, 4, 5}, out = {9, 8, 7};
    if (c.Copies) {
      f.InputFull = store.Put(in);
      f.OutputFull = store.Put(out);
    }
    const std::string page = dir.File("r.html");
    const report::HtmlPage html = report::ReportHtml(run, page, report::InlineImagesLimit, "2-");
    const std::string text = html.Text();
    std::vector<std::string> links;
    for (size_t at = text.find("data-full=\""); at != std::string::npos; at = text.find("data-full=\"", at + 1)) {
      const size_t start = at + 11;
      links.push_back(text.substr(start, text.find('"', start) - start));
    }
    EXPECT_EQ(links, c.Links);
    // Each is linked for a reader without the script too.
    for (const std::string& l : links) EXPECT_NE(text.find("<a class=\"full\" href=\"" + l + "\">1:1</a>"), std::string::npos) << l;
    // Only the copies go beside the page; its thumbnails stay embedded.
    EXPECT_EQ(html.Folder.empty(), !c.Copies);
    EXPECT_EQ(html.Files.size(), c.Copies ? 2u : 0u);
    EXPECT_NE(text.find("src=\"data:image/png;base64,"), std::string::npos);
    ASSERT_TRUE(report::WriteReportPage(run, page));
    if (!c.Copies) {
      EXPECT_EQ(testsupport::ListDir(dir.Path()), std::vector<std::string>{"r.html"});
      continue;
    }
    EXPECT_EQ(testsupport::ListDir(dir.File("r_files")), (std::vector<std::string>{"1-full-input-0.png", "1-full-output-0.png"}));
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("r_files/1-full-input-0.png")), in);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("r_files/1-full-output-0.png")), out);
  }
}

// The page's image parts are made on the worker pool: the text and the
// folder's files come out in page order whatever the number of threads.
TEST(ReportHtml, ThePageIsTheSameForAnyThreadCount) {
  struct Case {
    const char* Run;
    size_t Limit;
    const char* FirstFile;  // the folder's first file, "" when the images are embedded
  };
  const std::vector<Case> cases = {{"individual", report::InlineImagesLimit, ""},
                                   {"common", report::InlineImagesLimit, ""},
                                   {"individual", 10, "input-0.png"},
                                   {"shared", 10, "palette-0.png"}};  // the palette, then its members
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Run) + " " + std::to_string(c.Limit));
    report::RunFigures run = SmallRun(c.Run);
    // More images than threads, so that each thread builds several images of the page.
    for (int i = 4; i < 40; ++i) {
      report::ImageFigures f = run.Images[size_t(i % 4)];
      f.Input = "img" + std::to_string(i) + ".tga";
      f.PaletteIndex = -1;
      run.Images.push_back(f);
    }
    SetRunThreads(1);
    const report::HtmlPage one = report::ReportHtml(run, "r.html", c.Limit);
    SetRunThreads(8);
    const report::HtmlPage eight = report::ReportHtml(run, "r.html", c.Limit);
    SetRunThreads(0);
    EXPECT_EQ(one.Text(), eight.Text());
    EXPECT_EQ(Count(one.Text(), "<section class=\"image\""), run.Images.size());
    ASSERT_EQ(one.Files.size(), eight.Files.size());
    for (size_t k = 0; k < one.Files.size(); ++k) {
      EXPECT_EQ(one.Files[k].Name, eight.Files[k].Name);
      EXPECT_EQ(*one.Files[k].Bytes, *eight.Files[k].Bytes);
    }
    if (*c.FirstFile == 0) {
      EXPECT_TRUE(one.Files.empty());
      continue;
    }
    ASSERT_FALSE(one.Files.empty());
    EXPECT_EQ(one.Files[0].Name, c.FirstFile);
    // Every file once, in the order the page refers to them.
    size_t at = 0;
    for (const report::PageFile& f : one.Files) {
      const size_t next = one.Text().find("r_files/" + f.Name + "\"", at);
      ASSERT_NE(next, std::string::npos) << f.Name;
      at = next + 1;
    }
  }
}

// The page written to disk, its thumbnails embedded or beyond the limit in the
// folder beside it; a page that cannot be written leaves nothing of its own.
TEST(ReportPage, IsWrittenWholeOrLeavesNothingBehind) {
  struct Case {
    const char* Name;
    size_t Limit;
    const char* Blocker;   // made before the write: "" none, a folder "r.html", a file "r_files", a folder "r_files/"
    bool Written;
    std::vector<std::string> Top;     // the folder's names afterwards
    std::vector<std::string> Folder;  // r_files' names afterwards
  };
  // This page's files take a generation of their own, one past the files of
  // the page before (which go once it is in place); other files stay.
  const std::vector<std::string> thumbs = {"1-input-0.png",  "1-input-1.png",  "1-input-2.png", "1-input-3.png",
                                           "1-output-0.png", "1-output-1.png", "1-output-3.png", "1-palette-0.png"};
  std::vector<std::string> thumbsAndOld = thumbs;
  thumbsAndOld.push_back("old.png");
  std::vector<std::string> next = thumbs;
  for (std::string& n : next) n[0] = '4';
  next.push_back("old.png");
  const std::vector<std::string> before = {"3-output-9.png", "input-0.png", "old.png"};
  const std::vector<Case> cases = {
      {"embedded", report::InlineImagesLimit, "", true, {"r.html"}, {}},
      {"in a folder", 10, "", true, {"r.html", "r_files"}, thumbs},
      {"into a folder already there", 10, "r_files/", true, {"r.html", "r_files"}, thumbsAndOld},
      {"over a previous page's files", 10, "r_files/ previous", true, {"r.html", "r_files"}, next},
      {"embedded over a previous page's files", report::InlineImagesLimit, "r_files/ previous", true,
       {"r.html", "r_files"}, {"old.png"}},
      {"page blocked, embedded", report::InlineImagesLimit, "r.html", false, {"r.html"}, {}},
      {"page blocked, folder made for it", 10, "r.html", false, {"r.html"}, {}},
      {"page blocked, folder already there", 10, "r.html r_files/", false, {"r.html", "r_files"}, {"old.png"}},
      // The previous page keeps every image it shows.
      {"page blocked over a previous page's files", 10, "r.html r_files/ previous", false, {"r.html", "r_files"},
       before},
      {"folder blocked by a file", 10, "r_files", false, {"r_files"}, {}},
  };
  const report::RunFigures run = SmallRun("individual");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    const std::string blocker = c.Blocker;
    if (blocker.find("r.html") != std::string::npos) ::mkdir(dir.File("r.html").c_str(), 0777);
    if (blocker.find("r_files/") != std::string::npos) {
      ::mkdir(dir.File("r_files").c_str(), 0777);
      testsupport::WriteFileBytes(dir.File("r_files/old.png"), {1, 2, 3});
    } else if (blocker.find("r_files") != std::string::npos) {
      testsupport::WriteFileBytes(dir.File("r_files"), {1, 2, 3});
    }
    const bool previous = blocker.find("previous") != std::string::npos;
    if (previous)
      for (const std::string& n : before) testsupport::WriteFileBytes(dir.File("r_files/" + n), {4, 5, 6});
    (void)TakeOutputFailureReason();
    EXPECT_EQ(report::WriteReportPage(run, dir.File("r.html"), c.Limit), c.Written);
    // A failure leaves the system's reason for the run's message.
    EXPECT_EQ(TakeOutputFailureReason() != 0, !c.Written);
    EXPECT_EQ(testsupport::ListDir(dir.Path()), c.Top);
    if (!c.Folder.empty()) {
      EXPECT_EQ(testsupport::ListDir(dir.File("r_files")), c.Folder);
    }
    if (!c.Written) continue;
    const std::string prefix = previous ? "4-" : "1-";
    const report::HtmlPage want = report::ReportHtml(run, dir.File("r.html"), c.Limit, prefix);
    const std::vector<unsigned char> page = testsupport::ReadFileBytes(dir.File("r.html"));
    EXPECT_EQ(std::string(page.begin(), page.end()), want.Text());
    for (const report::PageFile& f : want.Files)
      EXPECT_EQ(testsupport::ReadFileBytes(dir.File("r_files/" + f.Name)), *f.Bytes) << f.Name;
  }
}

TEST(Summary, CountsSpreadAndWarnings) {
  // Palette 0: five members, one far below the others and sampled into a
  // full table; palette 1: one image; image 7 failed, image 8 never reached.
  report::RunFigures run;
  run.Run = "shared";
  run.BinsLimit = 7000;
  const double psnr[] = {40.0, 41.0, 42.0, 43.0, 25.0, 38.0, report::NoPsnr, report::NoPsnr, report::NoPsnr};
  for (int i = 0; i < 9; ++i) {
    report::ImageFigures f;
    f.Input = "t" + std::to_string(i) + ".tga";
    f.Written = psnr[i] >= 0.0 || i == 6;  // 6: a map written without a PSNR
    f.OutputBytes = f.Written ? 100 : -1;
    f.Reason = f.Written ? "" : i == 8 ? report::NotProcessedCode : "truncated";
    f.PsnrRgba = psnr[i];
    run.Images.push_back(f);
  }
  report::PaletteFigures full, single;
  full.Members = {0, 1, 2, 3, 4};
  // Bins, room, images left out and the first of them.
  full.Passes = {{{8, 8, 8, 8}, 7030, 7000, 3, 2}, {{7, 7, 7, 8}, 7010, 7000, 1, 4}};
  single.Members = {5};
  single.Passes = {{{8, 8, 8, 8}, 300}};
  run.Palettes = {full, single};
  const report::RunSummary s = report::Summarize(run);
  EXPECT_EQ(s.Images, 9);
  EXPECT_EQ(s.Written, 7);
  EXPECT_EQ(s.Failed, 1);
  EXPECT_EQ(s.NotProcessed, 1);
  EXPECT_EQ(s.OutputBytes, 700);
  EXPECT_EQ(s.Psnr.Count, 6);
  EXPECT_EQ(s.Psnr.Worst, 25.0);
  EXPECT_EQ(s.Psnr.Median, 40.0);  // nearest rank of 25 38 40 41 42 43
  EXPECT_EQ(s.Psnr.Low, 25.0);
  EXPECT_EQ(s.Psnr.High, 43.0);
  EXPECT_EQ(s.Psnr.Best, 43.0);
  ASSERT_EQ(s.Palettes.size(), 2u);
  EXPECT_EQ(s.Palettes[0].Psnr.Median, 41.0);  // of 25 40 41 42 43
  EXPECT_EQ(s.Palettes[0].WorstImage, 4);
  EXPECT_EQ(s.Palettes[1].Members, 1);
  struct Want {
    const char* Code;
    int Palette, Image;
    const char* Words;
  };
  const std::vector<Want> wants = {{"table_filled", 0, 4, "filled from member 5 of 5 on (t4.tga) in sampling pass 2 of 2 "
                                                      "(depths 7, 7, 7, 8, 7010 bins, room for 7000): 1 image had"},
                                   {"far_below_median", 0, 4, "t4.tga is at 25.00 dB"},
                                   {"single_image_palette", 1, 5, "serves one image only: t5.tga"}};
  ASSERT_EQ(s.Warnings.size(), wants.size());
  for (const Want& w : wants) {
    SCOPED_TRACE(w.Code);
    const auto it = std::find_if(s.Warnings.begin(), s.Warnings.end(),
                                 [&w](const report::RunWarning& r) { return r.Code == w.Code; });
    ASSERT_NE(it, s.Warnings.end());
    EXPECT_EQ(it->Palette, w.Palette);
    EXPECT_EQ(it->Image, w.Image);
    EXPECT_NE(it->Text.find(w.Words), std::string::npos) << it->Text;
  }
  // A last pass that held every image: the table filled and was sampled
  // again; a palette whose passes held every image, or too few images for a
  // median, has nothing said.
  run.Images[4].PsnrRgba = 35.0;
  run.Palettes[0].Passes.push_back({{7, 7, 7, 8}, 7200, 65536, 0, -1});
  std::vector<report::RunWarning> left = report::Summarize(run).Warnings;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].Code, "table_resampled");
  EXPECT_EQ(left[0].Image, 4);
  EXPECT_NE(left[0].Text.find("in sampling pass 2 of 3 "), std::string::npos) << left[0].Text;
  EXPECT_NE(left[0].Text.find("sampled again with room for 65536 bins; its last pass (depths 7, 7, 7, 8, 7200 bins) held every image."),
            std::string::npos) << left[0].Text;
  for (report::SamplingPass& p : run.Palettes[0].Passes) p.ImagesLeftOut = 0;
  left = report::Summarize(run).Warnings;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Code, "single_image_palette");
}

// The JSON file is written a piece at a time: the same bytes as the text made
// whole, also past the bytes gathered before each write; a file that cannot
// be made leaves nothing.
TEST(ReportJson, IsWrittenAsItIsMadeWithTheSameBytes) {
  testsupport::TempDir dir;
  for (const int palettes : {1, 600}) {
    SCOPED_TRACE(palettes);
    report::RunFigures run = SmallRun("individual");
    run.Palettes.resize(size_t(palettes), run.Palettes[0]);  // 600: about 3 MB
    ASSERT_TRUE(report::WriteReportJson(run, dir.File("r.json")));
    const std::string want = report::ReportJson(run);
    const std::vector<unsigned char> got = testsupport::ReadFileBytes(dir.File("r.json"));
    EXPECT_EQ(std::string(got.begin(), got.end()), want);
  }
  EXPECT_FALSE(report::WriteReportJson(SmallRun("individual"), dir.File("none/r.json")));
  EXPECT_EQ(testsupport::ListDir(dir.Path()), std::vector<std::string>{"r.json"});
}

TEST(ReportJson, HoldsTheFiguresUnderTheirNames) {
  report::RunFigures run = SmallRun("shared");
  run.Images[0].Passes = {{{7, 7, 6, 7}, 6832, 7000, 0, -1}};
  run.Palettes[0].Passes = {{{6, 6, 6, 7}, 7040, 7000, 2, 3}};
  run.Images[0].EntryZeroReason = report::EntryZero::Mask;
  run.Images[0].SourceColors = 9214;
  run.Images[0].Output = "out/a.bmp";
  const std::string json = report::ReportJson(run);
  const std::vector<std::string> parts = {
      "\"program\": \"TINTFORM\"",
      "\"version\": \"1.93\"",
      "\"arguments\": [\"-report\", \"r.html\", \"*.tga\"]",
      "\"run\": \"shared\"",
      "\"passes\": [{\"depths\": [7, 7, 6, 7], \"bins\": 6832, \"room\": 7000, \"images_left_out\": 0, \"first_left_out\": null}]",
      "\"passes\": [{\"depths\": [6, 6, 6, 7], \"bins\": 7040, \"room\": 7000, \"images_left_out\": 2, \"first_left_out\": 3}]",
      "\"entry0\": \"mask\"",
      "\"source_colors\": 9214",
      "\"output\": \"out/a.bmp\"",
      "\"psnr_rgba\": 30.000",
      "\"psnr_rgba\": null",
      "\"status\": \"failed\", \"reason\": \"unreadable\", \"message\": \"Couldn't read from input file.\"",
      "\"status\": \"written\", \"reason\": null, \"message\": null",
      "\"read\": false",
      "\"exact\": false",
      "\"exact\": null",
      "\"summary\": {\"images\": 4, \"written\": 3, \"failed\": 1, \"not_processed\": 0",
      "\"psnr_rgba\": {\"count\": 3, \"worst\": 20.000, \"p10\": 20.000, \"median\": 25.000, \"p90\": 30.000, \"best\": 30.000}",
      "{\"palette\": 0, \"members\": 2, \"written\": 2, \"psnr_rgba\": {\"count\": 2, \"worst\": 25.000",
      "\"worst_image\": 3}",
      "\"members\": [3, 0]",
      "[0, 0, 0, 0], [1, 2, 3, 255]",
  };
  for (const std::string& p : parts) EXPECT_NE(json.find(p), std::string::npos) << p;
}

}  // namespace
