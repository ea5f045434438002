/*
 * Appends encoded pictures to one temporary file, opened by the first Put that has bytes, and
 * reads them back by the offset and size Put returned. Put and Get share the file's position, so
 * both seek under the same lock.
 */
#include "report/PictureStore.h"

#include <new>

namespace report {

PictureStore::~PictureStore() {
  if (File) std::fclose(File);
}

StoredPicture PictureStore::Put(const std::vector<unsigned char>& Png) {
  if (Png.empty()) return {};
  std::lock_guard<std::mutex> hold(Lock);
  if (!File && !Failed) {
    File = std::tmpfile();
    Failed = File == nullptr;
  }
  if (Failed) return {};
  if (std::fseek(File, End, SEEK_SET) != 0 || std::fwrite(Png.data(), 1, Png.size(), File) != Png.size()) {
    Failed = true;  // a part written may be there: nothing more goes in
    return {};
  }
  const StoredPicture at{End, Png.size()};
  End += (long long)Png.size();
  return at;
}

std::vector<unsigned char> PictureStore::Get(const StoredPicture& At) const {
  std::vector<unsigned char> png;
  if (At.Bytes == 0) return png;
  std::lock_guard<std::mutex> hold(Lock);
  // C requires a flush or a seek between writing and reading one stream.
  if (!File || std::fflush(File) != 0 || std::fseek(File, At.Offset, SEEK_SET) != 0) return png;
  try {
    png.resize(At.Bytes);
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (std::fread(png.data(), 1, png.size(), File) != png.size()) png.clear();
  return png;
}

}  // namespace report
