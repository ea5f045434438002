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

// The PSNR the quality gate (-minpsnr) judges an output by: the lower of the
// RGBA figure and the colour composited over black, against the input as read.
// False when the output cannot be measured (another size than the input).
bool GatePsnr(const Texture& Tex, double& Psnr) {
  const size_t count = size_t(std::max(Tex.OutWidth, 0)) * size_t(std::max(Tex.OutHeight, 0));
  if (Tex.OutWidth != Tex.ImageWidth || Tex.OutHeight != Tex.ImageHeight || count == 0 || Tex.Bit32Map.size() < count ||
      Tex.Bit8Map.size() < count)
    return false;
  const report::PsnrFigures f = report::ComputePsnr(Tex.Bit32Map.data(), Tex.Bit8Map.data(), report::WrittenPalette(Tex), count);
  Psnr = std::min(f.Rgba, f.OverBlack);
  return true;
}

// In the image's final turn: an output below the gate is not written, and says so.
void RefuseBelowGate(Texture& Tex, double Psnr) {
  char line[160];
  std::snprintf(line, sizeof line, "%.2f dB is below -minpsnr %g; not written. \n", Psnr, static_cast<double>(MinPsnr));
  LogPrintf(" Output file %s: %s", Tex.OutFileName.c_str(), line);
  if (report::Recorder* rec = report::Active())
    rec->Finish(Tex, false, report::StepFailure("quality", " Output file " + Tex.OutFileName + ": " + line));
  ProgramOutcome().BelowQualityGate.push_back(Tex.InFileName);
  RemoveProbedFileIfUnwritten(Tex.OutFileName);
}

}  // namespace

bool HeldBackByQualityGate(Texture& Tex, ImageTurns& Turns) {
  double psnr = 0.0;
  if (!(MinPsnr > 0.0f && GatePsnr(Tex, psnr) && psnr < double(MinPsnr))) return false;
  Turns.Finally([&Tex, psnr] { RefuseBelowGate(Tex, psnr); });
  return true;
}
