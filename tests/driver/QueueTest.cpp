/*
 * Checks how a typed input name becomes queued files. Pattern matching is tested on bare strings,
 * while the folder search and the resolving of a single name work on real files in a temporary
 * folder. One test drives a whole run and looks at the queue and the settings it leaves behind.
 * Both are global, so that test clears them before it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/Driver.h"
#include "base/Platform.h"
#include "base/ProgramSettings.h"
#include "TestSupport.h"

using testsupport::TempDir;

TEST(Queue, WildcardSearchIsSortedSkipsFoldersAndKeepsTheDirectory) {
  TempDir dir;
  std::string d = dir.Path();
  for (const char* n : {"b.tga", "A.TGA", "c.tga", "c.bmp", "notes.txt"})
    testsupport::WriteFileBytes(d + "/" + n, {0});
  ::mkdir((d + "/folder.tga").c_str(), 0777);
  ::symlink("b.tga", (d + "/link.tga").c_str());
  ::symlink("folder.tga", (d + "/dirlink.tga").c_str());

  // link.tga leads to a file and is listed under its own name; dirlink.tga leads to a folder and
  // is dropped like folder.tga.
  EXPECT_EQ(FindMatchingFiles(d + "/*.tga"),
            (std::vector<std::string>{d + "/A.TGA", d + "/b.tga", d + "/c.tga", d + "/link.tga"}));
  EXPECT_EQ(FindMatchingFiles(d + "/?.BMP"), (std::vector<std::string>{d + "/c.bmp"}));
  EXPECT_EQ(FindMatchingFiles(d + "/*.pcx"), (std::vector<std::string>{}));
  EXPECT_EQ(FindMatchingFiles(d + "/missing/*.tga"), (std::vector<std::string>{}));
  // A single name that differs only in case finds the one file, as on a case-blind file system.
  EXPECT_EQ(ResolveInputName(d + "/a.tga"), d + "/A.TGA");
  EXPECT_EQ(ResolveInputName(d + "/b.tga"), d + "/b.tga");
  // With no candidate the typed name comes back unchanged.
  EXPECT_EQ(ResolveInputName(d + "/zzz.tga"), d + "/zzz.tga");
  // Two files that differ only in case: neither is chosen.
  testsupport::WriteFileBytes(d + "/Twin.tga", {0});
  // Needs a case-sensitive file system: elsewhere this write would land in Twin.tga and leave a
  // single candidate.
  testsupport::WriteFileBytes(d + "/twin.TGA", {0});
  EXPECT_EQ(ResolveInputName(d + "/TWIN.tga"), d + "/TWIN.tga");
  // A folder of that name is no candidate: the one file is still found.
  ::mkdir((d + "/Solo.tga").c_str(), 0777);
  testsupport::WriteFileBytes(d + "/solo.TGA", {0});
  EXPECT_EQ(ResolveInputName(d + "/SOLO.tga"), d + "/solo.TGA");
}

TEST(Queue, SingleInputTakesTheNameItResolvesTo) {
  TempDir dir;
  testsupport::WriteFileBytes(dir.File("Wall.TGA"), {0});
  std::string typed = dir.File("wall.tga");
  std::vector<std::string> storage = {"tintform", typed, "-trans", "1"};
  std::vector<char*> argv;
  // The pointers lead into storage, which must not grow or go away before the run ends.
  for (std::string& a : storage) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  RunTintform(static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ProgramBatch().MultiFile, 1);
  EXPECT_EQ(TextureList[0].InFileName, dir.File("Wall.TGA"));
  EXPECT_EQ(Infile, dir.File("Wall.TGA"));  // the run settings name the file that is read
  testsupport::ResetQueue();
  ResetAllSettings();
}

TEST(Queue, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // "*a*b" fails on "xaxxbx" because an x is left after the b; the closing star of "*a*b*" takes
  // it.
  std::vector<Case> cases = {
      {"*.tga", "wall.tga", true},   {"*.tga", "wall.TGA", true}, {"*.tga", "wall.tgax", false},
      {"w?ll.*", "wall.bmp", true},  {"w?ll.*", "wll.bmp", false}, {"*", "", true},
      {"*a*b*", "xaxxbx", true},     {"*a*b", "xaxxbx", false},    {"?", "", false},
      {"a*", "A", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
  }
}
