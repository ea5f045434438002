// Full-size pictures of the images for the page's 1:1 view, kept in an
// unnamed temporary file from when each image is measured until the page is
// written: the run holds none of them in memory, and nothing is written
// beside the page before it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <vector>

#include "report/ReportData.h"

namespace report {

class PictureStore {
 public:
  PictureStore() = default;
  ~PictureStore();
  PictureStore(const PictureStore&) = delete;
  PictureStore& operator=(const PictureStore&) = delete;

  // Appends the PNG; an empty place when it cannot be kept (no room on disk).
  StoredPicture Put(const std::vector<unsigned char>& Png);
  // The PNG at the place, empty when it cannot be read back.
  std::vector<unsigned char> Get(const StoredPicture& At) const;

 private:
  mutable std::mutex Lock;
  std::FILE* File = nullptr;
  long long End = 0;
  bool Failed = false;
};

}  // namespace report
