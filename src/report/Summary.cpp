#include "report/Summary.h"

#include <algorithm>
#include <cmath>

#include "report/ReportText.h"

namespace report {

namespace {

// The nearest rank: the smallest figure that at least Fraction of them do not pass.
double AtRank(const std::vector<double>& Sorted, double Fraction) {
  const double rank = std::max(1.0, std::ceil(Fraction * double(Sorted.size())));
  return Sorted[std::min(Sorted.size(), size_t(rank)) - 1];
}

std::string Db(double V) { return FixedNumber(V, 2) + " dB"; }

std::string ImageName(const RunFigures& Run, int I) { return Run.Images[size_t(I)].Input; }

}  // namespace

PsnrSpread SpreadOf(std::vector<double> Values) {
  PsnrSpread s;
  if (Values.empty()) return s;
  std::sort(Values.begin(), Values.end());
  s.Count = int(Values.size());
  s.Worst = Values.front();
  s.Low = AtRank(Values, 0.1);
  s.Median = AtRank(Values, 0.5);
  s.High = AtRank(Values, 0.9);
  s.Best = Values.back();
  return s;
}

bool TableFilled(const std::vector<SamplingPass>& Passes, int BinsLimit) {
  return BinsLimit > 0 && !Passes.empty() && Passes.back().Bins > BinsLimit;
}

RunSummary Summarize(const RunFigures& Run) {
  RunSummary s;
  s.Images = int(Run.Images.size());
  std::vector<double> all;
  for (const ImageFigures& f : Run.Images) {
    if (f.Written) {
      ++s.Written;
      if (f.OutputBytes > 0) s.OutputBytes += f.OutputBytes;
    } else if (f.Reason == NotProcessedCode) {
      ++s.NotProcessed;
    } else {
      ++s.Failed;
    }
    if (f.PsnrRgba >= 0.0) all.push_back(f.PsnrRgba);
  }
  s.Psnr = SpreadOf(all);
  const bool clustered = Run.Run == "shared";  // palettes made for groups of images
  for (size_t p = 0; p < Run.Palettes.size(); ++p) {
    const PaletteFigures& pal = Run.Palettes[p];
    PaletteSummary ps;
    ps.Members = int(pal.Members.size());
    std::vector<double> values;
    for (int m : pal.Members) {
      if (m < 0 || size_t(m) >= Run.Images.size()) continue;
      const ImageFigures& f = Run.Images[size_t(m)];
      ps.Written += f.Written ? 1 : 0;
      if (f.PsnrRgba < 0.0) continue;
      values.push_back(f.PsnrRgba);
      if (ps.WorstImage < 0 || f.PsnrRgba < Run.Images[size_t(ps.WorstImage)].PsnrRgba) ps.WorstImage = m;
    }
    ps.Psnr = SpreadOf(values);
    const std::string name = "Palette " + std::to_string(p);
    if (TableFilled(pal.Passes, Run.BinsLimit)) {
      s.Warnings.push_back({"table_filled",
                            name + ": the colour bin table was full when it was sampled (" +
                                std::to_string(pal.Passes.back().Bins) + " bins, room for " +
                                std::to_string(Run.BinsLimit) +
                                "): colours of the members sampled after it filled are missing from it.",
                            int(p), -1});
    }
    if (clustered && ps.Members == 1 && Run.Images.size() > 1) {
      s.Warnings.push_back({"single_image_palette", name + " serves one image only: " + ImageName(Run, pal.Members[0]) + ".",
                            int(p), pal.Members[0]});
    }
    if (ps.Psnr.Count >= MedianMinImages) {
      for (int m : pal.Members) {
        if (m < 0 || size_t(m) >= Run.Images.size()) continue;
        const double v = Run.Images[size_t(m)].PsnrRgba;
        if (v < 0.0 || v >= ps.Psnr.Median - FarBelowMedianDb) continue;
        s.Warnings.push_back({"far_below_median",
                              ImageName(Run, m) + " is at " + Db(v) + ", far below the median of " + name + " (" +
                                  Db(ps.Psnr.Median) + ").",
                              int(p), m});
      }
    }
    s.Palettes.push_back(ps);
  }
  return s;
}

}  // namespace report
