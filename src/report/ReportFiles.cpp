#include "report/ReportFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/Platform.h"
#include "report/ReportHtml.h"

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
bool MakeFolder(const std::string& Name, bool& Made) {
  Made = false;
  struct stat st;
  if (::stat(Name.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  Made = ::mkdir(Name.c_str(), 0777) == 0;
  return Made;
}

}  // namespace

bool WriteFile(const std::string& Name, const void* Data, size_t Count) {
  OutputFile file;
  if (!file.Open(Name)) return false;
  if (!file.Write(Data, Count)) return false;
  return file.Commit();
}

bool WriteReportPage(const RunFigures& Run, const std::string& Name, size_t InlineLimit) {
  const HtmlPage page = ReportHtml(Run, Name, InlineLimit);
  if (page.Folder.empty()) return WritePieces(Name, page.Pieces);
  bool made = false;
  if (!MakeFolder(page.Folder, made)) return false;
  std::vector<std::string> written;
  bool ok = true;
  for (const PageFile& f : page.Files) {
    const std::string file = page.Folder + "/" + f.Name;
    ok = WriteFile(file, f.Bytes->data(), f.Bytes->size());
    if (!ok) break;
    written.push_back(file);
  }
  ok = ok && WritePieces(Name, page.Pieces);
  if (ok) return true;
  // A page that cannot be written takes back the images written for it, and
  // the folder when it was made for them: a failed report leaves nothing behind.
  for (const std::string& file : written) ::unlink(file.c_str());
  if (made) ::rmdir(page.Folder.c_str());
  return false;
}

}  // namespace report
