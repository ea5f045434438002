// libFuzzer harness: every reader (BMP, PCX, Targa, PNG, JPEG, WebP, GIF)
// through the format recognition, on bytes in memory. A file that is accepted
// must leave maps whose sizes match the image, and an indexed one (BMP, PCX,
// Targa, PNG, GIF) a whole palette.
// Images are held to 2^24 pixels (-maxpixels), so that with the malloc limit of
// fuzz/run_fuzzers.sh any allocation beyond what such an image needs is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/ProgramSettings.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr int FuzzMaxPixels = 1 << 24;

void Require(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Take every path: 8-bit inputs allowed, stream maps kept.
  Allow8 = 1;
  DebugInfo = 0;
  MaxInputPixels = FuzzMaxPixels;
  Texture tex;
  tex.InFileName = "fuzz-input";
  tex.MakeStream = 1;
  int result = tex.ReadTextureData(Data, Size);
  Require(result == 0 || result == 1);
  if (result == 1) {
    Require(tex.ImageWidth > 0 && tex.ImageHeight > 0);
    size_t pixels = static_cast<size_t>(tex.ImageWidth) * static_cast<size_t>(tex.ImageHeight);
    Require(pixels <= size_t(FuzzMaxPixels));
    Require(tex.Bit32Map.size() == pixels);
    Require(tex.Input8BitField.empty() || tex.Input8BitField.size() >= pixels);
    Require(tex.StreamMap.empty() || tex.StreamMap.size() == pixels);
    Require(tex.InputPaletteSize >= 0 && tex.InputPaletteSize <= 256);
    Require(tex.Input8BitField.empty() || tex.InputPaletteSize == 256);
  }
  tex.SleepTexture();
  return 0;
}
