// Test helper for the interoperability check: decodes a file as our readers see
// it, or writes fixed test images through our writers.
//   tintform_dump decode FILE OUT.rgba
//   tintform_dump write8 bmp|pcx|tga|png OUT W H
//   tintform_dump write24 bmp|tga|png OUT W H opaque|alpha
// OUT.rgba and the .expect files hold width and height as 32-bit little-endian
// values followed by the pixels as r, g, b, a bytes, top row first; write8's
// .expect adds the 256 palette entries (r, g, b, a) and its pixels are indices.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagefiles/ImageFiles.h"
#include "base/ProgramSettings.h"
#include "TextureClass/TextureClass.h"

namespace {

bool SaveBytes(const std::string& Name, const std::vector<unsigned char>& Bytes) {
  std::FILE* f = std::fopen(Name.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(Bytes.data(), 1, Bytes.size(), f) == Bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<unsigned char> SizePrefix(int W, int H) {
  std::vector<unsigned char> out;
  put_u32le(out, uint32_t(W));
  put_u32le(out, uint32_t(H));
  return out;
}

bool SelectFormat(const std::string& Fmt) {
  BmpOut = Fmt == "bmp";
  PcxOut = Fmt == "pcx";
  TgaOut = Fmt == "tga";
  PngOut = Fmt == "png";
  return BmpOut || PcxOut || TgaOut || PngOut;
}

int Decode(const std::string& In, const std::string& Out) {
  Allow8 = 1;  // 8-bit BMPs too
  Texture t;
  t.InFileName = In;
  if (!t.ReadTextureFile()) {
    std::printf("\n");
    return 1;
  }
  std::vector<unsigned char> bytes = SizePrefix(t.ImageWidth, t.ImageHeight);
  for (const Pixel32& p : t.Bit32Map) bytes.insert(bytes.end(), {p.r, p.g, p.b, p.a});
  return SaveBytes(Out, bytes) ? 0 : 1;
}

// Indices cover all 256 entries; the palette has transparent, translucent and opaque entries.
int Write8(const std::string& Out, int W, int H) {
  Texture t;
  t.OutFileName = Out;
  t.OutWidth = W;
  t.OutHeight = H;
  t.Bit8Map.resize(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) t.Bit8Map[size_t(y) * size_t(W) + size_t(x)] = (unsigned char)((x * 7 + y * 13) & 255);
  for (int i = 0; i < PaletteEntries; ++i)
    t.FinalPalette[size_t(i)] = PalEntry{(unsigned char)i, (unsigned char)(255 - i), (unsigned char)((i * 37) & 255),
                                         (unsigned char)(i < 200 ? (i * 53) & 255 : 255)};
  if (!t.WriteBit8Map()) return 1;
  std::vector<unsigned char> expect = SizePrefix(W, H);
  expect.insert(expect.end(), t.Bit8Map.begin(), t.Bit8Map.end());
  for (const PalEntry& e : t.FinalPalette) expect.insert(expect.end(), {e.r, e.g, e.b, e.a});
  return SaveBytes(Out + ".expect", expect) ? 0 : 1;
}

int Write24(const std::string& Out, int W, int H, bool Alpha) {
  Texture t;
  t.OutFileName = Out;
  t.ImageWidth = W;
  t.ImageHeight = H;
  t.Bit32Map.resize(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      t.Bit32Map[size_t(y) * size_t(W) + size_t(x)] =
          Pixel32{(unsigned char)(x * 255 / (W > 1 ? W - 1 : 1)), (unsigned char)(y * 255 / (H > 1 ? H - 1 : 1)),
                  (unsigned char)((x * y) & 255), (unsigned char)(Alpha ? (x + y * 3) & 255 : 255)};
  if (!t.WriteBit24Map()) return 1;
  std::vector<unsigned char> expect = SizePrefix(W, H);
  for (const Pixel32& p : t.Bit32Map) expect.insert(expect.end(), {p.r, p.g, p.b, p.a});
  return SaveBytes(Out + ".expect", expect) ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tintform_dump decode FILE OUT.rgba\n"
               "       tintform_dump write8 bmp|pcx|tga|png OUT W H\n"
               "       tintform_dump write24 bmp|tga|png OUT W H opaque|alpha\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  int result = 2;
  if (cmd == "decode" && argc == 4) {
    result = Decode(argv[2], argv[3]);
  } else if ((cmd == "write8" && argc == 6) || (cmd == "write24" && argc == 7)) {
    int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    if (!SelectFormat(argv[2]) || w <= 0 || h <= 0) return Usage();
    result = cmd == "write8" ? Write8(argv[3], w, h) : Write24(argv[3], w, h, std::string(argv[6]) == "alpha");
  } else {
    return Usage();
  }
  std::fflush(stdout);
  return result;
}
