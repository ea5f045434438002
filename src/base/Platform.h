// The platform layer: whole-file reading, the directory search that fills the
// queue, the overwrite probe and nothing-lost output files, on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// Largest input file read into memory; bigger files are refused before any allocation.
constexpr size_t MaxInputFileBytes = size_t(1) << 31;

enum class FileReadStatus { Ok, NotFound, NotAFile, ReadFailed, TooLarge, OutOfMemory };

// What a reader sees of a file before the room for it is taken: its first
// Bytes bytes and its size, when it is a regular file of at least From bytes
// (and Bytes).
struct FileStartPeek {
  size_t Bytes = 0;
  uint64_t From = 0;
  std::function<void(const unsigned char* Start, uint64_t FileBytes)> See;
};

// Reads the whole file into Data (the file opened once); Peek, when given,
// sees its start first.
FileReadStatus ReadWholeFile(const std::string& Name, std::vector<unsigned char>& Data,
                             const FileStartPeek* Peek = nullptr);

// Gives the memory pages that lie wholly inside the Bytes at Begin (memory this
// process allocated) back to the system: they are in use again when next
// touched and read as zeros then. For bytes that will not be read again, or
// are zeros already.
void GiveBackPages(const void* Begin, size_t Bytes);

// "-" as a file name: standard input as an input, standard output as an output.
constexpr const char* StandardStreamName = "-";

// Where an output named "-" goes: a copy of the program's standard output made
// before the messages were moved to standard error; -1 (the default) is
// standard output itself.
void SetStandardOutputForImages(int Fd);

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

// Checks that Name may be written and reserves it for this run. Nothing is
// created under the name: without Overwrite the file must not exist nor be
// reserved by an earlier image of the run, and its folder must take new files;
// with Overwrite an existing file must be writable and is left as it is. For
// a name that does not exist the output's temporary file is made (the proof
// that the folder takes new files) and kept for the OutputFile opened on it.
ProbeStatus ProbeOutputFile(const std::string& Name, bool Overwrite);

// The system's reason (an errno value) for the last failure on this thread
// to probe, create, write or put in place an output file; 0 when none is
// known. Taking it clears it.
int TakeOutputFailureReason();
// Records Reason as that of this thread's last output failure, for a step
// that fails outside the output files (a folder it could not make).
void NoteOutputFailureReason(int Reason);

// On an interrupt (SIGINT, SIGTERM, SIGHUP) the temporary files being written
// are removed before the program stops.
void InstallInterruptCleanup();

// Drops the reservations of names that no output was committed to, and the
// temporary files made for them that no output took.
void RemoveUnwrittenProbedFiles();
void RemoveProbedFileIfUnwritten(const std::string& Name);

// Whether an output is flushed to disk (its data, then its folder) when it is
// put in place: on unless the program's run says -nosync.
void SetDiskFlush(bool Flush);

// An output file written to a hidden temporary file beside its target
// (.tintform-<pid>-XXXXXX.tmp), flushed to disk and renamed over it once
// complete, so that an existing file is only ever replaced by a whole new one.
// A name reserved without Overwrite is never replaced: when a file appeared
// under it meanwhile, Commit fails and TargetAppeared says so. The first file
// opened in a folder removes the temporary files there that runs which no
// longer exist left behind.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& Target);
  bool Write(const void* Data, size_t Count);  // false once any write failed
  bool Commit();  // syncs, closes and renames onto the target; false (and nothing left) on failure
  void Discard();  // drops the temporary file
  bool IsOpen() const { return Fd >= 0; }
  bool TargetAppeared() const { return Appeared; }  // the last Commit met a file it may not replace

 private:
  int Fd = -1;
  int PendingSlot = -1;  // where the interrupt handler finds the temporary name
  bool Failed = false;
  bool Appeared = false;
  std::string TargetName;
  std::string TempName;
};

// While it lives on a thread, the folder flush that follows each file put in
// place there is left to Flush (or its end), once per folder: several files
// renamed one after another share one flush.
class FolderFlushes {
 public:
  FolderFlushes();
  ~FolderFlushes();
  FolderFlushes(const FolderFlushes&) = delete;
  FolderFlushes& operator=(const FolderFlushes&) = delete;
  void Add(const std::string& Folder);  // the folder of a file just put in place
  void Flush();

 private:
  FolderFlushes* Previous;
  std::vector<std::string> Folders;
};

// Temporary outputs held at once that the interrupt handler can remove: every
// thread of the largest pool may hold one and write another; what is left
// serves written files waiting to be put in place.
constexpr int HeldOutputSlots = 1024;

// A written file whose last step, the rename onto its target, is held back:
// an image worked alongside others writes and flushes its file at once and
// puts it in place in its turn. A file never put in place is removed.
class HeldOutput {
 public:
  HeldOutput() = default;
  ~HeldOutput();
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  bool Holding() const { return !TempName.empty(); }
  // Renames the file onto its target as Commit would; false (and nothing left) on failure.
  bool Place();
  bool TargetAppeared() const { return Appeared; }  // Place met a file it may not replace

 private:
  friend class OutputFile;
  void Take(const std::string& Target, const std::string& Temp, int& Slot);
  int PendingSlot = -1;
  bool Appeared = false;
  std::string TargetName;
  std::string TempName;
};

// While it lives, the first OutputFile committed on this thread hands its
// rename to Held instead of making it.
class HoldPlacement {
 public:
  explicit HoldPlacement(HeldOutput& Held);
  ~HoldPlacement();
  HoldPlacement(const HoldPlacement&) = delete;
  HoldPlacement& operator=(const HoldPlacement&) = delete;

 private:
  HeldOutput* Previous;
};

// True when the test seam asks the allocation now being made to fail.
bool AllocationFaultPlanned();

// The machine's physical memory in bytes, 0 when it cannot be told.
uint64_t PhysicalMemoryBytes();
// The process's address-space limit in bytes, 0 when there is none.
uint64_t AddressSpaceLimitBytes();

// Sizes a map to Count elements; false when the memory cannot be had.
template <class T>
bool AllocateMap(std::vector<T>& Map, size_t Count) {
  if (AllocationFaultPlanned()) return false;
  try {
    Map.assign(Count, T{});
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}
