// Folder walking for patterns with wildcards in their folder parts.
#include "driver/FindFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Platform.h"

namespace {

// Where the search notes the folders it cannot open (null: nowhere).
thread_local std::vector<UnsearchedFolder>* Unsearched = nullptr;

// Notes a folder the search cannot open, once: "**" lists a folder for its
// sub-folders and again for its files.
void NoteUnsearched(const std::string& Folder, int Reason) {
  if (!Unsearched) return;
  for (const UnsearchedFolder& f : *Unsearched)
    if (f.Folder == Folder) return;
  Unsearched->push_back({Folder, std::strerror(Reason)});
}

// Opens Folder for listing; a folder that exists but cannot be opened (no
// permission, a path too long) is noted. A missing folder is no match, not a failure.
DIR* OpenFolder(const std::string& Folder) {
  DIR* d = ::opendir(Folder.empty() ? "." : Folder.c_str());
  if (!d && errno != ENOENT && errno != ENOTDIR) NoteUnsearched(Folder, errno);
  return d;
}

// Cuts at each '/', so the pieces carry no slash: "a/b/" gives "a" and "b". A doubled slash yields
// an empty piece, which FindFilesByPattern passes over.
std::vector<std::string> SplitFolders(const std::string& FolderPart) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < FolderPart.size()) {
    size_t slash = FolderPart.find('/', start);
    if (slash == std::string::npos) slash = FolderPart.size();
    parts.push_back(FolderPart.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool EndsWithNoCase(const std::string& Name, const char* End) {
  const size_t n = std::strlen(End);
  if (Name.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(Name[Name.size() - n + i]) != End[i]) return false;
  return true;
}


// The folder of a report page's images: "NAME_files" beside a "NAME.html".
bool IsReportFolder(const std::string& Parent, const char* Name) {
  const std::string name = Name;
  const std::string ending = "_files";
  if (name.size() <= ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0) return false;
  struct stat st;
  const std::string page = Parent + name.substr(0, name.size() - ending.size()) + ".html";
  return ::stat(page.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The files one folder's last pattern component matches, reports left out.
std::vector<std::string> MatchingImageFiles(const std::string& Pattern) {
  DIR* d = OpenFolder(DirectoryPart(Pattern));
  if (!d) return {};
  ::closedir(d);
  std::vector<std::string> files = FindMatchingFiles(Pattern);
  std::erase_if(files, IsReportFile);
  return files;
}

// The sub-folders of Folder ("" is the current folder) whose names match
// Component; RealOnly: no links to folders (they could lead round in a circle).
std::vector<std::string> MatchingFolders(const std::string& Folder, const char* Component, bool RealOnly) {
  std::vector<std::string> found;
  const bool hiddenToo = Component[0] == '.';
  DIR* d = OpenFolder(Folder);
  if (!d) return found;
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (name[0] == '.' && !hiddenToo) continue;
    if (!WildcardMatch(Component, name)) continue;
    if (HasWildcard(Component) && IsReportFolder(Folder, name)) continue;
    const std::string full = Folder + name;
    struct stat st;
    const int got = RealOnly ? ::lstat(full.c_str(), &st) : ::stat(full.c_str(), &st);
    if (got == 0 && S_ISDIR(st.st_mode)) found.push_back(full + "/");
    else if (got != 0 && errno == ENAMETOOLONG) NoteUnsearched(full + "/", errno);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// Folder and every folder below it, at any depth.
void AddFolderTree(const std::string& Folder, std::vector<std::string>& Out) {
  Out.push_back(Folder);
  for (const std::string& sub : MatchingFolders(Folder, "*", true)) AddFolderTree(sub, Out);
}

}  // namespace

std::vector<std::string> FindFilesIn(const std::string& Pattern);

bool IsReportFile(const std::string& Name) { return EndsWithNoCase(Name, ".html") || EndsWithNoCase(Name, ".json"); }

std::string PatternFixedPart(const std::string& Pattern) {
  const std::string folders = DirectoryPart(Pattern);
  size_t fixed = 0;
  size_t start = 0;
  while (start < folders.size()) {
    const size_t slash = folders.find('/', start);
    if (HasWildcard(folders.substr(start, slash - start))) break;
    fixed = slash + 1;
    start = slash + 1;
  }
  return folders.substr(0, fixed);
}

std::vector<std::string> FindFilesByPattern(const std::string& Pattern, std::vector<UnsearchedFolder>* Unopened) {
  std::vector<UnsearchedFolder>* const before = Unsearched;
  Unsearched = Unopened;
  std::vector<std::string> files = FindFilesIn(Pattern);
  Unsearched = before;
  return files;
}

std::vector<std::string> FindFilesIn(const std::string& Pattern) {
  const std::string folderPart = DirectoryPart(Pattern);
  if (!HasWildcard(folderPart)) return MatchingImageFiles(Pattern);
  const std::string fixed = PatternFixedPart(Pattern);
  std::vector<std::string> folders = {fixed};
  for (const std::string& component : SplitFolders(folderPart.substr(fixed.size()))) {
    std::vector<std::string> next;
    for (const std::string& folder : folders) {
      if (component == "**") {
        AddFolderTree(folder, next);
      } else if (HasWildcard(component)) {
        std::vector<std::string> subs = MatchingFolders(folder, component.c_str(), false);
        next.insert(next.end(), subs.begin(), subs.end());
      } else if (!component.empty()) {
        next.push_back(folder + component + "/");
      }
    }
    // "a/**/**/" would reach a folder twice.
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    folders = std::move(next);
  }
  const std::string last = BareFileName(Pattern);
  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    std::vector<std::string> here = MatchingImageFiles(folder + last);
    files.insert(files.end(), here.begin(), here.end());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string CommonFolderPart(const std::vector<std::string>& Names) {
  if (Names.empty()) return std::string();
  std::string common = DirectoryPart(Names[0]);
  for (const std::string& name : Names) {
    const std::string folder = DirectoryPart(name);
    size_t n = 0;
    while (n < common.size() && n < folder.size() && common[n] == folder[n]) ++n;
    common.resize(n);
  }
  // Back to the last whole folder.
  const size_t slash = common.rfind('/');
  // The character comparison can stop inside a folder name: "tex/wall/a.tga" and "tex/wood/b.tga"
  // leave "tex/w", which is cut back to "tex/" here.
  common.resize(slash == std::string::npos ? 0 : slash + 1);
  return common;
}
