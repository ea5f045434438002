/*
 * Tests two steps on a texture's 256-entry palette: sorting the final palette by brightness, and
 * smoothing the input palette into the final one. Each test fills the palette fields directly,
 * runs one step and compares entries, so no image is read. Sorting also takes the program
 * settings, which are shared state set by parsing a command line; a test that needs a mask switch
 * must parse it before it sorts. The smoothing tests start from a ramp without runs and change
 * only the entries they examine.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/ProgramSettings.h"
#include "TestSupport.h"
#include "TextureTestAccess.h"

namespace {

// Comparing this copy checks the entry count and the contents together; slots past the count need
// their own check.
std::vector<PalEntry> Used(const Texture& t) {
  return std::vector<PalEntry>(t.FinalPalette.begin(), t.FinalPalette.begin() + t.FinalPaletteSize);
}

// At most 256 entries fit. Slots past the given ones are not set here.
Texture WithPalette(const std::vector<PalEntry>& Entries) {
  Texture t;
  for (size_t i = 0; i < Entries.size(); ++i) t.FinalPalette[i] = Entries[i];
  t.FinalPaletteSize = static_cast<int>(Entries.size());
  return t;
}

class PaletteOrder : public ::testing::Test {
 protected:
  // Parsing a line without switches before each test keeps a mask parsed by an earlier test from
  // reserving entry 0.
  void SetUp() override { testsupport::ParseLine({"in.tga"}); }
};

TEST_F(PaletteOrder, SortsDarkToBrightAndDropsAdjacentDuplicates) {
  const PalEntry White{255, 255, 255, 255}, Clear{0, 0, 0, 0}, Red{200, 0, 0, 255};
  const PalEntry KeyA{10, 0, 0, 255}, KeyB{0, 0, 28, 255};  // both keys 420
  struct Case {
    const char* Name;
    std::vector<PalEntry> In, Out;
  };
  // Duplicates go only when they are neighbours after sorting: Red, White, Red sorts to Red, Red,
  // White and shrinks to two entries. KeyA, KeyB, KeyA have equal keys, so the order stays and no
  // neighbours match. Alpha counts in the comparison though the key ignores it.
  const std::vector<Case> Cases{
      {"three colours", {White, Clear, Red}, {Clear, Red, White}},
      {"adjacent duplicate", {Red, White, Red}, {Red, White}},
      {"duplicate at the head", {Red, Clear, Clear}, {Clear, Red}},
      {"equal keys keep their order", {KeyB, White, KeyA}, {KeyB, KeyA, White}},
      {"separated duplicates are kept", {KeyA, KeyB, KeyA}, {KeyA, KeyB, KeyA}},
      {"same key, other alpha", {KeyA, PalEntry{10, 0, 0, 9}}, {KeyA, PalEntry{10, 0, 0, 9}}},
      {"one entry", {White}, {White}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Texture t = WithPalette(c.In);
    t.SortPaletteByBrightness(ProgramSettings());
    EXPECT_EQ(Used(t), c.Out);
    // Slots past the new count must hold blacks told apart by alpha, including those freed by
    // dropped duplicates: with two entries left, slot 2 has alpha 253.
    for (int k = t.FinalPaletteSize; k < 256; ++k)
      ASSERT_TRUE(t.FinalPalette[k] == (PalEntry{0, 0, 0, static_cast<unsigned char>(255 - k)})) << k;
  }
}

TEST_F(PaletteOrder, AMaskEntryStaysAtZero) {
  const PalEntry Bright{250, 250, 250, 0}, Mid{100, 100, 100, 255}, Dark{5, 5, 5, 255};
  for (const char* Switch : {"-colmask", "-pinkmask"}) {
    SCOPED_TRACE(Switch);
    if (std::string(Switch) == "-colmask")
      testsupport::ParseLine({"in.tga", Switch, "1", "2", "3"});
    else
      testsupport::ParseLine({"in.tga", Switch});
    // Bright would sort last by its key, so finding it first shows that it was held back. The two
    // Mids behind it still merge.
    Texture t = WithPalette({Bright, Mid, Dark, Mid});
    t.SortPaletteByBrightness(ProgramSettings());
    EXPECT_EQ(Used(t), (std::vector<PalEntry>{Bright, Dark, Mid}));
  }
  // Without a mask switch the same entry 0 is sorted like the others and ends up last.
  testsupport::ParseLine({"in.tga"});
  Texture t = WithPalette({Bright, Mid, Dark});
  t.SortPaletteByBrightness(ProgramSettings());
  EXPECT_EQ(Used(t), (std::vector<PalEntry>{Dark, Mid, Bright}));
}

TEST_F(PaletteOrder, AnEmptyPaletteIsFilledWithDistinctBlacks) {
  Texture t = WithPalette({});
  // A leftover value in slot 0 shows that filling starts there when the count is 0.
  t.FinalPalette[0] = PalEntry{9, 9, 9, 9};
  t.SortPaletteByBrightness(ProgramSettings());
  EXPECT_EQ(t.FinalPaletteSize, 0);
  EXPECT_TRUE(t.FinalPalette[0] == (PalEntry{0, 0, 0, 255}));
  EXPECT_TRUE(t.FinalPalette[255] == (PalEntry{0, 0, 0, 0}));
  // With a reserved mask entry and only that entry, nothing is sorted.
  testsupport::ParseLine({"in.tga", "-pinkmask"});
  Texture One = WithPalette({PalEntry{255, 0, 255, 0}});
  One.SortPaletteByBrightness(ProgramSettings());
  EXPECT_EQ(One.FinalPaletteSize, 1);
  EXPECT_TRUE(One.FinalPalette[0] == (PalEntry{255, 0, 255, 0}));
  EXPECT_TRUE(One.FinalPalette[1] == (PalEntry{0, 0, 0, 254}));
}

TEST_F(PaletteOrder, AFullPaletteSortsAllEntries) {
  Texture t;
  // Reds run from 255 down to 0, so sorting must reverse the whole table. No two are equal and no
  // slot is left to fill.
  for (int i = 0; i < 256; ++i)
    t.FinalPalette[i] = PalEntry{static_cast<unsigned char>(255 - i), 0, 0, 255};
  t.FinalPaletteSize = 256;
  t.SortPaletteByBrightness(ProgramSettings());
  ASSERT_EQ(t.FinalPaletteSize, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t.FinalPalette[i].r, i);
}

// An input palette whose channels all count 0, 1, 2, ... so that only the
// channel set up by the test has runs.
Texture Ramped() {
  Texture t;
  for (int i = 0; i < 256; ++i) {
    const unsigned char v = static_cast<unsigned char>(i);
    t.InputPalette[i] = PalEntry{v, v, v, static_cast<unsigned char>(255 - i)};
  }
  return t;
}

TEST_F(PaletteOrder, SmoothingTurnsRunsIntoRamps) {
  {
    SCOPED_TRACE("run at the start");
    // The first entry of a run keeps its value and the rest climb evenly to the next different
    // value: 0, 0, 0, 90 becomes 0, 30, 60, 90. Green has no run there and stays as it was.
    Texture t = Ramped();
    for (int i = 0; i < 3; ++i) t.InputPalette[i].r = 0;
    t.InputPalette[3].r = 90;
    t.SmoothPalette();
    EXPECT_EQ(t.FinalPalette[1].r, 30);
    EXPECT_EQ(t.FinalPalette[2].r, 60);
    EXPECT_EQ(t.FinalPalette[3].r, 90);
    EXPECT_EQ(t.FinalPalette[4].r, 4);
    EXPECT_EQ(t.FinalPalette[1].g, 1);
  }
  {
    SCOPED_TRACE("run reaching the end");
    Texture t = Ramped();
    t.InputPalette[250].g = 10;
    t.InputPalette[251].g = 20;
    // A run at the end has no later value to climb to, so the ramp starts at the entry before it:
    // from 20 at 251 to 100 at 255, in steps of 20.
    for (int i = 252; i < 256; ++i) t.InputPalette[i].g = 100;
    t.SmoothPalette();
    EXPECT_EQ(t.FinalPalette[251].g, 20);
    EXPECT_EQ(t.FinalPalette[252].g, 40);
    EXPECT_EQ(t.FinalPalette[253].g, 60);
    EXPECT_EQ(t.FinalPalette[254].g, 80);
    EXPECT_EQ(t.FinalPalette[255].g, 100);
  }
  {
    SCOPED_TRACE("ramp starting from a ramped entry, rounded");
    Texture t = Ramped();
    // Blue 0 0 10 10 10 11: entry 1 ramps 0 -> 10 (5), entries 3, 4 ramp 10 -> 11.
    const int Blue[6] = {0, 0, 10, 10, 10, 11};
    for (int i = 0; i < 6; ++i) t.InputPalette[i].b = static_cast<unsigned char>(Blue[i]);
    t.SmoothPalette();
    const int Expected[6] = {0, 5, 10, 10, 11, 11};  // 10.33 and 10.67 round to 10 and 11
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.FinalPalette[i].b, Expected[i]) << i;
  }
}

TEST_F(PaletteOrder, SmoothingLeavesPalettesWithoutRunsAndWholeRunsAlone) {
  Texture t = Ramped();
  t.SmoothPalette();
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(t.FinalPalette[i] == t.InputPalette[i]) << i;

  Texture Flat = Ramped();
  // A run filling the whole channel has no different value on either side, so there is nothing to
  // ramp between.
  for (PalEntry& e : Flat.InputPalette) e.r = 77;
  Flat.SmoothPalette();
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(Flat.FinalPalette[i].r, 77) << i;
    ASSERT_EQ(Flat.FinalPalette[i].a, 255 - i) << i;
  }
}

TEST_F(PaletteOrder, TheModulateTransformRunsOnlyForARecordThatAsksForIt) {
  for (int Modulate : {0, 1}) {
    SCOPED_TRACE(Modulate);
    Texture t = Ramped();
    // Entry 10 differs from its neighbours in each colour channel, with or without the transform,
    // so smoothing leaves it alone. Transformed, it becomes 90, 65, 53: each colour is 512 less
    // the other two, divided by 4 and rounded down, while alpha stays 7.
    t.InputPalette[10] = PalEntry{200, 100, 50, 7};
    t.Modulate = Modulate;
    t.SmoothPalette();
    const PalEntry Expected =
        Modulate ? PalEntry{(512 - 100 - 50) >> 2, (512 - 200 - 50) >> 2, (512 - 200 - 100) >> 2, 7}
                 : PalEntry{200, 100, 50, 7};
    EXPECT_TRUE(t.FinalPalette[10] == Expected);
  }
}

}  // namespace
