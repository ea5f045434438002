// The quality gate (-minpsnr): an output measured below it is not written.
#include "strategies/QualityGate.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/MessageLog.h"
#include "base/ProgramSettings.h"
#include "base/Platform.h"
#include "report/ImageMeasures.h"
#include "report/Psnr.h"
#include "report/Recorder.h"

namespace {

// What the output is measured against: the input as read when the sizes
// agree, else the input scaled to the output's size (-scale, reference sizes),
// the copy the remap worked from; null when neither is at hand.
const Pixel32* InputAtOutputSize(const Texture& Tex, size_t Count) {
  if (Tex.OutWidth == Tex.ImageWidth && Tex.OutHeight == Tex.ImageHeight && Tex.Bit32Map.size() >= Count)
    return Tex.Bit32Map.data();
  if (Tex.TempWidth == Tex.OutWidth && Tex.TempHeight == Tex.OutHeight && Tex.TempMap.size() >= Count)
    return Tex.TempMap.data();
  return nullptr;
}

// The PSNR the quality gate (-minpsnr) judges an output by: the lower of the
// RGBA figure and the colour composited over black, against the input at the
// output's size. False when the output cannot be measured.
bool GatePsnr(const Texture& Tex, double& Psnr) {
  const size_t count = size_t(std::max(Tex.OutWidth, 0)) * size_t(std::max(Tex.OutHeight, 0));
  const Pixel32* input = InputAtOutputSize(Tex, count);
  if (count == 0 || input == nullptr || Tex.Bit8Map.size() < count) return false;
  const report::PsnrFigures f = report::ComputePsnr(input, Tex.Bit8Map.data(), report::WrittenPalette(Tex), count);
  Psnr = std::min(f.Rgba, f.OverBlack);
  return true;
}

// In the image's final turn: an output below the gate, or one it cannot
// measure, is not written, and says so.
void RefuseBelowGate(Texture& Tex, report::Recorder* Report, bool Measured, double Psnr) {
  char line[160];
  if (Measured)
    std::snprintf(line, sizeof line, "%.2f dB is below -minpsnr %g; not written. \n", Psnr, static_cast<double>(MinPsnr));
  else
    std::snprintf(line, sizeof line, "cannot be measured for -minpsnr %g; not written. \n", static_cast<double>(MinPsnr));
  LogPrintf(" Output file %s: %s", EscapeControls(Tex.OutFileName, false).c_str(), line);
  if (Report)
    Report->Finish(Tex, false, report::StepFailure("quality", " Output file " + Tex.OutFileName + ": " + line));
  ProgramOutcome().BelowQualityGate.push_back(Tex.InFileName);
  RemoveProbedFileIfUnwritten(Tex.OutFileName);
}

}  // namespace

bool HeldBackByQualityGate(Texture& Tex, report::Recorder* Report, ImageTurns& Turns) {
  if (!(MinPsnr > 0.0f)) return false;
  double psnr = 0.0;
  const bool measured = GatePsnr(Tex, psnr);
  if (measured && psnr >= double(MinPsnr)) return false;
  Turns.Finally([&Tex, Report, measured, psnr] { RefuseBelowGate(Tex, Report, measured, psnr); });
  return true;
}
