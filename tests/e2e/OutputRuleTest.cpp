// The rule every file the run writes keeps: never an input of the run (the
// palette file among them), never a name another output of the run took, and
// never an existing true-colour image unless the line says so. And what the
// queue leaves out: reports and their folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

std::string Shown(const std::vector<std::string>& Args) {
  std::string shown;
  for (const std::string& a : Args) shown += a + " ";
  return shown;
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

void WriteTexture(const std::string& Name, int Seed) {
  std::vector<Pixel32> px;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      px.push_back(Pixel32{static_cast<unsigned char>(40 * x + Seed), static_cast<unsigned char>(30 * y + 9 * Seed),
                           static_cast<unsigned char>((x * y * 13 + Seed * 50) & 255), 255});
  testsupport::WriteTestTGA32(Name, 6, 6, px);
}

// What a written file is: "bmp W" for a BMP of width W, "tga8" for a
// colour-mapped Targa, "tga32" for a true-colour one, "page" for a web page.
std::string KindOf(const std::string& Name) {
  const Bytes b = ReadFileBytes(Name);
  if (b.size() >= 22 && b[0] == 'B' && b[1] == 'M') return "bmp " + std::to_string(b[18] | (b[19] << 8));
  if (b.size() >= 18 && b[1] == 1 && b[2] == 1) return "tga8";
  if (b.size() >= 18 && b[1] == 0 && b[2] == 2) return "tga32";
  if (b.size() >= 5 && std::string(b.begin(), b.begin() + 5) == "<!DOC") return "page";
  return "other";
}

const std::string TrueColour(const std::string& Name) {
  return " Output file " + Name + " holds a true-colour image; not replaced (use -replacetruecolor to replace it). \n";
}
const std::string Input(const std::string& Name) { return " Output file " + Name + " is an input of this run; not written. \n"; }
const std::string Taken(const std::string& Name) {
  return " Output file " + Name + " is another output of this run; not written. \n";
}

}  // namespace

TEST(OutputRule, NoOutputReplacesAnInputTheOtherOutputsOrASourceImage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string printed;                      // a line the run prints ("" for none)
    std::vector<std::string> kept;            // files that keep their bytes
    std::map<std::string, std::string> made;  // files written, and what they hold
  };
  const std::vector<Case> cases = {
      {"palette sample over the input", {"a.tga", "out.bmp", "-writepalette", "a.tga"}, 1, Input("a.tga"), {"a.tga"},
       {{"out.bmp", "bmp 6"}}},
      {"palette sample over the image", {"a.tga", "out.bmp", "-writepalette", "out.bmp"}, 1, Taken("out.bmp"), {"a.tga"},
       {{"out.bmp", "bmp 6"}}},
      {"palette sample beside the image", {"a.tga", "out.bmp", "-writepalette", "pal.bmp"}, 0, "", {"a.tga"},
       {{"out.bmp", "bmp 6"}, {"pal.bmp", "bmp 256"}}},
      {"palette sample over the palette file", {"a.tga", "out.bmp", "-palette", "pal.tga", "-writepalette", "pal.tga", "-o"},
       1, Input("pal.tga"), {"pal.tga", "a.tga"}, {{"out.bmp", "bmp 6"}}},
      {"report over the input", {"x.json", "xo.bmp", "-report", "x.json"}, 1, Input("x.json"), {"x.json"}, {}},
      {"report over the image", {"a.tga", "same.html", "-report", "same.html"}, 1, Taken("same.html"), {"a.tga"},
       {{"same.html", "page"}}},
      // The order of another program's habit: the source comes last.
      {"source as the output with -o", {"-o", "-8", "old.bmp", "wall.tga"}, 1, TrueColour("wall.tga"), {"wall.tga", "old.bmp"}, {}},
      {"source as the output", {"-8", "old.bmp", "wall.tga"}, 1, TrueColour("wall.tga"), {"wall.tga", "old.bmp"}, {}},
      {"two textures of a folder, unquoted", {"a.tga", "wall.tga", "-o"}, 1, TrueColour("wall.tga"), {"wall.tga", "a.tga"},
       {}},
      {"a switch word's file name taken as its value", {"-writepalette", "a.tga", "wall.tga"}, 1, TrueColour("a.tga"),
       {"a.tga", "wall.tga"}, {{"wall.bmp", "bmp 6"}}},
      {"source replaced when asked", {"-o", "-8", "old.bmp", "wall.tga", "-replacetruecolor"}, 0, " File written: wall.tga .\n",
       {"old.bmp"}, {{"wall.tga", "tga8"}}},
      {"an earlier output replaced with -o", {"a.tga", "old.bmp", "-o"}, 0, " File written: old.bmp .\n", {"a.tga"},
       {{"old.bmp", "bmp 6"}}},
      {"a name after -- is a file", {"-o", "--", "-w.tga", "dash.bmp"}, 0, " File written: dash.bmp .\n", {"-w.tga"},
       {{"dash.bmp", "bmp 6"}}},
      {"two inputs, one output name", {"d?/x.tga", "pre_", "-o"}, 1, Taken("pre_x.bmp"), {"d1/x.tga", "d2/x.tga"},
       {{"pre_x.bmp", "bmp 6"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + Shown(c.args));
    TempDir dir;
    ::mkdir(dir.File("d1").c_str(), 0777);
    ::mkdir(dir.File("d2").c_str(), 0777);
    int seed = 0;
    for (const char* f : {"a.tga", "wall.tga", "pal.tga", "-w.tga", "d1/x.tga", "d2/x.tga"}) WriteTexture(dir.File(f), ++seed);
    testsupport::WriteFileBytes(dir.File("x.json"), {'{', '}', '\n'});
    ASSERT_EQ(RunProgram(TINTFORM_BINARY, dir.Path(), {"a.tga", "old.bmp"}).status, 0);
    std::map<std::string, Bytes> before;
    for (const std::string& k : c.kept) before[k] = ReadFileBytes(dir.File(k));
    const std::vector<std::string> listed = ListDir(dir.Path());

    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_TRUE(Contains(r.output, c.printed)) << r.output;
    for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFileBytes(dir.File(name)), bytes) << name;
    for (const auto& [name, kind] : c.made) EXPECT_EQ(KindOf(dir.File(name)), kind) << name;
    // Nothing else appeared, no temporary file among it.
    std::vector<std::string> now = ListDir(dir.Path());
    for (const std::string& f : now) {
      const bool known = std::find(listed.begin(), listed.end(), f) != listed.end() || c.made.count(f) != 0;
      EXPECT_TRUE(known) << f;
    }
  }
}

// A pattern never queues a report (a page, its figures, the page's image
// folder), so that a report kept beside the textures is not read as one.
TEST(OutputRule, PatternsLeaveReportsOut) {
  TempDir dir;
  ::mkdir(dir.File("in").c_str(), 0777);
  ::mkdir(dir.File("out").c_str(), 0777);
  WriteTexture(dir.File("in/a.tga"), 1);
  testsupport::WriteFileBytes(dir.File("in/r.html"), {'<', 'p', '>'});
  testsupport::WriteFileBytes(dir.File("in/R.JSON"), {'{', '}'});
  ::mkdir(dir.File("in/r_files").c_str(), 0777);
  WriteTexture(dir.File("in/r_files/t.tga"), 2);
  ::mkdir(dir.File("in/s_files").c_str(), 0777);  // no page beside it: an ordinary folder
  WriteTexture(dir.File("in/s_files/u.tga"), 3);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"in/**/*", "out/"}, std::vector<std::string>{"in/r.html", "in/a.tga", "in/R.JSON", "out/", "-o"}}) {
    SCOPED_TRACE(Shown(args));
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "r.html") || Contains(r.output, "R.JSON") || Contains(r.output, "r_files")) << r.output;
    EXPECT_TRUE(Contains(r.output, "Queued for processing: 0 in/a.tga  \n")) << r.output;
    EXPECT_EQ(Contains(r.output, "in/s_files/u.tga"), args[0] == "in/**/*") << r.output;
  }
}
