#include "base/Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "base/PlatformFaults.h"

PlatformFaultPlan PlatformFaults;

namespace {

// -nosync: outputs are put in place without being flushed to disk first.
std::atomic<bool> SkipDiskFlush{false};

// Temporary files: hidden, and named after the process that writes them so
// that a later run can tell the ones whose writer no longer exists.
constexpr const char* TempPrefix = ".tintform-";
constexpr const char* TempSuffix = ".tmp";
constexpr size_t TempRandomChars = 6;  // the XXXXXX part of the name
// A new output gets the mode any new file would (the file mode mask applied
// by the system); one that replaces a file is made private and then given
// that file's permission bits.
constexpr mode_t NewFileMode = 0666;
constexpr mode_t PrivateFileMode = 0600;

// The XXXXXX of a temporary name: letters and digits drawn from the
// process's start-up random bytes and a count of the names made, so that a
// name costs no system call; creating the file exclusively settles a clash.
std::string TempRandomPart() {
  static const uint64_t Seed = [] {
    uint64_t seed = 0;
    if (const void* bytes = reinterpret_cast<const void*>(::getauxval(AT_RANDOM))) std::memcpy(&seed, bytes, sizeof seed);
    return seed ^ uint64_t(::getpid());
  }();
  static std::atomic<uint64_t> Made{0};
  uint64_t x = Seed + (Made.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static constexpr char Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string part(TempRandomChars, 'X');
  for (char& c : part) {
    c = Chars[x % 62];
    x /= 62;
  }
  return part;
}

// Names tried before a creation gives up on clashes with files already there.
constexpr int TempNameAttempts = 1000;

int RememberPending(const std::string& Name);

// The signals that stop the run and have its temporary files removed first.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Creating a temporary file and registering it for the interrupt handler is
// one step that a stop cannot split: Creating counts the threads inside it
// (each with the stop signals blocked, so the handler never waits for its own
// thread), and once Stopping is set no thread enters it. The handler sets
// Stopping, waits for Creating to reach 0 and only then removes the files.
std::atomic<int> Creating{0};
std::atomic<int> Stopping{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler reads the counters");

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : StopSignals) sigaddset(&set, sig);
  return set;
}

// Creates a fresh temporary file in Dir with the permission bits Mode (less
// the process's file mode mask, as for any new file), registered where the
// interrupt handler finds it (Slot); its name comes back in Name. -1 on failure.
int CreateTempFile(const std::string& Dir, std::string& Name, int& Slot, mode_t Mode) {
  const std::string start = Dir + TempPrefix + std::to_string(::getpid()) + "-";
  const sigset_t stops = StopSignalSet();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  Creating.fetch_add(1);
  int fd = -1;
  Slot = -1;
  if (Stopping.load() == 0) {
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
      Name = start + TempRandomPart() + TempSuffix;
      fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd >= 0) Slot = RememberPending(Name);
  } else {
    errno = EINTR;
  }
  Creating.fetch_sub(1);
  const int saved = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  if (fd < 0) Name.clear();
  return fd;
}

// The process id in a temporary file name of ours, or 0 when Name is not one.
pid_t TempFileWriter(const char* Name) {
  const size_t prefix = std::strlen(TempPrefix);
  if (std::strncmp(Name, TempPrefix, prefix) != 0) return 0;
  const char* p = Name + prefix;
  long long pid = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    pid = pid * 10 + (*p - '0');
    if (pid > INT32_MAX) return 0;
  }
  if (digits == 0 || *p != '-') return 0;
  ++p;
  if (std::strlen(p) != TempRandomChars + std::strlen(TempSuffix) || std::strcmp(p + TempRandomChars, TempSuffix) != 0)
    return 0;
  return pid_t(pid);
}

std::string SearchDirectory(const std::string& Dir) { return Dir.empty() ? std::string(".") : Dir; }

// Removes the temporary files in Dir whose writing process no longer exists:
// left by a run that was killed, they would otherwise stay for good.
void RemoveStaleTempFiles(const std::string& Dir) {
  DIR* d = ::opendir(SearchDirectory(Dir).c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (struct dirent* e = ::readdir(d)) {
    const pid_t writer = TempFileWriter(e->d_name);
    if (writer <= 0 || writer == self) continue;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    std::string full = Dir + e->d_name;
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(full.c_str());
  }
  ::closedir(d);
}

thread_local int OutputFailureReason = 0;

// Notes why an output failed (errno, or EIO for a failure the test seam made); returns false.
bool OutputFailed(int Reason) {
  OutputFailureReason = Reason != 0 ? Reason : EIO;
  return false;
}

std::mutex NamesLock;
// Names reserved by the probe without permission to replace, until an output
// is committed to them or they are given up.
std::set<std::string> ReservedNames;
// Folders whose stale temporary files this run has already removed.
std::set<std::string> CleanedFolders;

bool IsReserved(const std::string& Name) {
  std::lock_guard<std::mutex> hold(NamesLock);
  return ReservedNames.count(Name) != 0;
}

void Release(const std::string& Name) {
  std::lock_guard<std::mutex> hold(NamesLock);
  ReservedNames.erase(Name);
}

void CleanFolderOnce(const std::string& Dir) {
  {
    std::lock_guard<std::mutex> hold(NamesLock);
    if (!CleanedFolders.insert(Dir).second) return;
  }
  RemoveStaleTempFiles(Dir);
}

// The temporary files being written, kept where a signal handler may read
// them: a slot's name counts only while its flag is set.
constexpr int PendingSlots = HeldOutputSlots;
constexpr size_t PendingNameBytes = 4096;
char PendingNames[PendingSlots][PendingNameBytes];
std::atomic<int> PendingState[PendingSlots];  // 0 free, 1 being filled, 2 set
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler reads the flags");

// A slot holding Name, or -1 when none is free (a later run removes the file then).
int RememberPending(const std::string& Name) {
  if (Name.size() >= PendingNameBytes) return -1;
  for (int i = 0; i < PendingSlots; ++i) {
    int expected = 0;
    if (!PendingState[i].compare_exchange_strong(expected, 1)) continue;
    std::memcpy(PendingNames[i], Name.c_str(), Name.size() + 1);
    PendingState[i].store(2);
    return i;
  }
  return -1;
}

void ForgetPending(int& Slot) {
  if (Slot >= 0) PendingState[Slot].store(0);
  Slot = -1;
}

extern "C" void RemovePendingFilesAndStop(int Signal) {
  Stopping.store(1);
  // A thread inside the creation step finishes it in a few system calls.
  const struct timespec pause = {0, 100000};
  for (int waited = 0; Creating.load() != 0 && waited < 100000; ++waited) ::nanosleep(&pause, nullptr);
  for (int i = 0; i < PendingSlots; ++i)
    if (PendingState[i].load() == 2) ::unlink(PendingNames[i]);
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

bool IsRegularFileFollowingLinks(const std::string& Name) {
  struct stat st;
  return ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void ForgetPending(int& Slot);

// True when a new file can be made in Dir: one is made and removed again.
bool FolderTakesNewFiles(const std::string& Dir) {
  std::string name;
  int slot = -1;
  int fd = CreateTempFile(Dir, name, slot, NewFileMode);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(name.c_str());
  ForgetPending(slot);
  return true;
}

// A probed new name's temporary file, made by the probe as its proof that
// the folder takes new files and written by the output opened on the name.
struct PreparedFile {
  int Fd = -1;
  int Slot = -1;
  std::string Temp;
};

void DropPrepared(PreparedFile& File) {
  ::close(File.Fd);
  ::unlink(File.Temp.c_str());  // before the handler forgets it
  ForgetPending(File.Slot);
}

// Prepared files by target name, under NamesLock; those the run ends without
// writing are removed at its end, or at the process's exit at the latest.
struct PreparedFiles {
  std::map<std::string, PreparedFile> ByTarget;
  ~PreparedFiles() {
    std::lock_guard<std::mutex> hold(NamesLock);
    for (auto& entry : ByTarget) DropPrepared(entry.second);
    ByTarget.clear();
  }
};
PreparedFiles Prepared;

// Prepared files held open at once; a probe beyond them makes and removes a probe file instead.
constexpr size_t PreparedFilesLimit = 64;

// Makes the temporary file of the new name Name in its folder Dir, kept for
// the output opened on it; false (errno telling why) when the folder takes none.
bool PrepareTempFile(const std::string& Name, const std::string& Dir) {
  {
    std::lock_guard<std::mutex> hold(NamesLock);
    if (Prepared.ByTarget.count(Name) != 0) return true;
    if (Prepared.ByTarget.size() >= PreparedFilesLimit) return FolderTakesNewFiles(Dir);
  }
  CleanFolderOnce(Dir);
  PreparedFile file;
  file.Fd = CreateTempFile(Dir, file.Temp, file.Slot, NewFileMode);
  if (file.Fd < 0) return false;
  std::lock_guard<std::mutex> hold(NamesLock);
  if (!Prepared.ByTarget.emplace(Name, file).second) DropPrepared(file);
  return true;
}

// Hands the prepared file of Target over; false when there is none.
bool TakePrepared(const std::string& Target, PreparedFile& File) {
  std::lock_guard<std::mutex> hold(NamesLock);
  const auto found = Prepared.ByTarget.find(Target);
  if (found == Prepared.ByTarget.end()) return false;
  File = found->second;
  Prepared.ByTarget.erase(found);
  return true;
}

void DropPreparedFor(const std::string& Name) {
  PreparedFile file;
  if (TakePrepared(Name, file)) DropPrepared(file);
}

// Renames From to To unless To exists; Exists tells that it did. File systems
// without a no-replace rename get a hard link and the removal of the old name.
bool RenameNoReplace(const std::string& From, const std::string& To, bool& Exists) {
  Exists = false;
  if (!PlatformFaults.RenameByLink) {
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
      Exists = true;
      return false;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  }
  if (::link(From.c_str(), To.c_str()) == 0) {
    ::unlink(From.c_str());
    return true;
  }
  Exists = errno == EEXIST;
  return false;
}

// Makes a rename in Dir last: a power loss after it finds the new name in place.
void SyncFolder(const std::string& Dir) {
  int fd = ::open(SearchDirectory(Dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some file systems cannot sync a folder; the file itself is on disk already
  ::close(fd);
}

thread_local FolderFlushes* PendingFlushes = nullptr;

}  // namespace

FolderFlushes::FolderFlushes() : Previous(PendingFlushes) { PendingFlushes = this; }

FolderFlushes::~FolderFlushes() {
  PendingFlushes = Previous;
  Flush();
}

void FolderFlushes::Add(const std::string& Folder) {
  if (std::find(Folders.begin(), Folders.end(), Folder) == Folders.end()) Folders.push_back(Folder);
}

void FolderFlushes::Flush() {
  for (const std::string& Dir : Folders) SyncFolder(Dir);
  Folders.clear();
}

bool AllocationFaultPlanned() {
  // Images read on several threads allocate at once: every call gets a number of its own.
  const int call = std::atomic_ref<int>(PlatformFaults.AllocationsSeen).fetch_add(1);
  return PlatformFaults.FailAllocation || call == PlatformFaults.FailAllocationAt;
}

namespace {

int ImagesOut = -1;

// Standard input, read once (a run may read its input more than once).
FileReadStatus ReadStandardInput(std::vector<unsigned char>& Data) {
  static std::mutex Lock;
  static bool Read = false;
  static bool Failed = false;
  static std::vector<unsigned char> Kept;
  std::lock_guard<std::mutex> Hold(Lock);
  if (!Read) {
    Read = true;
    unsigned char buf[65536];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Failed = true;
      if (n <= 0) break;
      if (Kept.size() + size_t(n) > MaxInputFileBytes) {
        Kept.clear();
        return FileReadStatus::TooLarge;
      }
      Kept.insert(Kept.end(), buf, buf + n);
    }
  }
  if (Failed) return FileReadStatus::ReadFailed;
  if (!AllocateMap(Data, Kept.size())) return FileReadStatus::OutOfMemory;
  std::copy(Kept.begin(), Kept.end(), Data.begin());
  return FileReadStatus::Ok;
}

}  // namespace

void SetStandardOutputForImages(int Fd) { ImagesOut = Fd; }

namespace {

// Reads up to Bytes bytes at Out; the count read (fewer at the end of the file or on an error).
size_t ReadUpTo(int Fd, unsigned char* Out, size_t Bytes, bool& Error) {
  size_t got = 0;
  while (got < Bytes) {
    const ssize_t n = ::read(Fd, Out + got, Bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Error = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

FileReadStatus ReadWholeFile(const std::string& Name, std::vector<unsigned char>& Data, const FileStartPeek* Peek) {
  Data.clear();
  if (Name == StandardStreamName) return ReadStandardInput(Data);
  // Without O_NONBLOCK, opening a named pipe waits for a writer: the type check
  // below would never be reached.
  int fd = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileReadStatus::NotFound;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return FileReadStatus::ReadFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileReadStatus::NotAFile;
  }
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > MaxInputFileBytes) {
    ::close(fd);
    return FileReadStatus::TooLarge;
  }
  size_t size = static_cast<size_t>(st.st_size);
  bool readError = false;
  std::vector<unsigned char> start;
  if (Peek && size >= Peek->Bytes && uint64_t(size) >= Peek->From && Peek->Bytes > 0) {
    start.resize(Peek->Bytes);
    start.resize(ReadUpTo(fd, start.data(), start.size(), readError));
    if (start.size() == Peek->Bytes && !readError) Peek->See(start.data(), uint64_t(size));
  }
  if (!AllocateMap(Data, std::max(size, start.size()))) {
    ::close(fd);
    return FileReadStatus::OutOfMemory;
  }
  std::copy(start.begin(), start.end(), Data.begin());
  // Fewer bytes than the size when the file shrank while being read: what is there is kept.
  size_t got = start.size();
  if (!readError) got += ReadUpTo(fd, Data.data() + got, Data.size() - got, readError);
  ::close(fd);
  Data.resize(got);
  return readError ? FileReadStatus::ReadFailed : FileReadStatus::Ok;
}

void GiveBackPages(const void* Begin, size_t Bytes) {
  static const uintptr_t Page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t From = (reinterpret_cast<uintptr_t>(Begin) + Page - 1) / Page * Page;
  const uintptr_t To = (reinterpret_cast<uintptr_t>(Begin) + Bytes) / Page * Page;
  if (To > From) ::madvise(reinterpret_cast<void*>(From), To - From, MADV_DONTNEED);
}

uint64_t PhysicalMemoryBytes() {
  if (PlatformFaults.PhysicalMemory > 0) return PlatformFaults.PhysicalMemory;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t AddressSpaceLimitBytes() {
  struct rlimit Limit {};
  if (::getrlimit(RLIMIT_AS, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<uint64_t>(Limit.rlim_cur);
}

bool WildcardMatch(const char* Pattern, const char* Name) {
  // Iterative matcher with one backtrack point for the last '*'.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*Name) {
    if (*Pattern == '*') {
      star = Pattern++;
      resume = Name;
    } else if (*Pattern == '?' || (*Pattern && LowerAscii(*Pattern) == LowerAscii(*Name))) {
      ++Pattern;
      ++Name;
    } else if (star) {
      Pattern = star + 1;
      Name = ++resume;
    } else {
      return false;
    }
  }
  while (*Pattern == '*') ++Pattern;
  return *Pattern == '\0';
}

bool HasWildcard(const std::string& Name) { return Name.find_first_of("*?") != std::string::npos; }

std::string BareFileName(const std::string& Name) {
  size_t slash = Name.rfind('/');
  return slash == std::string::npos ? Name : Name.substr(slash + 1);
}

std::string DirectoryPart(const std::string& Name) {
  size_t slash = Name.rfind('/');
  return slash == std::string::npos ? std::string() : Name.substr(0, slash + 1);
}

std::vector<std::string> FindMatchingFiles(const std::string& Pattern) {
  std::vector<std::string> found;
  std::string dir = DirectoryPart(Pattern);
  std::string last = BareFileName(Pattern);
  if (last.empty()) return found;
  // Hidden files (our temporary files among them) only when the pattern asks for them.
  const bool hiddenToo = last[0] == '.';
  DIR* d = ::opendir(SearchDirectory(dir).c_str());
  if (!d) return found;
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (name[0] == '.' && !hiddenToo) continue;
    if (!WildcardMatch(last.c_str(), name)) continue;
    std::string full = dir + name;
    if (IsRegularFileFollowingLinks(full)) found.push_back(full);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

std::string ResolveInputName(const std::string& Name) {
  struct stat st;
  if (Name.empty() || HasWildcard(Name) || ::stat(Name.c_str(), &st) == 0) return Name;
  // Without '*' or '?' the search finds exactly the files equal to Name but for case.
  std::vector<std::string> found = FindMatchingFiles(Name);
  return found.size() == 1 ? found[0] : Name;
}

int TakeOutputFailureReason() {
  const int reason = OutputFailureReason;
  OutputFailureReason = 0;
  return reason;
}

void NoteOutputFailureReason(int Reason) { OutputFailed(Reason); }

ProbeStatus ProbeOutputFile(const std::string& Name, bool Overwrite) {
  OutputFailureReason = 0;
  struct stat st;
  bool exists = ::stat(Name.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return OutputFailed(errno), ProbeStatus::Failed;
  if (exists && !S_ISREG(st.st_mode)) return OutputFailed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL), ProbeStatus::Failed;
  if (!Overwrite && (exists || IsReserved(Name))) return ProbeStatus::Exists;
  if (exists) {
    // Only check that it can be written; its content stays until a complete new file replaces it.
    int fd = ::open(Name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OutputFailed(errno), ProbeStatus::Failed;
    ::close(fd);
    return ProbeStatus::Ok;
  }
  if (!PrepareTempFile(Name, DirectoryPart(Name))) return OutputFailed(errno), ProbeStatus::Failed;
  if (!Overwrite) {
    std::lock_guard<std::mutex> hold(NamesLock);
    ReservedNames.insert(Name);
  }
  return ProbeStatus::Ok;
}

void RemoveProbedFileIfUnwritten(const std::string& Name) {
  Release(Name);
  DropPreparedFor(Name);
}

void RemoveUnwrittenProbedFiles() {
  std::lock_guard<std::mutex> hold(NamesLock);
  ReservedNames.clear();
  for (auto& entry : Prepared.ByTarget) DropPrepared(entry.second);
  Prepared.ByTarget.clear();
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& Target) {
  Discard();
  OutputFailureReason = 0;
  if (Target == StandardStreamName) {
    // Standard output: written straight, nothing to put in place.
    TargetName = Target;
    Appeared = false;
    Failed = false;
    Fd = ::dup(ImagesOut >= 0 ? ImagesOut : STDOUT_FILENO);
    return Fd >= 0 || OutputFailed(errno);
  }
  TargetName = Target;
  Appeared = false;
  Failed = false;
  struct stat st;
  PreparedFile prepared;
  if (TakePrepared(Target, prepared)) {
    // Made by the probe with a new file's mode; a file that came under a name
    // that may be replaced (-o) since then lends its permission bits, as below.
    Fd = prepared.Fd;
    TempName = prepared.Temp;
    PendingSlot = prepared.Slot;
    if (!IsReserved(Target) && ::stat(Target.c_str(), &st) == 0) ::fchmod(Fd, st.st_mode & 0777);
    return true;
  }
  const std::string dir = DirectoryPart(Target);
  CleanFolderOnce(dir);
  // The replaced file's permission bits only: its set-ID bits on a file this run
  // owns anew (a root run over another user's file) would hand out the run's rights.
  const bool replaces = ::stat(Target.c_str(), &st) == 0;
  // A short name in the target's folder: a long target name plus a suffix could
  // pass the file system's limit on the length of one name.
  Fd = CreateTempFile(dir, TempName, PendingSlot, replaces ? PrivateFileMode : NewFileMode);
  if (Fd < 0) return OutputFailed(errno);
  if (replaces) ::fchmod(Fd, st.st_mode & 0777);
  return true;
}

bool OutputFile::Write(const void* Data, size_t Count) {
  if (Fd < 0 || Failed) return false;
  const int call = std::atomic_ref<int>(PlatformFaults.WritesSeen).fetch_add(1);  // writers may run on several threads
  if (call == PlatformFaults.FailWriteAt) {
    Failed = true;
    return OutputFailed(EIO);
  }
  const unsigned char* p = static_cast<const unsigned char*>(Data);
  size_t left = Count;
  if (call == PlatformFaults.ShortWriteAt && left > 0) left = left / 2;
  while (left > 0) {
    ssize_t n = ::write(Fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Failed = true;
      return OutputFailed(n < 0 ? errno : ENOSPC);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (call == PlatformFaults.ShortWriteAt && Count > 0) {
    Failed = true;  // a short write is a failed write: the file is incomplete
    return OutputFailed(ENOSPC);
  }
  return true;
}

namespace {

// The hold that Commit hands its rename to on this thread, if any.
thread_local HeldOutput* CurrentHold = nullptr;

// Puts a flushed, closed temporary file in place: the rename (never over a
// file that appeared meanwhile, when the name was only probed), then the
// folder's flush. False (the temporary file removed) when it failed.
bool PlaceFile(const std::string& TempName, const std::string& TargetName, int& PendingSlot, bool& Appeared) {
  bool ok = !PlatformFaults.FailRename;
  if (ok) {
    if (IsReserved(TargetName))
      ok = RenameNoReplace(TempName, TargetName, Appeared);
    else
      ok = ::rename(TempName.c_str(), TargetName.c_str()) == 0;
  }
  if (!ok) OutputFailed(PlatformFaults.FailRename ? EIO : errno);
  if (!ok) ::unlink(TempName.c_str());
  ForgetPending(PendingSlot);
  if (!ok) return false;
  Release(TargetName);
  if (!SkipDiskFlush.load(std::memory_order_relaxed)) {
    const std::string Dir = DirectoryPart(TargetName);
    if (PendingFlushes == nullptr)
      SyncFolder(Dir);
    else
      PendingFlushes->Add(Dir);
  }
  return true;
}

}  // namespace

void SetDiskFlush(bool Flush) { SkipDiskFlush.store(!Flush, std::memory_order_relaxed); }

bool OutputFile::Commit() {
  Appeared = false;
  if (Fd < 0) return false;
  if (TempName.empty() && TargetName == StandardStreamName) {
    bool ok = !Failed;
    if (::close(Fd) != 0 && ok) ok = OutputFailed(errno);
    Fd = -1;
    return ok;
  }
  // The data reaches the disk before the name does, so that a power loss leaves
  // the old file or the whole new one, never an empty file under the name.
  bool ok = !Failed &&
            (SkipDiskFlush.load(std::memory_order_relaxed) || (!PlatformFaults.FailSync && ::fsync(Fd) == 0));
  if (!ok && !Failed) OutputFailed(PlatformFaults.FailSync ? EIO : errno);
  if (::close(Fd) != 0 && ok) ok = OutputFailed(errno);
  Fd = -1;
  if (ok && CurrentHold != nullptr && !CurrentHold->Holding()) {
    CurrentHold->Take(TargetName, TempName, PendingSlot);
    TempName.clear();
    return true;
  }
  if (!ok) {
    ::unlink(TempName.c_str());  // before the handler forgets it
    ForgetPending(PendingSlot);
    TempName.clear();
    return false;
  }
  ok = PlaceFile(TempName, TargetName, PendingSlot, Appeared);
  TempName.clear();
  return ok;
}

HeldOutput::~HeldOutput() {
  if (!Holding()) return;
  ::unlink(TempName.c_str());
  ForgetPending(PendingSlot);
}

void HeldOutput::Take(const std::string& Target, const std::string& Temp, int& Slot) {
  TargetName = Target;
  TempName = Temp;
  PendingSlot = Slot;
  Slot = -1;
}

bool HeldOutput::Place() {
  if (!Holding()) return false;
  const bool ok = PlaceFile(TempName, TargetName, PendingSlot, Appeared);
  TempName.clear();
  return ok;
}

HoldPlacement::HoldPlacement(HeldOutput& Held) : Previous(CurrentHold) { CurrentHold = &Held; }

HoldPlacement::~HoldPlacement() { CurrentHold = Previous; }

void OutputFile::Discard() {
  if (Fd >= 0) {
    ::close(Fd);
    Fd = -1;
  }
  if (!TempName.empty()) {
    ::unlink(TempName.c_str());  // before the handler forgets it
    ForgetPending(PendingSlot);
    TempName.clear();
  }
}

void InstallInterruptCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemovePendingFilesAndStop;
  action.sa_mask = StopSignalSet();  // one stop at a time
  for (int sig : StopSignals) ::sigaction(sig, &action, nullptr);
  // A closed output pipe or a file-size limit makes the write fail instead of
  // ending the program, so the failed output is dropped as any failed write is.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}
