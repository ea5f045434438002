// The command line as a user meets it: lists the shell expanded from an
// unquoted pattern, values a switch swallowed, long switches and versions, the
// format taken from the output name, and folder patterns.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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

const std::string Banner =
    "\n TINTFORM version 1.93 \n True-colour textures into high-quality 8-bit palettized images. \n\n";

std::string Shown(const std::vector<std::string>& Args) {
  std::string shown;
  for (const std::string& a : Args) shown += a + " ";
  return shown;
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// A small image whose colours depend on Seed, so that every input differs.
void WriteTexture(const std::string& Name, int Seed) {
  std::vector<Pixel32> px;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      px.push_back(Pixel32{static_cast<unsigned char>(40 * x + Seed), static_cast<unsigned char>(30 * y + 7 * Seed),
                           static_cast<unsigned char>((x * y * 11 + Seed * 50) & 255), 255});
  testsupport::WriteTestTGA32(Name, 6, 6, px);
}

void MakeFolder(const std::string& Name) { ASSERT_EQ(::mkdir(Name.c_str(), 0777), 0) << Name; }

// Which format a file holds, by its first bytes.
std::string FormatOf(const std::string& Name) {
  std::vector<unsigned char> b = ReadFileBytes(Name);
  if (b.size() < 18) return "none";
  if (b[0] == 'B' && b[1] == 'M') return "bmp";
  if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "png";
  if (b[0] == 0x0A) return "pcx";
  if (b[2] == 1 && b[1] == 1) return "tga";  // colour-mapped Targa
  return "other";
}

}  // namespace

// The shell turns tex/*.tga into a list of names. A list that ends in an
// output folder is one batch into it; any other list makes every name an
// input with its output beside it (-suffix puts text before the extension).
// No input ever changes.
TEST(CommandLine, ExpandedPatternNeverChangesAnInput) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> outputs;  // files in out/ afterwards
    std::string printed;               // a line the run prints
    std::vector<std::string> texAdded = {};  // files written into tex/
  };
  const std::vector<std::string> inputs = {"tex/glass.tga", "tex/stone.tga", "tex/wall.tga"};
  auto line = [&](std::vector<std::string> rest) {
    std::vector<std::string> args = inputs;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  };
  const std::vector<Case> cases = {
      {line({"-tga", "-o"}), 1, {}, " Output file tex/stone.tga is an input of this run; not written. \n"},
      {line({}), 0, {}, " File written: tex/wall.bmp .\n", {"glass.bmp", "stone.bmp", "wall.bmp"}},
      {line({"-suffix", "-8", "-png"}), 0, {}, " File written: tex/stone-8.png .\n",
       {"glass-8.png", "stone-8.png", "wall-8.png"}},
      {line({"-o"}), 0, {}, " 3 images: 3 written, 0 failed. \n", {"glass.bmp", "stone.bmp", "wall.bmp"}},
      {line({"out/", "-tga", "-o"}), 0, {"glass.tga", "stone.tga", "wall.tga"}, "Queued for processing: 2 tex/wall.tga  \n"},
      {line({"out", "-tga"}), 0, {"glass.tga", "stone.tga", "wall.tga"}, "Starting processing of 3 files.\n"},
      {line({"out/"}), 0, {"glass.bmp", "stone.bmp", "wall.bmp"}, " File written: out/stone.bmp .\n"},
      {line({"out/", "-suffix", ".8"}), 0, {"glass.8.bmp", "stone.8.bmp", "wall.8.bmp"}, " File written: out/stone.8.bmp .\n"},
      {line({"tex/", "-tga", "-o"}), 1, {}, " Output file tex/stone.tga is an input of this run; not written. \n"},
      {line({"tex", "-tga"}), 1, {}, " Output file tex/glass.tga is an input of this run; not written. \n"},
      {{"tex/wall.tga", "-tga", "-o"}, 1, {}, " Output file tex/wall.tga is an input of this run; not written. \n"},
      {{"tex/wall.tga", "tex/../tex/wall.tga", "-tga", "-o"}, 1, {},
       " Output file tex/../tex/wall.tga is an input of this run; not written. \n"},
      // Two names are an input and its output: -suffix leaves a name given whole alone.
      {{"tex/wall.tga", "out/w.bmp", "-suffix", "-8"}, 0, {"w.bmp"}, " File written: out/w.bmp .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    TempDir dir;
    MakeFolder(dir.File("tex"));
    MakeFolder(dir.File("out"));
    std::map<std::string, std::vector<unsigned char>> before;
    for (size_t k = 0; k < inputs.size(); ++k) {
      WriteTexture(dir.File(inputs[k]), static_cast<int>(k));
      before[inputs[k]] = ReadFileBytes(dir.File(inputs[k]));
    }
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_TRUE(Contains(r.output, c.printed)) << r.output;
    for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFileBytes(dir.File(name)), bytes) << name;
    std::vector<std::string> tex = {"glass.tga", "stone.tga", "wall.tga"};
    tex.insert(tex.end(), c.texAdded.begin(), c.texAdded.end());
    std::sort(tex.begin(), tex.end());
    EXPECT_EQ(ListDir(dir.File("tex")), tex);
    EXPECT_EQ(ListDir(dir.File("out")), c.outputs);
    for (const std::string& f : c.texAdded) EXPECT_NE(FormatOf(dir.File("tex/" + f)), "none") << f;
  }
}

// Each command error names its switch and value; then the program stops
// before any file is read or written (a value taken for a name would be one).
TEST(CommandLine, CommandErrorsNameTheSwitchAndTheValue) {
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {{"wall.tga", "-scale", "0.5", "half.bmp"}, " Value [half.bmp] of switch -scale is not a number. \n"},
      {{"wall.tga", "-colors", "nan"}, " Value [nan] of switch -colors is not a number. \n"},
      {{"wall.tga", "-dither", "101"}, " Value 101 of switch -dither is outside [0..100]. \n"},
      {{"wall.tga", "-colmask", "1", "2", "300"}, " Value 300 of switch -colmask is outside [0..255]. \n"},
      {{"wall.tga", "-bins"}, " Switch -bins needs a value. \n"},
      {{"wall.tga", "--colors"}, " Switch -colors needs a value. \n"},
      {{"*.tga", "out/", "extra.bmp"}, " Extra file name [extra.bmp] is not used. \n"},
      {{"-co", "x", "*.tga", "out/", "a", "b"},
       " Value [x] of switch -colors is not a number. \n Extra file name [a] is not used. \n Extra file name [b] is not used. \n"},
      {{"wall.tga", "-report", "r.txt", "-colors", "0"},
       " Report name must end in .html or .json: r.txt \nTarget number of colors should be in the range [1..256] \n"},
      {{"wall.tga", "-colrs", "16"}, " Unrecognized command line argument encountered: [colrs] \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    TempDir dir;
    MakeFolder(dir.File("out"));
    WriteTexture(dir.File("wall.tga"), 3);
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, 2) << r.output;
    // The messages come right after the banner, in the order of the arguments, and nothing follows.
    EXPECT_EQ(r.output, Banner + c.printed);
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"out", "wall.tga"}));
    EXPECT_EQ(ListDir(dir.File("out")), std::vector<std::string>{});
  }
}

// "--name" is "-name"; both forms give the same file.
TEST(CommandLine, LongSwitchesAreTheShortOnes) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs = {
      {{"--colors", "16"}, {"-colors", "16"}},
      {{"--tga", "--overwrite"}, {"-tga", "-o"}},
      {{"--pinkmask", "--dither", "50"}, {"-pinkmask", "-dither", "50"}},
  };
  for (const auto& [longForm, shortForm] : pairs) {
    SCOPED_TRACE(Shown(longForm));
    std::vector<std::vector<unsigned char>> outputs;
    for (const std::vector<std::string>& form : {longForm, shortForm}) {
      TempDir dir;
      WriteTexture(dir.File("wall.tga"), 5);
      std::vector<std::string> args = {"wall.tga", "out.bmp"};
      args.insert(args.end(), form.begin(), form.end());
      RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), args);
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_FALSE(Contains(r.output, "Unrecognized")) << r.output;
      const std::string out = FileExists(dir.File("out.tga")) ? "out.tga" : "out.bmp";
      outputs.push_back(ReadFileBytes(dir.File(out)));
    }
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]);
  }
}

TEST(CommandLine, VersionAndHelpForms) {
  TempDir dir;
  for (std::string arg : {"--version", "-version", "-V", "-v", "--VERSION"}) {
    SCOPED_TRACE(arg);
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {arg, "in.tga"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, " TINTFORM version 1.93 \n");
  }
  const RunResult usage = RunProgram(TINTFORM_BINARY, dir.Path(), {"-?"});
  ASSERT_TRUE(Contains(usage.output, " Usage:   ")) << usage.output;
  for (std::string arg : {"-H", "--HELP", "--Help", "-h", "--h"}) {
    SCOPED_TRACE(arg);
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), {arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, usage.output);
  }
  EXPECT_TRUE(ListDir(dir.Path()).empty());
}

// Without a format switch the output name's extension chooses the format; a
// format switch still wins; other extensions keep the BMP rule.
TEST(CommandLine, OutputNameChoosesTheFormat) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string format;
  };
  const std::vector<Case> cases = {
      {{"wall.tga", "w.png"}, "w.png", "png"},
      {{"wall.tga", "w.PNG"}, "w.png", "png"},  // the extension is written as the format's, as today
      {{"wall.tga", "w.tga"}, "w.tga", "tga"},
      {{"wall.tga", "w.Pcx"}, "w.pcx", "pcx"},
      {{"wall.tga", "w.bmp"}, "w.bmp", "bmp"},
      {{"wall.tga", "w.xyz"}, "w.bmp", "bmp"},
      {{"wall.tga", "w.png", "-tga"}, "w.tga", "tga"},
      {{"wall.tga", "w.tga", "-bmp"}, "w.bmp", "bmp"},
      {{"wall.tga", "w.png", "-commoncolors"}, "w.png", "png"},
      {{"wall.tga", "w.png", "-autocommon", "2"}, "w.png", "png"},
      {{"wall.tga", "sub/"}, "sub/wall.bmp", "bmp"},
      {{"wall.tga", "w.png", "-bump", "1"}, "w.bmp", "bmp"},  // the map runs keep their own rules
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    TempDir dir;
    MakeFolder(dir.File("sub"));
    WriteTexture(dir.File("wall.tga"), 1);
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(FormatOf(dir.File(c.file)), c.format) << r.output;
  }
}

// Wildcards in folder parts and "**": outputs mirror the inputs' folders below
// the pattern's fixed part, so same-named files never collide.
TEST(CommandLine, FolderPatternsMirrorTheTree) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> queued;   // in queue order
    std::vector<std::string> written;  // below the run's folder
  };
  const std::vector<Case> cases = {
      {{"mod/**/*.tga", "out/"},
       {"mod/a/x.tga", "mod/b/c/y.tga", "mod/b/x.tga", "mod/top.tga"},
       {"out/a/x.bmp", "out/b/c/y.bmp", "out/b/x.bmp", "out/top.bmp"}},
      {{"mod/*/*.tga", "out"}, {"mod/a/x.tga", "mod/b/x.tga"}, {"out/a/x.bmp", "out/b/x.bmp"}},
      {{"mod/?/c/*.TGA", "out/"}, {"mod/b/c/y.tga"}, {"out/b/c/y.bmp"}},
      {{"mod/**/x.tga"}, {"mod/a/x.tga", "mod/b/x.tga"}, {"mod/a/x.bmp", "mod/b/x.bmp"}},
      {{"mod/.hid/*.tga", "out/"}, {"mod/.hid/h.tga"}, {"out/h.bmp"}},
      // The shell's expansion of mod/*/x.tga: mirrored below the folder the names share.
      {{"mod/a/x.tga", "mod/b/x.tga", "out/"}, {"mod/a/x.tga", "mod/b/x.tga"}, {"out/a/x.bmp", "out/b/x.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    TempDir dir;
    for (const char* f : {"mod", "mod/a", "mod/b", "mod/b/c", "mod/.hid", "out"}) MakeFolder(dir.File(f));
    int seed = 0;
    for (const char* f : {"mod/a/x.tga", "mod/b/x.tga", "mod/b/c/y.tga", "mod/top.tga", "mod/.hid/h.tga"})
      WriteTexture(dir.File(f), seed++);
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string queue;
    for (size_t k = 0; k < c.queued.size(); ++k)
      queue += "Queued for processing: " + std::to_string(k) + " " + c.queued[k] + "  \n";
    EXPECT_TRUE(Contains(r.output, " Starting batch processing: \n" + queue)) << r.output;
    for (const std::string& w : c.written) EXPECT_EQ(FormatOf(dir.File(w)), "bmp") << w;
  }
}

// An image that cannot be read counts as failed in the summary of every run,
// also in the runs that take it out of their queue before clustering.
TEST(CommandLine, BatchSummaryCountsAnUnreadableImage) {
  const std::string Summary = " 3 images: 2 written, 1 failed. \n";
  const std::vector<std::vector<std::string>> runs = {
      {}, {"-commoncolors"}, {"-autocommon", "2"}, {"-autocommon", "3"}, {"-error", "40"}};
  for (const std::vector<std::string>& run : runs) {
    std::vector<std::string> args = {"in/*.tga", "out/"};
    args.insert(args.end(), run.begin(), run.end());
    SCOPED_TRACE(Shown(args));
    TempDir dir;
    MakeFolder(dir.File("in"));
    WriteTexture(dir.File("in/a.tga"), 1);
    testsupport::WriteFileBytes(dir.File("in/b.tga"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    WriteTexture(dir.File("in/c.tga"), 2);
    RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), args);
    EXPECT_EQ(r.status, 1) << r.output;
    ASSERT_GE(r.output.size(), Summary.size()) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - Summary.size()), Summary) << r.output;
    EXPECT_TRUE(FileExists(dir.File("out/a.bmp")) && FileExists(dir.File("out/c.bmp")));
    EXPECT_FALSE(FileExists(dir.File("out/b.bmp")));
  }
}

// A batch of more than one image ends with its summary; -quiet leaves only the
// lines of the images that failed and that summary (no progress count when
// standard error is not a terminal, as here).
TEST(CommandLine, BatchSummaryAndQuietRuns) {
  const std::string Summary = " 3 images: 2 written, 1 failed. \n";
  const std::string FailedLines = "Failed creating file:  out/b.bmp \nCannot overwrite existing file. Use -o option to override. \n";
  struct Case {
    std::vector<std::string> run;
  };
  const std::vector<Case> cases = {
      {{}}, {{"-threads", "4"}}, {{"-commoncolors"}}, {{"-autocommon", "2"}}, {{"-bump", "1"}}};
  for (const Case& c : cases) {
    for (bool quiet : {false, true}) {
      std::vector<std::string> args = {"in/*.tga", "out/"};
      args.insert(args.end(), c.run.begin(), c.run.end());
      if (quiet) args.push_back("-quiet");
      SCOPED_TRACE(Shown(args));
      TempDir dir;
      MakeFolder(dir.File("in"));
      MakeFolder(dir.File("out"));
      for (int k = 0; k < 3; ++k) WriteTexture(dir.File(std::string("in/") + char('a' + k) + ".tga"), k);
      testsupport::WriteFileBytes(dir.File("out/b.bmp"), {1, 2, 3});
      RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), args);
      EXPECT_EQ(r.status, 1) << r.output;
      ASSERT_GE(r.output.size(), Summary.size());
      EXPECT_EQ(r.output.substr(r.output.size() - Summary.size()), Summary) << r.output;
      EXPECT_TRUE(Contains(r.output, FailedLines)) << r.output;
      EXPECT_EQ(ReadFileBytes(dir.File("out/b.bmp")), (std::vector<unsigned char>{1, 2, 3}));
      EXPECT_TRUE(FileExists(dir.File("out/a.bmp")) && FileExists(dir.File("out/c.bmp")));
      EXPECT_EQ(Contains(r.output, "TINTFORM version"), !quiet) << r.output;
      EXPECT_EQ(Contains(r.output, "Queued for processing"), !quiet) << r.output;
      EXPECT_EQ(Contains(r.output, "in/a.tga"), !quiet) << r.output;
      EXPECT_FALSE(Contains(r.output, "[1/3]")) << r.output;
      if (quiet && (c.run.empty() || c.run[0] == "-threads")) {
        EXPECT_EQ(r.output, "Processing file:  in/b.tga\n Target colors: 255 \nCOPYING 32bit image values to bit32mapImage input size: 6 x 6  \n" + FailedLines + Summary);
      }
    }
  }
  // Quiet batches work on many images at once: what they print is the same for any thread count.
  {
    TempDir many;
    MakeFolder(many.File("in"));
    MakeFolder(many.File("out"));
    for (int k = 0; k < 12; ++k) WriteTexture(many.File("in/t" + std::to_string(10 + k) + ".tga"), k);
    testsupport::WriteFileBytes(many.File("in/t13.tga"), {0, 1, 2});             // unreadable
    testsupport::WriteFileBytes(many.File("out/t17.bmp"), {1, 2, 3});            // its output is refused
    std::string first;
    for (const char* threads : {"1", "8", "3"}) {
      SCOPED_TRACE(threads);
      for (const std::string& f : ListDir(many.File("out")))
        if (f != "t17.bmp") ::unlink(many.File("out/" + f).c_str());
      RunResult r = RunProgram(TINTFORM_BINARY, many.Path(), {"in/*", "out/", "-quiet", "-threads", threads});
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_TRUE(Contains(r.output, "in/t13.tga") && Contains(r.output, "Failed creating file:  out/t17.bmp")) << r.output;
      EXPECT_FALSE(Contains(r.output, "in/t12.tga")) << r.output;
      EXPECT_EQ(ListDir(many.File("out")).size(), 11u);
      if (first.empty()) first = r.output;
      EXPECT_EQ(r.output, first);
    }
  }
  // One image: no summary; quiet and written, nothing at all.
  TempDir dir;
  WriteTexture(dir.File("wall.tga"), 2);
  RunResult plain = RunProgram(TINTFORM_BINARY, dir.Path(), {"wall.tga", "one.bmp"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_FALSE(Contains(plain.output, "images:")) << plain.output;
  RunResult quiet = RunProgram(TINTFORM_BINARY, dir.Path(), {"wall.tga", "two.bmp", "-quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "");
  EXPECT_EQ(ReadFileBytes(dir.File("one.bmp")), ReadFileBytes(dir.File("two.bmp")));
}
