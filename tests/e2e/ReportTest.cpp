// The run report through the binary: a report adds one line and one file and
// changes nothing else; a report that cannot be written fails the run but
// keeps its images.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../strategies/RunFixtures.h"
#include "TestSupport.h"
#include "report/ReportHtml.h"

namespace {

// Whether some occurrence of Key is followed by a digit (a number, not null).
bool HasNumberAfter(const std::string& Text, const std::string& Key) {
  for (size_t at = Text.find(Key); at != std::string::npos; at = Text.find(Key, at + 1)) {
    const size_t next = at + Key.size();
    if (next < Text.size() && Text[next] >= '0' && Text[next] <= '9') return true;
  }
  return false;
}

size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t p = Text.find(Part); p != std::string::npos; p = Text.find(Part, p + 1)) ++n;
  return n;
}

using testsupport::RunProgram;
using testsupport::TempDir;

Pixel32 Px(int r, int g, int b, int a) {
  return Pixel32{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b),
                 static_cast<unsigned char>(a)};
}

std::vector<Pixel32> Gradient(int W, int H, int Hue) {
  std::vector<Pixel32> px;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = x * 255 / (W - 1), u = y * 255 / (H - 1), n = (x * 7 + y * 13) % 5 * 3;
      const int a = (x + y) % 7 == 0 ? 0 : 255;
      px.push_back(Hue == 0 ? Px(v, (u + n) % 256, 40, a) : Px(20 + n, u / 3, v, a));
    }
  return px;
}

// Four inputs in in/ and an 8-bit palette reference, in a fresh folder with an empty out/.
void WriteInputs(const TempDir& Dir) {
  ::mkdir(Dir.File("in").c_str(), 0777);
  ::mkdir(Dir.File("out").c_str(), 0777);
  testsupport::WriteTestTGA32(Dir.File("in/a1.tga"), 20, 16, Gradient(20, 16, 0));
  testsupport::WriteTestTGA32(Dir.File("in/a2.tga"), 16, 12, Gradient(16, 12, 0));
  testsupport::WriteTestTGA32(Dir.File("in/b1.tga"), 12, 12, Gradient(12, 12, 1));
  testsupport::WriteTestBMP24(Dir.File("in/b2.bmp"), 10, 8, Gradient(10, 8, 1));
  Palette pal{};
  for (int i = 0; i < 256; ++i)
    pal[i] = PalEntry{static_cast<unsigned char>(i), static_cast<unsigned char>(i * 7), static_cast<unsigned char>(255 - i), 255};
  std::vector<unsigned char> idx(256);
  for (int i = 0; i < 256; ++i) idx[i] = static_cast<unsigned char>(i);
  runfixtures::WriteTestPCX8(Dir.File("ref.pcx"), 16, 16, idx, pal);
}

// Every file under out/ with its bytes.
std::vector<std::pair<std::string, std::vector<unsigned char>>> Outputs(const TempDir& Dir) {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  for (const std::string& name : testsupport::ListDir(Dir.File("out")))
    files.emplace_back(name, testsupport::ReadFileBytes(Dir.File("out/" + name)));
  return files;
}

std::string ReadText(const std::string& Name) {
  const std::vector<unsigned char> b = testsupport::ReadFileBytes(Name);
  return std::string(b.begin(), b.end());
}

struct RunCase {
  const char* Name;
  std::vector<std::string> Args;
};

const std::vector<RunCase>& Runs() {
  static const std::vector<RunCase> runs = {
      {"individual", {"in/*", "out/"}},
      {"individual png", {"in/*", "out/", "-png"}},
      {"common", {"in/*", "out/", "-commoncolors"}},
      {"shared", {"in/*", "out/", "-autocommon", "2"}},
      {"shared by error", {"in/*", "out/", "-error", "5000"}},
      {"forced", {"in/*", "out/", "-palette", "ref.pcx"}},
      {"single", {"in/a1.tga", "out/one.tga", "-tga"}},
      {"smoothing", {"ref.pcx", "out/smooth.bmp", "-palsmooth", "-palette", "in/a1.tga"}},
      {"clean masks", {"in/*", "out/", "-outmask"}},
  };
  return runs;
}

TEST(ReportEndToEnd, AddsOneLineAndOneFileAndChangesNothingElse) {
  // Each report asked for adds its line and its file; a page and a JSON may be asked for together.
  const std::vector<std::vector<const char*>> reports = {{"r.json"}, {"r.HTML"}, {"a.html", "b.json"}};
  for (const RunCase& c : Runs()) {
    for (const std::vector<const char*>& names : reports) {
      SCOPED_TRACE(std::string(c.Name) + " " + names[0]);
      TempDir plain, with;
      WriteInputs(plain);
      WriteInputs(with);
      testsupport::RunResult a = RunProgram(TINTFORM_BINARY, plain.Path(), c.Args);
      std::vector<std::string> args = c.Args;
      std::string lines;
      for (size_t k = names.size(); k-- > 0;) args.insert(args.begin() + 1, {"-report", names[k]});
      for (const char* n : names) lines += std::string(" Report written to ") + n + " \n";
      testsupport::RunResult b = RunProgram(TINTFORM_BINARY, with.Path(), args);
      ASSERT_EQ(a.status, 0) << a.output;
      EXPECT_EQ(b.status, a.status);
      EXPECT_EQ(b.output, a.output + lines);
      EXPECT_EQ(Outputs(with), Outputs(plain));
      EXPECT_EQ(testsupport::ListDir(with.Path()).size(), testsupport::ListDir(plain.Path()).size() + names.size());
      for (const char* n : names) EXPECT_TRUE(testsupport::FileExists(with.File(n))) << n;
    }
  }
}

// The run's last lines name the report and, on the next line, the system's
// reason. A folder that is a regular file stops even a superuser.
TEST(ReportEndToEnd, UnwritableReportFailsTheRunAndKeepsTheImages) {
  struct Case {
    const char* Name;
    std::string Report;
    std::string Reason;
  };
  const std::vector<Case> cases = {
      {"missing folder", "nothere/r.json", "No such file or directory"},
      {"missing folder, page", "nothere/r.html", "No such file or directory"},
      {"name is a folder", "out.json", "Is a directory"},
      {"folder is a file", "ref.pcx/r.json", "Not a directory"},
      {"folder is a file, page", "ref.pcx/r.html", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteInputs(dir);
    ::mkdir(dir.File("out.json").c_str(), 0777);
    testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {"in/*", "out/", "-report", c.Report});
    EXPECT_EQ(r.status, 1);
    const std::string lines = " Could not write report " + c.Report + " \n Reason: " + c.Reason + " \n";
    ASSERT_GE(r.output.size(), lines.size());
    EXPECT_EQ(r.output.substr(r.output.size() - lines.size()), lines) << r.output;
    EXPECT_EQ(testsupport::ListDir(dir.File("out")),
              (std::vector<std::string>{"a1.bmp", "a2.bmp", "b1.bmp", "b2.bmp"}));
    // Nothing half-written is left beside the outputs or the folder.
    EXPECT_EQ(testsupport::ListDir(dir.Path()), (std::vector<std::string>{"in", "out", "out.json", "ref.pcx"}));
  }
}

TEST(ReportEndToEnd, SwitchNamesAndBadNames) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string Line;      // a line the output must hold
    const char* Written;   // the report file expected, or nullptr
    bool Converted;        // the image was converted
  };
  const std::vector<Case> cases = {
      {"abbreviated", {"in/a1.tga", "out/a1.bmp", "-rep", "x.json"}, 0, " Report written to x.json \n", "x.json", true},
      {"any letter case", {"in/a1.tga", "out/a1.bmp", "-REPORT", "x.Json"}, 0, " Report written to x.Json \n",
       "x.Json", true},
      // A refused name is a command error: nothing is converted.
      {"other ending", {"in/a1.tga", "out/a1.bmp", "-report", "x.txt"}, 2,
       " Report name must end in .html or .json: x.txt \n", nullptr, false},
      {"no ending", {"in/a1.tga", "out/a1.bmp", "-report", "html"}, 2,
       " Report name must end in .html or .json: html \n", nullptr, false},
      // An unknown switch stops the program before any run.
      {"too short to be the switch", {"in/a1.tga", "out/a1.bmp", "-re", "x.json"}, 2,
       " Unrecognized command line argument encountered: [re] \n", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteInputs(dir);
    testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.Args);
    EXPECT_EQ(r.status, c.Status) << r.output;
    EXPECT_NE(r.output.find(c.Line), std::string::npos) << r.output;
    if (c.Written) EXPECT_TRUE(testsupport::FileExists(dir.File(c.Written)));
    else EXPECT_EQ(r.output.find("Report written"), std::string::npos);
    EXPECT_EQ(testsupport::FileExists(dir.File("out/a1.bmp")), c.Converted);
  }
}

// What the JSON says of in/a2.tga (not an image) and of out/b1.bmp (there before the run).
const char* const UnreadA2 = "\"status\": \"failed\", \"reason\": \"unreadable\", \"message\": \"Couldn't read from input file.\"";
const char* const ExistsB1 =
    "\"status\": \"failed\", \"reason\": \"exists\", \"message\": \"Failed creating file:  out/b1.bmp Cannot "
    "overwrite existing file. Use -o option to override.\"";

TEST(ReportEndToEnd, FailedImagesAreReportedWithTheirLine) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Parts;  // pieces of the JSON
    bool Psnr;  // the written images have a PSNR: they are the image remapped or repainted
  };
  const std::vector<Case> cases = {
      {"individual",
       {"in/*", "out/"},
       {"\"input\": \"in/a1.tga\"", "\"status\": \"written\"",
        UnreadA2,
        "\"input\": \"in/b2.bmp\", \"width\": 10, \"height\": 8, \"source_colors\": "},
       true},
      {"shared: left out of the clustering",
       {"in/*", "out/", "-autocommon", "2"},
       {UnreadA2,
        "\"output\": \"out/b2.bmp\""},
       true},
      {"common: the others go on",
       {"in/*", "out/", "-commoncolors"},
       {UnreadA2,
        "\"input\": \"in/b2.bmp\", \"width\": 10, \"height\": 8"},
       true},
      {"bump maps are no remapped images: no PSNR",
       {"in/*", "out/", "-bump", "2"},
       {"\"run\": \"bump\"", "\"output\": \"out/a1.bmp\"", "\"status\": \"written\""},
       false},
      {"stream maps are no remapped images: no PSNR",
       {"ref.pcx", "in/a2.tga", "out/", "-stream", "2"},
       {"\"run\": \"stream\"",
        "\"input\": \"ref.pcx\", \"width\": 16, \"height\": 16, \"source_colors\": 256, "
        "\"output\": \"out/ref.bmp\", \"output_width\": 16, \"output_height\": 16",
        "\"status\": \"written\"",
        UnreadA2},
       false},
      // The smoothed palette is shown on the example picture: its output is another image, so no PSNR.
      {"smoothing: a true-colour input is refused, an 8-bit one written",
       {"ref.pcx", "in/a1.tga", "in/a2.tga", "out/", "-palsmooth", "-palette", "in/b1.tga"},
       {"\"run\": \"smoothing\"",
        "\"input\": \"ref.pcx\", \"width\": 16, \"height\": 16, \"source_colors\": 256, "
        "\"output\": \"out/ref.bmp\", \"output_width\": 12, \"output_height\": 12",
        "\"status\": \"written\", \"reason\": null, \"message\": null, \"palette\": 0",
        "\"status\": \"failed\", \"reason\": \"not_8bit\", \"message\": \"Palette smoothing needs an 8-bit input image: in/a1.tga\"",
        UnreadA2,
        "\"members\": [0]"},
       false},
      {"smoothing: the example picture cannot be read",
       {"ref.pcx", "out/", "-palsmooth", "-palette", "in/a2.tga"},
       {"\"input\": \"ref.pcx\"",
        "\"status\": \"failed\", \"reason\": \"palette_unreadable\", \"message\": \"Failed loading image file:  in/a2.tga\""},
       false},
      // A clean mask is the image repainted: its PSNR says how much changed; it has no palette.
      {"clean masks",
       {"in/*", "out/", "-outmask"},
       {"\"run\": \"cleanmask\"",
        "\"input\": \"in/a1.tga\", \"width\": 20, \"height\": 16, \"source_colors\": ",
        "\"output\": \"out/a1.bmp\", \"output_width\": 20, \"output_height\": 16, \"entries_used\": null",
        UnreadA2,
        "\"palettes\": []"},
       true},
      {"an output that exists",
       {"in/b1.tga", "out/b1.bmp"},
       {ExistsB1,
        "\"input\": \"in/b1.tga\", \"width\": 12, \"height\": 12", "\"output\": null"},
       true},
      {"clean masks: an output that exists",
       {"in/b1.tga", "out/b1.bmp", "-outmask"},
       {ExistsB1,
        "\"input\": \"in/b1.tga\", \"width\": 12, \"height\": 12", "\"output\": null"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteInputs(dir);
    testsupport::WriteFileBytes(dir.File("in/a2.tga"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    testsupport::WriteFileBytes(dir.File("out/b1.bmp"), {'o', 'l', 'd'});
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"-report", "r.json"});
    testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(" Report written to r.json \n"), std::string::npos) << r.output;
    const std::string json = ReadText(dir.File("r.json"));
    for (const std::string& p : c.Parts) EXPECT_NE(json.find(p), std::string::npos) << p << "\n" << json;
    // A PSNR for every image written remapped or repainted, none for a map or picture made from it.
    const bool withPsnr = c.Psnr && json.find("\"status\": \"written\"") != std::string::npos;
    EXPECT_EQ(HasNumberAfter(json, "\"psnr_rgba\": "), withPsnr) << json;
    EXPECT_EQ(json.find("not processed"), std::string::npos) << json;
  }
}

// Each kind of failure is reported with its own reason, the words the
// console printed for it, and no input figures when the file was never read.
TEST(ReportEndToEnd, EachFailureKindHasItsReason) {
  struct Case {
    const char* Name;
    std::optional<std::vector<unsigned char>> Input;  // none: no file at all
    std::vector<std::string> Args;
    const char* Reason;
    const char* Message;
    bool Read;
  };
  std::vector<unsigned char> tga;
  {
    TempDir made;
    testsupport::WriteTestTGA32(made.File("t.tga"), 8, 8, Gradient(8, 8, 0));
    tga = testsupport::ReadFileBytes(made.File("t.tga"));
  }
  const std::vector<unsigned char> cut(tga.begin(), tga.begin() + std::ptrdiff_t(tga.size() / 2));
  const std::string text = "a text file, not an image\n";
  const std::vector<Case> cases = {
      {"empty", std::vector<unsigned char>{}, {"in.tga", "out.bmp"}, "unreadable", "Couldn't read from input file.", false},
      {"text", std::vector<unsigned char>(text.begin(), text.end()), {"in.tga", "out.bmp"}, "unsupported",
       "Input file is not a supported Targa file.", false},
      {"bad header", std::vector<unsigned char>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"in.tga", "out.bmp"}, "unreadable",
       "Couldn't read from input file.", false},
      {"cut short", cut, {"in.tga", "out.bmp"}, "truncated", "Input file is truncated.", false},
      {"missing", std::nullopt, {"in.tga", "out.bmp"}, "not_found", "Input file [in.tga] not found.", false},
      {"refused overwrite", tga, {"in.tga", "old.bmp"}, "exists",
       "Failed creating file:  old.bmp Cannot overwrite existing file. Use -o option to override.", true},
      {"written", tga, {"in.tga", "out.bmp"}, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    if (c.Input) testsupport::WriteFileBytes(dir.File("in.tga"), *c.Input);
    testsupport::WriteFileBytes(dir.File("old.bmp"), {'o', 'l', 'd'});
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"-report", "r.json"});
    const testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), args);
    const std::string json = ReadText(dir.File("r.json"));
    ASSERT_FALSE(json.empty()) << r.output;
    if (*c.Reason) {
      EXPECT_NE(json.find(std::string("\"reason\": \"") + c.Reason + "\", \"message\": \"" + c.Message + "\""),
                std::string::npos) << json;
      // The console said the same, over one or more lines.
      std::string console = r.output;
      for (size_t at = console.find(" \n"); at != std::string::npos; at = console.find(" \n")) console.replace(at, 2, " ");
      EXPECT_NE(console.find(c.Message), std::string::npos) << r.output;
    } else {
      EXPECT_NE(json.find("\"status\": \"written\", \"reason\": null, \"message\": null"), std::string::npos) << json;
    }
    EXPECT_NE(json.find(std::string("\"read\": ") + (c.Read ? "true" : "false")), std::string::npos) << json;
  }
}

// Twelve images of hues of their own, too many colours together for a table
// of 256 bins: the common loop's passes fill it and leave images out, and the
// report says from which member on, in the pass the console's line is about;
// the last pass (at lower depths, or with the mip levels' bins given the whole
// table) holds every image.
TEST(ReportEndToEnd, ATableThatFilledSaysFromWhichMemberOn) {
  struct Case {
    const char* Name;
    std::vector<std::string> Switches;
    const char* Again;  // how the warning says it was sampled again
    bool FullLine;      // the console says the table was full
  };
  const std::vector<Case> cases = {
      {"lowered depths", {"-commoncolors", "-bins", "256"}, "at lower depths", false},
      {"room for the whole table", {"-commoncolors", "-mips", "-bins", "256"}, "with room for 65536 bins", true},
  };
  constexpr int Images = 12, Side = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    ::mkdir(dir.File("in").c_str(), 0777);
    ::mkdir(dir.File("out").c_str(), 0777);
    for (int i = 0; i < Images; ++i) {
      std::vector<Pixel32> px;
      for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) px.push_back(Px((i * 21 + x * 9) % 256, (255 - i * 19 + y * 11) % 256, (x * y + i * 37) % 256, 255));
      testsupport::WriteTestTGA32(dir.File("in/t" + std::to_string(10 + i) + ".tga"), Side, Side, px);
    }
    std::vector<std::string> args = {"in/*", "out/"};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    args.insert(args.end(), {"-report", "r.json"});
    const testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), args);
    ASSERT_EQ(r.status, 0) << r.output.substr(0, 400);
    const std::string json = ReadText(dir.File("r.json"));
    // The warning names the image the table filled at, and its place among the members.
    const std::string code = "{\"code\": \"table_resampled\", \"palette\": 0, \"image\": ";
    const size_t at = json.find(code);
    ASSERT_NE(at, std::string::npos) << json.substr(0, 2000);
    const int first = std::atoi(json.c_str() + at + code.size());
    ASSERT_GE(first, 0);
    ASSERT_LT(first, Images);
    const size_t text = json.find("\"text\": ", at);
    const std::string warning = json.substr(text, json.find('}', text) - text);
    EXPECT_NE(warning.find("from member " + std::to_string(first + 1) + " of " + std::to_string(Images) + " on (in/t" +
                           std::to_string(10 + first) + ".tga)"), std::string::npos) << warning;
    EXPECT_NE(warning.find(std::string("sampled again ") + c.Again), std::string::npos) << warning;
    EXPECT_EQ(json.find("\"table_filled\""), std::string::npos);
    // The pass it names is in the palette's passes, with the same image first left out.
    int leftOut = 0;
    ASSERT_EQ(std::sscanf(warning.c_str() + warning.find("): ") + 3, "%d", &leftOut), 1) << warning;
    const std::string pass = "\"images_left_out\": " + std::to_string(leftOut) + ", \"first_left_out\": " + std::to_string(first) + "}";
    const size_t palettes = json.find("\"palettes\": [\n");
    ASSERT_NE(palettes, std::string::npos);
    EXPECT_NE(json.find(pass, palettes), std::string::npos) << pass;
    // The console's running bin counts of that pass (a line per image) put the
    // table's filling there: the image before it left the table full or nearly,
    // and its own samples reached the table's room.
    int passNumber = 0;
    ASSERT_EQ(std::sscanf(warning.c_str() + warning.find(" in sampling pass ") + 18, "%d", &passNumber), 1) << warning;
    std::vector<int> counts;
    for (size_t k = r.output.find("Cumulative color bins:  "); k != std::string::npos;
         k = r.output.find("Cumulative color bins:  ", k + 1))
      counts.push_back(std::atoi(r.output.c_str() + k + 24));
    ASSERT_GE(counts.size(), size_t(passNumber * Images));
    const int* passCounts = counts.data() + (passNumber - 1) * Images;
    constexpr int Room = 256;
    EXPECT_GE(passCounts[first], Room);
    for (int i = 0; i + 1 < first; ++i) EXPECT_LT(passCounts[i], Room) << i;
    if (first > 0) {
      EXPECT_LE(passCounts[first - 1], Room);
    }
    // The console's line counts the same images, and the last pass left none out.
    const size_t full = r.output.find(" Bin table full: ");
    EXPECT_EQ(full != std::string::npos, c.FullLine);
    if (full != std::string::npos) {
      EXPECT_EQ(r.output.substr(full, r.output.find('\n', full) - full),
                " Bin table full: " + std::to_string(leftOut) + " images left out; sampling again with room for 65536 bins ");
    }
    const size_t end = json.rfind("\"passes\": ");
    ASSERT_NE(end, std::string::npos);
    const size_t close = json.find("}]", end);
    const size_t open = json.rfind("{\"depths\"", close);
    ASSERT_TRUE(close != std::string::npos && open != std::string::npos && open > end);
    const std::string last = json.substr(open, close - open);
    EXPECT_NE(last.find("\"images_left_out\": 0, \"first_left_out\": null"), std::string::npos) << last;
  }
}

// Thumbnails that would make the page pass its limit go into a folder beside it.
// One texture of 1024 colours scattered at random over 256 x 256 pixels (its
// thumbnails hardly compress) is queued under many names (links to it), enough
// for the thumbnails to pass the limit; the forced palette keeps the run short.
// (A page that cannot be written is checked, with a small limit, through the
// page writer: it leaves neither the folder nor any thumbnail behind.)
TEST(ReportEndToEnd, ThumbnailsPastTheLimitGoToAFolderBesideThePage) {
  constexpr int Side = 256, Colours = 1024, Images = 384;
  TempDir dir;
  WriteInputs(dir);
  ::mkdir(dir.File("many").c_str(), 0777);
  std::vector<Pixel32> palette, px;
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  for (int i = 0; i < Colours; ++i) {
    const uint32_t v = next();
    palette.push_back(Px(v & 255, (v >> 8) & 255, next() & 255, 255));
  }
  for (int i = 0; i < Side * Side; ++i) px.push_back(palette[next() % Colours]);
  testsupport::WriteTestTGA32(dir.File("noise.tga"), Side, Side, px);
  for (int i = 0; i < Images; ++i)
    ASSERT_EQ(::symlink("../noise.tga", dir.File("many/n" + std::to_string(1000 + i) + ".tga").c_str()), 0);
  testsupport::RunResult r =
      RunProgram(TINTFORM_BINARY, dir.Path(), {"many/*", "out/", "-palette", "ref.pcx", "-report", "r.html"});
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 400);
  EXPECT_NE(r.output.find(" Report written to r.html \n"), std::string::npos);
  EXPECT_EQ(testsupport::ListDir(dir.File("out")).size(), size_t(Images));
  EXPECT_EQ(testsupport::ListDir(dir.Path()),
            (std::vector<std::string>{"in", "many", "noise.tga", "out", "r.html", "r_files", "ref.pcx"}));
  const std::string page = ReadText(dir.File("r.html"));
  // Only the tiny images of the entries in use stay in the page.
  EXPECT_EQ(Count(page, "data:image"), Count(page, "<img class=\"used\""));
  // Exactly the three thumbnails of every image and the palette, whole PNG
  // files (no temporary file is left), each named once by the page with a
  // path relative to it, under the first generation's names.
  std::vector<std::string> want = {"1-palette-0.png"};
  for (int i = 0; i < Images; ++i) {
    want.push_back("1-input-" + std::to_string(i) + ".png");
    want.push_back("1-output-" + std::to_string(i) + ".png");
    want.push_back("1-difference-" + std::to_string(i) + ".png");
  }
  std::sort(want.begin(), want.end());
  ASSERT_EQ(testsupport::ListDir(dir.File("r_files")), want);
  const std::vector<unsigned char> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::string end = "IEND";
  size_t bytes = 0;
  for (const std::string& name : want) {
    const std::vector<unsigned char> png = testsupport::ReadFileBytes(dir.File("r_files/" + name));
    bytes += png.size();
    ASSERT_GT(png.size(), signature.size() + 12) << name;
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin())) << name;
    EXPECT_TRUE(std::equal(end.begin(), end.end(), png.end() - 8)) << name;  // the last chunk, whole
    EXPECT_EQ(Count(page, "src=\"r_files/" + name + "\""), 1u) << name;
  }
  EXPECT_GT(bytes, report::InlineImagesLimit);
}

}  // namespace
