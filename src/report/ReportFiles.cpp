#include "report/ReportFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "base/WorkerPool.h"
#include "report/PictureStore.h"
#include "report/ReportHtml.h"
#include "report/ReportJson.h"

namespace report {

namespace {

bool WritePieces(const std::string& Name, const std::vector<std::string>& Pieces) {
  OutputFile file;
  if (!file.Open(Name)) return false;
  for (const std::string& p : Pieces)
    if (!p.empty() && !file.Write(p.data(), p.size())) return false;
  return file.Commit();
}

// Makes the folder unless it is there; Made tells that this call made it.
// A failure notes the system's reason, as an output file's does.
bool MakeFolder(const std::string& Name, bool& Made) {
  Made = false;
  struct stat st;
  if (::stat(Name.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) NoteOutputFailureReason(ENOTDIR);
    return S_ISDIR(st.st_mode);
  }
  Made = ::mkdir(Name.c_str(), 0777) == 0;
  if (!Made) NoteOutputFailureReason(errno);
  return Made;
}

}  // namespace

bool WriteFile(const std::string& Name, const void* Data, size_t Count) {
  OutputFile file;
  if (!file.Open(Name)) return false;
  if (!file.Write(Data, Count)) return false;
  return file.Commit();
}

bool WriteReportJson(const RunFigures& Run, const std::string& Name) {
  constexpr size_t Gathered = size_t(1) << 20;  // bytes gathered before a write
  OutputFile file;
  if (!file.Open(Name)) return false;
  std::string text;
  const auto flush = [&file, &text] {
    const bool ok = text.empty() || file.Write(text.data(), text.size());
    text.clear();
    return ok;
  };
  const bool made = ReportJsonPieces(Run, [&](const std::string& Piece) {
    text += Piece;
    return text.size() < Gathered || flush();
  });
  return made && flush() && file.Commit();
}

namespace {

constexpr const char* PageFileKinds[] = {"input-", "output-", "difference-", "palette-", "full-input-", "full-output-"};

// The generation of a file a page wrote into its folder ("3-output-12.png"
// is of generation 3; "output-12.png", of the pages before generations, 0),
// or -1 for a file that is none of a page's.
long PageFileGeneration(const std::string& Name) {
  size_t at = 0;
  long generation = 0;
  while (at < Name.size() && Name[at] >= '0' && Name[at] <= '9' && at < 9) generation = generation * 10 + (Name[at++] - '0');
  if (at > 0) {
    if (at >= Name.size() || Name[at] != '-') return -1;
    ++at;
  }
  for (const char* kind : PageFileKinds) {
    const std::string k(kind);
    if (Name.compare(at, k.size(), k) != 0) continue;
    size_t d = at + k.size(), digits = 0;
    while (d < Name.size() && Name[d] >= '0' && Name[d] <= '9') ++d, ++digits;
    if (digits > 0 && Name.compare(d, std::string::npos, ".png") == 0) return generation;
  }
  return -1;
}

// The page files in the folder, by name.
std::vector<std::string> PageFilesIn(const std::string& Folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(Folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir))
    if (PageFileGeneration(e->d_name) >= 0) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

// Takes away the page files of other generations than Keep (the previous
// page's, once the new page is in place), and the folder when it is left empty.
void RemoveOldPageFiles(const std::string& Folder, long Keep) {
  for (const std::string& name : PageFilesIn(Folder))
    if (PageFileGeneration(name) != Keep) ::unlink((Folder + "/" + name).c_str());
  ::rmdir(Folder.c_str());  // only succeeds when nothing else is in it
}

}  // namespace

bool WriteReportPage(const RunFigures& Run, const std::string& Name, size_t InlineLimit) {
  // This page's images take names of a generation of their own, one past any
  // in the folder, so that the previous page keeps its images until this one
  // is in place; then they go.
  const std::string folder = PageFolderName(Name);
  long generation = 1;
  for (const std::string& f : PageFilesIn(folder)) generation = std::max(generation, PageFileGeneration(f) + 1);
  const HtmlPage page = ReportHtml(Run, Name, InlineLimit, std::to_string(generation) + "-");
  if (page.Folder.empty()) {
    if (!WritePieces(Name, page.Pieces)) return false;
    RemoveOldPageFiles(folder, -1);
    return true;
  }
  bool made = false;
  if (!MakeFolder(page.Folder, made)) return false;
  // Several files at once on the worker pool: each waits for its own flush to disk.
  std::vector<char> written(page.Files.size(), 0);
  std::atomic<bool> failed{false};
  ParallelFor(int(page.Files.size()), 0, [&](int i) {
    if (failed) return;
    const PageFile& f = page.Files[size_t(i)];
    const std::string file = page.Folder + "/" + f.Name;
    bool ok = false;
    if (f.Bytes) {
      ok = WriteFile(file, f.Bytes->data(), f.Bytes->size());
    } else {
      // A full-size picture is read back from the run's store, one at a time.
      const std::vector<unsigned char> png = Run.Pictures ? Run.Pictures->Get(f.Stored) : std::vector<unsigned char>();
      ok = !png.empty() && WriteFile(file, png.data(), png.size());
    }
    written[size_t(i)] = ok ? 1 : 0;
    if (!ok) failed = true;
  });
  bool ok = !failed && WritePieces(Name, page.Pieces);
  if (ok) {
    RemoveOldPageFiles(page.Folder, generation);
    return true;
  }
  // A page that cannot be written takes back the images written for it, and
  // the folder when it was made for them: a failed report leaves nothing
  // behind, and the previous page and its images stay as they were.
  for (size_t i = 0; i < page.Files.size(); ++i)
    if (written[i]) ::unlink((page.Folder + "/" + page.Files[i].Name).c_str());
  if (made) ::rmdir(page.Folder.c_str());
  return false;
}

}  // namespace report
