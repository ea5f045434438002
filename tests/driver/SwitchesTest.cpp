/*
 * Checks the command line parser: which keyword a shortened word reaches, how values are read,
 * clamped or refused, and which settings follow from switches used together. Table rows pair a
 * command line with a predicate over the global settings and, where it matters, the expected error
 * and printed text; a loop parses each row and compares. Settings outlive a parse, so the last
 * test calls the parser directly to tell what its defaults step clears from what needs
 * ResetAllSettings.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "driver/Switches.h"
#include "base/ProgramSettings.h"
#include "TestSupport.h"

using testsupport::ParseLine;

TEST(Switches, NoSwitchesGiveTheDefaults) {
  EXPECT_EQ(ParseLine({"in.tga"}), 0);
  EXPECT_EQ(Infile, "in.tga");
  EXPECT_EQ(Outfile, "");
  EXPECT_EQ(GlobalTargetColors, 255);  // 256 lowered because black is reserved by default
  EXPECT_EQ(GlobalBlackForce, 1);
  // 1 is the start value; -rgb and -perceptual both bring it to 0.
  EXPECT_EQ(ColorSpace, 1);
  EXPECT_EQ(BmpOut, 1);
  // BMP is the one format on by default. Asking for another turns it off, as the "png" and "pcx"
  // rows of the keyword table expect.
  EXPECT_EQ(PcxOut + TgaOut + PngOut, 0);
  EXPECT_EQ(BinsLimit, 7000);
  EXPECT_EQ(DepthRed, 7);
  EXPECT_EQ(DepthGreen, 7);
  EXPECT_EQ(DepthBlue, 7);
  EXPECT_EQ(DepthAlpha, 7);
  // The start value 4 lies below what the switch itself can give: a 4 typed after -predepth is
  // raised to 5.
  EXPECT_EQ(PreSampleDepthRed, 4);
  EXPECT_EQ(PreSampleDepthAlpha, 0);
  EXPECT_EQ(MipsLimit, 12);
  EXPECT_FLOAT_EQ(ScaleX, 1.0f);
  EXPECT_FLOAT_EQ(MaskMagic, 0.5f);
  EXPECT_FLOAT_EQ(MaskFatness, 0.4999f);
}

TEST(Switches, KeywordMatchingFollowsOrderAndMinimumLength) {
  struct Case {
    // The word without its dash. The loop adds the dash, and an unrecognised word is printed back
    // without it, in the case it was typed.
    std::string word;
    std::function<bool()> took;  // the setting the keyword should have changed
    // Decides both the expected error, 0 or 1, and the expected output: nothing, or the complaint
    // that quotes the word.
    bool recognised;
  };
  // A word must be a beginning of the keyword, in any case, and long enough for it. "8" up to
  // "8bitOK" all reach Allow8, but "8bitOKs" runs past the end and is refused. Where keywords
  // share a beginning, a longer word may reach another one: "fa" sets BestQuant while "fat" sets
  // MaskFatness, and "rgb" sets ColorSpace while "rgba" sets FullRGBAOutput. Some beginnings are
  // refused outright, such as "ou", "gr", "pn" and "max". A new keyword can shift these borders,
  // so add rows for its shortest form and for the form one letter shorter.
  std::vector<Case> cases = {
      {"o", [] { return OverrideWrite == 1; }, true},
      {"ou", [] { return true; }, false},
      {"outm", [] { return CreateOutMask == 1; }, true},
      {"c", [] { return GlobalTargetColors == 16; }, true},  // "colors" (value 16 follows)
      {"com", [] { return CommonColors == 1; }, true},
      {"fa", [] { return BestQuant == 2; }, true},
      {"fat", [] { return MaskCheckRequested == 1 && MaskFatness == 0.25f; }, true},
      {"pa", [] { return ForcedPalette == 1 && InPalSource == "16"; }, true},
      {"de", [] { return DepthRed == 1 && DepthGreen == 6; }, true},
      {"8", [] { return Allow8 == 1; }, true},
      {"8bit", [] { return Allow8 == 1; }, true},
      {"8BIT", [] { return Allow8 == 1; }, true},
      {"8bitOK", [] { return Allow8 == 1; }, true},
      {"8bitOKs", [] { return true; }, false},
      {"RGBA", [] { return FullRGBAOutput == 1; }, true},
      {"rgba", [] { return FullRGBAOutput == 1; }, true},
      {"rgb", [] { return ColorSpace == 0; }, true},
      {"rg", [] { return ColorSpace == 0; }, true},
      {"grey", [] { return Grey == 1 && GreyPal == 0; }, true},
      {"greypal", [] { return GreyPal == 1 && Grey == 0; }, true},
      {"greym", [] { return ColMask == 1 && MaskColorR == 128; }, true},
      {"gr", [] { return true; }, false},
      {"?", [] { return ManualRequested == 1; }, true},
      {"??", [] { return ManualRequested == 0; }, false},
      {"help", [] { return ManualRequested == 1; }, true},
      {"png", [] { return PngOut == 1 && BmpOut == 0; }, true},
      {"pn", [] { return true; }, false},
      {"pcx", [] { return PcxOut == 1 && BmpOut == 0 && PngOut == 0; }, true},
      {"maxp", [] { return MaxInputPixels == 16; }, true},
      {"MAXPIXELS", [] { return MaxInputPixels == 16; }, true},
      {"max", [] { return MaxInputPixels == 1 << 28; }, false},
      {"nosy", [] { return SkipDiskFlush == 1; }, true},
      {"nos", [] { return SkipDiskFlush == 0; }, false},
      {"repl", [] { return ReplaceTrueColour == 1; }, true},
      {"suf", [] { return OutputSuffix == "16"; }, true},
      {"su", [] { return OutputSuffix.empty(); }, false},
      {"REPLACETRUECOLOR", [] { return ReplaceTrueColour == 1; }, true},
      {"replacetruecolour", [] { return true; }, false},
      {"", [] { return Infile == "-"; }, true},  // "-" alone is a file name: standard input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("switch word [" + c.word + "]");
    // Value-taking keywords get the next argument; "16" is harmless for the others.
    std::vector<std::string> line = {"-" + c.word};
    // Words are compared here by exact text, which is why "maxp" and "MAXPIXELS" both appear. A
    // new row for a value-taking switch needs its spelling added, or the parse fails for want of a
    // value.
    if (c.word == "c" || c.word == "suf" || c.word == "pa" || c.word == "maxp" || c.word == "MAXPIXELS") line.push_back("16");
    if (c.word == "fat") line.push_back("0.25");
    // The digits go to red, green, blue and alpha in turn, so 1666 gives DepthRed 1 and DepthGreen
    // 6, as the "de" row expects.
    if (c.word == "de") line.push_back("1666");
    testing::internal::CaptureStdout();
    int error = ParseLine(line);
    // Ends the capture before the checks, so that a failure message reaches the real stdout
    // instead of being swallowed.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, c.recognised ? 0 : 1);
    if (c.recognised) {
      EXPECT_EQ(out, "");
      EXPECT_TRUE(c.took());
    } else {
      // The whole output is compared, so a second message for the same word would fail as well.
      EXPECT_EQ(out, " Unrecognized command line argument encountered: [" + c.word + "] \n");
    }
  }
}

TEST(Switches, SwitchCharactersAndHelpForms) {
  // Help can be asked for with "-", "/", "=" or "--" in front, in either case, and shortened to
  // "h". Asking for it is no error: the parse returns 0 and just raises the flag.
  for (std::string arg : {"-?", "/?", "=?", "--help", "-h", "/help", "-H", "--HELP", "--h", "--?"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(ParseLine({arg}), 0);
    EXPECT_EQ(ManualRequested, 1);
  }
}

TEST(Switches, AbsolutePathsAreNamesNotSwitches) {
  // A leading slash may begin a path or a switch. The first two arguments have a further slash and
  // are taken as names, though the test creates neither; "/o" is still the overwrite switch.
  EXPECT_EQ(ParseLine({"/tmp/tex/wall.tga", "/tmp/out/", "/o"}), 0);
  EXPECT_EQ(Infile, "/tmp/tex/wall.tga");
  EXPECT_EQ(Outfile, "/tmp/out/");
  EXPECT_EQ(OverrideWrite, 1);
  // With no second slash, "/tmp" is a name because the folder exists, so the test relies on a
  // system that has it.
  EXPECT_EQ(ParseLine({"/tmp"}), 0);  // an existing folder at the root
  EXPECT_EQ(Infile, "/tmp");
}

// Rows stand alone: the refused -colmask row expects MaskColorB to be 0 although the row before it
// set 10. Values out of range meet one of two fates. Some switches clamp and go on, such as -mask
// 2 to 1.0, -bump 5000 to 1024 and -abias 600 to 500; others refuse and report, such as -dither
// 101 or -refine -1. -bins does both: above 500000 is an error, while 65527 to 500000 are accepted
// and lowered to 65526.
TEST(Switches, ValuesClampsAndRangeErrors) {
  struct Case {
    // One string is one argument, so blanks inside it reach the parser: " 16" is read as 16, but
    // "16 " is refused because something follows the number.
    std::vector<std::string> line;
    // What the parse returns: 0 if the line was accepted, 1 if it was refused.
    int error;
    // Also checked after a refused line, where it shows what was already stored. -colmask stores
    // all three values or none: 10 300 30 leaves MaskColorB at 0. -scale stores as it reads: "0.5
    // y" fails on the second value with both scales already at 0.5. -depth sets its digits even
    // when the number is out of range: 88 is refused, yet leaves 8, 8, 1, 1.
    std::function<bool()> holds;
    // The complete output of the parse, blanks and newline included; empty means that nothing may
    // be printed.
    std::string printed;
  };
  // Numbers beyond 32 bits are chosen so that a wrapped value would pass: 4294967346 is 2^32 + 50,
  // a valid -dither, and 4294967326 is 2^32 + 30, a valid colour. The digits of -depth are judged
  // one by one: in 9x05 the 9 drops to 8, the x and the 0 become 1, and the 5 stays. A 0 as second
  // value of -scale or -outsize copies the first, so "0.5 0" scales both ways by 0.5, and "-scale
  // 0 0" leaves both at 1. Of -alpha and -alphatest, the later one settles OnlyAlpha.
  std::vector<Case> cases = {
      {{"-mask", "2"}, 0, [] { return MaskMagic == 1.0f && MaskCheckRequested == 1; }, ""},
      {{"-mask", "-1"}, 0, [] { return MaskMagic == 0.0f; }, ""},
      {{"-bump", "5000"}, 0, [] { return BumpBias == 1024.0f && BumpMake == 1; }, ""},
      {{"-abias", "600"}, 0, [] { return AlphaBias == 500.0f; }, ""},
      {{"-colmask", "10", "20", "30"}, 0,
       [] { return MaskColorB == 10 && MaskColorG == 20 && MaskColorR == 30 && ColMask == 1; }, ""},
      {{"-colmask", "10", "300", "30"}, 1, [] { return ColMask == 0 && MaskColorB == 0; }, " Value 300 of switch -colmask is outside [0..255]. \n"},
      {{"-colors", "0"}, 1, [] { return GlobalTargetColors == 255; },
       "Target number of colors should be in the range [1..256] \n"},
      {{"-colors", "257"}, 1, [] { return GlobalTargetColors == 255; },
       "Target number of colors should be in the range [1..256] \n"},
      {{"-colors", "16"}, 0, [] { return GlobalTargetColors == 16; }, ""},
      {{"-colors"}, 1, [] { return GlobalTargetColors == 255; }, " Switch -colors needs a value. \n"},
      // Beyond the int range: refused, not wrapped around to 16 (2^32 + 16).
      {{"-colors", "4294967312"}, 1, [] { return GlobalTargetColors == 255; },
       "Target number of colors should be in the range [1..256] \n"},
      {{"-colors", "-4294967280"}, 1, [] { return GlobalTargetColors == 255; },
       "Target number of colors should be in the range [1..256] \n"},
      {{"-dither", "4294967346"}, 1, [] { return DitherSetting == 0; }, " Value 4294967346 of switch -dither is outside [0..100]. \n"},
      {{"-colmask", "10", "20", "4294967326"}, 1, [] { return ColMask == 0 && MaskColorR == 0; }, " Value 4294967326 of switch -colmask is outside [0..255]. \n"},
      {{"-colors", " 16"}, 0, [] { return GlobalTargetColors == 16; }, ""},  // read as "%d" reads
      {{"-colors", "+16"}, 0, [] { return GlobalTargetColors == 16; }, ""},
      // Text after the number makes it no number (it was read as its leading part).
      {{"-colors", "+16px"}, 1, [] { return GlobalTargetColors == 255; }, " Value [+16px] of switch -colors is not a number. \n"},
      {{"-colors", "16 "}, 1, [] { return GlobalTargetColors == 255; }, " Value [16 ] of switch -colors is not a number. \n"},
      {{"-maxpixels", "1e6"}, 1, [] { return MaxInputPixels == 1 << 28; }, " Value [1e6] of switch -maxpixels is not a number. \n"},
      {{"-refine", "1.5"}, 1, [] { return RefinePasses == 0; }, " Value [1.5] of switch -refine is not a number. \n"},
      {{"-scale", "0.5x", "0"}, 1, [] { return ScaleX == 1.0f && ScaleY == 1.0f; }, " Value [0.5x] of switch -scale is not a number. \n"},
      {{"-depth", "88886"}, 1, [] { return DepthRed == 8 && DepthAlpha == 8; }, " Value 88886 of switch -depth is outside [1111..8888]. \n"},
      {{"-colors", "-"}, 1, [] { return GlobalTargetColors == 255; }, " Value [-] of switch -colors is not a number. \n"},
      {{"-colors", "x"}, 1, [] { return GlobalTargetColors == 255; }, " Value [x] of switch -colors is not a number. \n"},
      {{"-dither", "101"}, 1, [] { return DitherSetting == 0; }, " Value 101 of switch -dither is outside [0..100]. \n"},
      {{"-dither", "100"}, 0, [] { return DitherSetting == 100; }, ""},
      {{"-ref", "8"}, 0, [] { return RefinePasses == 8 && RefScaling == 0; }, ""},
      {{"-refine", "101"}, 1, [] { return RefinePasses == 0; }, " Value 101 of switch -refine is outside [0..100]. \n"},
      {{"-refine", "-1"}, 1, [] { return RefinePasses == 0; }, " Value -1 of switch -refine is outside [0..100]. \n"},
      {{"-refd", "x"}, 0, [] { return RefScaling == 1 && RefDir == "x" && RefinePasses == 0; }, ""},
      {{"-bins", "255"}, 1, [] { return BinsLimit == 7000; }, " Value 255 of switch -bins is outside [256..500000]. \n"},
      // Accepted up to 500000, held to what the bin table can hold.
      {{"-bins", "500000"}, 0, [] { return BinsLimit == 65526; }, ""},
      {{"-bins", "65527"}, 0, [] { return BinsLimit == 65526; }, ""},
      {{"-bins", "65526"}, 0, [] { return BinsLimit == 65526; }, ""},
      {{"-bins", "500001"}, 1, [] { return BinsLimit == 7000; }, " Value 500001 of switch -bins is outside [256..500000]. \n"},
      {{"-method", "5"}, 1, [] { return WeighMethod == 1; }, " Value 5 of switch -method is outside [0..4]. \n"},
      {{"-maxpixels", "0"}, 1, [] { return MaxInputPixels == 1 << 28; }, " Value 0 of switch -maxpixels is outside [1..268435456]. \n"},
      {{"-maxpixels", "268435457"}, 1, [] { return MaxInputPixels == 1 << 28; }, " Value 268435457 of switch -maxpixels is outside [1..268435456]. \n"},
      {{"-maxpixels", "268435456"}, 0, [] { return MaxInputPixels == 1 << 28; }, ""},
      {{"-maxpixels", "1"}, 0, [] { return MaxInputPixels == 1; }, ""},
      {{"-keepm", "0"}, 0, [] { return KeepMemoryMiB == 0; }, ""},
      {{"-keepmemory", "512"}, 0, [] { return KeepMemoryMiB == 512; }, ""},
      {{"-keepmemory", "-1"}, 1, [] { return KeepMemoryMiB == -1; }, " Value -1 of switch -keepmemory is outside [0..16777216]. \n"},
      // The composite distance samples in RGB, whatever colour space the line asks for.
      {{"-ycc", "-perc"}, 0, [] { return Perceptual == 1 && ColorSpace == 0; }, ""},
      {{"-per"}, 1, [] { return Perceptual == 0; }, " Unrecognized command line argument encountered: [per] \n"},
      {{"-smooth", "0"}, 1, [] { return SmoothSample == 0; }, " Value 0 of switch -smooth is outside [1..500]. \n"},
      {{"-depth", "8666"}, 0,
       [] { return DepthRed == 8 && DepthGreen == 6 && DepthBlue == 6 && DepthAlpha == 6; }, ""},
      {{"-depth", "88"}, 1,
       [] { return DepthRed == 8 && DepthGreen == 8 && DepthBlue == 1 && DepthAlpha == 1; }, " Value 88 of switch -depth is outside [1111..8888]. \n"},
      {{"-depth", "9x05"}, 0,
       [] { return DepthRed == 8 && DepthGreen == 1 && DepthBlue == 1 && DepthAlpha == 5; }, ""},
      {{"-predepth", "4999"}, 0,
       [] {
         // From 4999 the 4 is raised to 5 and each 9 lowered to 8. The lower end differs from
         // -depth, which lets a 1 stand.
         return PreSampleDepthRed == 5 && PreSampleDepthGreen == 8 && PreSampleDepthBlue == 8 &&
                PreSampleDepthAlpha == 8;
       },
       ""},
      {{"-scale", "0.5", "0"}, 0, [] { return ScaleX == 0.5f && ScaleY == 0.5f; }, ""},
      {{"-scale", "0.5", "0.25"}, 0, [] { return ScaleX == 0.5f && ScaleY == 0.25f; }, ""},
      {{"-scale", "0.5"}, 1, [] { return ScaleX == 0.5f && ScaleY == 0.5f; }, " Switch -scale needs a value. \n"},
      {{"-scale", "0.5", "y"}, 1, [] { return ScaleX == 0.5f && ScaleY == 0.5f; }, " Value [y] of switch -scale is not a number. \n"},
      {{"-scale", "-1", "0"}, 1, [] { return ScaleX == 1.0f && ScaleY == 1.0f; }, " Value -1 of switch -scale is outside [0..]. \n"},
      {{"-scale", "0", "0"}, 0, [] { return ScaleX == 1.0f && ScaleY == 1.0f; }, ""},
      {{"-scale", "nan", "0"}, 1, [] { return ScaleX == 1.0f && ScaleY == 1.0f; }, " Value [nan] of switch -scale is not a number. \n"},
      {{"-scale", "0.5", "inf"}, 1, [] { return ScaleX == 0.5f && ScaleY == 0.5f; }, " Value [inf] of switch -scale is not a number. \n"},
      {{"-mask", "nan"}, 1, [] { return MaskMagic == 0.5f && MaskCheckRequested == 0; }, " Value [nan] of switch -mask is not a number. \n"},
      {{"-bump", "inf"}, 1, [] { return BumpBias == 0.0f && BumpMake == 0; }, " Value [inf] of switch -bump is not a number. \n"},
      {{"-abias", "-nan"}, 1, [] { return AlphaBias == 0.5f; }, " Value [-nan] of switch -abias is not a number. \n"},
      {{"-mask", "1e50"}, 1, [] { return MaskMagic == 0.5f && MaskCheckRequested == 0; }, " Value [1e50] of switch -mask is not a number. \n"},  // no float holds it
      {{"-trans", " 2.5e-1"}, 0, [] { return Trans == 0.25f; }, ""},
      {{"-trans", " 2.5e-1junk"}, 1, [] { return Trans == 0.0f; }, " Value [ 2.5e-1junk] of switch -trans is not a number. \n"},
      {{"-outsize", "64", "0"}, 0, [] { return SizeX == 64.0f && SizeY == 64.0f && ScaleX == 1.0f; }, ""},
      {{"-autocommon", "1"}, 0, [] { return CommonColors == 1 && Clustering == 0 && AutoCommon == 0; }, ""},
      {{"-autocommon", "4"}, 0, [] { return Clustering == 1 && AutoCommon == 4; }, ""},
      {{"-common", "-autocommon", "4"}, 0, [] { return Clustering == 1 && AutoCommon == 0; }, ""},
      {{"-error", "2.5"}, 0, [] { return Clustering == 1 && CommonError == 2.5f; }, ""},
      {{"-alphatest", "-alpha"}, 0, [] { return MultiplyAlpha == 1 && OnlyAlpha == 0; }, ""},
      {{"-alpha", "-alphatest"}, 0, [] { return MultiplyAlpha == 1 && OnlyAlpha == 1; }, ""},
      {{"-pinkscreen"}, 0, [] { return PinkScreen == 1 && MaskMagic == 0.69f && MaskCheckRequested == 1; }, ""},
      {{"-refdir", "old/pcx"}, 0, [] { return RefScaling == 1 && RefDir == "old/pcx"; }, ""},
      {{"-writepalette", "pal.bmp"}, 0, [] { return WritePalette == 1 && OutPalName == "pal.bmp"; }, ""},
      {{"-palette"}, 1, [] { return ForcedPalette == 0; }, " Switch -palette needs a value. \n"},
      {{"a", "b", "c"}, 1, [] { return Infile == "a" && Outfile == "b"; }, ""},
      {{"--colors", "16", "--o"}, 0, [] { return GlobalTargetColors == 16 && OverrideWrite == 1; }, ""},
      // "--" ends the switches: what follows is a file name, whatever it begins with.
      {{"--"}, 0, [] { return Infile.empty(); }, ""},
      {{"-o", "--", "-writepalette", "--", "-x"}, 1,
       [] { return OverrideWrite == 1 && WritePalette == 0 && Infile == "-writepalette" && Outfile == "--"; }, ""},
      {{"-", "-", "-o"}, 0, [] { return Infile == "-" && Outfile == "-" && OverrideWrite == 1; }, ""},
      {{"a.tga", "--", "-o.bmp"}, 0, [] { return Infile == "a.tga" && Outfile == "-o.bmp" && OverrideWrite == 0; }, ""},
      {{"-V"}, 0, [] { return VersionRequested == 1 && ManualRequested == 0; }, ""},
      {{"*.tga", "out/", "x.bmp"}, 1, [] { return Infile == "*.tga" && Outfile == "out/"; },
       " Extra file name [x.bmp] is not used. \n"},
      {{"-suffix", "-8"}, 0, [] { return OutputSuffix == "-8"; }, ""},
      {{"-minpsnr", "32.5"}, 0, [] { return MinPsnr == 32.5f; }, ""},
      {{"-minpsnr", "-1"}, 1, [] { return MinPsnr == 0.0f; }, " Value -1 of switch -minpsnr is outside [0..100]. \n"},
      {{"-minpsnr", "30dB"}, 1, [] { return MinPsnr == 0.0f; }, " Value [30dB] of switch -minpsnr is not a number. \n"},
      {{"-suffix", "a/b"}, 1, [] { return OutputSuffix.empty(); }, " Value [a/b] of switch -suffix may not hold a '/'. \n"},
      // A value is taken whatever its first character.
      {{"-palette", "-x.bmp"}, 0, [] { return InPalSource == "-x.bmp"; }, ""},
  };
  for (const Case& c : cases) {
    // Joins the arguments into one text for the trace, since the rows have no names and a failure
    // could not be told apart otherwise.
    std::string shown;
    for (const std::string& a : c.line) shown += a + " ";
    SCOPED_TRACE(shown);
    testing::internal::CaptureStdout();
    int error = ParseLine(c.line);
    // Comes first because it also ends the capture; failures of the later checks would otherwise
    // be printed into it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(c.holds());
  }
}

// Covers settings that depend on more than one switch or on a rule applied to the value, where
// order on the line may or may not matter.
TEST(Switches, DerivedSettings) {
  struct Case {
    std::vector<std::string> line;
    std::function<bool()> holds;
  };
  // -best and -fast outrank -bins whichever comes first: 5000 gives way to 14000 or 3500. Between
  // the two the later wins, so "-best -fast" ends with 3500 bins and DepthRed 7. -best also
  // replaces depths given before it: 5555 becomes 8 for red and 7 for alpha. A mask colour lowers
  // MaskMagic from 0.5 to 0 unless -mask gives a value, here 0.3. With black reserved, 256 colours
  // become 255, while 200 fit beside it and stay.
  std::vector<Case> cases = {
      {{"-best", "-bins", "5000"}, [] { return BinsLimit == 14000 && DepthRed == 8 && DepthGreen == 7; }},
      {{"-bins", "5000", "-fast"}, [] { return BinsLimit == 3500; }},
      {{"-best", "-fast"}, [] { return BestQuant == 2 && BinsLimit == 3500 && DepthRed == 7; }},
      {{"-depth", "5555", "-best"}, [] { return DepthRed == 8 && DepthAlpha == 7; }},
      {{"-colmask", "1", "2", "3"}, [] { return MaskMagic == 0.0f; }},
      {{"-colmask", "1", "2", "3", "-mask", "0.3"}, [] { return MaskMagic == 0.3f; }},
      {{"-pinkmask"}, [] { return MaskMagic == 0.0f && PinkMask == 1 && MaskColorG == 0; }},
      {{"-colors", "256"}, [] { return GlobalTargetColors == 255; }},
      {{"-colors", "200"}, [] { return GlobalTargetColors == 200; }},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.line) shown += a + " ";
    SCOPED_TRACE(shown);
    ParseLine(c.line);
    EXPECT_TRUE(c.holds());
  }
}

// Compared byte for byte, including the blank before a newline where there is one; the -colors
// line has none. A change to the usage text has to be made here too.
TEST(Switches, UsageTextIsExact) {
  testing::internal::CaptureStdout();
  WriteManual();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " Usage:   TINTFORM  [options] in_pic (out_pic/outpath) [options] \n"
            " \n"
            " When using wildcards in  in_pic  for batch processing, (outpath) may \n"
            " be void, a destination path, or a string to prepend to all output files. \n\n"
            " command line options: \n"
            "  -o             overwrite existing files without warning \n"
            "  -tga           write output in 8-bit targa format. \n"
            "  -pcx           write output in 8-bit pcx format (no alpha support!). default is BMP \n"
            "  -png           write output in 8-bit png format (palette with alpha). \n"
            "  -maxpixels N   refuse input images of more than N pixels \n"
            "  -nosync        do not flush outputs to disk before putting them in place \n"
            "  -version       print the version number and stop (also --version, -V) \n"
            "  -threads N     work on up to N images (or parts of one) at once; default: all cores \n"
            "  -quiet         print only failures and the summary line of a batch \n"
            "  -refine N      refine each palette against its images' colours, up to N passes (0..100) \n"
            "  -report NAME   write a report of the run to NAME: a web page (.html) or its figures (.json) \n"
            "  -keepmemory N  keep up to N MiB of decoded images between a batch's passes (0: none) \n"
            "  -replacetruecolor  with -o, outputs may replace true-colour images too \n"
            "  -suffix TEXT   put TEXT before the extension of outputs named after their inputs \n"
            "  -minpsnr N     write no output whose PSNR is below N dB; exit status 3 if one was not \n"
            "  -              as in_pic: standard input; as out_pic: standard output (messages on stderr) \n"
            "  -perceptual    match colours as they look over black and white (with -refine 8: best looks) \n"
            "  -depth RGBA    start sampling color depths with depths R,G,B,A (range: 5..8) \n"
            "  -bins N        force upper limit to # of distinct input sample colors \n"
            "  -colors N      target number of colors to quantize to,  N = [1..256]\n"
            "  -common        create single common palette for all images \n"
            "  -black         force 'maskcolor' black included as palette color 0 \n"
            " \n"
            "  Please read the manual for detailed instructions. \n"
            "  Switches can be abbreviated to any non-ambiguous size. \n"
            "  More: man tintform, and the manual (share/doc/tintform/manual.md where TINTFORM is installed). \n");
}

// A keyword appended to the table must not be shadowed by an earlier one that
// already takes its full word (it could then never be reached).
TEST(Switches, EveryKeywordInFullReachesItsOwnRule) {
  const std::vector<std::string> keywords = SwitchKeywords();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(keywords.empty());
  for (const std::string& keyword : keywords) {
    SCOPED_TRACE(keyword);
    std::string upper = keyword;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and char may be signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& word : {keyword, upper}) {
      // Gives the keyword that takes the word, in the table's own spelling, so the upper-case form
      // must also lead back to the same text. If an earlier, longer keyword accepted this word as
      // its short form, that one would be returned and the comparison would fail.
      const char* taken = MatchingSwitchKeyword(word.c_str());
      // Stops the test here, as building a string from a null pointer on the next line is
      // undefined.
      ASSERT_NE(taken, nullptr);
      EXPECT_EQ(std::string(taken), keyword);
    }
  }
  // A word no keyword takes gives null, not an empty string.
  EXPECT_EQ(MatchingSwitchKeyword("nosuchswitch"), nullptr);
}

// The switch defaults run before every parse but leave some settings as the
// last line left them; ResetAllSettings puts back every one.
TEST(Switches, DefaultsStepAndFullReset) {
  // Calls parse_switches with no reset of its own, so that leftovers of the line before can show.
  // The line is taken by value because the program name is put in front and the parser gets
  // writable pointers into the copy.
  auto parse = [](std::vector<std::string> line) {
    line.insert(line.begin(), "tintform");
    std::vector<char*> argv;
    for (std::string& a : line) argv.push_back(a.data());
    // Captured only to keep the test log quiet; the text is dropped.
    testing::internal::CaptureStdout();
    int error = parse_switches(ProgramSettings(), static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    return error;
  };
  // Other tests in the same process may have left settings behind, and this one depends on what
  // remains from line to line.
  ResetAllSettings();
  // Sets values of both kinds: those the next parse puts back and those it leaves alone.
  ASSERT_EQ(parse({"-palette", "p.bmp", "-debug", "-pinkmask", "-predepth", "5678", "-colors", "16", "a.tga"}), 0);
  // Names nothing but a file, so whatever still differs from the start values below was left by
  // the line before.
  ASSERT_EQ(parse({"b.tga"}), 0);
  EXPECT_EQ(Infile, "b.tga");
  // The flag goes back to 0 although the palette name given with it stays.
  EXPECT_EQ(ForcedPalette, 0);
  EXPECT_EQ(DebugInfo, 0);
  EXPECT_EQ(ColMask, 0);
  EXPECT_EQ(GlobalTargetColors, 255);
  EXPECT_EQ(PreSampleDepthRed, 4);
  // Kept by the defaults step.
  EXPECT_EQ(InPalSource, "p.bmp");
  // Still the red that -pinkmask set, even though ColMask is off again.
  EXPECT_EQ(MaskColorR, 255);
  // The last digit of 5678. The red depth went back from 5 to 4, but alpha is not part of the
  // defaults step.
  EXPECT_EQ(PreSampleDepthAlpha, 8);

  ASSERT_EQ(parse({"-palette", "p.bmp", "-debug", "-colors", "16", "a.tga", "o.bmp"}), 0);
  // Set by hand, since the reset must also cover the queue count and the outcome of a run, which
  // are kept apart from the switch settings.
  ProgramBatch().MultiFile = 3;
  ProgramOutcome().ImageFailures = 2;
  ResetAllSettings();
  EXPECT_EQ(InPalSource, "");
  // Neither line since -pinkmask touched this colour, so the reset must also clear what is older
  // than the last parse. The same goes for the alpha depth below.
  EXPECT_EQ(MaskColorR, 0);
  EXPECT_EQ(PreSampleDepthAlpha, 0);
  EXPECT_EQ(DebugInfo, 0);
  EXPECT_EQ(ForcedPalette, 0);
  EXPECT_EQ(GlobalTargetColors, 256);  // the start value; the parse lowers it to 255
  EXPECT_EQ(Infile, "");
  EXPECT_EQ(Outfile, "");
  EXPECT_EQ(ProgramBatch().MultiFile, 0);
  EXPECT_EQ(ProgramOutcome().ImageFailures, 0);
}
