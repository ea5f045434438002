// libFuzzer harness: the per-image pipeline of the default run on small images
// with random settings. The input is a settings block followed by an image: an
// image file when one of the readers accepts it, otherwise raw RGBA pixels.
//
// Settings block (SettingsBytes bytes):
//   0 flags: bit0 rgb, bit1 mips, bit2 best, bit3 fast, bit4 alpha, bit5 black off
//   1 mask switch: 0 none, 1 pinkscreen, 2 pinkmask, 3 graymask, 4 colmask, 5 mask, 6 fatmask
//   2 output format: bmp, pcx, tga, png
//   3 colours - 1
//   4..7 depths R, G, B, A (value % 9, 0 leaves a non-digit in the depth string)
//   8..11, 12..15 scale X and Y as raw floats (NaN, infinities and tiny values included)
//   16..19 mask value as a raw float
//   20 bins (value * 2000)
//   21..23 colmask blue, green, red
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sampling/ColorBins.h"
#include "strategies/ImageContext.h"
#include "strategies/OutputNaming.h"
#include "driver/Switches.h"
#include "strategies/ImageSteps.h"
#include "base/ProgramSettings.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr size_t SettingsBytes = 24;
constexpr int MaxSide = 64;  // larger decoded images fall back to raw pixels

void Require(bool Condition) {
  if (!Condition) std::abort();
}

float RawFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

std::string FloatArg(float f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  return buf;
}

std::vector<std::string> SettingsArgs(const uint8_t* s) {
  std::vector<std::string> a = {"tintform", "fuzz-input"};
  uint8_t flags = s[0];
  if (flags & 1) a.push_back("-rgb");
  if (flags & 2) a.push_back("-mips");
  if (flags & 4) a.push_back("-best");
  if (flags & 8) a.push_back("-fast");
  if (flags & 16) a.push_back("-alpha");
  static const char* const formats[] = {"-bmp", "-pcx", "-tga", "-png"};
  a.push_back(formats[s[2] % 4]);
  a.push_back("-colors");
  a.push_back(std::to_string(1 + s[3]));
  std::string depth;
  for (int i = 4; i < 8; ++i) depth.push_back(s[i] % 9 == 0 ? 'x' : char('0' + s[i] % 9));
  a.push_back("-depth");
  a.push_back(depth);
  a.push_back("-scale");
  a.push_back(FloatArg(RawFloat(s + 8)));
  a.push_back(FloatArg(RawFloat(s + 12)));
  a.push_back("-bins");
  a.push_back(std::to_string(s[20] * 2000));
  switch (s[1] % 7) {
    case 1: a.push_back("-pinkscreen"); break;
    case 2: a.push_back("-pinkmask"); break;
    case 3: a.push_back("-graymask"); break;
    case 4:
      a.push_back("-colmask");
      for (int i = 21; i < 24; ++i) a.push_back(std::to_string(s[i]));
      break;
    case 5:
      a.push_back("-mask");
      a.push_back(FloatArg(RawFloat(s + 16)));
      break;
    case 6:
      a.push_back("-fatmask");
      a.push_back(FloatArg(RawFloat(s + 16)));
      break;
    default: break;
  }
  return a;
}

void ApplySettings(const uint8_t* s) {
  std::vector<std::string> args = SettingsArgs(s);
  std::vector<char*> argv;
  for (std::string& x : args) argv.push_back(x.data());
  argv.push_back(nullptr);
  ResetAllSettings();
  parse_switches(ProgramSettings(), static_cast<int>(args.size()), argv.data());
  if (s[0] & 32) GlobalBlackForce = 0;
  Allow8 = 1;
  OverrideWrite = 1;
}

// Raw pixels: width and height from the first two bytes, then RGBA, cycling.
void FillRaw(Texture& t, const uint8_t* d, size_t n) {
  t.SleepTexture();
  t.ImageWidth = 1 + (n > 0 ? d[0] % MaxSide : 0);
  t.ImageHeight = 1 + (n > 1 ? d[1] % MaxSide : 0);
  size_t pixels = static_cast<size_t>(t.ImageWidth) * static_cast<size_t>(t.ImageHeight);
  t.Bit32Map.assign(pixels, Pixel32{});
  if (n <= 2) return;
  const uint8_t* p = d + 2;
  size_t m = n - 2;
  for (size_t i = 0; i < pixels; ++i) {
    Pixel32& px = t.Bit32Map[i];
    px.r = p[(4 * i) % m];
    px.g = p[(4 * i + 1) % m];
    px.b = p[(4 * i + 2) % m];
    px.a = p[(4 * i + 3) % m];
  }
}

const std::string& OutputFolder() {
  static std::string folder = [] {
    char templ[] = "/tmp/tintform-fuzz-XXXXXX";
    const char* made = ::mkdtemp(templ);
    Require(made != nullptr);
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < SettingsBytes) return 0;
  ApplySettings(Data);

  Texture tex;
  ImageContext ctx(ProgramSettings());
  ctx.Image = &tex;
  tex.InFileName = "fuzz-input";
  tex.TargetColors = GlobalTargetColors;
  tex.BlackForce = GlobalBlackForce;
  const uint8_t* image = Data + SettingsBytes;
  size_t imageSize = Size - SettingsBytes;
  if (tex.ReadTextureData(image, imageSize) != 1 || tex.ImageWidth > MaxSide || tex.ImageHeight > MaxSide)
    FillRaw(tex, image, imageSize);

  QuantizeAndRemapOwnPalette(ctx);
  Require(BinNumber(ctx.Bins) >= 0);
  Require(tex.FinalPaletteSize >= 0 && tex.FinalPaletteSize <= 256);
  Require(tex.OutWidth >= 0 && tex.OutHeight >= 0);
  Require(tex.OutWidth <= tex.ImageWidth && tex.OutHeight <= tex.ImageHeight);
  Require(tex.Bit8Map.size() ==
          static_cast<size_t>(tex.OutWidth) * static_cast<size_t>(tex.OutHeight));

  std::string out = OutputFolder() + "/out.bmp";
  FileNameAdjust(out);
  tex.OutFileName = out;
  if (tex.WriteBit8Map() == 1) {
    // What was written must read back at its size.
    Texture back;
    back.InFileName = out;
    Require(back.ReadTextureFile() == 1);
    Require(back.ImageWidth == tex.OutWidth && back.ImageHeight == tex.OutHeight);
  }
  ::unlink(out.c_str());
  tex.SleepTexture();
  return 0;
}
