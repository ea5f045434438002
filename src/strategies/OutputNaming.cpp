// Output names: a single input's output name or folder, a batch's prefix or
// folder (mirroring the inputs' folders), the format a name asks for, and the
// rule that no output replaces one of the run's inputs.
#include "strategies/OutputNaming.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/Platform.h"
#include "imagefiles/ImageFiles.h"
#include "base/ProgramSettings.h"
#include "base/MessageLog.h"
#include "TextureClass/TextureClass.h"

namespace {

std::string WithTrailingSlash(const std::string& Name) { return Name.back() == '/' ? Name : Name + "/"; }

bool Identify(const std::string& Name, FileIdentity& Id) {
  struct stat st;
  if (::stat(Name.c_str(), &st) != 0) return false;
  Id = FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

// Whether the file Id is one of the files this run reads.
bool IsRunInput(const FileIdentity& Id) {
  const std::vector<FileIdentity>& Inputs = ProgramBatch().RunInputs;
  return std::binary_search(Inputs.begin(), Inputs.end(), Id);
}

// Folders with "." dropped and each ".." taking back the folder before it; a
// ".." with none before it is dropped, so the result never climbs above its start.
std::string FoldersInside(const std::string& Folders) {
  std::vector<std::string> kept;
  size_t start = 0;
  while (start < Folders.size()) {
    size_t slash = Folders.find('/', start);
    if (slash == std::string::npos) slash = Folders.size();
    const std::string part = Folders.substr(start, slash - start);
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    start = slash + 1;
  }
  std::string inside;
  for (const std::string& part : kept) inside += part + "/";
  return inside;
}

// The input's folders below the batch's base folder ("" when it lies in it),
// kept inside the output folder whatever ".." the pattern held.
std::string MirroredFolders(const std::string& InFileName) {
  const BatchState& Batch = ProgramBatch();
  const std::string folder = DirectoryPart(InFileName);
  if (!Batch.MirrorFolders) return std::string();
  const std::string& Base = Batch.BatchBase;
  if (folder.size() <= Base.size() || folder.compare(0, Base.size(), Base) != 0) return std::string();
  return FoldersInside(folder.substr(Base.size()));
}

// Makes Folder and the folders above it that are missing; false when one cannot be made.
bool MakeFolders(const std::string& Folder) {
  for (size_t slash = Folder.find('/', 1); slash != std::string::npos; slash = Folder.find('/', slash + 1)) {
    const std::string part = Folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The output's name; Derived tells that it was made from the input's name
// (not given whole on the line). An output folder that is missing is made
// (with the folders above it): a batch's, and one named with a trailing '/'.
// A folder that cannot be made shows in the probe's failure and its reason.
std::string OutputNameFor(const std::string& InFileName, bool& Derived, bool MakeMissing = true) {
  const BatchState& Batch = ProgramBatch();
  Derived = true;
  if (Batch.Wildcards) {
    if (Batch.OutPath.empty()) return InFileName;
    if (!NamesFolder(Batch.OutPath)) return Batch.OutPath + BareFileName(InFileName);
    const std::string folder = WithTrailingSlash(Batch.OutPath) + MirroredFolders(InFileName);
    if (MakeMissing) (void)MakeFolders(folder);
    return folder + BareFileName(InFileName);
  }
  if (Batch.OutPath.empty()) return InFileName;
  if (!NamesFolder(Batch.OutPath)) {
    Derived = false;
    return Batch.OutPath;
  }
  if (MakeMissing) (void)MakeFolders(WithTrailingSlash(Batch.OutPath));
  return WithTrailingSlash(Batch.OutPath) + BareFileName(InFileName);
}

// Puts the -suffix text in front of the name's extension (at its end without one).
void AddSuffix(std::string& Name) {
  if (OutputSuffix.empty()) return;
  const size_t bare = Name.rfind('/') == std::string::npos ? 0 : Name.rfind('/') + 1;
  const size_t dot = Name.rfind('.');
  const size_t at = (dot == std::string::npos || dot <= bare) ? Name.size() : dot;
  Name.insert(at, OutputSuffix);
}

// The outputs' claims: every file the run writes claims its name first, so
// that no two outputs (images, palette samples, the report) share one.
struct OutputClaims {
  std::mutex Lock;
  std::map<std::string, std::string> Names;   // a name's key, the owner that claimed it
  std::map<FileIdentity, std::string> Files;  // an existing file claimed, its owner
  std::vector<std::string> Folders;           // keys of folders no output may go into, with '/'
  // Per key claimed: the claims decided and the probes made of them. An owner
  // claiming its name again probes it after its earlier claims did, as one
  // image after another would.
  std::map<std::string, std::pair<int, int>> Probes;
  std::condition_variable Probed;
};

OutputClaims& Claims() {
  static OutputClaims claims;
  return claims;
}

// Name with its folder made absolute and free of links and "..", so that two
// spellings of one file meet; the name as typed when its folder is not there.
std::string ClaimKey(const std::string& Name) {
  const std::string dir = DirectoryPart(Name);
  char* real = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
  if (!real) return Name;
  std::string key = real;
  std::free(real);
  if (key.empty() || key.back() != '/') key += '/';
  return key + BareFileName(Name);
}

bool StartsWith(const std::string& Text, const std::string& Start) {
  return Text.size() >= Start.size() && Text.compare(0, Start.size(), Start) == 0;
}

uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool EndsWithExtension(const std::string& Name, const char* Ext) {
  const size_t n = Name.size();
  if (n <= 4 || Name[n - 4] != '.') return false;
  for (size_t i = 0; i < 3; ++i)
    if (LowerChar(Name[n - 3 + i]) != Ext[i]) return false;
  return true;
}

}  // namespace

bool NamesFolder(const std::string& Name) {
  struct stat st;
  return !Name.empty() && (Name.back() == '/' || (::stat(Name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)));
}

// The input formats whose usual extension has four letters.
bool EndsWithFourLetterInputExtension(const std::string& Name) {
  const size_t n = Name.size();
  if (n <= 5 || Name[n - 5] != '.') return false;
  std::string ext;
  for (size_t i = n - 4; i < n; ++i) ext += LowerChar(Name[i]);
  return ext == "jpeg" || ext == "webp";
}

void FileNameAdjust(std::string& fname) {
  size_t n = fname.size();
  const size_t extLength = EndsWithFourLetterInputExtension(fname) ? 4 : 3;
  if (n <= extLength + 1 || fname[n - extLength - 1] != '.') return;
  const char* ext = nullptr;
  if (PcxOut == 1) ext = "pcx";
  if (TgaOut == 1) ext = "tga";
  if (BmpOut == 1) ext = "bmp";
  if (PngOut == 1) ext = "png";
  if (ext) fname.replace(n - extLength, extLength, ext);
}

void TakeFormatFromOutputName() {
  const BatchState& Batch = ProgramBatch();
  if (FormatChosen || Batch.Wildcards || Batch.OutPath.empty() || NamesFolder(Batch.OutPath)) return;
  struct Format {
    const char* Ext;
    int Pcx, Tga, Bmp, Png;
  };
  static constexpr Format Formats[] = {
      {"bmp", 0, 0, 1, 0}, {"tga", 0, 1, 0, 0}, {"pcx", 1, 0, 0, 0}, {"png", 0, 0, 0, 1}};
  for (const Format& f : Formats) {
    if (!EndsWithExtension(Batch.OutPath, f.Ext)) continue;
    PcxOut = f.Pcx;
    TgaOut = f.Tga;
    BmpOut = f.Bmp;
    PngOut = f.Png;
  }
}

void NoteRunInputs() {
  BatchState& Batch = ProgramBatch();
  Batch.RunInputs.clear();
  FileIdentity id;
  for (int k = 0; k < Batch.MultiFile; ++k)
    if (Identify(TextureList[static_cast<size_t>(k)].InFileName, id)) Batch.RunInputs.push_back(id);
  if ((ForcedPalette || PalSmooth) && !InPalSource.empty() && Identify(InPalSource, id)) Batch.RunInputs.push_back(id);
  std::sort(Batch.RunInputs.begin(), Batch.RunInputs.end());
}

bool HoldsTrueColourImage(const std::string& Name) {
  std::array<unsigned char, 80> b{};
  const int fd = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  ssize_t got = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, b.data(), b.size());
  ::close(fd);
  const size_t n = got > 0 ? size_t(got) : 0;
  if (n >= 30 && b[0] == 'B' && b[1] == 'M') {
    const uint32_t info = Le32(&b[14]);  // the old 12-byte header keeps its bit count at 24
    const unsigned bits = info == 12 ? (b[24] | (b[25] << 8)) : (b[28] | (b[29] << 8));
    return bits > 8;
  }
  static constexpr unsigned char PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 26 && std::equal(PngSignature, PngSignature + 8, b.begin())) return b[25] != 3;  // 3: a palette
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return true;  // JPEG holds no palette
  if (n >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") && std::equal(b.begin() + 8, b.begin() + 12, "WEBP"))
    return true;
  if (n >= 66 && b[0] == 0x0A && b[1] <= 5 && b[2] <= 1) return b[3] == 8 && b[65] >= 3;  // PCX: three or four planes
  // Targa has no signature: a colour-map type of 0 and an uncompressed or
  // run-length true-colour or grey image of a Targa pixel size.
  if (n >= 18 && b[1] == 0 && (b[2] == 2 || b[2] == 3 || b[2] == 10 || b[2] == 11)) {
    const unsigned width = b[12] | (b[13] << 8), height = b[14] | (b[15] << 8);
    const unsigned bits = b[16];
    return width > 0 && height > 0 && (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32);
  }
  return false;
}

namespace {

OutputClaim LookUpName(const std::string& Name) {
  OutputClaim c;
  c.Name = Name;
  c.Exists = Identify(Name, c.Id);
  c.Input = c.Exists && IsRunInput(c.Id);
  if (c.Input) return c;
  c.Key = ClaimKey(Name);
  c.TrueColour = c.Exists && !ReplaceTrueColour && HoldsTrueColourImage(Name);
  return c;
}

}  // namespace

void DecideOutputClaim(OutputClaim& C, const std::string& Owner) {
  if (C.Stream) return;
  if (C.Input) {
    C.Refused = " Output file " + EscapeControls(C.Name, false) + " is an input of this run; not written. \n";
    return;
  }
  OutputClaims& claims = Claims();
  std::lock_guard<std::mutex> hold(claims.Lock);
  const auto named = claims.Names.find(C.Key);
  const auto file = C.Exists ? claims.Files.find(C.Id) : claims.Files.end();
  bool taken = (named != claims.Names.end() && named->second != Owner) || (file != claims.Files.end() && file->second != Owner);
  for (const std::string& folder : claims.Folders) taken = taken || StartsWith(C.Key, folder);
  if (taken) {
    C.Refused = " Output file " + EscapeControls(C.Name, false) + " is another output of this run; not written. \n";
    return;
  }
  if (C.TrueColour) {
    C.Refused = " Output file " + EscapeControls(C.Name, false) +
                " holds a true-colour image; not replaced (use -replacetruecolor to replace it). \n";
    return;
  }
  claims.Names.emplace(C.Key, Owner);
  if (C.Exists) claims.Files.emplace(C.Id, Owner);
  C.Earlier = claims.Probes[C.Key].first++;
}

std::string ClaimOutputName(const std::string& Name, const std::string& Owner) {
  OutputClaim c = LookUpName(Name);
  DecideOutputClaim(c, Owner);
  if (c.Refused.empty()) {
    // Nothing probes these names: their turn to be probed is taken at once.
    OutputClaims& claims = Claims();
    std::lock_guard<std::mutex> hold(claims.Lock);
    ++claims.Probes[c.Key].second;
  }
  return c.Refused;
}

void ClaimOutputFolder(const std::string& Folder) {
  std::string key = ClaimKey(Folder);
  if (key.empty() || key.back() != '/') key += '/';
  OutputClaims& claims = Claims();
  std::lock_guard<std::mutex> hold(claims.Lock);
  claims.Folders.push_back(key);
}

void ForgetOutputClaims() {
  OutputClaims& claims = Claims();
  std::lock_guard<std::mutex> hold(claims.Lock);
  claims.Names.clear();
  claims.Files.clear();
  claims.Folders.clear();
  claims.Probes.clear();
}

namespace {

// The output name of Tex with the format's extension and the suffix; a
// missing folder is made unless MakeMissing is false.
std::string FullOutputName(const Texture& Tex, bool& Stream, bool MakeMissing) {
  bool derived = true;
  std::string name = OutputNameFor(Tex.InFileName, derived, MakeMissing);
  Stream = name == StandardStreamName;
  if (Stream) return name;
  FileNameAdjust(name);
  if (derived) AddSuffix(name);
  return name;
}

}  // namespace

OutputClaim LookUpOutputName(const Texture& Tex) {
  bool stream = false;
  const std::string name = FullOutputName(Tex, stream, true);
  if (stream) {
    OutputClaim c;
    c.Name = name;
    c.Stream = true;
    return c;
  }
  return LookUpName(name);
}

bool LookUpOutputNameAhead(const Texture& Tex, OutputClaim& Claim) {
  bool stream = false;
  const std::string name = FullOutputName(Tex, stream, false);
  if (stream) {
    Claim = OutputClaim();
    Claim.Name = name;
    Claim.Stream = true;
    return true;
  }
  // With its folder there, naming the output later makes nothing and looks up the same.
  const std::string folder = DirectoryPart(name);
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  Claim = LookUpName(name);
  return true;
}

std::vector<std::string> ClaimWords(const OutputClaim& C) {
  std::vector<std::string> words;
  if (C.Stream || C.Input) return words;  // decided alike whatever else is claimed
  words.push_back(C.Key);
  // A file's identity cannot be taken for a name: a name is never empty.
  if (C.Exists) words.push_back(std::string(1, '\0') + std::to_string(C.Id.Device) + ":" + std::to_string(C.Id.Inode));
  return words;
}

namespace {

// Holds the probe of a claimed name until the owner's earlier claims of it
// are probed, and counts it probed when it ends, however it ends.
class ProbeTurn {
 public:
  explicit ProbeTurn(const OutputClaim& C) : Key(C.Key), Mine(C.Earlier) {
    OutputClaims& claims = Claims();
    std::unique_lock<std::mutex> hold(claims.Lock);
    claims.Probed.wait(hold, [&] { return claims.Probes[Key].second >= Mine; });
  }
  ~ProbeTurn() {
    OutputClaims& claims = Claims();
    {
      std::lock_guard<std::mutex> hold(claims.Lock);
      ++claims.Probes[Key].second;
    }
    claims.Probed.notify_all();
  }
  ProbeTurn(const ProbeTurn&) = delete;
  ProbeTurn& operator=(const ProbeTurn&) = delete;

 private:
  std::string Key;
  int Mine;
};

}  // namespace

bool ProbeClaimedOutput(Texture& tex, OutputClaim& C) {
  if (C.Stream) {
    tex.OutFileName = C.Name;
    return true;
  }
  if (!C.Refused.empty()) {
    LogPrintf("%s", C.Refused.c_str());
    NoteImageFailure();
    return false;
  }
  const ProbeTurn Turn(C);
  // Without -o an existing file is never replaced and the probe says so.
  ProbeStatus probe = ProbeOutputFile(C.Name, OverrideWrite != 0);
  if (probe != ProbeStatus::Ok) {
    ReportOutputRefused(C.Name, probe == ProbeStatus::Exists);
    NoteImageFailure();
    return false;
  }
  tex.OutFileName = C.Name;
  return true;
}

bool PrepareOutputFile(Texture& tex) {
  OutputClaim c = LookUpOutputName(tex);
  DecideOutputClaim(c, tex.InFileName);
  return ProbeClaimedOutput(tex, c);
}
