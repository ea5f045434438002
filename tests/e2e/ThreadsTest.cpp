// A batch gives the same standard output, files and exit status for any
// number of threads: names claimed, files written and lines printed in queue order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::TempDir;

// Textures of different sizes and colour counts, so that images finish out of
// queue order when worked at once.
std::vector<Pixel32> Texture(int Seed, int W, int H) {
  std::vector<Pixel32> px(static_cast<size_t>(W) * static_cast<size_t>(H));
  unsigned s = 2654435761u * static_cast<unsigned>(Seed + 1);
  for (size_t i = 0; i < px.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    const int x = static_cast<int>(i) % W, y = static_cast<int>(i) / W;
    px[i] = Pixel32{static_cast<unsigned char>((s >> 24) & (Seed % 2 ? 0xff : 0x1f)),
                    static_cast<unsigned char>(x * 255 / W), static_cast<unsigned char>(y * 255 / H),
                    static_cast<unsigned char>(Seed % 3 == 0 ? 255 : (s >> 16) & 0xff)};
  }
  return px;
}

// The batch folder: eleven textures, an unreadable file in the middle, two
// inputs that map to one output name, and an output that exists already.
void MakeBatch(const TempDir& Dir) {
  const int sizes[][2] = {{96, 80}, {8, 8}, {64, 64}, {17, 3}, {120, 40}, {32, 32},
                          {1, 1},   {48, 96}, {5, 70}, {80, 80}, {24, 24}};
  for (int k = 0; k < 11; ++k) {
    const std::string name = Dir.File("in/t" + std::to_string(k) + ".tga");
    testsupport::WriteTestTGA32(name, sizes[k][0], sizes[k][1], Texture(k, sizes[k][0], sizes[k][1]));
  }
  testsupport::WriteFileBytes(Dir.File("in/t5b.tga"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  testsupport::WriteTestBMP24(Dir.File("in/t3.bmp"), 20, 10, Texture(40, 20, 10));
  testsupport::WriteFileBytes(Dir.File("out/t8.bmp"), {'o', 'l', 'd'});
}

struct Outcome {
  int Status;
  std::string Output;
  std::map<std::string, std::vector<unsigned char>> Files;
};

Outcome RunBatch(const std::vector<std::string>& Switches, int Threads) {
  TempDir dir;
  ::mkdir(dir.File("in").c_str(), 0755);
  ::mkdir(dir.File("out").c_str(), 0755);
  MakeBatch(dir);
  std::vector<std::string> args{"in/*", "out/", "-threads", std::to_string(Threads)};
  args.insert(args.end(), Switches.begin(), Switches.end());
  const testsupport::RunResult r = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), args);
  Outcome o{r.status, r.output, {}};
  for (const std::string& f : testsupport::ListDir(dir.File("out")))
    o.Files[f] = testsupport::ReadFileBytes(dir.File("out/" + f));
  return o;
}

TEST(ThreadsTest, SameOutputFilesAndStatusForAnyThreadCount) {
  const std::vector<std::vector<std::string>> lines = {
      {"-scale", "2", "2"}, {"-o", "-colors", "16", "-mips"}, {"-pinkscreen", "-png", "-dither", "60"}};
  for (const std::vector<std::string>& sw : lines) {
    std::string label;
    for (const std::string& s : sw) label += s + " ";
    SCOPED_TRACE(label);
    const Outcome one = RunBatch(sw, 1);
    EXPECT_EQ(one.Status, 1);  // the unreadable file and a refused name count
    EXPECT_NE(one.Output.find("File written"), std::string::npos);
    for (int threads : {3, 16}) {
      SCOPED_TRACE(threads);
      const Outcome many = RunBatch(sw, threads);
      EXPECT_EQ(many.Status, one.Status);
      EXPECT_EQ(many.Output, one.Output);
      EXPECT_EQ(many.Files, one.Files);
    }
  }
}

TEST(ThreadsTest, ThreadCountOutsideItsRangeIsACommandError) {
  TempDir dir;
  testsupport::WriteTestTGA32(dir.File("a.tga"), 4, 4, Texture(1, 4, 4));
  for (const char* bad : {"0", "257", "x"}) {
    SCOPED_TRACE(bad);
    const testsupport::RunResult r = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), {"a.tga", "-o", "-threads", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(" File written: a.bmp ."), std::string::npos) << r.output;
  }
}

}  // namespace
