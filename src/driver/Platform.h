// The platform layer: whole-file reading, the directory search that fills the
// queue, the overwrite probe and nothing-lost output files, on POSIX.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// Largest input file read into memory; bigger files are refused before any allocation.
constexpr size_t MaxInputFileBytes = size_t(1) << 31;

enum class FileReadStatus { Ok, NotFound, NotAFile, ReadFailed, TooLarge, OutOfMemory };

// Reads the whole file into Data.
FileReadStatus ReadWholeFile(const std::string& Name, std::vector<unsigned char>& Data);

// Names and switches compare ASCII letters without case.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// '*' and '?' match, ASCII letters compare without case.
bool WildcardMatch(const char* Pattern, const char* Name);

bool HasWildcard(const std::string& Name);

// The regular files (or links to them) whose names match the last component of
// Pattern, which may carry a directory part; names keep that directory part as
// typed and come back in sorted byte order.
std::vector<std::string> FindMatchingFiles(const std::string& Pattern);

// The name under which a single input is opened: the name itself when it
// exists, else the one file of the same directory whose name matches it without
// regard to case, else the name unchanged.
std::string ResolveInputName(const std::string& Name);

// The name without its directory part.
std::string BareFileName(const std::string& Name);

// The directory part including its trailing '/', or "" without one.
std::string DirectoryPart(const std::string& Name);

enum class ProbeStatus { Ok, Exists, Failed };

// Checks that Name may be written. Without Overwrite the file must not exist and
// is created empty; with Overwrite an existing file must be writable and is left
// as it is. A file that the probe creates is removed again by
// RemoveUnwrittenProbedFiles unless an output was committed to it.
ProbeStatus ProbeOutputFile(const std::string& Name, bool Overwrite);

// On an interrupt (SIGINT, SIGTERM, SIGHUP) the temporary file being written and
// an empty file just made by the probe are removed before the program stops.
void InstallInterruptCleanup();

// Removes the empty files that the probe created and no writer completed.
void RemoveUnwrittenProbedFiles();
void RemoveProbedFileIfUnwritten(const std::string& Name);

// An output file written to a temporary file beside its target and renamed over
// it once complete, so that an existing file is only ever replaced by a whole new one.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& Target);
  bool Write(const void* Data, size_t Count);  // false once any write failed
  bool Commit();  // closes and renames over the target; false (and nothing left) on failure
  void Discard();  // drops the temporary file
  bool IsOpen() const { return Fd >= 0; }

 private:
  int Fd = -1;
  bool Failed = false;
  std::string TargetName;
  std::string TempName;
};

// Test seam: faults the platform layer injects when told to. Only code sets
// these (tests); nothing on the command line or in the environment does.
struct PlatformFaultPlan {
  int FailWriteAt = -1;   // the n-th OutputFile write (0-based) fails
  int ShortWriteAt = -1;  // the n-th OutputFile write stores only part of its bytes
  bool FailRename = false;
  bool FailAllocation = false;  // every AllocateMap reports out of memory
  int FailAllocationAt = -1;     // the n-th AllocateMap call (0-based) reports out of memory
  int WritesSeen = 0;
  int AllocationsSeen = 0;
};
extern PlatformFaultPlan PlatformFaults;

// Sizes a map to Count elements; false when the memory cannot be had.
template <class T>
bool AllocateMap(std::vector<T>& Map, size_t Count) {
  const int call = PlatformFaults.AllocationsSeen++;
  if (PlatformFaults.FailAllocation || call == PlatformFaults.FailAllocationAt) return false;
  try {
    Map.assign(Count, T{});
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}
