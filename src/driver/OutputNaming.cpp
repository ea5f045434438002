// Output names: a single input's output name or folder, a batch's prefix or
// folder, and the extension of the chosen format.
#include "driver/OutputNaming.h"

#include <sys/stat.h>

#include <cstdio>

#include "driver/Platform.h"
#include "driver/Settings.h"
#include "TextureClass/TextureClass.h"

namespace {

// A single input's output argument that can only be a folder (it ends in '/',
// or a folder of that name exists) receives the output under the input's name.
bool NamesFolder(const std::string& Name) {
  struct stat st;
  return Name.back() == '/' || (::stat(Name.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

std::string WithTrailingSlash(const std::string& Name) { return Name.back() == '/' ? Name : Name + "/"; }

}  // namespace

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

void ReportOutputRefused(const std::string& Name, bool Exists) {
  std::printf("Failed creating file:  %s \n", Name.c_str());
  if (OverrideWrite == 0 && Exists) std::printf("Cannot overwrite existing file. Use -o option to override. \n");
}

bool PrepareOutputFile(Texture& tex) {
  std::string name;
  if (Wildcards)
    name = OutPath.empty() ? tex.InFileName : OutPath + BareFileName(tex.InFileName);
  else if (OutPath.empty())
    name = tex.InFileName;
  else
    name = NamesFolder(OutPath) ? WithTrailingSlash(OutPath) + BareFileName(tex.InFileName) : OutPath;
  FileNameAdjust(name);
  ProbeStatus probe = ProbeOutputFile(name, OverrideWrite != 0);
  if (probe != ProbeStatus::Ok) {
    ReportOutputRefused(name, probe == ProbeStatus::Exists);
    NoteImageFailure();
    return false;
  }
  tex.OutFileName = name;
  return true;
}
