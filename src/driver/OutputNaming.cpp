// Output names: a single input's output name or folder, a batch's prefix or
// folder (mirroring the inputs' folders), the format a name asks for, and the
// rule that no output replaces one of the run's inputs.
#include "driver/OutputNaming.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/Platform.h"
#include "base/ProgramSettings.h"
#include "base/MessageLog.h"
#include "report/Recorder.h"
#include "TextureClass/TextureClass.h"
#include "base/MessageLog.h"

namespace {

// Name must not be empty, because back() has no character to read then; OutputNameFor tests
// OutPath first.
std::string WithTrailingSlash(const std::string& Name) { return Name.back() == '/' ? Name : Name + "/"; }

// Device and inode together name the file itself, so two spellings of a path, or a link and its
// target, compare equal. Id stays as it was when stat fails.
bool Identify(const std::string& Name, FileIdentity& Id) {
  struct stat st;
  if (::stat(Name.c_str(), &st) != 0) return false;
  Id = FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

// Whether Name is one of the files this run reads.
bool IsRunInput(const std::string& Name) {
  // The binary search relies on the order NoteRunInputs leaves. A name that does not exist yet
  // cannot be an input, so it gives false.
  FileIdentity id;
  return Identify(Name, id) && std::binary_search(RunInputs.begin(), RunInputs.end(), id);
}

// The input's folders below the batch's base folder ("" when it lies in it).
std::string MirroredFolders(const std::string& InFileName) {
  // With BatchBase "mod/", the input "mod/a/b/x.tga" gives "a/b/". An input outside the base gives
  // "", so its output lands directly in the output folder.
  const std::string folder = DirectoryPart(InFileName);
  if (!MirrorFolders) return std::string();
  if (folder.size() <= BatchBase.size() || folder.compare(0, BatchBase.size(), BatchBase) != 0) return std::string();
  return folder.substr(BatchBase.size());
}

// Makes Folder and the folders above it that are missing; false when one cannot be made.
bool MakeFolders(const std::string& Folder) {
  // The search starts at 1 so that the '/' of an absolute path is not taken for a folder with an
  // empty name. Only text before a slash is made: "out/a/" makes "out", then "out/a", so Folder
  // has to end in '/'. A folder that already exists is no failure.
  for (size_t slash = Folder.find('/', 1); slash != std::string::npos; slash = Folder.find('/', slash + 1)) {
    const std::string part = Folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// In a batch, an OutPath that is no folder is a plain prefix: "out/s_" and "in/x.tga" give
// "out/s_x.tga". For a single input the same OutPath would be the complete output name.
std::string OutputNameFor(const std::string& InFileName) {
  if (Wildcards) {
    if (OutPath.empty()) return InFileName;
    if (!NamesFolder(OutPath)) return OutPath + BareFileName(InFileName);
    const std::string folder = WithTrailingSlash(OutPath) + MirroredFolders(InFileName);
    // Folders are made only when mirroring added some. The result can be dropped because the probe
    // in PrepareOutputFile fails if the folder is still missing.
    if (folder.size() > WithTrailingSlash(OutPath).size()) (void)MakeFolders(folder);
    return folder + BareFileName(InFileName);
  }
  if (OutPath.empty()) return InFileName;
  return NamesFolder(OutPath) ? WithTrailingSlash(OutPath) + BareFileName(InFileName) : OutPath;
}

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Ext must be three lower-case letters, since only Name is folded. At least one character has to
// stand before the dot, so ".tga" alone does not count.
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

// Only a dot in fourth place from the end counts: "a.jpg" becomes "a.png" under PngOut, while
// "a.jpeg" stays. If several flags are set, the last test that holds wins; with none set the name
// is unchanged.
void FileNameAdjust(std::string& fname) {
  size_t n = fname.size();
  if (n <= 4 || fname[n - 4] != '.') return;
  const char* ext = nullptr;
  if (PcxOut == 1) ext = "pcx";
  if (TgaOut == 1) ext = "tga";
  if (BmpOut == 1) ext = "bmp";
  if (PngOut == 1) ext = "png";
  if (ext) fname.replace(n - 3, 3, ext);
}

void TakeFormatFromOutputName() {
  if (FormatChosen || Wildcards || OutPath.empty() || NamesFolder(OutPath)) return;
  struct Format {
    const char* Ext;
    int Pcx, Tga, Bmp, Png;
  };
  static constexpr Format Formats[] = {
      {"bmp", 0, 0, 1, 0}, {"tga", 0, 1, 0, 0}, {"pcx", 1, 0, 0, 0}, {"png", 0, 0, 0, 1}};
  for (const Format& f : Formats) {
    if (!EndsWithExtension(OutPath, f.Ext)) continue;
    // All four flags are written, so a format that was set before is switched off.
    PcxOut = f.Pcx;
    TgaOut = f.Tga;
    BmpOut = f.Bmp;
    PngOut = f.Png;
  }
}

// Has to run after the queue is filled and before the first PrepareOutputFile. Names that cannot
// be found are left out, and the list is sorted for the search in IsRunInput.
void NoteRunInputs() {
  RunInputs.clear();
  FileIdentity id;
  for (int k = 0; k < MultiFile; ++k)
    if (Identify(TextureList[static_cast<size_t>(k)].InFileName, id)) RunInputs.push_back(id);
  if ((ForcedPalette || PalSmooth) && !InPalSource.empty() && Identify(InPalSource, id)) RunInputs.push_back(id);
  std::sort(RunInputs.begin(), RunInputs.end());
}

void ReportOutputRefused(const std::string& Name, bool Exists) {
  LogPrintf("Failed creating file:  %s \n", Name.c_str());
  if (report::Recorder* r = report::Active()) r->NoteFailureLine("Failed creating file:  " + Name);
  if (OverrideWrite == 0 && Exists) LogPrintf("Cannot overwrite existing file. Use -o option to override. \n");
}

// The extension is settled first because the checks must see the final name: "a.tga" written as
// TGA with no output name is its own input. The input check comes before the probe, and
// OutFileName is set only when both pass.
bool PrepareOutputFile(Texture& tex) {
  std::string name = OutputNameFor(tex.InFileName);
  FileNameAdjust(name);
  // Without -o an existing file is never replaced and the probe says so.
  if (OverrideWrite && IsRunInput(name)) {
    LogPrintf(" Output file %s is an input of this run; not written. \n", name.c_str());
    NoteImageFailure();
    return false;
  }
  ProbeStatus probe = ProbeOutputFile(name, OverrideWrite != 0);
  if (probe != ProbeStatus::Ok) {
    ReportOutputRefused(name, probe == ProbeStatus::Exists);
    NoteImageFailure();
    return false;
  }
  tex.OutFileName = name;
  return true;
}
