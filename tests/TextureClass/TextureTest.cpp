/*
 * Pins down how texture records are numbered, what a fresh one holds and what putting one to sleep
 * gives back. The numbers run on across the whole binary, for local records and those in the
 * global TextureList alike, so the first test depends on running before any other record is made.
 * It empties the list again at its end, and the other two tests work on local records.
 */
#include <gtest/gtest.h>

#include "TextureClass/TextureClass.h"

// Runs first in this binary: no record has been made yet, not even the queue's.
TEST(Texture, TheQueueStartsEmptyAndRecordsAreNumberedInTheOrderTheyAreMade) {
  ASSERT_TRUE(TextureList.empty());
  Texture first;
  Texture second;
  EXPECT_EQ(first.IDnumber, 0);
  EXPECT_EQ(second.IDnumber, 1);
  // The list is empty, so the resize moves no old record; its three new ones follow the locals' 0
  // and 1 with 2, 3 and 4.
  TextureList.resize(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TextureList[static_cast<size_t>(i)].IDnumber, 2 + i);
  TextureList.clear();
}

TEST(Texture, FreshRecordHasEmptyNamesNullMapsAndUnitImportance) {
  Texture t;
  EXPECT_FLOAT_EQ(t.Importance, 1.0f);
  EXPECT_TRUE(t.InFileName.empty());
  EXPECT_TRUE(t.OutFileName.empty());
  EXPECT_TRUE(t.BaseFileName.empty());
  EXPECT_TRUE(t.Bit32Map.empty() && t.Bit24Map.empty() && t.Input8BitField.empty() && t.InMask.empty());
  EXPECT_TRUE(t.StreamMap.empty() && t.TempMap.empty() && t.TempMask.empty() && t.Bit8Map.empty());
  // One sum stands for five checks: it is 0 when each field is 0, given that none is negative.
  EXPECT_EQ(t.BlackForce + t.TargetColors + t.MaskFlag + t.MaskChecked + t.MakeStream, 0);
  EXPECT_EQ(t.InputPaletteSize + t.FinalPaletteSize + t.WeighedPaletteSize, 0);
  for (const PalEntry& e : t.FinalPalette) EXPECT_EQ(e.r + e.g + e.b + e.a, 0);
}

TEST(Texture, SleepReleasesMapsAndKeepsNamesPalettesAndStreamMap) {
  Texture t;
  t.InFileName = "wall.tga";
  t.OutFileName = "wall.bmp";
  t.Bit32Map.assign(4, Pixel32{1, 2, 3, 4});
  t.Bit24Map.assign(4, Pixel24{});
  t.Input8BitField.assign(4, 7);
  t.InMask.assign(4, 255);
  t.TempMap.assign(1, Pixel32{});
  t.TempMask.assign(1, 0);
  t.Bit8Map.assign(4, 3);
  t.StreamMap.assign(4, 9);
  // The marked entries are the last in use, index 5 of 6 here and index 2 of 3 below.
  t.FinalPalette[5] = PalEntry{10, 20, 30, 40};
  t.FinalPaletteSize = 6;
  t.WeighedPalette[2].weight = 0.5f;
  t.WeighedPaletteSize = 3;
  for (int pass = 0; pass < 2; ++pass) {  // a second sleep changes nothing more
    SCOPED_TRACE(pass);
    t.SleepTexture();
    EXPECT_TRUE(t.Bit32Map.empty() && t.Bit24Map.empty() && t.Input8BitField.empty() && t.InMask.empty());
    EXPECT_TRUE(t.TempMap.empty() && t.TempMask.empty() && t.Bit8Map.empty());
    EXPECT_EQ(t.Bit32Map.capacity(), 0u);  // the memory is given back, not only emptied
    EXPECT_EQ(t.StreamMap.size(), 4u);
    EXPECT_EQ(t.InFileName, "wall.tga");
    EXPECT_EQ(t.OutFileName, "wall.bmp");
    EXPECT_EQ(t.FinalPalette[5].b, 30);
    EXPECT_EQ(t.FinalPaletteSize, 6);
    EXPECT_FLOAT_EQ(t.WeighedPalette[2].weight, 0.5f);
    EXPECT_EQ(t.WeighedPaletteSize, 3);
  }
}
