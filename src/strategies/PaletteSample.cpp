// Palette sample pictures: every palette entry as a one-pixel-wide stripe.
#include <string>

#include "base/MessageLog.h"
#include "base/Platform.h"
#include "base/BatchState.h"
#include "strategies/OutputNaming.h"
#include "strategies/Strategies.h"

int UniqueStatic = 0;
Texture* PaletteSampleSource = nullptr;

namespace {
constexpr int SampleWidth = 256;
constexpr int SampleHeight = 32;
const std::string SampleOwner = "\x01palette sample";
}  // namespace

void OutputPaletteSample(const RunSettings& Run, Texture* PalSourceTex, bool Numbered) {
  if (PalSourceTex == nullptr) return;
  std::vector<unsigned char> ramp(static_cast<size_t>(SampleWidth) * SampleHeight);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<unsigned char>(i % SampleWidth);

  // A numbered sample puts its number in front of the bare file name, so that a
  // name with a directory part stays in that directory.
  std::string name = Run.OutPalName;
  if (Numbered) {
    name = DirectoryPart(Run.OutPalName) + std::to_string(UniqueStatic) + BareFileName(Run.OutPalName);
    ++UniqueStatic;
  }
  // The sample follows the rule of every output: never an input, the
  // palette file or a name another output of the run took.
  const std::string refused = ClaimOutputName(name, SampleOwner);
  if (!refused.empty()) {
    LogPrintf("%s", refused.c_str());
    NoteImageFailure();
    return;
  }
  PalSourceTex->OutFileName = name;
  PalSourceTex->OutHeight = SampleHeight;
  PalSourceTex->OutWidth = SampleWidth;
  PalSourceTex->Bit8Map = std::move(ramp);
  if (!PalSourceTex->WriteBit8Map()) NoteImageFailure();
}
