// Faults injected through the platform layer's test seam: failed and short
// writes, a failing rename and a failing allocation, first on the platform
// layer itself, then on whole runs of the program in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/Driver.h"
#include "base/Platform.h"
#include "base/PlatformFaults.h"
#include "base/ProgramSettings.h"
#include "imagefiles/ImageFiles.h"
#include "TestSupport.h"

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

const std::vector<unsigned char> OldContent = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

// Puts the seam back to "no faults" when a test ends, whatever it did.
struct FaultPlanGuard {
  explicit FaultPlanGuard(const PlatformFaultPlan& Plan) { PlatformFaults = Plan; }
  ~FaultPlanGuard() { PlatformFaults = PlatformFaultPlan{}; }
};

PlatformFaultPlan FailWrite(int At) {
  PlatformFaultPlan p;
  p.FailWriteAt = At;
  return p;
}
PlatformFaultPlan ShortWrite(int At) {
  PlatformFaultPlan p;
  p.ShortWriteAt = At;
  return p;
}
PlatformFaultPlan FailRename() {
  PlatformFaultPlan p;
  p.FailRename = true;
  return p;
}
PlatformFaultPlan FailAllocation() {
  PlatformFaultPlan p;
  p.FailAllocation = true;
  return p;
}
PlatformFaultPlan FailSync() {
  PlatformFaultPlan p;
  p.FailSync = true;
  return p;
}

}  // namespace

// Every fault makes Commit fail and leaves the target as it was, with no temporary file.
TEST(OutputFileFaults, AFailedFileNeverReplacesTheTargetNorStaysBehind) {
  struct Case {
    const char* name;
    PlatformFaultPlan plan;
  };
  const std::vector<Case> cases = {
      {"first write fails", FailWrite(0)},
      {"second write fails", FailWrite(1)},
      {"first write short", ShortWrite(0)},
      {"last write short", ShortWrite(2)},
      {"rename fails", FailRename()},
      {"sync fails", FailSync()},
  };
  const std::vector<unsigned char> chunk(5000, 0xAB);
  for (bool existing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing file" : ", new file"));
      TempDir dir;
      std::string target = dir.File("out.bmp");
      if (existing) WriteFileBytes(target, OldContent);
      FaultPlanGuard guard(c.plan);
      OutputFile out;
      ASSERT_TRUE(out.Open(target));
      bool allWritten = true;
      for (int i = 0; i < 3; ++i) allWritten = out.Write(chunk.data(), chunk.size()) && allWritten;
      bool committed = out.Commit();
      EXPECT_FALSE(committed);
      EXPECT_EQ(allWritten, c.plan.FailRename || c.plan.FailSync);  // write faults show at the write itself
      if (existing) {
        EXPECT_EQ(ReadFileBytes(target), OldContent);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out.bmp"});
      } else {
        EXPECT_TRUE(ListDir(dir.Path()).empty());
      }
    }
  }
}

TEST(OutputFileFaults, WithoutAFaultTheWholeFileReplacesTheTarget) {
  TempDir dir;
  std::string target = dir.File("out.bmp");
  WriteFileBytes(target, OldContent);
  const std::vector<unsigned char> chunk = {1, 2, 3, 4, 5};
  OutputFile out;
  ASSERT_TRUE(out.Open(target));
  // While the file is written the old one is still intact.
  ASSERT_TRUE(out.Write(chunk.data(), chunk.size()));
  EXPECT_EQ(ReadFileBytes(target), OldContent);
  ASSERT_TRUE(out.Write(chunk.data(), chunk.size()));
  ASSERT_TRUE(out.Commit());
  std::vector<unsigned char> expected = chunk;
  expected.insert(expected.end(), chunk.begin(), chunk.end());
  EXPECT_EQ(ReadFileBytes(target), expected);
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out.bmp"});
}

TEST(OutputFileFaults, AFailureIsStickyAndAnUncommittedFileIsDropped) {
  TempDir dir;
  std::string target = dir.File("out.bmp");
  WriteFileBytes(target, OldContent);
  {
    FaultPlanGuard guard(FailWrite(0));
    OutputFile out;
    ASSERT_TRUE(out.Open(target));
    const unsigned char byte = 7;
    EXPECT_FALSE(out.Write(&byte, 1));
    EXPECT_FALSE(out.Write(&byte, 1));  // later writes that would succeed do not mend the file
    EXPECT_FALSE(out.Commit());
  }
  {
    OutputFile abandoned;  // opened and written, never committed
    ASSERT_TRUE(abandoned.Open(target));
    const unsigned char byte = 7;
    ASSERT_TRUE(abandoned.Write(&byte, 1));
  }
  EXPECT_EQ(ReadFileBytes(target), OldContent);
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out.bmp"});

  OutputFile nowhere;
  EXPECT_FALSE(nowhere.Open(dir.File("missing-folder/out.bmp")));
  EXPECT_FALSE(nowhere.Commit());
}

// A held file is written and flushed at once and takes the target's name only
// when put in place; one never put in place, or whose placement fails, leaves
// the folder as it was.
TEST(OutputFileFaults, AHeldFileTakesItsNameOnlyWhenPlaced) {
  const std::vector<unsigned char> chunk = {1, 2, 3};
  struct Case {
    const char* name;
    bool place;
    PlatformFaultPlan plan;  // in force while placing
    bool appears;            // a file appears under the probed name before the placement
    bool placed;
  };
  const Case cases[] = {
      {"placed", true, PlatformFaultPlan{}, false, true},
      {"never placed", false, PlatformFaultPlan{}, false, false},
      {"rename fails", true, FailRename(), false, false},
      {"a file appeared under the name", true, PlatformFaultPlan{}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.File("out.bmp");
    ASSERT_EQ(ProbeOutputFile(target, false), ProbeStatus::Ok);
    {
      HeldOutput held;
      {
        const HoldPlacement hold(held);
        OutputFile out;
        ASSERT_TRUE(out.Open(target));
        ASSERT_TRUE(out.Write(chunk.data(), chunk.size()));
        ASSERT_TRUE(out.Commit());
      }
      ASSERT_TRUE(held.Holding());
      EXPECT_FALSE(FileExists(target));
      EXPECT_EQ(ListDir(dir.Path()).size(), 1u);  // the flushed temporary file
      if (c.appears) WriteFileBytes(target, OldContent);
      if (c.place) {
        FaultPlanGuard guard(c.plan);
        EXPECT_EQ(held.Place(), c.placed);
        EXPECT_EQ(held.TargetAppeared(), c.appears);
      }
    }
    if (c.placed) {
      EXPECT_EQ(ReadFileBytes(target), chunk);
    } else if (c.appears) {
      EXPECT_EQ(ReadFileBytes(target), OldContent);
    }
    EXPECT_EQ(ListDir(dir.Path()).size(), c.placed || c.appears ? 1u : 0u);
    RemoveUnwrittenProbedFiles();
  }
  // Outside a hold, and for a second file inside one, Commit puts the file in place itself.
  TempDir dir;
  HeldOutput held;
  const HoldPlacement hold(held);
  for (const char* name : {"a.bmp", "b.bmp"}) {
    OutputFile out;
    ASSERT_TRUE(out.Open(dir.File(name)));
    ASSERT_TRUE(out.Write(chunk.data(), chunk.size()));
    ASSERT_TRUE(out.Commit());
  }
  EXPECT_FALSE(FileExists(dir.File("a.bmp")));
  EXPECT_EQ(ReadFileBytes(dir.File("b.bmp")), chunk);
}

TEST(ProbeFaults, ProbesThatCannotSucceedCreateNothing) {
  TempDir dir;
  ::mkdir(dir.File("folder.bmp").c_str(), 0777);
  struct Case {
    std::string name;
    bool overwrite;
    ProbeStatus expected;
  };
  const std::vector<Case> cases = {
      {dir.File("folder.bmp"), false, ProbeStatus::Failed},  // a folder is never an output
      {dir.File("folder.bmp"), true, ProbeStatus::Failed},
      {dir.File("no-such-folder/out.bmp"), false, ProbeStatus::Failed},
      {dir.File("no-such-folder/out.bmp"), true, ProbeStatus::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.overwrite ? " -o" : ""));
    EXPECT_EQ(ProbeOutputFile(c.name, c.overwrite), c.expected);
  }
  RemoveUnwrittenProbedFiles();
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"folder.bmp"});
  EXPECT_TRUE(ListDir(dir.File("folder.bmp")).empty());
}

TEST(ProbeFaults, ACommittedOutputSurvivesTheCleanUpOfProbedFiles) {
  TempDir dir;
  std::string written = dir.File("written.bmp");
  std::string unwritten = dir.File("unwritten.bmp");
  ASSERT_EQ(ProbeOutputFile(written, false), ProbeStatus::Ok);
  ASSERT_EQ(ProbeOutputFile(unwritten, false), ProbeStatus::Ok);
  OutputFile out;
  ASSERT_TRUE(out.Open(written));
  const unsigned char byte = 9;
  ASSERT_TRUE(out.Write(&byte, 1));
  ASSERT_TRUE(out.Commit());
  RemoveUnwrittenProbedFiles();
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"written.bmp"});
  EXPECT_EQ(ReadFileBytes(written), std::vector<unsigned char>{9});
}

// The temporary file is hidden, carries the writer's process id and is the
// only file in the folder until the commit puts the whole output in place.
// Outputs opened on many threads at once get the mode a new file would, and
// the process's file mode mask is left as it was.
TEST(OutputFileNames, OutputsOpenedAtOnceKeepTheProcessMask) {
  TempDir dir;
  const mode_t before = ::umask(022);
  SetDiskFlush(false);  // many files: the flushes would only slow the test
  constexpr int Threads = 16, FilesEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&dir, t] {
      for (int k = 0; k < FilesEach; ++k) {
        OutputFile out;
        if (!out.Open(dir.File("f" + std::to_string(t) + "_" + std::to_string(k)))) continue;
        const unsigned char byte = 1;
        (void)out.Write(&byte, 1);
        (void)out.Commit();
      }
    });
  for (std::thread& t : threads) t.join();
  SetDiskFlush(true);
  const mode_t after = ::umask(before);
  EXPECT_EQ(after, 022);
  for (const std::string& f : ListDir(dir.Path())) {
    struct stat st;
    ASSERT_EQ(::stat(dir.File(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644) << f;
  }
  EXPECT_EQ(ListDir(dir.Path()).size(), size_t{Threads} * FilesEach);
}

// A probed new name's output is written into the file the probe made (no
// second file is made); an output's mode is a new file's under the process's
// mask, or the permission bits of the file it replaces, one that came under a
// name probed with -o included. Many names probed at once all take this way.
TEST(OutputFileNames, AProbedNameIsWrittenThroughTheProbesOwnFile) {
  struct Case {
    const char* name;
    bool probed;
    bool overwrite;
    int oldMode;   // a file under the name before the open (-1: none)
    int expected;  // the output's permission bits under the mask 027
  };
  const Case cases[] = {
      {"probed new name", true, false, -1, 0640},
      {"probed new name with -o", true, true, -1, 0640},
      {"probed with -o, a file came meanwhile", true, true, 0604, 0604},
      {"not probed, new name", false, true, -1, 0640},
      {"not probed, replacing a file", false, true, 0604, 0604},
  };
  const mode_t before = ::umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.File("out.bmp");
    std::vector<std::string> probed;
    if (c.probed) {
      ASSERT_EQ(ProbeOutputFile(target, c.overwrite), ProbeStatus::Ok);
      probed = ListDir(dir.Path());
      ASSERT_EQ(probed.size(), 1u);
    }
    if (c.oldMode >= 0) {
      WriteFileBytes(target, OldContent);
      ASSERT_EQ(::chmod(target.c_str(), mode_t(c.oldMode)), 0);
    }
    OutputFile out;
    ASSERT_TRUE(out.Open(target));
    ASSERT_TRUE(out.Write(OldContent.data(), 3));
    std::vector<std::string> open = ListDir(dir.Path());
    open.erase(std::remove(open.begin(), open.end(), "out.bmp"), open.end());
    ASSERT_EQ(open.size(), 1u);
    if (c.probed) {
      EXPECT_EQ(open, probed);
    }
    ASSERT_TRUE(out.Commit());
    RemoveUnwrittenProbedFiles();
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out.bmp"});
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(int(st.st_mode & 07777), c.expected);
    EXPECT_EQ(ReadFileBytes(target), std::vector<unsigned char>(OldContent.begin(), OldContent.begin() + 3));
  }
  ::umask(before);

  // More names probed at once than the files the probe keeps open.
  TempDir dir;
  constexpr int Names = 150;
  for (int k = 0; k < Names; ++k) ASSERT_EQ(ProbeOutputFile(dir.File(std::to_string(k)), false), ProbeStatus::Ok);
  for (int k = 0; k < Names; k += 2) {
    OutputFile out;
    ASSERT_TRUE(out.Open(dir.File(std::to_string(k))));
    ASSERT_TRUE(out.Write(OldContent.data(), OldContent.size()));
    ASSERT_TRUE(out.Commit());
  }
  RemoveUnwrittenProbedFiles();
  const std::vector<std::string> left = ListDir(dir.Path());
  EXPECT_EQ(left.size(), size_t{Names / 2});
  for (const std::string& f : left) EXPECT_EQ(std::stoi(f) % 2, 0) << f;
}

// A probed name's file that no output took and no clean-up removed goes
// with the process at its exit.
TEST(OutputFileNames, AProbedNamesFileGoesWithTheProcess) {
  TempDir dir;
  const std::string name = dir.File("out.bmp");
  const pid_t child = ::fork();
  if (child == 0) {
    const bool probed = ProbeOutputFile(name, false) == ProbeStatus::Ok && ListDir(dir.Path()).size() == 1;
    std::exit(probed ? 0 : 3);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the probe made no file";
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{});
}

TEST(OutputFileNames, TheTemporaryFileIsHiddenAndNamedAfterItsWriter) {
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.File("out.bmp")));
  const unsigned char byte = 1;
  ASSERT_TRUE(out.Write(&byte, 1));
  std::vector<std::string> names = ListDir(dir.Path());
  ASSERT_EQ(names.size(), 1u);
  const std::string prefix = ".tintform-" + std::to_string(::getpid()) + "-";
  const std::string& temp = names[0];
  EXPECT_EQ(temp.compare(0, prefix.size(), prefix), 0) << temp;
  EXPECT_EQ(temp.size(), prefix.size() + 6 + 4) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp") << temp;
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out.bmp"});
}

namespace {
// The id of a process that has ended: a child that exits at once, waited for.
pid_t EndedProcess() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}
}  // namespace

// Opening the first output in a folder removes the temporary files of runs that
// no longer exist, and nothing else.
TEST(OutputFileNames, StaleTemporaryFilesOfEndedRunsAreRemoved) {
  TempDir dir;
  const std::string ended = std::to_string(EndedProcess());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".tintform-" + ended + "-a1B2c3.tmp", true},
      {".tintform-" + alive + "-a1B2c3.tmp", false},  // its writer may still be at work
      {".tintform-" + self + "-zzzzzz.tmp", false},   // this run's own
      {".tintform-" + ended + "-a1B2c3.tmpx", false},
      {".tintform-" + ended + "-a1B2.tmp", false},
      {".tintform-" + ended + "x-a1B2c3.tmp", false},
      {".tintform--a1B2c3.tmp", false},
      {"tintform-" + ended + "-a1B2c3.tmp", false},
      {"wall.bmp", false},
  };
  std::vector<std::string> kept;
  for (const Case& c : cases) {
    WriteFileBytes(dir.File(c.name), OldContent);
    if (!c.removed) kept.push_back(c.name);
  }
  ::mkdir(dir.File(".tintform-" + ended + "-folder.tmp").c_str(), 0777);  // not a file: left alone
  kept.push_back(".tintform-" + ended + "-folder.tmp");
  kept.push_back("out.bmp");
  std::sort(kept.begin(), kept.end());

  OutputFile out;
  ASSERT_TRUE(out.Open(dir.File("out.bmp")));
  ASSERT_TRUE(out.Write(OldContent.data(), OldContent.size()));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(ListDir(dir.Path()), kept);
  for (const std::string& name : kept)
    if (name != "out.bmp" && name.find("folder") == std::string::npos) {
      SCOPED_TRACE(name);
      EXPECT_EQ(ReadFileBytes(dir.File(name)), OldContent);
    }
}

// The queue leaves hidden files out unless the pattern's name asks for them.
TEST(FindMatchingFiles, HiddenFilesOnlyForAPatternThatStartsWithADot) {
  TempDir dir;
  const std::string d = dir.Path();
  for (const char* n : {"a.tga", ".tintform-1-abcdef.tmp", ".hidden.tga"}) WriteFileBytes(d + "/" + n, OldContent);
  ::mkdir((d + "/.sub").c_str(), 0777);
  WriteFileBytes(d + "/.sub/b.tga", OldContent);
  struct Case {
    std::string pattern;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {d + "/*", {d + "/a.tga"}},
      {d + "/*.tga", {d + "/a.tga"}},
      {d + "/?hidden.tga", {}},
      {d + "/.*", {d + "/.hidden.tga", d + "/.tintform-1-abcdef.tmp"}},
      {d + "/.h*", {d + "/.hidden.tga"}},
      {d + "/.sub/*", {d + "/.sub/b.tga"}},  // a hidden folder typed in the pattern is searched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FindMatchingFiles(c.pattern), c.found);
  }
}

// A name reserved without -o is held for the whole run, in memory only: a second
// image that maps to it is refused, and the name comes free when it is given up.
// Nothing is made under the name; the probe's one hidden file, the output's
// temporary file to be, goes with the reservation.
TEST(ProbeFaults, ReservationsAreKeptInMemoryForTheRun) {
  TempDir dir;
  const std::string name = dir.File("out.bmp");
  ASSERT_EQ(ProbeOutputFile(name, false), ProbeStatus::Ok);
  const std::vector<std::string> probed = ListDir(dir.Path());
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_EQ(probed[0].rfind(".tintform-", 0), 0u) << probed[0];
  EXPECT_EQ(ProbeOutputFile(name, false), ProbeStatus::Exists);
  EXPECT_EQ(ProbeOutputFile(name, true), ProbeStatus::Ok);  // -o may write it again
  EXPECT_EQ(ListDir(dir.Path()), probed);
  RemoveProbedFileIfUnwritten(name);
  EXPECT_TRUE(ListDir(dir.Path()).empty());
  EXPECT_EQ(ProbeOutputFile(name, false), ProbeStatus::Ok);
  RemoveUnwrittenProbedFiles();
  EXPECT_EQ(ProbeOutputFile(name, false), ProbeStatus::Ok);
  // Once written the file itself refuses the name.
  OutputFile out;
  ASSERT_TRUE(out.Open(name));
  ASSERT_TRUE(out.Write(OldContent.data(), OldContent.size()));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(ProbeOutputFile(name, false), ProbeStatus::Exists);
  RemoveUnwrittenProbedFiles();
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out.bmp"});
}

// A file that appears under a name reserved without -o while the output is
// written is never replaced, whether the file system renames without replacing
// or the link fallback does it; with -o the whole output replaces it.
TEST(ProbeFaults, AFileThatAppearedMeanwhileIsNeverReplaced) {
  const std::vector<unsigned char> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  const std::vector<unsigned char> ours = {'o', 'u', 'r', 's'};
  for (bool byLink : {false, true}) {
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(byLink ? "link and unlink" : "no-replace rename") + (overwrite ? ", -o" : ""));
      TempDir dir;
      const std::string name = dir.File("out.bmp");
      PlatformFaultPlan plan;
      plan.RenameByLink = byLink;
      FaultPlanGuard guard(plan);
      ASSERT_EQ(ProbeOutputFile(name, overwrite), ProbeStatus::Ok);
      OutputFile out;
      ASSERT_TRUE(out.Open(name));
      ASSERT_TRUE(out.Write(ours.data(), ours.size()));
      WriteFileBytes(name, theirs);
      EXPECT_EQ(out.Commit(), overwrite);
      EXPECT_EQ(out.TargetAppeared(), !overwrite);
      EXPECT_EQ(ReadFileBytes(name), overwrite ? ours : theirs);
      EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out.bmp"});
      RemoveUnwrittenProbedFiles();

      // Without a file in the way both ways put the output in place.
      const std::string fresh = dir.File("fresh.bmp");
      ASSERT_EQ(ProbeOutputFile(fresh, overwrite), ProbeStatus::Ok);
      OutputFile second;
      ASSERT_TRUE(second.Open(fresh));
      ASSERT_TRUE(second.Write(ours.data(), ours.size()));
      EXPECT_TRUE(second.Commit());
      EXPECT_FALSE(second.TargetAppeared());
      EXPECT_EQ(ReadFileBytes(fresh), ours);
      EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"fresh.bmp", "out.bmp"}));
    }
  }
}

// The writers report such an image as a refused name, with the probe's two lines.
TEST(ProbeFaults, AWriterThatMeetsAFileInTheWayReportsTheRefusal) {
  TempDir dir;
  const std::string name = dir.File("out.bmp");
  ResetAllSettings();
  ASSERT_EQ(ProbeOutputFile(name, false), ProbeStatus::Ok);
  FastFileClass file;
  file.CreateNewFile(name);
  ASSERT_EQ(file.GetError(), 0);
  file.Write(OldContent.data(), OldContent.size());
  WriteFileBytes(name, {'x'});
  testing::internal::CaptureStdout();
  EXPECT_EQ(FinishOutputFile(file, name), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed creating file:  " + name + " \nCannot overwrite existing file. Use -o option to override. \n");
  EXPECT_EQ(ReadFileBytes(name), std::vector<unsigned char>{'x'});
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out.bmp"});
}

TEST(ReadWholeFileFaults, EveryKindOfUnreadableInputHasItsOwnStatus) {
  TempDir dir;
  ::mkdir(dir.File("folder").c_str(), 0777);
  WriteFileBytes(dir.File("empty"), {});
  WriteFileBytes(dir.File("three"), {1, 2, 3});
  struct Case {
    std::string name;
    PlatformFaultPlan plan;
    FileReadStatus expected;
    size_t size;
  };
  const std::vector<Case> cases = {
      {dir.File("missing"), {}, FileReadStatus::NotFound, 0},
      {dir.File("no-such-folder/missing"), {}, FileReadStatus::NotFound, 0},
      {dir.File("folder"), {}, FileReadStatus::NotAFile, 0},
      {dir.File("empty"), {}, FileReadStatus::Ok, 0},
      {dir.File("three"), {}, FileReadStatus::Ok, 3},
      {dir.File("three"), FailAllocation(), FileReadStatus::OutOfMemory, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultPlanGuard guard(c.plan);
    std::vector<unsigned char> data = {42};  // whatever it held before is dropped
    EXPECT_EQ(ReadWholeFile(c.name, data), c.expected);
    EXPECT_EQ(data.size(), c.size);
  }
}

// A file read whole with a look at its start first: the start and the size
// are shown only to a regular file of at least the asked bytes, before the
// room for the file is taken, and the bytes read are the file's either way.
TEST(ReadWholeFileFaults, AFilesStartIsShownBeforeItIsRead) {
  TempDir dir;
  std::vector<unsigned char> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  struct Case {
    const char* name;
    size_t fileBytes;
    size_t peekBytes;
    uint64_t from;
    PlatformFaultPlan plan;
    FileReadStatus expected;
    bool shown;
  };
  const Case cases[] = {
      {"larger than both", 40, 8, 20, {}, FileReadStatus::Ok, true},
      {"exactly the start", 8, 8, 0, {}, FileReadStatus::Ok, true},
      {"exactly the least size", 20, 8, 20, {}, FileReadStatus::Ok, true},
      {"below the least size", 19, 8, 20, {}, FileReadStatus::Ok, false},
      {"shorter than the start", 5, 8, 0, {}, FileReadStatus::Ok, false},
      {"empty", 0, 8, 0, {}, FileReadStatus::Ok, false},
      {"no memory for the file", 40, 8, 0, FailAllocation(), FileReadStatus::OutOfMemory, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.File("in");
    const std::vector<unsigned char> file(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.fileBytes));
    WriteFileBytes(name, file);
    int shown = 0;
    std::vector<unsigned char> start;
    uint64_t size = 0;
    FileStartPeek peek;
    peek.Bytes = c.peekBytes;
    peek.From = c.from;
    peek.See = [&](const unsigned char* Start, uint64_t FileBytes) {
      ++shown;
      start.assign(Start, Start + c.peekBytes);
      size = FileBytes;
    };
    std::vector<unsigned char> data = {42};
    {
      FaultPlanGuard guard(c.plan);
      EXPECT_EQ(ReadWholeFile(name, data, &peek), c.expected);
    }
    EXPECT_EQ(shown, c.shown ? 1 : 0);
    if (c.shown) {
      EXPECT_EQ(start, std::vector<unsigned char>(file.begin(), file.begin() + std::ptrdiff_t(c.peekBytes)));
      EXPECT_EQ(size, c.fileBytes);
    }
    EXPECT_EQ(data, c.expected == FileReadStatus::Ok ? file : std::vector<unsigned char>{});
  }
}

TEST(AllocateMapFaults, FailuresAreReportedNotThrown) {
  std::vector<Pixel32> map;
  {
    FaultPlanGuard guard(FailAllocation());
    EXPECT_FALSE(AllocateMap(map, 16));
  }
  EXPECT_FALSE(AllocateMap(map, SIZE_MAX / 2));  // more than any vector can hold
  ASSERT_TRUE(AllocateMap(map, 16));
  EXPECT_EQ(map.size(), 16u);
}

// Whole runs of the program, in-process, with one fault each.
namespace {

struct RunFault {
  const char* name;
  PlatformFaultPlan plan;
  const char* message;  // must appear in the output
};

void PrintTo(const RunFault& Fault, std::ostream* Out) { *Out << Fault.name; }

std::string PrintCase(const testing::TestParamInfo<std::tuple<RunFault, const char*>>& Info) {
  std::string n = std::string(std::get<0>(Info.param).name) + "_" + std::get<1>(Info.param);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// Runs the program in a temporary folder holding one 96 x 96 Targa input.
class InProcessRun : public testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    SavedCwd = buf;
    ASSERT_EQ(::chdir(Dir.Path().c_str()), 0);
    // Noise, large enough that every writer (the compressed ones too) flushes its buffer more than once.
    std::vector<Pixel32> px(static_cast<size_t>(Side) * Side);
    uint32_t state = 12345;
    for (Pixel32& p : px) {
      state = state * 1103515245u + 12345u;
      p = {static_cast<unsigned char>(state >> 24), static_cast<unsigned char>(state >> 16),
           static_cast<unsigned char>(state >> 8), 255};
    }
    testsupport::WriteTestTGA32("in.tga", Side, Side, px);
  }
  void TearDown() override {
    PlatformFaults = PlatformFaultPlan{};
    testsupport::ResetQueue();
    ResetAllSettings();
    ASSERT_EQ(::chdir(SavedCwd.c_str()), 0);
  }

  // Runs the program with the given arguments; returns the exit status.
  int Run(const std::vector<std::string>& Args, const PlatformFaultPlan& Plan, std::string& Printed) {
    testsupport::ResetQueue();
    ResetAllSettings();
    std::vector<std::string> storage = {"tintform"};
    storage.insert(storage.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    PlatformFaults = Plan;
    testing::internal::CaptureStdout();
    int status = RunTintform(static_cast<int>(storage.size()), argv.data());
    Printed = testing::internal::GetCapturedStdout();
    PlatformFaults = PlatformFaultPlan{};
    return status;
  }

  static constexpr int Side = 96;
  TempDir Dir;
  std::string SavedCwd;
};

class RunUnderFault : public InProcessRun, public testing::WithParamInterface<std::tuple<RunFault, const char*>> {};

const RunFault RunFaults[] = {
    {"first write fails", FailWrite(0), " Could not write file out."},
    {"second write fails", FailWrite(1), " Could not write file out."},
    {"first write short", ShortWrite(0), " Could not write file out."},
    {"second write short", ShortWrite(1), " Could not write file out."},
    {"rename fails", FailRename(), " Could not write file out."},
    {"sync fails", FailSync(), " Could not write file out."},
    {"allocation fails", FailAllocation(), "Out of memory."},
};
const char* const Formats[] = {"bmp", "pcx", "tga", "png"};

}  // namespace

TEST_P(RunUnderFault, ReportsItGivesStatusOneAndLeavesTheOldOutput) {
  const RunFault& fault = std::get<0>(GetParam());
  const std::string format = std::get<1>(GetParam());
  const std::string out = "out." + format;
  const std::vector<std::string> args = {"in.tga", out, "-" + format, "-o"};

  // Over an existing output: it stays byte for byte, and nothing else appears.
  WriteFileBytes(out, OldContent);
  std::string printed;
  EXPECT_EQ(Run(args, fault.plan, printed), 1) << printed;
  EXPECT_NE(printed.find(fault.message), std::string::npos) << printed;
  EXPECT_EQ(ReadFileBytes(out), OldContent);
  EXPECT_EQ(ListDir("."), (std::vector<std::string>{"in.tga", out})) << printed;

  // Without one: no empty or temporary file is left behind.
  ::unlink(out.c_str());
  EXPECT_EQ(Run(args, fault.plan, printed), 1) << printed;
  EXPECT_NE(printed.find(fault.message), std::string::npos) << printed;
  EXPECT_EQ(ListDir("."), std::vector<std::string>{"in.tga"}) << printed;
}

// The same runs without a fault replace the old output: the faults are what kept it.
TEST_F(InProcessRun, WithoutAFaultEveryFormatReplacesTheOutput) {
  for (const char* f : Formats) {
    const std::string format = f;
    SCOPED_TRACE(format);
    const std::string out = "out." + format;
    WriteFileBytes(out, OldContent);
    std::string printed;
    EXPECT_EQ(Run({"in.tga", out, "-" + format, "-o"}, PlatformFaultPlan{}, printed), 0) << printed;
    std::vector<unsigned char> written = ReadFileBytes(out);
    EXPECT_NE(written, OldContent);
    EXPECT_GT(written.size(), static_cast<size_t>(64));
    EXPECT_EQ(ListDir("."), (std::vector<std::string>{"in.tga", out}));
    ::unlink(out.c_str());
  }
}

// -nosync puts outputs in place without flushing them: a flush that would fail is never made.
TEST_F(InProcessRun, WithoutFlushesAFailingFlushCostsNothing) {
  std::string printed;
  EXPECT_EQ(Run({"in.tga", "out.bmp", "-nosync"}, FailSync(), printed), 0) << printed;
  const std::vector<unsigned char> unflushed = ReadFileBytes("out.bmp");
  EXPECT_EQ(ListDir("."), (std::vector<std::string>{"in.tga", "out.bmp"}));
  ::unlink("out.bmp");
  EXPECT_EQ(Run({"in.tga", "out.bmp"}, FailSync(), printed), 1) << printed;
  EXPECT_EQ(ListDir("."), std::vector<std::string>{"in.tga"});
  EXPECT_EQ(Run({"in.tga", "out.bmp"}, PlatformFaultPlan{}, printed), 0) << printed;
  EXPECT_EQ(ReadFileBytes("out.bmp"), unflushed);  // the same file either way
}

INSTANTIATE_TEST_SUITE_P(Faults, RunUnderFault,
                         testing::Combine(testing::ValuesIn(RunFaults), testing::ValuesIn(Formats)), PrintCase);

// Every run that writes images: a fault in its output is reported in the status
// and costs the old file nothing.
namespace {

struct RunKind {
  const char* name;
  std::vector<std::string> switches;
};

const RunKind RunKinds[] = {
    {"individual", {}},
    {"common", {"-commoncolors"}},
    {"forced", {"-palette", "in.tga"}},
    {"shared", {"-error", "0.5"}},
    {"bump", {"-bump", "1"}},
    {"outmask", {"-outmask"}},
};

const RunFault RunKindFaults[] = {
    {"write fails", FailWrite(0), " Could not write file out.bmp."},
    {"rename fails", FailRename(), " Could not write file out.bmp."},
    {"sync fails", FailSync(), " Could not write file out.bmp."},
    {"allocation fails", FailAllocation(), "Out of memory."},
};

void PrintTo(const RunKind& Kind, std::ostream* Out) { *Out << Kind.name; }

class EveryRunUnderFault : public InProcessRun,
                           public testing::WithParamInterface<std::tuple<RunKind, RunFault>> {};

std::string PrintRunCase(const testing::TestParamInfo<std::tuple<RunKind, RunFault>>& Info) {
  std::string n = std::string(std::get<0>(Info.param).name) + "_" + std::get<1>(Info.param).name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

}  // namespace

TEST_P(EveryRunUnderFault, ReportsItAndKeepsTheOldOutput) {
  const RunKind& kind = std::get<0>(GetParam());
  const RunFault& fault = std::get<1>(GetParam());
  std::vector<std::string> args = {"in.tga", "out.bmp", "-o"};
  args.insert(args.end(), kind.switches.begin(), kind.switches.end());

  WriteFileBytes("out.bmp", OldContent);
  std::string printed;
  EXPECT_EQ(Run(args, fault.plan, printed), 1) << printed;
  EXPECT_NE(printed.find(fault.message), std::string::npos) << printed;
  EXPECT_EQ(ReadFileBytes("out.bmp"), OldContent);
  EXPECT_EQ(ListDir("."), (std::vector<std::string>{"in.tga", "out.bmp"})) << printed;

  // The control: without the fault the same run replaces the file.
  EXPECT_EQ(Run(args, PlatformFaultPlan{}, printed), 0) << printed;
  EXPECT_NE(ReadFileBytes("out.bmp"), OldContent);
  EXPECT_EQ(ListDir("."), (std::vector<std::string>{"in.tga", "out.bmp"})) << printed;
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryRunUnderFault,
                         testing::Combine(testing::ValuesIn(RunKinds), testing::ValuesIn(RunKindFaults)),
                         PrintRunCase);

// A batch on several threads writes its files at once and puts them in place
// in queue order: a file that fails on the way is reported as on one thread,
// and leaves nothing behind.
TEST_F(InProcessRun, ABatchOnThreadsReportsEveryFailedFileAsOnOne) {
  const RunFault faults[] = {
      {"rename fails", FailRename(), " Could not write file out/"},
      {"sync fails", FailSync(), " Could not write file out/"},
  };
  for (const char* name : {"a.tga", "b.tga", "c.tga", "d.tga"}) ASSERT_EQ(::link("in.tga", name), 0);
  ASSERT_EQ(::mkdir("out", 0777), 0);
  for (const RunKind& kind : RunKinds) {
    for (const RunFault& fault : faults) {
      SCOPED_TRACE(std::string(kind.name) + ", " + fault.name);
      std::string printed[2];
      for (int threads : {1, 3}) {
        std::vector<std::string> args = {"?.tga", "out/", "-threads", std::to_string(threads)};
        args.insert(args.end(), kind.switches.begin(), kind.switches.end());
        std::string& out = printed[threads == 1 ? 0 : 1];
        EXPECT_EQ(Run(args, fault.plan, out), 1) << out;
        EXPECT_EQ(ListDir("out"), std::vector<std::string>{}) << out;
      }
      EXPECT_EQ(printed[1], printed[0]);
      size_t failed = 0;
      for (size_t at = printed[0].find(fault.message); at != std::string::npos; at = printed[0].find(fault.message, at + 1))
        ++failed;
      EXPECT_EQ(failed, 4u) << printed[0];
    }
  }
}

// Every fault point of a run: the run is repeated with its 1st, 2nd, 3rd, ...
// map allocation (or output write, or short write) failing, until a run ends
// without reaching the fault. Each failed run reports it, gives status 1, keeps
// an existing output byte for byte and leaves nothing behind; the run that
// reaches no fault writes its output.
namespace {

struct FaultedRun {
  const char* name;
  std::vector<std::string> args;
  const char* output;
  // The shared-palette runs skip an image that a sampling pass cannot read and
  // read it again for remapping, so a fault there may still end in a whole output.
  bool mayWriteAfterAFault;
};

const FaultedRun FaultedRuns[] = {
    {"individual bmp", {"in.tga", "out.bmp", "-o"}, "out.bmp", false},
    {"individual pcx", {"in.tga", "out.pcx", "-pcx", "-o"}, "out.pcx", false},
    {"individual tga", {"in.tga", "out.tga", "-tga", "-o"}, "out.tga", false},
    {"individual png", {"in.tga", "out.png", "-png", "-o"}, "out.png", false},
    {"mips best", {"in.tga", "out.bmp", "-mips", "-best", "-o"}, "out.bmp", false},
    {"mask and scale", {"in.tga", "out.bmp", "-pinkscreen", "-scale", "0.5", "0", "-o"}, "out.bmp", false},
    {"common", {"in.tga", "out.bmp", "-commoncolors", "-o"}, "out.bmp", true},
    {"forced", {"in.tga", "out.bmp", "-palette", "in.tga", "-o"}, "out.bmp", false},
    {"shared", {"in.tga", "out.bmp", "-error", "0.5", "-o"}, "out.bmp", true},
    {"bump", {"in.tga", "out.bmp", "-bump", "1", "-o"}, "out.bmp", false},
    {"stream", {"in8.pcx", "out.bmp", "-stream", "2", "-o"}, "out.bmp", false},  // stream maps need an 8-bit input
    {"outmask", {"in.tga", "out.bmp", "-outmask", "-o"}, "out.bmp", false},
};

// What a run prints when memory runs out: the readers, writers and runs, or the clustering.
bool ReportsLackOfMemory(const std::string& Printed) {
  return Printed.find("Out of memory.") != std::string::npos ||
         Printed.find(" Not enough memory for clustering palettes.") != std::string::npos;
}

bool ReportsFailedWrite(const std::string& Printed) {
  return Printed.find(" Could not write file out.") != std::string::npos;
}

struct FaultPoint {
  const char* name;
  void (*Place)(PlatformFaultPlan& Plan, int At);
  int (*Seen)(const PlatformFaultPlan& Plan);
  bool (*Reported)(const std::string& Printed);
};

const FaultPoint FaultPoints[] = {
    {"allocation", [](PlatformFaultPlan& p, int At) { p.FailAllocationAt = At; },
     [](const PlatformFaultPlan& p) { return p.AllocationsSeen; }, ReportsLackOfMemory},
    {"write", [](PlatformFaultPlan& p, int At) { p.FailWriteAt = At; },
     [](const PlatformFaultPlan& p) { return p.WritesSeen; }, ReportsFailedWrite},
    {"short write", [](PlatformFaultPlan& p, int At) { p.ShortWriteAt = At; },
     [](const PlatformFaultPlan& p) { return p.WritesSeen; }, ReportsFailedWrite},
};

void PrintTo(const FaultedRun& R, std::ostream* Out) { *Out << R.name; }
void PrintTo(const FaultPoint& F, std::ostream* Out) { *Out << F.name; }

class EveryFaultPoint : public InProcessRun,
                        public testing::WithParamInterface<std::tuple<FaultedRun, FaultPoint>> {
 protected:
  // Runs with fault point At in place; Reached tells whether the run got that far.
  int RunFaultedAt(const FaultPoint& Fault, const std::vector<std::string>& Args, int At, std::string& Printed,
                   bool& Reached) {
    testsupport::ResetQueue();
    ResetAllSettings();
    std::vector<std::string> storage = {"tintform"};
    storage.insert(storage.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    PlatformFaults = PlatformFaultPlan{};
    Fault.Place(PlatformFaults, At);
    testing::internal::CaptureStdout();
    int status = RunTintform(static_cast<int>(storage.size()), argv.data());
    Printed = testing::internal::GetCapturedStdout();
    Reached = Fault.Seen(PlatformFaults) > At;
    PlatformFaults = PlatformFaultPlan{};
    return status;
  }
};

std::string PrintFaultPointCase(const testing::TestParamInfo<std::tuple<FaultedRun, FaultPoint>>& Info) {
  std::string n = std::string(std::get<0>(Info.param).name) + "_" + std::get<1>(Info.param).name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// A run that needs more fault points than this has gone wrong.
constexpr int MaxFaultPointsPerRun = 1000;

std::vector<std::string> With(std::vector<std::string> Names, const std::string& Name) {
  Names.push_back(Name);
  std::sort(Names.begin(), Names.end());
  return Names;
}

}  // namespace

TEST_P(EveryFaultPoint, EachFaultIsReportedAndCostsNothing) {
  const FaultedRun& run = std::get<0>(GetParam());
  const FaultPoint& fault = std::get<1>(GetParam());
  const std::string out = run.output;
  std::string printed;
  // The 8-bit input of the stream map, made by the program itself.
  ASSERT_EQ(Run({"in.tga", "in8.pcx", "-pcx"}, PlatformFaultPlan{}, printed), 0) << printed;
  const std::vector<std::string> inputs = ListDir(".");
  // The output of the run without a fault, for the runs that may write after one.
  ASSERT_EQ(Run(run.args, PlatformFaultPlan{}, printed), 0) << printed;
  const size_t wholeSize = ReadFileBytes(out).size();
  int failedRuns = 0;
  bool completed = false;
  for (int at = 0; at < MaxFaultPointsPerRun && !completed; ++at) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(std::string(fault.name) + " " + std::to_string(at) +
                   (existing ? ", over an existing output" : ", new output"));
      if (existing) WriteFileBytes(out, OldContent);
      else ::unlink(out.c_str());
      bool reached = false;
      int status = RunFaultedAt(fault, run.args, at, printed, reached);
      if (!reached) {
        // No fault on the way: the run is complete and replaced the file.
        EXPECT_EQ(status, 0) << printed;
        EXPECT_TRUE(FileExists(out));
        EXPECT_NE(ReadFileBytes(out), OldContent);
        EXPECT_EQ(ListDir("."), With(inputs, out)) << printed;
        completed = true;
        continue;
      }
      ++failedRuns;
      EXPECT_EQ(status, 1) << printed;
      EXPECT_TRUE(fault.Reported(printed)) << printed;
      if (run.mayWriteAfterAFault && FileExists(out) && ReadFileBytes(out) != OldContent) {
        EXPECT_EQ(ReadFileBytes(out).size(), wholeSize);  // replaced only by a whole image
        EXPECT_EQ(ListDir("."), With(inputs, out)) << printed;
      } else if (existing) {
        EXPECT_EQ(ReadFileBytes(out), OldContent);
        EXPECT_EQ(ListDir("."), With(inputs, out)) << printed;
      } else {
        EXPECT_EQ(ListDir("."), inputs) << printed;
      }
      if (testing::Test::HasFailure()) return;  // one broken fault point is enough to show
    }
  }
  EXPECT_TRUE(completed) << "no run got past every fault point";
  EXPECT_GT(failedRuns, 0);  // the run allocates and writes, so the faults were injected
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryFaultPoint,
                         testing::Combine(testing::ValuesIn(FaultedRuns), testing::ValuesIn(FaultPoints)),
                         PrintFaultPointCase);
