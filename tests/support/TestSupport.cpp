#include "TestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Driver.h"
#include "Settings.h"

namespace testsupport {

namespace {
void RemoveTree(const std::string& Path) {
  struct stat st;
  if (::lstat(Path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(Path.c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") RemoveTree(Path + "/" + n);
      }
      ::closedir(d);
    }
    ::rmdir(Path.c_str());
  } else {
    ::unlink(Path.c_str());
  }
}
}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TINTFORM_TEST_TMP");
  std::string root = base ? base : "/tmp";
  ::mkdir(root.c_str(), 0777);
  std::string templ = root + "/tintform-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("cannot make a temporary folder");
  Dir = buf.data();
}

TempDir::~TempDir() { RemoveTree(Dir); }

void WriteFileBytes(const std::string& Name, const std::vector<unsigned char>& Bytes) {
  std::ofstream f(Name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

std::vector<unsigned char> ReadFileBytes(const std::string& Name) {
  std::ifstream f(Name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& Name) {
  struct stat st;
  return ::stat(Name.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& Dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(Dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int ParseLine(const std::vector<std::string>& Args) {
  ResetAllSettings();
  std::vector<std::string> storage;
  storage.push_back("tintform");
  storage.insert(storage.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return parse_switches(static_cast<int>(storage.size()), argv.data());
}

void ResetQueue() {
  TextureList.clear();
  TextureList.resize(InitialQueueSize);
  ThisTexture = nullptr;
  MultiFile = 0;
  Wildcards = 0;
}

std::vector<Pixel32> SolidImage(int W, int H, Pixel32 Colour) {
  return std::vector<Pixel32>(static_cast<size_t>(W) * static_cast<size_t>(H), Colour);
}

}  // namespace testsupport
