// "-" as a file name: one image read from standard input, written to standard
// output (messages then on standard error), for pipelines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TempDir;

namespace {

// Runs the built program as a child process with its standard streams tied to separate files, then
// checks exit status, output bytes and messages. The test first makes reference BMP and PNG files
// through ordinary runs with file names, and piped runs given the same image must reproduce them
// byte for byte. Each piped run yields one Piped, whose status stays -1 unless the child exits
// normally.
struct Piped {
  int status = -1;
  std::vector<unsigned char> out;
  std::string err;
};

// Runs the binary in Dir with standard input from InFile ("" for an empty
// one) and standard output and error kept apart.
Piped RunPiped(const TempDir& Dir, const std::vector<std::string>& Args, const std::string& InFile) {
  std::vector<std::string> storage = {TINTFORM_BINARY};
  storage.insert(storage.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  // These pointers go into the strings of storage, so storage must be complete before this loop
  // and stay unchanged until execv has used them.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string outName = Dir.File(".stdout"), errName = Dir.File(".stderr");
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = InFile.empty() ? ::open("/dev/null", O_RDONLY) : ::open(Dir.File(InFile).c_str(), O_RDONLY);
    const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test process. Codes 126 (setup failed) and 127 (execv failed) match no
    // status the cases expect.
    if (in < 0 || out < 0 || err < 0 || ::chdir(Dir.Path().c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Piped p;
  int status = 0;
  // A child ended by a signal fails WIFEXITED, so status keeps its -1 and the comparison with 0 or
  // 1 fails.
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) p.status = WEXITSTATUS(status);
  p.out = ReadFileBytes(outName);
  const std::vector<unsigned char> err = ReadFileBytes(errName);
  p.err.assign(err.begin(), err.end());
  ::unlink(outName.c_str());
  ::unlink(errName.c_str());
  return p;
}

std::string Start(const std::vector<unsigned char>& Bytes, size_t N) {
  // Clamping N to the size keeps the end iterator in range when the output is shorter than the
  // signature being compared.
  return std::string(Bytes.begin(), Bytes.begin() + static_cast<long>(std::min(N, Bytes.size())));
}

}  // namespace

TEST(StandardStreams, DashReadsStandardInputAndWritesStandardOutput) {
  TempDir dir;
  std::vector<Pixel32> px;
  // Over 64 pixels the first channel climbs from 0 to 252 and the second falls from 255 to 192, so
  // every pixel has its own colour and no cast wraps.
  for (int i = 0; i < 64; ++i) px.push_back({static_cast<unsigned char>(i * 4), static_cast<unsigned char>(255 - i), 60, 255});
  testsupport::WriteTestTGA32(dir.File("in.tga"), 8, 8, px);
  ASSERT_EQ(testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), {"in.tga", "ref.bmp"}).status, 0);
  ASSERT_EQ(testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), {"in.tga", "ref.png", "-png"}).status, 0);
  const std::vector<unsigned char> bmp = ReadFileBytes(dir.File("ref.bmp"));
  const std::vector<unsigned char> png = ReadFileBytes(dir.File("ref.png"));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdinFile;
    int status;
    std::vector<unsigned char> out;  // what standard output must hold
    std::string err;                 // a line standard error must hold
  };
  const std::vector<Case> cases = {
      {"input to output", {"-"}, "in.tga", 0, bmp, " File written: - .\n"},
      {"file to output, a format switch", {"in.tga", "-", "-png"}, "", 0, png, " File written: - .\n"},
      {"input to output, a common palette", {"-", "-", "-commoncolors"}, "in.tga", 0, {}, "Writing remapped image"},
      {"nothing on the input", {"-"}, "", 1, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Piped p = RunPiped(dir, c.args, c.stdinFile);
    EXPECT_EQ(p.status, c.status) << p.err;
    // The common palette row has no reference bytes, so its output is checked only by signature.
    if (!c.out.empty()) {
      EXPECT_EQ(p.out, c.out);
    }
    if (c.status == 0) {
      // The hex escape ends before P, which is not a hex digit, giving the two bytes that open a
      // PNG file.
      EXPECT_EQ(Start(p.out, 2), c.args.back() == "-png" ? std::string("\x89P") : std::string("BM"));
    } else {
      EXPECT_TRUE(p.out.empty());
    }
    EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("TINTFORM version"), std::string::npos) << p.err;  // the messages went to standard error
  }
  // Read from standard input, written to a file: messages stay on standard output.
  Piped toFile = RunPiped(dir, {"-", "out.bmp"}, "in.tga");
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(ReadFileBytes(dir.File("out.bmp")), bmp);
  EXPECT_NE(std::string(toFile.out.begin(), toFile.out.end()).find(" File written: out.bmp .\n"), std::string::npos);
}
