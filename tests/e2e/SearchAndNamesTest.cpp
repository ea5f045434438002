// What the search of a batch cannot see, where a pattern's outputs may go, and
// how names are shown: folders that cannot be opened are named and counted,
// outputs stay inside the output folder, control characters are escaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

void WriteTexture(const std::string& Name) {
  testsupport::WriteTestTGA32(Name, 4, 4, testsupport::SolidImage(4, 4, {90, 40, 200, 255}));
}

constexpr int DeepLevels = 21;
const std::string DeepPart(200, 'd');  // 21 of them make a path longer than the system takes

// Dir/deep and below it folders of 200-letter names, deeper than a path may be long.
void MakeDeepTree(const std::string& Dir) {
  ::mkdir((Dir + "/deep").c_str(), 0777);
  int fd = ::open((Dir + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < DeepLevels && fd >= 0; ++level) {
    ::mkdirat(fd, DeepPart.c_str(), 0777);
    const int next = ::openat(fd, DeepPart.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
}

// Removes what MakeDeepTree made below Dir/deep (the test folder's own removal
// cannot reach it by path).
void RemoveDeepTree(int Fd, int Level) {
  if (Level < DeepLevels) {
    const int next = ::openat(Fd, DeepPart.c_str(), O_RDONLY | O_DIRECTORY);
    if (next >= 0) {
      RemoveDeepTree(next, Level + 1);
      ::close(next);
    }
  }
  ::unlinkat(Fd, DeepPart.c_str(), AT_REMOVEDIR);
}

}  // namespace

TEST(Search, FoldersThatCannotBeOpenedAreNamedAndCounted) {
  TempDir dir;
  ::mkdir(dir.File("out").c_str(), 0777);
  MakeDeepTree(dir.Path());
  WriteTexture(dir.File("deep/a.tga"));
  RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {"deep/**/*.tga", "out/"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Contains(r.output, " cannot be searched: File name too long \n")) << r.output.substr(0, 400);
  EXPECT_TRUE(Contains(r.output, " File written: out/a.bmp .\n")) << r.output.substr(0, 400);
  const int fd = ::open(dir.File("deep").c_str(), O_RDONLY | O_DIRECTORY);
  RemoveDeepTree(fd, 0);
  ::close(fd);

  if (::geteuid() != 0) {  // permissions do not hold a superuser back
    TempDir closed;
    ::mkdir(closed.File("in").c_str(), 0777);
    ::mkdir(closed.File("in/shut").c_str(), 0777);
    WriteTexture(closed.File("in/a.tga"));
    ::chmod(closed.File("in/shut").c_str(), 0);
    RunResult s = RunProgram(TINTFORM_BINARY, closed.Path(), {"in/**/*.tga"});
    ::chmod(closed.File("in/shut").c_str(), 0777);
    EXPECT_EQ(s.status, 1) << s.output;
    // Named once, though "**" lists it for its folders and for its files.
    const std::string line = " Folder in/shut/ cannot be searched: Permission denied \n";
    const size_t at = s.output.find(line);
    EXPECT_NE(at, std::string::npos) << s.output;
    EXPECT_EQ(s.output.find(line, at + 1), std::string::npos) << s.output;
  }
}

// "..' after a wildcard climbs back, but a batch's outputs never leave its output folder.
TEST(Search, OutputsStayInsideTheOutputFolder) {
  TempDir dir;
  for (const char* f : {"in", "in/a", "out"}) ::mkdir(dir.File(f).c_str(), 0777);
  WriteTexture(dir.File("top.tga"));
  WriteTexture(dir.File("in/a/x.tga"));
  struct Case {
    std::vector<std::string> args;
    std::string written;  // below the test folder
  };
  const std::vector<Case> cases = {
      {{"in/*/../../*.tga", "out/"}, "out/top.bmp"},
      {{"in/*/./x.tga", "out/"}, "out/a/x.bmp"},
      {{"../../top.tga", "x.tga", "../../out/"}, "out/top.bmp"},  // a list: the folder its names share is above one
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const bool fromIn = c.args[0].starts_with("../");
    RunResult r = RunProgram(TINTFORM_BINARY, fromIn ? dir.File("in/a") : dir.Path(), c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(FileExists(dir.File(c.written))) << r.output;
    EXPECT_FALSE(FileExists(dir.File("top.bmp")));
    EXPECT_FALSE(FileExists(dir.File("in/top.bmp")));
    for (const std::string& f : ListDir(dir.File("out"))) ::unlink(dir.File("out/" + f).c_str());
  }
}

// A name with control characters is shown with them escaped: an escape
// sequence in a file name never reaches the terminal.
TEST(Names, ControlCharactersArePrintedEscaped) {
  TempDir dir;
  ::mkdir(dir.File("in").c_str(), 0777);
  ::mkdir(dir.File("out").c_str(), 0777);
  const std::string name = "\x1b[31mred\x07.tga";
  WriteTexture(dir.File("in/" + name));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {{"in/*", "out/"},
       {"Queued for processing: 0 in/\\x1b[31mred\\x07.tga  \n", "Processing file:  in/\\x1b[31mred\\x07.tga\n",
        " File written: out/\\x1b[31mred\\x07.bmp .\n"}},
      {{"in/" + name, "out/", "-colors", "x"}, {" Value [x] of switch -colors is not a number. \n"}},
      {{"in/" + name, "in/" + name, "-o"}, {" Output file in/\\x1b[31mred\\x07.tga is an input of this run; not written. \n"}},
      {{"in/" + name, "out/", "-report", "out/\x1b.json"}, {" Report written to out/\\x1b.json \n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_FALSE(Contains(r.output, "\x1b")) << r.output;
    EXPECT_FALSE(Contains(r.output, "\x07")) << r.output;
    for (const std::string& s : c.shown) EXPECT_TRUE(Contains(r.output, s)) << r.output;
  }
}

// Every message that prints a name or an argument shows each control
// character as \xHH, line feed and carriage return included: a name holding
// a line feed cannot forge a line of its own. The report's JSON encodes the
// name exactly; its page never holds the raw bytes.
TEST(Names, EveryControlCharacterIsEscapedInEveryMessage) {
  struct Name {
    const char* Label;
    std::string Stem;   // the bare name without its extension
    std::string Shown;  // as the messages show it
    std::string Json;   // as the JSON report writes it
  };
  const std::vector<Name> names = {
      {"escape", "e\x1b[1m", "e\\x1b[1m", "e\\u001b[1m"},
      {"line feed", "l\n File written: x.bmp .\nz", "l\\x0a File written: x.bmp .\\x0az",
       "l\\u000a File written: x.bmp .\\u000az"},
      {"carriage return", "c\rr", "c\\x0dr", "c\\u000dr"},
      {"tab", "t\tb", "t\\x09b", "t\\u0009b"},
      {"delete", "d\x7f", "d\\x7f", "d\\u007f"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.Label);
    TempDir dir;
    for (const char* f : {"in", "out", "page"}) ::mkdir(dir.File(f).c_str(), 0777);
    const std::string in = "in/" + n.Stem + ".tga", shownIn = "in/" + n.Shown + ".tga";
    WriteTexture(dir.File(in));
    struct Case {
      std::vector<std::string> args;
      std::vector<std::string> shown;
    };
    // In order: the second run meets the first one's output.
    const std::vector<Case> cases = {
        {{"in/*", "out/", "-report", "out/r.json"},
         {"Queued for processing: 0 " + shownIn + "  \n", "Processing file:  " + shownIn + "\n",
          " File written: out/" + n.Shown + ".bmp .\n"}},
        {{in, "out/"}, {"Failed creating file:  out/" + n.Shown + ".bmp \n"}},
        {{"in/*", "page/", "-report", "page/r.html"}, {" Report written to page/r.html \n"}},
        {{"in/*", "page/", "-commoncolors"},
         {"Sampling file:  " + shownIn + "\n", "Remapping file to common palette:  " + shownIn + "\n"}},
        {{"in/*", "page/", "-palette", in, "-o"},
         {"Loading master palette from file: " + shownIn + " \n", "Remapping file:  " + shownIn + "\n"}},
        {{in, in, "-o"}, {" Output file " + shownIn + " is an input of this run; not written. \n"}},
        {{"in/x" + n.Stem + ".tga", "out/a.bmp"},
         {" Input file [in/x" + n.Shown + ".tga] not found. i) Failed loading image file:  in/x" + n.Shown + ".tga \n"}},
        {{in, "out/b.bmp", "-colors", n.Stem}, {" Value [" + n.Shown + "] of switch -colors is not a number. \n"}},
        {{in, "out/b.bmp", "-report", n.Stem}, {" Report name must end in .html or .json: " + n.Shown + " \n"}},
        {{"in/*", "out/", n.Stem}, {" Extra file name [" + n.Shown + "] is not used. \n"}},
        {{in, "out/c.bmp", "-" + n.Stem}, {" Unrecognized command line argument encountered: [" + n.Shown + "] \n"}},
        {{in, "out/d.bmp", "-report", "no/" + n.Stem + ".json"}, {" Could not write report no/" + n.Shown + ".json \n"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.shown[0]);
      RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
      for (const std::string& s : c.shown) EXPECT_TRUE(Contains(r.output, s)) << r.output;
      for (unsigned char ch : r.output) EXPECT_TRUE((ch >= 0x20 && ch != 0x7f) || ch == '\n') << int(ch) << r.output;
    }
    const std::vector<unsigned char> json = testsupport::ReadFileBytes(dir.File("out/r.json"));
    EXPECT_TRUE(Contains(std::string(json.begin(), json.end()), "\"in/" + n.Json + ".tga\""));
    const std::vector<unsigned char> page = testsupport::ReadFileBytes(dir.File("page/r.html"));
    EXPECT_FALSE(page.empty());
    EXPECT_FALSE(Contains(std::string(page.begin(), page.end()), n.Stem));
  }
}
