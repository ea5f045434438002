// Small helpers shared by the tests: temporary folders, files, command lines.
#pragma once

#include <string>
#include <vector>

#include "sampling/ColorBins.h"
#include "TextureClass/TextureClass.h"

namespace testsupport {

// A fresh, empty folder for one test, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return Dir; }
  std::string File(const std::string& Name) const { return Dir + "/" + Name; }

 private:
  std::string Dir;
};

void WriteFileBytes(const std::string& Name, const std::vector<unsigned char>& Bytes);
std::vector<unsigned char> ReadFileBytes(const std::string& Name);
bool FileExists(const std::string& Name);
std::vector<std::string> ListDir(const std::string& Dir);  // sorted bare names

// Parses a command line (without the program name) into the run settings,
// starting from the program's initial state; returns parse_switches' result.
int ParseLine(const std::vector<std::string>& Args);

// Puts the queue back to its start: fresh records, nothing queued, no output claimed.
void ResetQueue();

// Input fixtures written by the tests themselves, independent of the program's
// writers: an uncompressed 32-bit Targa (bottom row first, alpha kept) and a
// 24-bit bottom-up BMP. Pixels are given top row first.
void WriteTestTGA32(const std::string& Name, int W, int H, const std::vector<Pixel32>& Pixels);
void WriteTestBMP24(const std::string& Name, int W, int H, const std::vector<Pixel32>& Pixels);

// Runs the tintform binary with the given arguments inside Dir; returns its exit
// status (-1 when it did not exit normally, e.g. it crashed) and standard output.
struct RunResult {
  int status;
  std::string output;
};
RunResult RunProgram(const std::string& Binary, const std::string& Dir, const std::vector<std::string>& Args);

// A solid or patterned RGBA image for tests.
std::vector<Pixel32> SolidImage(int W, int H, Pixel32 Colour);

// Expects two bin tables as sampling leaves them to be the same: their
// counters, every bin's sums (bit for bit), count, key and chain, and every
// bucket's first bin.
void ExpectSameTable(const ColorBinTable& a, const ColorBinTable& b);

}  // namespace testsupport
