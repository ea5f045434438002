// libFuzzer harness: parse_switches on arbitrary argument vectors. The input is
// split on NUL bytes into arguments; afterwards every setting that the rest of
// the program trusts must lie in the range the switches promise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "strategies/OutputNaming.h"
#include "driver/Switches.h"
#include "base/ProgramSettings.h"

namespace {

void Require(bool Condition) {
  if (!Condition) std::abort();
}

bool DepthInRange(unsigned char Depth, int Lo, int Hi) { return Depth >= Lo && Depth <= Hi; }

void CheckSettings() {
  Require(GlobalTargetColors >= 1 && GlobalTargetColors <= 256);
  Require(!(GlobalBlackForce == 1 && GlobalTargetColors > 255));
  Require(DepthInRange(DepthRed, 1, 8) && DepthInRange(DepthGreen, 1, 8));
  Require(DepthInRange(DepthBlue, 1, 8) && DepthInRange(DepthAlpha, 1, 8));
  Require(BinsLimit >= 256 && BinsLimit <= 500000);
  Require(WeighMethod >= 0 && WeighMethod <= 4);
  Require(DitherSetting >= 0 && DitherSetting <= 100);
  Require(SmoothSample == 0 || (SmoothSample >= 1 && SmoothSample <= 500));
  Require(PcxOut + TgaOut + BmpOut + PngOut == 1);
  Require(MaskColorR >= 0 && MaskColorR <= 255 && MaskColorG >= 0 && MaskColorG <= 255);
  Require(MaskColorB >= 0 && MaskColorB <= 255);
  // Clamped values stay in their ranges; values that are not finite are refused.
  Require(MaskMagic >= 0.0f && MaskMagic <= 1.0f);
  Require(MaskFatness >= 0.0f && MaskFatness <= 1.0f);
  Require(AlphaBias >= 0.0f && AlphaBias <= 500.0f);
  Require(BumpBias >= 0.0f && BumpBias <= 1024.0f && StreamValue >= 0.0f && StreamValue <= 1024.0f);
  Require(std::isfinite(ScaleX) && ScaleX >= 0.0f && std::isfinite(ScaleY) && ScaleY >= 0.0f);
  Require(std::isfinite(CommonError) && std::isfinite(Trans));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<std::string> args;
  args.emplace_back("tintform");
  std::string current;
  for (size_t i = 0; i < Size; ++i) {
    if (Data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(Data[i]));
    }
  }
  if (Size > 0) args.push_back(current);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  ResetAllSettings();
  int error = parse_switches(ProgramSettings(), static_cast<int>(args.size()), argv.data());
  Require(error == 0 || error == 1);
  CheckSettings();

  // The output name goes through the extension rule of every run: the name
  // before the extension is kept, and a four-letter extension (.jpeg, .webp)
  // becomes a three-letter one.
  std::string name = Outfile.empty() ? Infile : Outfile;
  const std::string before = name;
  FileNameAdjust(name);
  Require(name.size() == before.size() || name.size() + 1 == before.size());
  const size_t kept = name.size() < 3 ? 0 : name.size() - 3;
  Require(name.compare(0, kept, before, 0, kept) == 0);
  return 0;
}
