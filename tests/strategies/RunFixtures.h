// Fixtures of the run tests, written and read independently of the program's
// own readers and writers: an 8-bit PCX input and the read-back of an 8-bit BMP.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TextureClass/TextureClass.h"

namespace runfixtures {

inline void Put16(std::vector<unsigned char>& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

// An 8-bit, one-plane PCX with run-length data and a 256-colour palette (alpha ignored).
inline void WriteTestPCX8(const std::string& Name, int W, int H, const std::vector<unsigned char>& Indices,
                          const Palette& Pal) {
  std::vector<unsigned char> b = {10, 5, 1, 8};
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, static_cast<unsigned>(W - 1));
  Put16(b, static_cast<unsigned>(H - 1));
  Put16(b, 72);
  Put16(b, 72);
  b.resize(b.size() + 48, 0);
  b.push_back(0);
  b.push_back(1);  // one plane
  unsigned bytesPerLine = (static_cast<unsigned>(W) + 1) & ~1u;
  Put16(b, bytesPerLine);
  Put16(b, 1);
  b.resize(128, 0);
  for (int y = 0; y < H; ++y)
    for (unsigned x = 0; x < bytesPerLine; ++x) {
      unsigned char v = x < static_cast<unsigned>(W) ? Indices[static_cast<size_t>(y) * W + x] : 0;
      if (v >= 0xC0) b.push_back(0xC1);
      b.push_back(v);
    }
  b.push_back(0x0C);
  for (const PalEntry& e : Pal) b.insert(b.end(), {e.r, e.g, e.b});
  testsupport::WriteFileBytes(Name, b);
}

struct Bmp8 {
  bool Ok = false;
  int Width = 0, Height = 0;
  std::array<PalEntry, 256> Pal{};  // the fourth byte of each entry is its alpha
  std::vector<unsigned char> Indices;  // top row first
};

inline uint32_t Get32(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline Bmp8 ReadBmp8(const std::string& Name) {
  Bmp8 out;
  std::vector<unsigned char> b = testsupport::ReadFileBytes(Name);
  if (b.size() < 54 + 1024 || b[0] != 'B' || b[1] != 'M' || b[28] != 8) return out;
  uint32_t dataAt = Get32(b, 10);
  uint32_t infoSize = Get32(b, 14);
  int32_t w = static_cast<int32_t>(Get32(b, 18)), h = static_cast<int32_t>(Get32(b, 22));
  if (w <= 0 || h <= 0) return out;
  size_t palAt = 14 + infoSize;
  for (int i = 0; i < 256; ++i) {
    size_t p = palAt + 4 * static_cast<size_t>(i);
    out.Pal[i] = PalEntry{b[p + 2], b[p + 1], b[p], b[p + 3]};
  }
  size_t stride = (static_cast<size_t>(w) + 3) & ~size_t(3);
  if (b.size() < dataAt + stride * static_cast<size_t>(h)) return out;
  out.Width = w;
  out.Height = h;
  for (int y = h - 1; y >= 0; --y)  // bottom row first in the file
    for (int x = 0; x < w; ++x) out.Indices.push_back(b[dataAt + stride * static_cast<size_t>(y) + x]);
  out.Ok = true;
  return out;
}

inline bool SamePalette(const Palette& A, const std::array<PalEntry, 256>& B) {
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].r != B[i].r || A[i].g != B[i].g || A[i].b != B[i].b || A[i].a != B[i].a) return false;
  return true;
}

inline bool SameColours(const std::array<PalEntry, 256>& A, const std::array<PalEntry, 256>& B) {
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].r != B[i].r || A[i].g != B[i].g || A[i].b != B[i].b) return false;
  return true;
}

}  // namespace runfixtures
