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

// An uncompressed 8-bit BMP: a palette of 256 entries made from Seed, and
// indices that run across it.
void WriteIndexedBMP(const std::string& Name, int W, int H, int Seed) {
  const size_t Stride = (static_cast<size_t>(W) + 3) & ~size_t(3);
  const size_t Offset = 14 + 40 + 1024, Size = Offset + Stride * static_cast<size_t>(H);
  std::vector<unsigned char> b;
  auto u16 = [&b](unsigned v) { b.push_back(v & 0xff); b.push_back((v >> 8) & 0xff); };
  auto u32 = [&b, &u16](size_t v) { u16(unsigned(v & 0xffff)); u16(unsigned((v >> 16) & 0xffff)); };
  b.push_back('B');
  b.push_back('M');
  u32(Size);
  u32(0);
  u32(Offset);
  for (size_t v : {size_t(40), size_t(W), size_t(H)}) u32(v);
  u16(1);
  u16(8);
  for (size_t v : {size_t(0), Stride * size_t(H), size_t(2835), size_t(2835), size_t(256), size_t(0)}) u32(v);
  for (int i = 0; i < 256; ++i)
    for (int c : {(i * 7 + Seed * 40) & 0xff, (255 - i) ^ Seed, (i * i + Seed) & 0xff, 0})
      b.push_back(static_cast<unsigned char>(c));
  for (int y = 0; y < H; ++y)
    for (size_t x = 0; x < Stride; ++x)
      b.push_back(x < size_t(W) ? static_cast<unsigned char>((int(x) * 5 + y * 3 + Seed) % (Seed % 2 ? 256 : 40)) : 0);
  testsupport::WriteFileBytes(Name, b);
}

// The batch folder: eleven textures, an unreadable file in the middle, two
// inputs that map to one output name, and an output that exists already; and
// for the runs that take 8-bit inputs, six 8-bit files and an unreadable one.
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
  for (int k = 0; k < 6; ++k)
    WriteIndexedBMP(Dir.File("p8/p" + std::to_string(k) + ".bmp"), sizes[k * 2][0], sizes[k * 2][1], k);
  testsupport::WriteFileBytes(Dir.File("p8/p2b.bmp"), {'B', 'M', 0, 0});
}

struct Outcome {
  int Status;
  std::string Output;
  std::map<std::string, std::vector<unsigned char>> Files;
};

Outcome RunBatch(const std::string& Inputs, const std::vector<std::string>& Switches, int Threads) {
  TempDir dir;
  for (const char* folder : {"in", "out", "p8"}) ::mkdir(dir.File(folder).c_str(), 0755);
  MakeBatch(dir);
  std::vector<std::string> args{Inputs, "out/", "-threads", std::to_string(Threads)};
  args.insert(args.end(), Switches.begin(), Switches.end());
  const testsupport::RunResult r = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), args);
  Outcome o{r.status, r.output, {}};
  for (const std::string& f : testsupport::ListDir(dir.File("out")))
    o.Files[f] = testsupport::ReadFileBytes(dir.File("out/" + f));
  return o;
}

TEST(ThreadsTest, SameOutputFilesAndStatusForAnyThreadCount) {
  struct Case {
    std::string Inputs;
    std::vector<std::string> Switches;
    const char* Written;  // a line every run of the row prints
    std::vector<int> Threads;  // the thread counts compared with one thread
  };
  const std::vector<Case> cases = {
      {"in/*", {"-scale", "2", "2"}, "File written", {3, 16}},
      {"in/*", {"-o", "-colors", "16", "-mips"}, "File written", {3, 16}},
      {"in/*", {"-pinkscreen", "-png", "-dither", "60"}, "File written", {3, 16}},
      {"in/*", {"-palette", "in/t2.tga", "-dither", "30"}, "Remapping to palette..\n", {8}},
      {"in/*", {"-bump", "3"}, "...ready.\n File written", {8}},
      {"in/*", {"-outmask"}, "Pre-sampling file:  in/t9.tga\n", {8}},
      {"p8/*", {"-stream", "2"}, "Streaming done. \n File written", {8}},
      {"p8/*", {"-palsmooth", "-palette", "in/t4.tga"}, "Palette smoothing selected.\n", {8}},
      {"in/*", {"-commoncolors", "-dither", "40"}, "Remapping file to common palette:  in/t9.tga\n", {8}},
      {"in/*", {"-autocommon", "3"}, "Remapping file:  in/t9.tga\n", {8}},
  };
  for (const Case& c : cases) {
    std::string label = c.Inputs + " ";
    for (const std::string& s : c.Switches) label += s + " ";
    SCOPED_TRACE(label);
    const Outcome one = RunBatch(c.Inputs, c.Switches, 1);
    EXPECT_EQ(one.Status, 1);  // the unreadable file (and a refused name) count
    EXPECT_NE(one.Output.find(c.Written), std::string::npos) << one.Output;
    EXPECT_GT(one.Files.size(), 4u) << one.Output;  // more than the old file was written
    for (int threads : c.Threads) {
      SCOPED_TRACE(threads);
      const Outcome many = RunBatch(c.Inputs, c.Switches, threads);
      EXPECT_EQ(many.Status, one.Status);
      EXPECT_EQ(many.Output, one.Output);
      EXPECT_EQ(many.Files, one.Files);
    }
  }
}

// The common and shared runs keep their images decoded between passes: a kept
// image's later reads print what its reader printed, and the run's output,
// files and status are those of reading every image again ("-keepmemory 0"),
// with one thread or several.
TEST(ThreadsTest, KeptImagesChangeNothing) {
  const std::vector<std::vector<std::string>> runs = {
      {"-commoncolors", "-mips"}, {"-autocommon", "3"}, {"-error", "5", "-refine", "2"}};
  for (const std::vector<std::string>& run : runs) {
    std::string label;
    for (const std::string& s : run) label += s + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> reread = run;
    reread.insert(reread.end(), {"-keepmemory", "0"});
    const Outcome fresh = RunBatch("in/*", reread, 1);
    // Every pass reads every image: the Targa reader's line comes more often than once per image.
    size_t readerLines = 0;
    for (size_t at = fresh.Output.find("COPYING 32bit"); at != std::string::npos;
         at = fresh.Output.find("COPYING 32bit", at + 1))
      ++readerLines;
    EXPECT_GT(readerLines, 2u * 11u) << fresh.Output;
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      const Outcome kept = RunBatch("in/*", run, threads);
      EXPECT_EQ(kept.Status, fresh.Status);
      EXPECT_EQ(kept.Output, fresh.Output);
      EXPECT_EQ(kept.Files, fresh.Files);
    }
  }
}

// A slow image first (a texture of many colours) and many tiny ones after it,
// with an unreadable file, a name taken twice, a name an unreadable file left
// free and a true-colour image where an output goes among them: workers that
// finish the tiny ones go on while the first is quantized, and still every
// line, file and the status are those of one thread, the lines in queue order.
TEST(ThreadsTest, ASlowFirstImageChangesNothing) {
  const std::vector<std::vector<std::string>> runs = {
      {}, {"-quiet"}, {"-commoncolors"}, {"-minpsnr", "28"}};
  const auto run = [](const std::vector<std::string>& Switches, int Threads) {
    TempDir dir;
    for (const char* folder : {"in", "out"}) ::mkdir(dir.File(folder).c_str(), 0755);
    testsupport::WriteTestTGA32(dir.File("in/a00.tga"), 160, 160, Texture(1, 160, 160));
    for (int k = 1; k <= 40; ++k) {
      const std::string stem = dir.File("in/a" + std::string(k < 10 ? "0" : "") + std::to_string(k));
      testsupport::WriteTestTGA32(stem + ".tga", 4 + k % 5, 3 + k % 4, Texture(k * 3, 4 + k % 5, 3 + k % 4));
    }
    testsupport::WriteFileBytes(dir.File("in/a17.tga"), {'n', 'o', 't'});
    testsupport::WriteTestBMP24(dir.File("in/a23.bmp"), 6, 6, Texture(5, 6, 6));  // a23.tga's output name
    testsupport::WriteFileBytes(dir.File("in/a25.bmp"), {'B', 'M'});                 // so is this one's
    testsupport::WriteTestBMP24(dir.File("out/a31.bmp"), 5, 5, Texture(7, 5, 5));
    std::vector<std::string> args{"in/*", "out/", "-threads", std::to_string(Threads)};
    args.insert(args.end(), Switches.begin(), Switches.end());
    const testsupport::RunResult r = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), args);
    Outcome o{r.status, r.output, {}};
    for (const std::string& f : testsupport::ListDir(dir.File("out")))
      o.Files[f] = testsupport::ReadFileBytes(dir.File("out/" + f));
    return o;
  };
  for (const std::vector<std::string>& switches : runs) {
    std::string label;
    for (const std::string& s : switches) label += s + " ";
    SCOPED_TRACE(label);
    const Outcome one = run(switches, 1);
    const bool quiet = !switches.empty() && switches[0] == "-quiet";
    EXPECT_EQ(one.Status, 1) << one.Output;
    EXPECT_GT(one.Files.size(), 30u) << one.Output;
    for (const char* line : {" Output file out/a23.bmp is another output of this run; not written. \n",
                             " Output file out/a31.bmp holds a true-colour image; not replaced"}) {
      EXPECT_NE(one.Output.find(line), std::string::npos) << line << "\n" << one.Output;
    }
    if (switches.empty()) {
      EXPECT_NE(one.Output.find(" File written: out/a25.bmp .\n"), std::string::npos) << one.Output;
    }
    // The lines name the images in queue order (a quiet run names only the failed ones).
    size_t at = 0;
    for (int k : {0, 9, 16, 17, 18, 40}) {
      if (quiet && k != 17) continue;
      const std::string name = "in/a" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".tga";
      const size_t found = one.Output.find(name, at);
      ASSERT_NE(found, std::string::npos) << name << "\n" << one.Output;
      at = found;
    }
    for (int threads : {2, 8}) {
      SCOPED_TRACE(threads);
      const Outcome many = run(switches, threads);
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
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output.find(" File written: a.bmp ."), std::string::npos) << r.output;
    EXPECT_FALSE(testsupport::FileExists(dir.File("a.bmp")));
  }
}

}  // namespace

// A quiet run shows an image's lines only when something about it failed,
// with the run's lines held before it; which lines those are does not depend
// on the thread count, also where every write fails (the output names are
// taken) and in passes of one image (-threads 1, a cluster of one).
TEST(ThreadsTest, QuietFailuresPrintTheSameForAnyThreadCount) {
  struct Case {
    std::vector<std::string> Switches;
    bool WrittenBefore;  // every output name is taken already: each write fails
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"-commoncolors"}, true},
      {{"-autocommon", "3"}, false},
      {{"-autocommon", "3"}, true},
      {{"-autocommon", "11"}, true},
      {{"-error", "40"}, true},
  };
  const auto run = [](const Case& c, int Threads) {
    TempDir dir;
    for (const char* folder : {"in", "out", "p8"}) ::mkdir(dir.File(folder).c_str(), 0755);
    MakeBatch(dir);
    std::vector<std::string> args{"in/*", "out/", "-threads", std::to_string(Threads)};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    if (c.WrittenBefore)
      for (int k = 0; k < 11; ++k) testsupport::WriteFileBytes(dir.File("out/t" + std::to_string(k) + ".bmp"), {'o', 'l', 'd'});
    args.push_back("-quiet");
    const testsupport::RunResult r = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), args);
    Outcome o{r.status, r.output, {}};
    for (const std::string& f : testsupport::ListDir(dir.File("out")))
      o.Files[f] = testsupport::ReadFileBytes(dir.File("out/" + f));
    return o;
  };
  for (const Case& c : cases) {
    std::string label = c.WrittenBefore ? "again " : "";
    for (const std::string& s : c.Switches) label += s + " ";
    SCOPED_TRACE(label);
    const Outcome one = run(c, 1);
    EXPECT_EQ(one.Status, 1) << one.Output;
    // The unreadable file is named; an image written without trouble is not.
    EXPECT_NE(one.Output.find("in/t5b.tga"), std::string::npos) << one.Output;
    if (c.WrittenBefore) {
      EXPECT_NE(one.Output.find("Cannot overwrite existing file."), std::string::npos) << one.Output;
    } else {
      for (const char* written : {"in/t6.tga", "in/t9.tga"})
        EXPECT_EQ(one.Output.find(written), std::string::npos) << written << "\n" << one.Output;
    }
    const Outcome many = run(c, 4);
    EXPECT_EQ(many.Status, one.Status);
    EXPECT_EQ(many.Output, one.Output);
    EXPECT_EQ(many.Files, one.Files);
  }
}
