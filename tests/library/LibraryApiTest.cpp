// The C interface's typed setters, rows with a stride and byte order, remap
// to a given palette, the result's figures and levels, and hostile arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "LibraryFixtures.h"
#include "TestSupport.h"
#include "tintform.h"

namespace {

using namespace libraryfixtures;
using testsupport::TempDir;

TEST(LibraryVersion, HeaderAndLibraryAgree) {
  // The macro comes from the header this test was compiled with, the function from the library it
  // runs with. A stale copy of either shows as a difference.
  EXPECT_EQ(tintform_version(), TINTFORM_VERSION_NUMBER);
  // The header's numbers are the project's version, which the program prints.
  const std::string Project = TINTFORM_VERSION;
  const std::string Header = std::to_string(TINTFORM_VERSION_MAJOR) + "." + std::to_string(TINTFORM_VERSION_MINOR);
  // The project's version may be written with or without its patch number: for 1, 2 and 3 both 1.2
  // and 1.2.3 are accepted.
  EXPECT_TRUE(Project == Header || Project == Header + "." + std::to_string(TINTFORM_VERSION_PATCH)) << Project;
}

// The same pixels as packed RGBA, in other byte orders and with padded rows.
std::vector<unsigned char> Arrange(const std::vector<Pixel32>& Pixels, int W, int H, int Format, size_t Stride) {
  const bool Four = Format == TINTFORM_RGBA || Format == TINTFORM_BGRA;
  const bool Reversed = Format == TINTFORM_BGRA || Format == TINTFORM_BGR;
  std::vector<unsigned char> out(Stride * static_cast<size_t>(H), 0xAB);  // padding that must not be read as pixels
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Pixel32& p = Pixels[static_cast<size_t>(y) * W + x];
      // Rows start Stride bytes apart, whatever their pixels take up. For BGRA at width 37 with 5
      // bytes of padding the stride is 153, so pixel (2, 1) starts at 153 + 2 * 4 = 161.
      unsigned char* q = out.data() + static_cast<size_t>(y) * Stride + static_cast<size_t>(x) * (Four ? 4 : 3);
      q[0] = Reversed ? p.b : p.r;
      q[1] = p.g;
      q[2] = Reversed ? p.r : p.b;
      if (Four) q[3] = p.a;
    }
  return out;
}

TEST(LibraryRows, StrideAndByteOrderGiveThePackedResult) {
  struct Case {
    const char* Name;
    int Kind, Format;
    size_t Padding;  // bytes after each row
  };
  // The odd paddings make later rows start at addresses that are not multiples of 4: a BGR row of
  // 37 * 3 = 111 bytes with 7 more gives a stride of 118.
  const std::vector<Case> cases = {
      {"RGBA padded", 0, TINTFORM_RGBA, 12}, {"BGRA", 0, TINTFORM_BGRA, 0},   {"BGRA padded", 3, TINTFORM_BGRA, 5},
      {"RGB", 1, TINTFORM_RGB, 0},           {"RGB padded", 3, TINTFORM_RGB, 1}, {"BGR padded", 1, TINTFORM_BGR, 7},
  };
  const int W = 37, H = 21;
  tintform_options* o = OptionsOf({"-colors", "24"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Pixel32> pixels = MakeTexture(c.Kind, W, H);
    // Done before the reference run, so that the packed RGBA image has the same opaque pixels as
    // the three-byte one. Otherwise the two would differ in alpha alone.
    if (c.Format == TINTFORM_RGB || c.Format == TINTFORM_BGR)
      for (Pixel32& p : pixels) p.a = 255;  // three bytes a pixel are opaque
    // The reference: the same pixels and options through the plain packed call.
    const LibraryOutput packed = QuantizeWith(o, ToRGBA(pixels), W, H);
    ASSERT_EQ(packed.Code, 0);
    const size_t Row = static_cast<size_t>(W) * ((c.Format == TINTFORM_RGB || c.Format == TINTFORM_BGR) ? 3 : 4);
    const std::vector<unsigned char> rows = Arrange(pixels, W, H, c.Format, Row + c.Padding);
    const LibraryOutput got =
        Made([&](tintform_result** out) { return tintform_quantize_rows(o, rows.data(), W, H, Row + c.Padding, c.Format, out); });
    ASSERT_EQ(got.Code, 0);
    EXPECT_EQ(got.Palette, packed.Palette);
    EXPECT_EQ(got.Indices, packed.Indices);
  }
  tintform_options_free(o);
}

// A setter gives what its switch gives on the command line after the words parsed first.
TEST(LibrarySetters, EachSetterIsItsSwitch) {
  using Setter = std::function<int(tintform_options*)>;
  // Parsed is applied to the options first, then Set. Switches is the whole command line that must
  // give the same outcome, including whatever of Parsed still counts.
  struct Case {
    const char* Name;
    int Kind;
    std::vector<std::string> Parsed;  // before the setter
    Setter Set;
    std::vector<std::string> Switches;  // the command line it stands for
  };
  // The setter takes a mask colour as red, green, blue (200, 40, 10), while -colmask takes it blue
  // first (10, 40, 200). An empty list of switches means the defaults, so those cases check that a
  // setter can undo what a switch had set.
  const std::vector<Case> cases = {
      {"colors", 1, {}, [](tintform_options* o) { return tintform_options_set_colors(o, 16); }, {"-colors", "16"}},
      {"mask colour, red first", 3, {}, [](tintform_options* o) { return tintform_options_set_mask(o, TINTFORM_MASK_COLOR, 200, 40, 10); },
       {"-colmask", "10", "40", "200"}},
      {"pink mask", 2, {}, [](tintform_options* o) { return tintform_options_set_mask(o, TINTFORM_MASK_PINK, 0, 0, 0); }, {"-pinkmask"}},
      {"pink screen", 2, {}, [](tintform_options* o) { return tintform_options_set_mask(o, TINTFORM_MASK_PINKSCREEN, 0, 0, 0); },
       {"-pinkscreen"}},
      {"no mask after a pink mask", 2, {"-pinkmask"}, [](tintform_options* o) { return tintform_options_set_mask(o, TINTFORM_MASK_NONE, 0, 0, 0); },
       {}},
      {"a mask colour replaces the pink screen", 3, {"-pinkscreen"},
       [](tintform_options* o) { return tintform_options_set_mask(o, TINTFORM_MASK_COLOR, 200, 40, 10); },
       {"-colmask", "10", "40", "200"}},
      {"rgb", 0, {}, [](tintform_options* o) { return tintform_options_set_colorspace(o, TINTFORM_COLORSPACE_RGB); }, {"-rgb"}},
      {"ycbcr after rgb", 0, {"-rgb"}, [](tintform_options* o) { return tintform_options_set_colorspace(o, TINTFORM_COLORSPACE_YCBCR); },
       {}},
      {"best", 1, {}, [](tintform_options* o) { return tintform_options_set_best(o, TINTFORM_EFFORT_BEST); }, {"-best"}},
      {"fast", 4, {}, [](tintform_options* o) { return tintform_options_set_best(o, TINTFORM_EFFORT_FAST); }, {"-fast"}},
      {"best after colours", 1, {"-colors", "16"}, [](tintform_options* o) { return tintform_options_set_best(o, TINTFORM_EFFORT_BEST); },
       {"-colors", "16", "-best"}},
      {"normal after best", 1, {"-best"}, [](tintform_options* o) { return tintform_options_set_best(o, TINTFORM_EFFORT_NORMAL); }, {}},
      {"refine", 1, {"-colors", "12"}, [](tintform_options* o) { return tintform_options_set_refine(o, 3); },
       {"-colors", "12", "-refine", "3"}},
      {"dither", 0, {"-colors", "8"}, [](tintform_options* o) { return tintform_options_set_dither(o, 40); },
       {"-colors", "8", "-dither", "40"}},
      {"scale, second repeating the first", 1, {}, [](tintform_options* o) { return tintform_options_set_scale(o, 0.5f, 0.0f); },
       {"-scale", "0.5", "0"}},
      {"perceptual", 0, {"-colors", "12"}, [](tintform_options* o) { return tintform_options_set_perceptual(o, 1); },
       {"-colors", "12", "-perceptual"}},
      {"not perceptual", 0, {"-perceptual"}, [](tintform_options* o) { return tintform_options_set_perceptual(o, 0); }, {}},
      {"scale by side", 1, {}, [](tintform_options* o) { return tintform_options_set_scale(o, 0.5f, 0.25f); },
       {"-scale", "0.5", "0.25"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Kind 4: many colours on a larger image, for a bin limit to matter.
    const int W = c.Kind == 4 ? 160 : 48, H = c.Kind == 4 ? 120 : 40;
    // Kind 4 exists only in this table; it stands for texture kind 1 at 160 x 120.
    const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(c.Kind == 4 ? 1 : c.Kind, W, H));
    // Starts at a value that is not success, so the check below passes only if the parse result
    // was really stored.
    int Code = -1;
    tintform_options* o = OptionsOf(c.Parsed, &Code);
    ASSERT_EQ(Code, 0);
    // Run before the setter on the same options object, which is then reused: a run must not use
    // up or change the options.
    const LibraryOutput before = QuantizeWith(o, rgba, W, H);
    ASSERT_EQ(c.Set(o), 0);
    // A successful setter leaves an empty error text.
    EXPECT_STREQ(tintform_options_error(o), "");
    const LibraryOutput set = QuantizeWith(o, rgba, W, H);
    // Built from a separate set of options, so nothing of the setter's object can influence it.
    const LibraryOutput switched = Quantize(c.Switches, rgba, W, H);
    ASSERT_EQ(set.Code, 0);
    ASSERT_EQ(switched.Code, 0);
    EXPECT_EQ(set.Palette, switched.Palette);
    EXPECT_EQ(set.Indices, switched.Indices);
    // The log has to match too, which catches a setting that shows in the messages without
    // changing this image.
    EXPECT_EQ(set.Log, switched.Log);
    // The setter did something: the image came out otherwise before it.
    EXPECT_TRUE(before.Palette != set.Palette || before.Indices != set.Indices || before.Log != set.Log);
    tintform_options_free(o);
  }
}

// Entry 0 kept (the default) is the black no pixel of this image uses; not
// kept, it is one of 256 colours in use.
TEST(LibrarySetters, EntryZeroReservedOrNot) {
  const int W = 64, H = 64;
  const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(1, W, H));
  const std::vector<unsigned char> black{0, 0, 0, 0};
  tintform_options* o = OptionsOf({});
  // 0, then 1, then 0 again on one object: the last round shows that the reservation can be taken
  // back.
  for (int reserve : {0, 1, 0}) {
    SCOPED_TRACE(reserve);
    ASSERT_EQ(tintform_options_set_reserve_entry0(o, reserve), 0);
    const LibraryOutput r = QuantizeWith(o, rgba, W, H);
    // Four bytes for each of 256 entries, in both modes. The first four bytes read below are entry
    // 0.
    ASSERT_EQ(r.Palette.size(), 4u * 256);
    EXPECT_EQ(r.EntriesUsed, reserve ? 255 : 256);
    // Compares two truth values: with the entry reserved it must be black with alpha 0, and
    // without it must be something else.
    EXPECT_EQ(std::vector<unsigned char>(r.Palette.begin(), r.Palette.begin() + 4) == black, reserve == 1);
  }
  tintform_options_free(o);
}

// A refused value leaves the options as they were, and the error names the switch.
TEST(LibrarySetters, RefusedValuesNameTheSwitch) {
  using Setter = std::function<int(tintform_options*)>;
  // Named is a piece of text that the error message has to contain.
  struct Case {
    const char* Name;
    Setter Set;
    const char* Named;
  };
  // Comparisons with NaN are false, so a check of the form value < 0 would let it through. That is
  // why it needs a case of its own beside the negative and the infinite scale.
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  const float Inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {"no colours", [](tintform_options* o) { return tintform_options_set_colors(o, 0); }, "-colors"},
      {"257 colours", [](tintform_options* o) { return tintform_options_set_colors(o, 257); }, "-colors"},
      {"mask mode", [](tintform_options* o) { return tintform_options_set_mask(o, 9, 0, 0, 0); }, "mask mode 9"},
      {"mask colour", [](tintform_options* o) { return tintform_options_set_mask(o, TINTFORM_MASK_COLOR, 0, 256, 0); }, "-colmask"},
      {"reserve", [](tintform_options* o) { return tintform_options_set_reserve_entry0(o, 2); }, "-black"},
      {"colour space", [](tintform_options* o) { return tintform_options_set_colorspace(o, 5); }, "-rgb"},
      {"effort", [](tintform_options* o) { return tintform_options_set_best(o, 3); }, "-best"},
      {"refine", [](tintform_options* o) { return tintform_options_set_refine(o, 101); }, "-refine"},
      {"negative refine", [](tintform_options* o) { return tintform_options_set_refine(o, -1); }, "-refine"},
      {"dither", [](tintform_options* o) { return tintform_options_set_dither(o, 101); }, "-dither"},
      {"perceptual", [](tintform_options* o) { return tintform_options_set_perceptual(o, 2); }, "-perceptual"},
      {"negative scale", [](tintform_options* o) { return tintform_options_set_scale(o, -1.0f, 1.0f); }, "-scale"},
      {"scale not a number", [NaN](tintform_options* o) { return tintform_options_set_scale(o, 0.5f, NaN); }, "-scale"},
      {"infinite scale", [Inf](tintform_options* o) { return tintform_options_set_scale(o, Inf, 0.0f); }, "-scale"},
  };
  const int W = 32, H = 32;
  const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(1, W, H));
  // Values other than the defaults, so that a refused setter which reset the options instead of
  // leaving them alone would change the result.
  tintform_options* o = OptionsOf({"-colors", "16", "-dither", "30"});
  const LibraryOutput before = QuantizeWith(o, rgba, W, H);
  ASSERT_EQ(before.Code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Set(o), TINTFORM_E_OPTIONS);
    EXPECT_NE(std::string(tintform_options_error(o)).find(c.Named), std::string::npos) << tintform_options_error(o);
    // With no options there is nowhere to store an error text, so the code is the one for a bad
    // argument and not the one for a bad option.
    EXPECT_EQ(c.Set(nullptr), TINTFORM_E_ARGUMENT);
    // One object goes through all the cases, so a change made by any refused call would show here.
    const LibraryOutput after = QuantizeWith(o, rgba, W, H);
    EXPECT_EQ(after.Palette, before.Palette);
    EXPECT_EQ(after.Indices, before.Indices);
  }
  // The next accepted call clears the text of the last refusal.
  ASSERT_EQ(tintform_options_set_colors(o, 16), 0);
  EXPECT_STREQ(tintform_options_error(o), "");
  tintform_options_free(o);
}

// Each list goes to the same options object. The last check with a good list shows that earlier
// refusals do not block later parsing.
TEST(LibraryOptions, RefusedSwitchListsNameTheSwitch) {
  struct Case {
    std::vector<const char*> Argv;
    std::vector<const char*> Named;  // pieces of the error text
  };
  // Refused are values out of range, missing or not numeric, an unknown switch after a good one,
  // and words that make sense only to the program, such as a file name or the help switch.
  const std::vector<Case> cases = {
      {{"-colors", "999"}, {"switch -colors", "[1..256]"}},
      {{"-colors"}, {"switch -colors", "needs a value"}},
      {{"-dither", "x"}, {"switch -dither", "not a number"}},
      {{"-colors", "8", "-nosuchswitch"}, {"-nosuchswitch", "Unrecognized"}},
      {{"-report", "x.txt"}, {"switch -report", "must end in .html or .json: x.txt"}},
      {{"in.tga"}, {"in.tga"}},
      {{"-?"}, {"-?"}},
  };
  tintform_options* o = tintform_options_new();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Argv[0]);
    EXPECT_EQ(tintform_options_parse(o, static_cast<int>(c.Argv.size()), c.Argv.data()), TINTFORM_E_OPTIONS);
    for (const char* piece : c.Named)
      EXPECT_NE(std::string(tintform_options_error(o)).find(piece), std::string::npos) << tintform_options_error(o);
  }
  const char* good[] = {"-colors", "8"};
  EXPECT_EQ(tintform_options_parse(o, 2, good), 0);
  EXPECT_STREQ(tintform_options_error(o), "");
  // A copy runs as the original.
  tintform_options* copy = tintform_options_copy(o);
  ASSERT_NE(copy, nullptr);
  const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(0, 20, 20));
  EXPECT_EQ(QuantizeWith(copy, rgba, 20, 20).Palette, QuantizeWith(o, rgba, 20, 20).Palette);
  // 8 colours of 4 bytes each: the copy has taken over the parsed switch and not the defaults.
  EXPECT_EQ(QuantizeWith(copy, rgba, 20, 20).Palette.size(), 4u * 8);
  EXPECT_EQ(tintform_options_copy(nullptr), nullptr);
  tintform_options_free(copy);
  tintform_options_free(o);
}

TEST(LibraryRows, HostileArgumentsAreRefused) {
  tintform_options* o = tintform_options_new();
  // Only 64 bytes, far less than some cases below claim to pass. Such calls have to be refused
  // from the numbers alone, before any pixel is read.
  const std::vector<unsigned char> px(4 * 16, 7);
  const unsigned char pal[8] = {0, 0, 0, 255, 255, 255, 255, 255};
  // Used for a stride whose total wraps: with a 64-bit size_t, two strides of Huge / 2 are 2 to
  // the power 64 minus 2, and the 8 bytes of the last row bring the sum round to 6, which would
  // look like a small buffer.
  const size_t Huge = std::numeric_limits<size_t>::max();
  tintform_batch* batch = tintform_batch_new(o);
  struct Case {
    const char* Name;
    const void* Pixels;
    int W, H;
    size_t Stride;
    int Format;
  };
  // Each case breaks one rule. 2 RGBA pixels need 8 bytes, so a stride of 7 is too small; 4 BGRA
  // pixels need 16, so 12 is too. 65536 x 65536 is 2 to the power 32, more than a 32-bit int
  // holds.
  const std::vector<Case> cases = {
      {"null pixels", nullptr, 2, 2, 8, TINTFORM_RGBA},
      {"0 x 0", px.data(), 0, 0, 0, TINTFORM_RGBA},
      {"no width", px.data(), 0, 2, 8, TINTFORM_RGBA},
      {"negative height", px.data(), 2, -2, 8, TINTFORM_RGBA},
      {"side beyond the readers'", px.data(), 70000, 1, 280000, TINTFORM_RGBA},
      {"width x height beyond an int", px.data(), 65536, 65536, 262144, TINTFORM_RGBA},
      {"stride smaller than a row", px.data(), 2, 2, 7, TINTFORM_RGBA},
      {"stride of a 3-byte row for 4 bytes", px.data(), 4, 2, 12, TINTFORM_BGRA},
      {"stride 0", px.data(), 2, 2, 0, TINTFORM_RGB},
      {"rows past the address space", px.data(), 2, 3, Huge / 2, TINTFORM_RGBA},
      {"no such byte order", px.data(), 2, 2, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // An address that is no result at all, used only to see whether the call overwrites it. It
    // must not be read through or freed.
    tintform_result* r = reinterpret_cast<tintform_result*>(&o);  // must be reset to null
    EXPECT_EQ(tintform_quantize_rows(o, c.Pixels, c.W, c.H, c.Stride, c.Format, &r), TINTFORM_E_ARGUMENT);
    EXPECT_EQ(r, nullptr);
    r = reinterpret_cast<tintform_result*>(&o);
    // The palette and its count are good here, so the refusal can come only from the pixel
    // arguments.
    EXPECT_EQ(tintform_remap_rows(o, c.Pixels, c.W, c.H, c.Stride, c.Format, pal, 2, &r), TINTFORM_E_ARGUMENT);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(tintform_batch_add(batch, c.Pixels, c.W, c.H, c.Stride, c.Format), TINTFORM_E_ARGUMENT);
    EXPECT_EQ(tintform_batch_add_borrowed(batch, c.Pixels, c.W, c.H, c.Stride, c.Format), TINTFORM_E_ARGUMENT);
  }
  // None of the refused images may have been counted.
  EXPECT_EQ(tintform_batch_images(batch), 0);
  tintform_batch_free(batch);
  tintform_result* r = nullptr;
  EXPECT_EQ(tintform_quantize_rows(nullptr, px.data(), 2, 2, 8, TINTFORM_RGBA, &r), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_quantize_rows(o, px.data(), 2, 2, 8, TINTFORM_RGBA, nullptr), TINTFORM_E_ARGUMENT);
  // One below, one above and a negative number around the allowed 1 to 256 entries.
  for (int entries : {0, 257, -1}) EXPECT_EQ(tintform_remap_rows(o, px.data(), 2, 2, 8, TINTFORM_RGBA, pal, entries, &r), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_remap_rows(o, px.data(), 2, 2, 8, TINTFORM_RGBA, nullptr, 2, &r), TINTFORM_E_ARGUMENT);
  // The smallest good calls pass.
  EXPECT_EQ(tintform_quantize_rows(o, px.data(), 2, 2, 8, TINTFORM_RGBA, &r), 0);
  tintform_result_free(r);
  // One pixel, one entry, and a stride of exactly one 3-byte row: the lower end of each range.
  EXPECT_EQ(tintform_remap_rows(o, px.data(), 1, 1, 3, TINTFORM_RGB, pal, 1, &r), 0);
  tintform_result_free(r);
  // Null results give nothing.
  int w = 5, h = 5;
  // Both sides start at 5, so the sum below is 0 only if the call wrote to them even without a
  // result.
  EXPECT_EQ(tintform_result_level(nullptr, 0, &w, &h), nullptr);
  EXPECT_EQ(w + h, 0);
  EXPECT_EQ(tintform_result_levels(nullptr), 0);
  tintform_options_free(o);
}

// The figures on a case worked by hand: black and a green two levels up,
// remapped to black alone.
TEST(LibraryResults, FiguresOfAHandWorkedCase) {
  tintform_options* o = tintform_options_new();
  const unsigned char px[8] = {0, 0, 0, 255, 0, 2, 0, 255};
  const unsigned char pal[4] = {0, 0, 0, 255};
  const LibraryOutput r = Made([&](tintform_result** out) { return tintform_remap_rows(o, px, 2, 1, 8, TINTFORM_RGBA, pal, 1, out); });
  ASSERT_EQ(r.Code, 0);
  EXPECT_EQ(r.Indices, (std::vector<unsigned char>{0, 0}));
  EXPECT_EQ(r.EntriesUsed, 1);
  EXPECT_DOUBLE_EQ(r.Error, 2.0);  // (0 + 2 * 2) / 2 pixels
  // The squared error of 4 is spread over 2 x 4 = 8 components, which gives a mean of 0.5 and
  // about 51.14 dB.
  EXPECT_NEAR(r.Psnr, 10.0 * std::log10(255.0 * 255.0 / 0.5), 1e-9);  // 4 / (2 pixels x 4 components)
  // An exact palette: no error.
  const unsigned char both[8] = {0, 2, 0, 255, 0, 0, 0, 255};
  const LibraryOutput exact = Made([&](tintform_result** out) { return tintform_remap_rows(o, px, 2, 1, 8, TINTFORM_RGBA, both, 2, out); });
  // The given palette has the green first and the black second, so black maps to 1 and green to 0.
  // A library that sorted the entries would give other indices.
  EXPECT_EQ(exact.Indices, (std::vector<unsigned char>{1, 0}));
  EXPECT_EQ(exact.Palette, std::vector<unsigned char>(both, both + 8));
  EXPECT_EQ(exact.EntriesUsed, 2);
  EXPECT_EQ(exact.Error, 0.0);
  // With no error the formula would divide by zero; the library reports 100 in that case.
  EXPECT_EQ(exact.Psnr, 100.0);
  tintform_options_free(o);
}

// The number after "Key": " in the first image of the program's JSON report.
double JsonNumber(const std::string& Json, const std::string& Key) {
  // Starts at the images list, so that the same key earlier in the report is not taken. A missing
  // list or key gives -1.
  const size_t images = Json.find("\"images\": [");
  if (images == std::string::npos) return -1.0;
  const size_t at = Json.find("\"" + Key + "\": ", images);
  if (at == std::string::npos) return -1.0;
  // The 4 counts the two quotes, the colon and the space around the key. stod stops at the first
  // character that does not belong to the number.
  return std::stod(Json.substr(at + Key.size() + 4));
}

TEST(LibraryResults, PsnrAndEntriesAreTheReportsOwn) {
  struct Case {
    const char* Name;
    int Kind, W, H;
    std::vector<std::string> Switches;
  };
  const std::vector<Case> cases = {
      {"alpha", 0, 40, 30, {"-colors", "20"}},
      {"few entries used", 3, 30, 30, {"-colors", "64"}},
      {"halved", 1, 50, 40, {"-scale", "0.5", "0.5", "-colors", "32"}},
      {"pink screen", 2, 36, 36, {"-pinkscreen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<Pixel32> pixels = MakeTexture(c.Kind, c.W, c.H);
    const LibraryOutput lib = Quantize(c.Switches, ToRGBA(pixels), c.W, c.H);
    ASSERT_EQ(lib.Code, 0);
    TempDir dir;
    testsupport::WriteTestTGA32(dir.File("in.tga"), c.W, c.H, pixels);
    std::vector<std::string> args{"in.tga", "out.bmp", "-report", "r.json"};
    // The program gets the same switches as the library, after the file names and the report
    // switch.
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    const testsupport::RunResult run = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), args);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(dir.File("r.json"));
    const std::string json(bytes.begin(), bytes.end());
    EXPECT_EQ(lib.EntriesUsed, static_cast<int>(JsonNumber(json, "entries_used")));
    // The tolerance leaves room for a figure rounded to two decimals, which can be off by 0.005.
    EXPECT_NEAR(lib.Psnr, JsonNumber(json, "psnr_rgba"), 0.006) << json;
    // The images lose something in the reduction, so the comparison above is not just one of two
    // perfect results.
    EXPECT_GT(lib.Error, 0.0);
  }
}

// With -mips every level comes back; level k is the output halved k times,
// remapped to the same palette as the image scaled so far is.
TEST(LibraryResults, EveryMipLevel) {
  const int W = 40, H = 24;
  const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(1, W, H));
  const LibraryOutput plain = Quantize({"-colors", "16"}, rgba, W, H);
  // Without the switch there is the image itself and nothing below it.
  EXPECT_EQ(plain.Levels, 1);
  int Code = -1;
  tintform_options* o = OptionsOf({"-colors", "16", "-mips"}, &Code);
  ASSERT_EQ(Code, 0);
  tintform_result* res = nullptr;
  ASSERT_EQ(tintform_quantize(o, rgba.data(), W, H, &res), 0);
  // The image itself is level 0 and counts too, so five smaller levels make 6.
  ASSERT_EQ(tintform_result_levels(res), 6);  // 20x12, 10x6, 5x3, 2x1, 1x1 below 40x24
  // Room for the largest palette, 256 entries of 4 bytes. The call returns how many it filled.
  unsigned char pal[1024];
  const int n = tintform_result_palette(res, pal);
  for (int k = 1; k < 6; ++k) {
    SCOPED_TRACE(k);
    int w = 0, h = 0;
    const unsigned char* idx = tintform_result_level(res, k, &w, &h);
    ASSERT_NE(idx, nullptr);
    // A side stops at 1: for level 5, 40 >> 5 is 1, but 24 >> 5 is 0 and has to become 1.
    EXPECT_EQ(w, std::max(W >> k, 1));
    EXPECT_EQ(h, std::max(H >> k, 1));
    // The direct scale that matches k halvings: for level 3 it is 0.125, which takes 40 x 24 to 5
    // x 3.
    const float f = 1.0f / static_cast<float>(1 << k);
    tintform_options* scaled = OptionsOf({});
    ASSERT_EQ(tintform_options_set_scale(scaled, f, f), 0);
    tintform_result* alone = nullptr;
    // Starts again from the full image and uses the palette of the first result, so only the
    // making of the level is compared and not a new choice of colours.
    ASSERT_EQ(tintform_remap_rows(scaled, rgba.data(), W, H, 4 * W, TINTFORM_RGBA, pal, n, &alone), 0);
    int aw = 0, ah = 0;
    const unsigned char* aidx = tintform_result_indices(alone, &aw, &ah);
    // Stops here on a difference, since the next line reads both index arrays by these sizes.
    ASSERT_EQ(aw * ah, w * h);
    EXPECT_EQ(std::vector<unsigned char>(idx, idx + w * h), std::vector<unsigned char>(aidx, aidx + aw * ah));
    tintform_result_free(alone);
    tintform_options_free(scaled);
  }
  // One past the last level gives null, and the places for the sides may be null.
  EXPECT_EQ(tintform_result_level(res, 6, nullptr, nullptr), nullptr);
  tintform_result_free(res);
  tintform_options_free(o);
}

// Remap to a palette given: the program's -palette run with an 8-bit file of
// that palette, entry for entry in the file's order.
TEST(LibraryRemap, TheProgramsPaletteRunInTheGivenOrder) {
  // SourceKind is the texture whose palette is used; Kind is the texture that is remapped to it.
  struct Case {
    const char* Name;
    int SourceKind, Kind, W, H;
    std::vector<std::string> Switches;
  };
  const std::vector<Case> cases = {
      {"another image's palette", 0, 1, 40, 32, {}},
      {"dithered", 1, 0, 33, 27, {"-dither", "60"}},
      {"masked", 2, 2, 30, 30, {"-pinkscreen"}},
      {"halved", 3, 1, 44, 30, {"-scale", "0.5", "0.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const int SW = 24, SH = 24;
    testsupport::WriteTestTGA32(dir.File("src.tga"), SW, SH, MakeTexture(c.SourceKind, SW, SH));
    // Makes the 8-bit file that serves as the palette, in the program's own output format.
    ASSERT_EQ(testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), {"src.tga", "src.bmp", "-colors", "40"}).status, 0);
    // Every entry the file holds, in its order.
    Texture source;
    source.InFileName = dir.File("src.bmp");
    // The reader in this process looks at the global settings, so the switch must be parsed here
    // too; the program runs above and below have their own.
    ASSERT_EQ(testsupport::ParseLine({"-8bitOK"}), 0);
    ASSERT_TRUE(source.ReadTextureFile());
    std::vector<unsigned char> palette;
    // Copies the entries without sorting or dropping duplicates, since the indices of both runs
    // are compared by position.
    for (int i = 0; i < source.InputPaletteSize; ++i) {
      const PalEntry& e = source.InputPalette[static_cast<size_t>(i)];
      palette.insert(palette.end(), {e.r, e.g, e.b, e.a});
    }
    const int entries = source.InputPaletteSize;
    ASSERT_GE(entries, 2);

    const std::vector<Pixel32> pixels = MakeTexture(c.Kind, c.W, c.H);
    testsupport::WriteTestTGA32(dir.File("in.tga"), c.W, c.H, pixels);
    std::vector<std::string> args{"in.tga", "out.bmp", "-palette", "src.bmp", "-8bitOK"};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    const testsupport::RunResult run = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), args);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<unsigned char> progPalette, progIndices;
    int w = 0, h = 0;
    // The number of entries is passed in, and the palette, the indices and both sides are filled
    // from the file.
    ReadProgramOutput(dir.File("out.bmp"), entries, progPalette, progIndices, w, h);

    int Code = -1;
    // Holds only the case's switches. The palette goes in as an argument of the remap call, in
    // place of the program's -palette.
    tintform_options* o = OptionsOf(c.Switches, &Code);
    ASSERT_EQ(Code, 0);
    const std::vector<unsigned char> rgba = ToRGBA(pixels);
    const LibraryOutput lib =
        Made([&](tintform_result** out) { return tintform_remap_rows(o, rgba.data(), c.W, c.H, 4 * c.W, TINTFORM_RGBA, palette.data(), entries, out); });
    tintform_options_free(o);
    ASSERT_EQ(lib.Code, 0);
    // The library has to hand back the given palette unchanged, entries that no pixel uses
    // included.
    EXPECT_EQ(lib.Palette, palette);
    EXPECT_EQ(lib.Width, w);
    EXPECT_EQ(lib.Height, h);
    EXPECT_EQ(lib.Indices, progIndices);
    // Compares only from the word Remapping on, because the program's earlier lines deal with its
    // files. The word must be in the library's log: substr throws if find returns npos.
    EXPECT_NE(run.output.find(lib.Log.substr(lib.Log.find("Remapping"))), std::string::npos) << lib.Log;
  }
}

// The options' progress watches a remap to a given palette: 0 before it and
// 100 after it; a stop at either gives no result.
TEST(LibraryRemap, ProgressWatchesAndStops) {
  // Records each percentage it is called with. The object travels through the callback's User
  // pointer, because a C callback cannot carry any state itself.
  struct Watch {
    std::vector<int> Seen;
    int StopAt = -1;  // the percent at which to stop; -1: never
    static int Call(int Percent, void* User) {
      Watch& w = *static_cast<Watch*>(User);
      w.Seen.push_back(Percent);
      // Any value but 0 asks the library to stop.
      return Percent == w.StopAt ? 1 : 0;
    }
  };
  const int W = 20, H = 12;
  const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(1, W, H));
  const unsigned char pal[12] = {0, 0, 0, 255, 200, 40, 40, 255, 40, 200, 90, 255};
  // Makes and frees its own options for each run, so the callback of one run cannot stay set for
  // the next. With a null w no progress function is set.
  const auto Remap = [&](Watch* w) {
    tintform_options* o = tintform_options_new();
    if (w) tintform_options_set_progress(o, Watch::Call, w);
    const LibraryOutput out = Made([&](tintform_result** r) {
      return tintform_remap_rows(o, rgba.data(), W, H, 4 * W, TINTFORM_RGBA, pal, 3, r);
    });
    tintform_options_free(o);
    return out;
  };
  Watch all;
  const LibraryOutput watched = Remap(&all);
  ASSERT_EQ(watched.Code, 0);
  EXPECT_EQ(all.Seen, (std::vector<int>{0, 100}));
  const LibraryOutput alone = Remap(nullptr);
  // Being watched must not change the outcome: indices and log equal those of a run without a
  // callback.
  EXPECT_EQ(watched.Indices, alone.Indices);
  EXPECT_EQ(watched.Log, alone.Log);
  // A stop at 0 comes before the work; a stop at 100 comes when the remap is done, and even then
  // the finished result must not be handed out.
  for (const int stop : {0, 100}) {
    SCOPED_TRACE(stop);
    Watch w;
    w.StopAt = stop;
    tintform_options* o = tintform_options_new();
    tintform_options_set_progress(o, Watch::Call, &w);
    tintform_result* r = reinterpret_cast<tintform_result*>(&w);  // must be reset to null
    EXPECT_EQ(tintform_remap_rows(o, rgba.data(), W, H, 4 * W, TINTFORM_RGBA, pal, 3, &r), TINTFORM_E_ABORTED);
    EXPECT_EQ(r, nullptr);
    // After a stop at 0, a later report of 100 would be the last value seen and fail this check.
    EXPECT_EQ(w.Seen.back(), stop);  // nothing is called after the stop
    tintform_options_free(o);
  }
}

}  // namespace
