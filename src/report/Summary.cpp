/*
 * Condenses a run into counts, PSNR spreads and warnings. Summarize goes over the images once for
 * the totals, then over the palettes, whose members are positions in Run.Images. SpreadOf sorts
 * the PSNRs of a set and picks its ranks, and the median found this way then decides which members
 * lie far below it. LastFilledPass chooses the sampling pass that a table warning describes.
 */
#include "report/Summary.h"

#include <algorithm>
#include <cmath>

#include "report/ReportText.h"

namespace report {

namespace {

// The nearest rank: the smallest figure that at least Fraction of them do not pass.
double AtRank(const std::vector<double>& Sorted, double Fraction) {
  // Ranks count from 1: a tenth of 25 figures is 2.5, so the third lowest is taken. The figures
  // must be sorted and not empty, or the index below would wrap around; SpreadOf sees to both.
  const double rank = std::max(1.0, std::ceil(Fraction * double(Sorted.size())));
  return Sorted[std::min(Sorted.size(), size_t(rank)) - 1];
}

std::string Db(double V) { return FixedNumber(V, 2) + " dB"; }

std::string ImageName(const RunFigures& Run, int I) { return Run.Images[size_t(I)].Input; }

}  // namespace

// Values is the function's own copy, so sorting leaves the caller's order alone. Each result is a
// figure from the set, not an average: 30, 35, 40 and 50 give Low 30, Median 35 and High 50.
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

int LastFilledPass(const std::vector<SamplingPass>& Passes) {
  // The test comes before the decrement, so the unsigned k stops at 0. Passes that left out 5, 2
  // and 0 images give 1, the second pass.
  for (size_t k = Passes.size(); k-- > 0;)
    if (Passes[k].ImagesLeftOut > 0) return int(k);
  return -1;
}

namespace {

std::string DepthsText(const SamplingPass& P) {
  return std::to_string(P.Depths[0]) + ", " + std::to_string(P.Depths[1]) + ", " + std::to_string(P.Depths[2]) + ", " +
         std::to_string(P.Depths[3]);
}

std::string Plural(int N, const char* One, const char* Many) { return std::to_string(N) + " " + (N == 1 ? One : Many); }

// Where the table of palette P filled in its pass K: the member it filled at
// (and its place among the members), the images left out, the pass's figures.
RunWarning TableFilledWarning(const RunFigures& Run, int P, int K) {
  const PaletteFigures& pal = Run.Palettes[size_t(P)];
  const SamplingPass& pass = pal.Passes[size_t(K)];
  const bool last = size_t(K) + 1 == pal.Passes.size();
  std::string at;  // the member it filled at, when known
  // When the position is unknown or outside the run, at stays empty and the sentence still reads
  // on without it.
  if (pass.FirstLeftOut >= 0 && size_t(pass.FirstLeftOut) < Run.Images.size()) {
    const auto member = std::find(pal.Members.begin(), pal.Members.end(), pass.FirstLeftOut);
    const std::string name = ImageName(Run, pass.FirstLeftOut);
    // With members 4, 7 and 9, a table that filled at image 7 is told as "from member 2 of 3"; an
    // image not among the members is named without a place.
    if (member == pal.Members.end())
      at = " from " + name + " on";
    else
      at = " from member " + std::to_string(member - pal.Members.begin() + 1) + " of " +
           std::to_string(pal.Members.size()) + " on (" + name + ")";
  }
  std::string text = "Palette " + std::to_string(P) + ": the colour bin table filled" + at + " in sampling pass " +
                     std::to_string(K + 1) + " of " + std::to_string(pal.Passes.size()) + " (depths " + DepthsText(pass) +
                     ", " + std::to_string(pass.Bins) + " bins, room for " + std::to_string(pass.Room) + "): " +
                     Plural(pass.ImagesLeftOut, "image", "images") + " had colours left out";
  if (last) {
    text += ", and the palette was made from that pass: those colours are missing from it.";
  } else {
    // The text says that the last pass held every image, which is true only because K comes from
    // LastFilledPass: no pass after K left any out.
    const SamplingPass& end = pal.Passes.back();
    text += ". It was sampled again " +
            (end.Room > pass.Room ? "with room for " + std::to_string(end.Room) + " bins" : std::string("at lower depths")) +
            "; its last pass (depths " + DepthsText(end) + ", " + std::to_string(end.Bins) + " bins) held every image.";
  }
  return {last ? "table_filled" : "table_resampled", text, P, pass.FirstLeftOut};
}

}  // namespace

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
    // Asked apart from Written: an image that has a PSNR counts in the spread even if its file was
    // not written.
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
      // Positions outside the run are passed over here, though ps.Members has counted them.
      if (m < 0 || size_t(m) >= Run.Images.size()) continue;
      const ImageFigures& f = Run.Images[size_t(m)];
      ps.Written += f.Written ? 1 : 0;
      if (f.PsnrRgba < 0.0) continue;
      values.push_back(f.PsnrRgba);
      // The test for -1 must come first, as it guards the index. Among equal figures the earlier
      // member stays.
      if (ps.WorstImage < 0 || f.PsnrRgba < Run.Images[size_t(ps.WorstImage)].PsnrRgba) ps.WorstImage = m;
    }
    ps.Psnr = SpreadOf(values);
    const std::string name = "Palette " + std::to_string(p);
    // One table warning at most for each palette, however many of its passes filled.
    if (const int k = LastFilledPass(pal.Passes); k >= 0) s.Warnings.push_back(TableFilledWarning(Run, int(p), k));
    // In a run of one image a palette could serve no other, so that case gives no warning.
    if (clustered && ps.Members == 1 && Run.Images.size() > 1) {
      s.Warnings.push_back({"single_image_palette", name + " serves one image only: " + ImageName(Run, pal.Members[0]) + ".",
                            int(p), pal.Members[0]});
    }
    // A second walk over the members, since the median is known only after the first.
    if (ps.Psnr.Count >= MedianMinImages) {
      for (int m : pal.Members) {
        if (m < 0 || size_t(m) >= Run.Images.size()) continue;
        const double v = Run.Images[size_t(m)].PsnrRgba;
        // The limit itself is not far below: with a median of 42 dB, an image at 32 dB is passed
        // over and one at 31.9 dB is named.
        if (v < 0.0 || v >= ps.Psnr.Median - FarBelowMedianDb) continue;
        s.Warnings.push_back({"far_below_median",
                              ImageName(Run, m) + " is at " + Db(v) + ", far below the median of " + name + " (" +
                                  Db(ps.Psnr.Median) + ").",
                              int(p), m});
      }
    }
    // Added for palettes without members too, so that positions here match those in Run.Palettes.
    s.Palettes.push_back(ps);
  }
  return s;
}

}  // namespace report
