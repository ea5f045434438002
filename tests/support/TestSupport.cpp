/*
 * Helpers that let tests build inputs on disk, set the program's global state and compare what
 * comes out. The image writers assemble a whole file in memory, byte by byte, and hand it to the
 * same raw file writer that tests can call directly. Command lines reach the code under test in
 * two ways: parsed in-process into the global settings, or quoted into a shell command that runs
 * the binary and collects its output. Settings and queue are process-wide and are reset by
 * separate calls, so parsing a line leaves the queue as it was.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "driver/Switches.h"
#include "base/ProgramSettings.h"
#include "strategies/OutputNaming.h"
#include "strategies/Strategies.h"

namespace testsupport {

namespace {
// Deletes depth first, because rmdir only removes an empty directory. lstat looks at a symbolic
// link itself, so a link to a folder is unlinked and its target's contents stay. A path that does
// not exist is ignored.
void RemoveTree(const std::string& Path) {
  struct stat st;
  if (::lstat(Path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(Path.c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        // Following "." would recurse without end, and ".." would climb out of the folder being
        // removed.
        if (n != "." && n != "..") RemoveTree(Path + "/" + n);
      }
      ::closedir(d);
    }
    ::rmdir(Path.c_str());
  } else {
    ::unlink(Path.c_str());
  }
}
}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TINTFORM_TEST_TMP");
  std::string root = base ? base : "/tmp";
  ::mkdir(root.c_str(), 0777);
  std::string templ = root + "/tintform-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // buffer; the finished name is then read back from it.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("cannot make a temporary folder");
  Dir = buf.data();
}

TempDir::~TempDir() { RemoveTree(Dir); }

void WriteFileBytes(const std::string& Name, const std::vector<unsigned char>& Bytes) {
  std::ofstream f(Name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file; FileExists tells
// the two apart.
std::vector<unsigned char> ReadFileBytes(const std::string& Name) {
  std::ifstream f(Name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& Name) {
  struct stat st;
  return ::stat(Name.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& Dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(Dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir returns entries in no particular order, so sorting lets tests compare against a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

int ParseLine(const std::vector<std::string>& Args) {
  ResetAllSettings();
  std::vector<std::string> storage;
  storage.push_back("tintform");
  storage.insert(storage.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  // Pointers are taken only once storage is complete, since a later push_back could move the
  // strings and leave them dangling. The closing null follows the argv convention and is not in
  // the count passed on.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return parse_switches(ProgramSettings(), static_cast<int>(storage.size()), argv.data());
}

void ResetQueue() {
  // Clearing first makes resize build every record anew; resize alone would keep the old contents
  // of existing records.
  TextureList.clear();
  TextureList.resize(InitialQueueSize);
  PaletteSampleSource = nullptr;
  ProgramBatch().MultiFile = 0;
  ProgramBatch().Wildcards = 0;
  // The names and files an earlier run claimed: a file of a removed test folder
  // may share its number with a new one, which would be taken for the old.
  ForgetOutputClaims();
}

namespace {
void Put16(std::vector<unsigned char>& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
// Low half first, so the bytes are little-endian whatever the host: 54 becomes 54, 0, 0, 0.
void Put32(std::vector<unsigned char>& b, unsigned v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
}  // namespace

void WriteTestTGA32(const std::string& Name, int W, int H, const std::vector<Pixel32>& Pixels) {
  std::vector<unsigned char> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(b, static_cast<unsigned>(W));
  Put16(b, static_cast<unsigned>(H));
  b.push_back(32);
  b.push_back(8);  // 8 alpha bits, origin at the bottom left
  // The file starts with the bottom row while Pixels starts with the top one, so rows are walked
  // backwards; each pixel is stored blue first.
  for (int y = H - 1; y >= 0; --y)
    for (int x = 0; x < W; ++x) {
      const Pixel32& p = Pixels[static_cast<size_t>(y) * W + x];
      b.insert(b.end(), {p.b, p.g, p.r, p.a});
    }
  WriteFileBytes(Name, b);
}

void WriteTestBMP24(const std::string& Name, int W, int H, const std::vector<Pixel32>& Pixels) {
  // BMP rows are padded to a multiple of four bytes: for W = 5, 15 + 3 = 18 is masked down to 16,
  // leaving one pad byte per row.
  unsigned rowBytes = (static_cast<unsigned>(W) * 3 + 3) & ~3u;
  unsigned dataBytes = rowBytes * static_cast<unsigned>(H);
  std::vector<unsigned char> b = {'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte info header, and also the offset at which the
  // pixel data starts.
  Put32(b, 54 + dataBytes);
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<unsigned>(W));
  Put32(b, static_cast<unsigned>(H));
  Put16(b, 1);
  Put16(b, 24);
  Put32(b, 0);
  Put32(b, dataBytes);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
  for (int y = H - 1; y >= 0; --y) {
    for (int x = 0; x < W; ++x) {
      const Pixel32& p = Pixels[static_cast<size_t>(y) * W + x];
      b.insert(b.end(), {p.b, p.g, p.r});
    }
    for (unsigned pad = static_cast<unsigned>(W) * 3; pad < rowBytes; ++pad) b.push_back(0);
  }
  WriteFileBytes(Name, b);
}

namespace {
// Nothing is special to the shell inside single quotes except the quote itself, which is written
// by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

// The cd runs in the child shell, so the test's own working directory stays put, and a relative
// Binary path is resolved from Dir. The program's error output is merged into the captured text.
// Output is read to its end before pclose, so a full pipe cannot stall the child.
RunResult RunProgram(const std::string& Binary, const std::string& Dir, const std::vector<std::string>& Args) {
  std::string cmd = "cd " + ShellQuote(Dir) + " && " + ShellQuote(Binary);
  for (const std::string& a : Args) cmd += " " + ShellQuote(a);
  cmd += " 2>&1";
  RunResult r{-1, ""};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::vector<Pixel32> SolidImage(int W, int H, Pixel32 Colour) {
  return std::vector<Pixel32>(static_cast<size_t>(W) * static_cast<size_t>(H), Colour);
}

void ExpectSameTable(const ColorBinTable& a, const ColorBinTable& b) {
  // The loop below indexes both tables up to a's counter, so a mismatch must stop here. ASSERT_EQ
  // returns from this helper only; the calling test goes on.
  ASSERT_EQ(a.bin_counter, b.bin_counter);
  EXPECT_EQ(a.Total_RGBs, b.Total_RGBs);
  EXPECT_EQ(a.SamplesLeftOut, b.SamplesLeftOut);
  EXPECT_EQ(a.UniqueTag, b.UniqueTag);
  // Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 count as different,
  // while identical NaNs count as equal.
  const auto Bits = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  for (int i = 1; i < a.bin_counter; ++i) {
    SCOPED_TRACE(i);
    const COLORBIN &x = a.rgb_table[static_cast<size_t>(i)], &y = b.rgb_table[static_cast<size_t>(i)];
    // The outer parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ((std::array<uint32_t, 5>{Bits(x.r), Bits(x.g), Bits(x.b), Bits(x.a), Bits(x.weight)}),
              (std::array<uint32_t, 5>{Bits(y.r), Bits(y.g), Bits(y.b), Bits(y.a), Bits(y.weight)}));
    EXPECT_EQ(x.BinID, y.BinID);
    EXPECT_EQ(x.NextBin, y.NextBin);
  }
  // Differences are counted and checked once, so a broken chain table gives one failure instead of
  // one per bucket.
  int Differ = 0;
  for (int k = 0; k < HashBuckets; ++k) Differ += BucketHead(a, k) != BucketHead(b, k);
  EXPECT_EQ(Differ, 0) << "buckets whose first bin differs";
}


}  // namespace testsupport
