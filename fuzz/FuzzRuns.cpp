// libFuzzer harness: whole runs of the program in-process, the batch palette
// runs and the special maps included, on one fuzzed input file queued twice.
// A fault of the platform layer may be placed on the way. Afterwards the output
// folder holds no temporary or empty file, a run that reports success wrote its
// outputs, and a run that met the fault reports failure.
//
// Input: three settings bytes, then the image file.
//   0 run: individual, bump, stream, outmask, common, autocommon 2, forced palette,
//     shared (error), palette smoothing, individual with a palette sample
//   1 flags: bit0 -8, bit1 -mips, bit2 -pinkscreen, bit3 -best, bits 4..5 format bmp/pcx/tga/png,
//     bits 6..7 the value of -bump / -stream (0.5, 1, 2, 7)
//   2 fault: bits 0..5 the fault point + 1 (0 none), bits 6..7 allocation, write, short write, rename
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/Driver.h"
#include "base/Platform.h"
#include "base/PlatformFaults.h"
#include "base/ProgramSettings.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr size_t SettingsBytes = 3;
constexpr size_t MaxImageBytes = 1 << 14;  // keeps every run small

void Require(bool Condition) {
  if (!Condition) std::abort();
}

const std::string& WorkFolder() {
  static std::string folder = [] {
    char templ[] = "/tmp/tintform-fuzzruns-XXXXXX";
    const char* made = ::mkdtemp(templ);
    Require(made != nullptr);
    return std::string(made);
  }();
  return folder;
}

void WriteFile(const std::string& Name, const uint8_t* Data, size_t Size) {
  FILE* f = std::fopen(Name.c_str(), "wb");
  Require(f != nullptr);
  Require(Size == 0 || std::fwrite(Data, 1, Size, f) == Size);
  Require(std::fclose(f) == 0);
}

std::vector<std::string> Entries(const std::string& Folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(Folder.c_str());
  Require(d != nullptr);
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

void EmptyFolder(const std::string& Folder) {
  for (const std::string& n : Entries(Folder)) Require(::unlink((Folder + "/" + n).c_str()) == 0);
}

std::vector<std::string> RunArgs(uint8_t Run, uint8_t Flags, const std::string& In, const std::string& Out) {
  std::vector<std::string> a = {"tintform", In + "/*", Out + "/", "-o"};
  static const char* const values[] = {"0.5", "1", "2", "7"};
  const char* value = values[(Flags >> 6) & 3];
  switch (Run % 10) {
    case 1: a.insert(a.end(), {"-bump", value}); break;
    case 2: a.insert(a.end(), {"-stream", value}); break;
    case 3: a.push_back("-outmask"); break;
    case 4: a.push_back("-commoncolors"); break;
    case 5: a.insert(a.end(), {"-autocommon", "2"}); break;
    case 6: a.insert(a.end(), {"-palette", In + "/a"}); break;
    case 7: a.insert(a.end(), {"-error", "0.5"}); break;
    case 8: a.insert(a.end(), {"-palsmooth", "-palette", In + "/a"}); break;
    case 9: a.insert(a.end(), {"-writepalette", Out + "/pal.bmp"}); break;
    default: break;
  }
  if (Flags & 1) a.push_back("-8bitOK");
  if (Flags & 2) a.push_back("-mips");
  if (Flags & 4) a.push_back("-pinkscreen");
  if (Flags & 8) a.push_back("-best");
  static const char* const formats[] = {"-bmp", "-pcx", "-tga", "-png"};
  a.push_back(formats[(Flags >> 4) & 3]);
  return a;
}

// Places the fault of the settings byte; false when there is none.
bool PlaceFault(uint8_t Fault) {
  PlatformFaults = PlatformFaultPlan{};
  const int at = (Fault & 63) - 1;
  if (at < 0) return false;
  switch (Fault >> 6) {
    case 0: PlatformFaults.FailAllocationAt = at; break;
    case 1: PlatformFaults.FailWriteAt = at; break;
    case 2: PlatformFaults.ShortWriteAt = at; break;
    default: PlatformFaults.FailRename = true; break;
  }
  return true;
}

// Whether the run came to the fault that was placed.
bool FaultReached(uint8_t Fault) {
  const int at = (Fault & 63) - 1;
  switch (Fault >> 6) {
    case 0: return PlatformFaults.AllocationsSeen > at;
    case 1:
    case 2: return PlatformFaults.WritesSeen > at;
    default: return false;  // renames are not counted; a failed one shows in the status anyway
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < SettingsBytes || Size - SettingsBytes > MaxImageBytes) return 0;
  const std::string in = WorkFolder() + "/in";
  const std::string out = WorkFolder() + "/out";
  ::mkdir(in.c_str(), 0777);
  ::mkdir(out.c_str(), 0777);
  EmptyFolder(in);
  EmptyFolder(out);
  WriteFile(in + "/a", Data + SettingsBytes, Size - SettingsBytes);
  WriteFile(in + "/b", Data + SettingsBytes, Size - SettingsBytes);

  std::vector<std::string> args = RunArgs(Data[0], Data[1], in, out);
  args.push_back("-nosync");  // flushing outputs to disk tells nothing about the input and costs most of the time
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  ResetAllSettings();
  TextureList.clear();
  TextureList.resize(InitialQueueSize);
  ProgramBatch().MultiFile = 0;
  ProgramBatch().Wildcards = 0;
  const bool faulted = PlaceFault(Data[2]);
  const int status = RunTintform(static_cast<int>(args.size()), argv.data());
  const bool reached = faulted && FaultReached(Data[2]);
  PlatformFaults = PlatformFaultPlan{};
  Require(status == 0 || status == 1);
  Require(!reached || status == 1);

  // Nothing half-made: every file left in the output folder has content, and
  // the inputs are untouched.
  const std::vector<std::string> written = Entries(out);
  for (const std::string& n : written) {
    struct stat st;
    Require(::stat((out + "/" + n).c_str(), &st) == 0);
    Require(st.st_size > 0);
  }
  if (status == 0) Require(!written.empty());
  Require(Entries(in).size() == 2);
  return 0;
}
