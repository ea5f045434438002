/*
 * Reads whole input files, matches names against wildcards, and writes outputs so that a target is
 * replaced only by a complete file. For an output, ProbeOutputFile checks the target and creates
 * it empty if missing; OutputFile then writes a temporary file in the same folder, and Commit
 * renames it over the target. ProbedFiles remembers the empty files so that those never completed
 * can be removed at the end. The pending names repeat part of this state in plain buffers for the
 * signal handler, which works only after InstallInterruptCleanup.
 */
#include "driver/Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

// Lets writes and the rename fail on purpose; OutputFile::Write and Commit consult it.
PlatformFaultPlan PlatformFaults;

namespace {

// mkstemp requires the six X at the end and replaces them with a unique ending.
constexpr const char* TempFilePattern = "tintform-tmp-XXXXXX";

// Files created empty by the probe that no writer has completed yet.
std::set<std::string> ProbedFiles;

// The temporary file being written and the latest probe file, kept where a
// signal handler may read them: a name counts only while its flag is set.
constexpr size_t PendingNameBytes = 4096;
char PendingTemp[PendingNameBytes];
char PendingProbe[PendingNameBytes];
volatile std::sig_atomic_t PendingTempSet = 0;
volatile std::sig_atomic_t PendingProbeSet = 0;

// The flag is down while the buffer changes, so a signal arriving in mid-copy finds no
// half-written name; the fences keep the compiler from moving the copy across the flag. A name of
// 4096 bytes or more does not fit with its terminator and is not remembered.
void RememberPending(char* Buffer, volatile std::sig_atomic_t& Set, const std::string& Name) {
  Set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (Name.empty() || Name.size() >= PendingNameBytes) return;
  std::memcpy(Buffer, Name.c_str(), Name.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Set = 1;
}

void ForgetPending(volatile std::sig_atomic_t& Set) { Set = 0; }

// The buffer holds only the latest probe, so another file's name must not clear it.
void ForgetPendingProbe(const std::string& Name) {
  if (PendingProbeSet && Name == PendingProbe) ForgetPending(PendingProbeSet);
}

// Runs inside a signal, so it keeps to calls allowed there and never touches ProbedFiles, which
// may be in mid-change. A probe file that has content is kept. Restoring the default action and
// raising the signal again lets the parent process see that the program ended by it.
extern "C" void RemovePendingFilesAndStop(int Signal) {
  if (PendingTempSet) ::unlink(PendingTemp);
  struct stat st;
  if (PendingProbeSet && ::stat(PendingProbe, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    ::unlink(PendingProbe);
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

bool IsRegularFileFollowingLinks(const std::string& Name) {
  struct stat st;
  return ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string SearchDirectory(const std::string& Dir) { return Dir.empty() ? std::string(".") : Dir; }

}  // namespace

// Any failure to open, a missing permission included, reports NotFound. After a read error Data
// still holds the bytes that arrived before it, so callers must look at the status.
FileReadStatus ReadWholeFile(const std::string& Name, std::vector<unsigned char>& Data) {
  Data.clear();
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
  if (!AllocateMap(Data, size)) {
    ::close(fd);
    return FileReadStatus::OutOfMemory;
  }
  size_t got = 0;
  bool readError = false;
  // One read may deliver less than asked, so the loop goes on until the size taken from fstat is
  // reached; bytes added to the file later are ignored.
  while (got < size) {
    ssize_t n = ::read(fd, Data.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readError = true;
    if (n <= 0) break;  // at 0 the file shrank while being read: keep what is there
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  Data.resize(got);
  return readError ? FileReadStatus::ReadFailed : FileReadStatus::Ok;
}

// For "a*bc" and "abbc", '*' first takes nothing and 'b' matches, but 'c' then meets the second
// 'b'. The matcher returns to just after the star, lets it take one character more, and "bc" fits
// the rest.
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

// A folder that cannot be opened gives an empty list, as does a pattern ending in '/'. Links to
// regular files count as files.
std::vector<std::string> FindMatchingFiles(const std::string& Pattern) {
  std::vector<std::string> found;
  std::string dir = DirectoryPart(Pattern);
  std::string last = BareFileName(Pattern);
  if (last.empty()) return found;
  DIR* d = ::opendir(SearchDirectory(dir).c_str());
  if (!d) return found;
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!WildcardMatch(last.c_str(), name)) continue;
    std::string full = dir + name;
    if (IsRegularFileFollowingLinks(full)) found.push_back(full);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// Only the last component is matched without regard to case. If two files differ only in case,
// neither is chosen and Name comes back unchanged.
std::string ResolveInputName(const std::string& Name) {
  struct stat st;
  if (Name.empty() || HasWildcard(Name) || ::stat(Name.c_str(), &st) == 0) return Name;
  // Without '*' or '?' the search finds exactly the files equal to Name but for case.
  std::vector<std::string> found = FindMatchingFiles(Name);
  return found.size() == 1 ? found[0] : Name;
}

ProbeStatus ProbeOutputFile(const std::string& Name, bool Overwrite) {
  struct stat st;
  bool exists = ::stat(Name.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return ProbeStatus::Failed;
  if (exists && !Overwrite) return ProbeStatus::Exists;
  if (exists) {
    // Only check that it can be written; its content stays until a complete new file replaces it.
    int fd = ::open(Name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ProbeStatus::Failed;
    ::close(fd);
    return ProbeStatus::Ok;
  }
  // O_EXCL makes the creation fail if another process made the file after the stat above, so that
  // file is reported as existing and not taken over.
  int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? ProbeStatus::Exists : ProbeStatus::Failed;
  ::close(fd);
  ProbedFiles.insert(Name);
  RememberPending(PendingProbe, PendingProbeSet, Name);
  return ProbeStatus::Ok;
}

void RemoveProbedFileIfUnwritten(const std::string& Name) {
  auto it = ProbedFiles.find(Name);
  if (it == ProbedFiles.end()) return;
  struct stat st;
  if (::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(Name.c_str());
  ProbedFiles.erase(it);
  ForgetPendingProbe(Name);
}

// Works on a copy of the names, because each removal erases from ProbedFiles and would invalidate
// an iterator over it.
void RemoveUnwrittenProbedFiles() {
  std::vector<std::string> names(ProbedFiles.begin(), ProbedFiles.end());
  for (const std::string& n : names) RemoveProbedFileIfUnwritten(n);
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& Target) {
  Discard();
  TargetName = Target;
  // A short name in the target's folder: a long target name plus a suffix could
  // pass the file system's limit on the length of one name.
  TempName = DirectoryPart(Target) + TempFilePattern;
  // mkstemp writes the final name into its argument, so it needs a writable, terminated buffer.
  std::vector<char> templ(TempName.begin(), TempName.end());
  templ.push_back('\0');
  Fd = ::mkstemp(templ.data());
  if (Fd < 0) {
    TempName.clear();
    return false;
  }
  TempName = templ.data();
  RememberPending(PendingTemp, PendingTempSet, TempName);
  Failed = false;
  // mkstemp makes the file private; the output gets the mode a newly created file would.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  // An existing target passes on its permission bits. A new one follows the umask, which can be
  // read only by setting it: 022 turns 0666 into 0644.
  mode_t mode = (::stat(Target.c_str(), &st) == 0) ? (st.st_mode & 07777) : (0666 & ~mask);
  ::fchmod(Fd, mode);
  return true;
}

// Failed sticks: after one failed write every later one is refused, and Commit discards the file.
bool OutputFile::Write(const void* Data, size_t Count) {
  if (Fd < 0 || Failed) return false;
  int call = PlatformFaults.WritesSeen++;
  if (call == PlatformFaults.FailWriteAt) {
    Failed = true;
    return false;
  }
  const unsigned char* p = static_cast<const unsigned char*>(Data);
  size_t left = Count;
  if (call == PlatformFaults.ShortWriteAt && left > 0) left = left / 2;
  while (left > 0) {
    ssize_t n = ::write(Fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Failed = true;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (call == PlatformFaults.ShortWriteAt && Count > 0) {
    Failed = true;  // a short write is a failed write: the file is incomplete
    return false;
  }
  return true;
}

// The file is closed before the rename because close can still report a write error. On failure
// the target keeps its old content, and its entry in ProbedFiles stays so that an empty probe file
// can be removed later.
bool OutputFile::Commit() {
  if (Fd < 0) return false;
  bool ok = !Failed;
  if (::close(Fd) != 0) ok = false;
  Fd = -1;
  if (ok && (PlatformFaults.FailRename || ::rename(TempName.c_str(), TargetName.c_str()) != 0)) ok = false;
  if (!ok) {
    ForgetPending(PendingTempSet);
    ::unlink(TempName.c_str());
    TempName.clear();
    return false;
  }
  // The target is now a finished output, so the clean-up must no longer treat it as a probe file,
  // even if it is empty.
  ProbedFiles.erase(TargetName);
  ForgetPending(PendingTempSet);
  ForgetPendingProbe(TargetName);
  TempName.clear();
  return true;
}

// After Commit the descriptor and the temporary name are both cleared, so the destructor's call
// does nothing.
void OutputFile::Discard() {
  if (Fd >= 0) {
    ::close(Fd);
    Fd = -1;
  }
  if (!TempName.empty()) {
    ForgetPending(PendingTempSet);
    ::unlink(TempName.c_str());
    TempName.clear();
  }
}

void InstallInterruptCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemovePendingFilesAndStop;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}
