#include <gtest/gtest.h>

#include "Driver.h"
#include "Settings.h"
#include "TestSupport.h"

using testsupport::ParseLine;

TEST(Switches, NoSwitchesGiveTheDefaults) {
  EXPECT_EQ(ParseLine({"in.tga"}), 0);
  EXPECT_EQ(GlobalTargetColors, 255);
  EXPECT_EQ(ColorSpace, 1);
  EXPECT_EQ(BmpOut, 1);
  EXPECT_EQ(BinsLimit, 7000);
  EXPECT_EQ(Infile, "in.tga");
}
