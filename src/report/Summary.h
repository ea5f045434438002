// What a run's report says first: the counts, the spread of PSNR over the run
// and over each palette, and the warnings worth reading before anything else.
#pragma once

#include <string>
#include <vector>

#include "report/ReportData.h"

namespace report {

// Images this many dB below their palette's median are named in a warning.
constexpr double FarBelowMedianDb = 10.0;
// A palette needs this many images with a PSNR for its median to mean something.
constexpr int MedianMinImages = 3;

// RGBA PSNR over a set of images, by nearest rank; Count 0: none had one.
struct PsnrSpread {
  int Count = 0;
  double Worst = 0.0, Low = 0.0, Median = 0.0, High = 0.0, Best = 0.0;  // 0, 10, 50, 90, 100 %
};

PsnrSpread SpreadOf(std::vector<double> Values);

struct PaletteSummary {
  int Members = 0;
  int Written = 0;
  PsnrSpread Psnr;
  int WorstImage = -1;  // queue position of its lowest PSNR, -1 without one
};

struct RunWarning {
  // table_filled (the last pass left colours out), table_resampled (a pass
  // did, the last one held every image), far_below_median, single_image_palette
  std::string Code;
  std::string Text;  // in words, for the page
  int Palette = -1;
  int Image = -1;
};

struct RunSummary {
  int Images = 0, Written = 0, Failed = 0, NotProcessed = 0;
  long long OutputBytes = 0;  // of the files written
  PsnrSpread Psnr;
  std::vector<PaletteSummary> Palettes;  // as RunFigures::Palettes
  std::vector<RunWarning> Warnings;
};

RunSummary Summarize(const RunFigures& Run);

// The last of a palette's sampling passes whose table filled and left the
// colours of some images out, -1 when none did.
int LastFilledPass(const std::vector<SamplingPass>& Passes);

}  // namespace report
