// Everything one image's quantization works on, apart from the run-wide
// settings (which it only reads): the bin table and its counters, the working
// sample depths of the retry loop, the reduction's working arrays, the image
// being worked on and the lines it prints. Two contexts share nothing, so two
// threads may each work one image with a context of their own.
#pragma once

#include <functional>

#include "base/Settings.h"
#include "palette/ExactPalette.h"
#include "palette/Reduction.h"
#include "sampling/BinForecast.h"
#include "sampling/ColorBins.h"
#include "base/MessageLog.h"
#include "TextureClass/TextureClass.h"

namespace report {
class Recorder;
}

// Sample depths of the four components, bits kept of 8.
struct SampleDepths {
  int DepthRed = 0, DepthGreen = 0, DepthBlue = 0, DepthAlpha = 0;

  // The run-wide depths and the run-wide pre-sampling depths.
  static SampleDepths RunWide(const RunSettings& Run);
  static SampleDepths PreSample(const RunSettings& Run);

  // Component k in the order a retry loop moves them: blue, green, red, alpha.
  int& Select(int k) {
    switch (k) {
      case 0: return DepthBlue;
      case 1: return DepthGreen;
      case 2: return DepthRed;
      default: return DepthAlpha;
    }
  }
  int ColourSum() const { return DepthRed + DepthGreen + DepthBlue; }
  int Sum() const { return ColourSum() + DepthAlpha; }
};

struct ImageContext {
  // Working copies start from the run's settings, which must outlive the
  // context; Mode says whether the lines go straight to standard output or
  // are collected.
  explicit ImageContext(const RunSettings& Run, LogMode Mode = LogMode::PassThrough);

  const RunSettings* Settings;  // the run's settings, only read (never null)

  ColorBinTable Bins;
  ReductionState Reduction;
  SampleDepths Depths;  // the depths a retry loop moves; the run-wide ones stay
  int MipsLimit;        // the mip levels a retry loop may trade away for depth
  // The colours the remap will match, counted when they may fit the palette:
  // the image's own (kept only when they fit) or the union of a batch pass's
  // images. Not counted: the palette is reduced from the bins.
  CountedColours Exact;
  Texture* Image = nullptr;  // the image being worked on
  // The image's lines: whoever works the image makes it current with a
  // LogScope, and every step prints to the current log.
  MessageLog Log;
  // Told the share of the image's work done (0..100) between its steps; a
  // false return stops the work there. Empty: the work is not watched.
  std::function<bool(int Percent)> Progress;
  // The run's report, told what becomes of the image; null: no report is written.
  report::Recorder* Report = nullptr;

  // How a one-image retry loop counts the bins of its passes beforehand: a
  // pass whose count sends the loop on is not sampled, so only its last pass
  // fills the table (BinForecast). Off: every pass samples.
  ForecastLimits Forecasts;
  int PassesCounted = 0;  // passes of retry loops counted instead of sampled

  // Calls Progress with Percent; false when it asks to stop.
  bool GoOn(int Percent) const { return !Progress || Progress(Percent); }

  // Sets up the table for a pass at the working depths and empties it.
  void StartSamplingPass();
};
