// Times the default run's steps on real files, side by side in one process:
// the steps as they are (an image whose colours fit its palette is counted
// once and keeps its colours) and the sampled form (sampling passes by the
// same retry rule, the reduction), each file read once and converted from a
// fresh copy of its pixels, the two forms interleaved with their order
// alternating. Reports per file the median time of each form and the median
// of the per-repetition ratios sampled / counted.
//
//   ExactFitTimer [-repeat N] FILE...
//
// The program's own progress lines are dropped; the report goes to standard output.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "base/ProgramSettings.h"
#include "base/Settings.h"
#include "palette/Refine.h"
#include "sampling/ColorBins.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// The default run's steps after the read, as the program takes them.
void Counted(Texture& tex) {
  ImageContext ctx(ProgramSettings());
  ctx.Image = &tex;
  SampleWithRetries(ctx, IndividualRetries);
  QuantizeOwnPalette(ctx);
  RemapImage(*ctx.Settings, tex, nullptr);
}

// The same steps with every image sampled into bins and reduced.
void Sampled(Texture& tex) {
  ImageContext ctx(ProgramSettings());
  ctx.Image = &tex;
  const RetryRule& Rule = IndividualRetries;
  SampleWithRetries(ctx, Rule, tex.TargetColors, [&] {
    Rule.ShowPass(ctx);
    ctx.StartSamplingPass();
    tex.SampleColors(*ctx.Settings, ctx.Bins, ctx.MipsLimit, ctx.Settings->BinsLimit);
    std::printf(Rule.BinsLine, BinNumber(ctx.Bins));
    return BinNumber(ctx.Bins);
  });
  ReserveEntryZero(tex, tex.MaskFlag != 0);
  tex.QuantizePalette(*ctx.Settings, ctx.Bins, ctx.Reduction);
  const RunSettings& S = *ctx.Settings;
  if (S.RefinePasses > 0) tex.RefineFinalPalette(tex.RemapColours(S), S.RefinePasses, S);
  RemapImage(*ctx.Settings, tex, nullptr);
}

double TimeOne(const Texture& Read, void (*Steps)(Texture&)) {
  Texture tex = Read;
  const Clock::time_point a = Clock::now();
  Steps(tex);
  return Seconds(a, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 201;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else
      files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::printf("Usage: ExactFitTimer [-repeat N] FILE...\n");
    return 2;
  }
  std::fflush(stdout);
  const int reportFd = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  if (reportFd < 0 || devNull < 0 || dup2(devNull, 1) < 0) return 1;
  close(devNull);
  std::FILE* report = fdopen(reportFd, "w");
  if (!report) return 1;
  bench::UseDefaultSettings();
  Allow8 = 1;  // 8-bit BMP inputs count as textures here
  std::fprintf(report, "%-40s %9s %12s %12s %8s\n", "file", "pixels", "counted ms", "sampled ms", "ratio");
  for (const std::string& name : files) {
    Texture read;
    read.InFileName = name;
    read.TargetColors = GlobalTargetColors;
    read.BlackForce = GlobalBlackForce;
    if (!read.ReadTextureFile()) {
      std::fprintf(report, "%-40s unreadable\n", name.c_str());
      continue;
    }
    std::vector<double> counted, sampled, ratio;
    for (int r = 0; r < repeat; ++r) {
      double c, s;
      if (r % 2 == 0) {
        c = TimeOne(read, Counted);
        s = TimeOne(read, Sampled);
      } else {
        s = TimeOne(read, Sampled);
        c = TimeOne(read, Counted);
      }
      counted.push_back(c);
      sampled.push_back(s);
      ratio.push_back(c > 0 ? s / c : 0.0);
    }
    std::fflush(stdout);
    const char* base = std::strrchr(name.c_str(), '/');
    std::fprintf(report, "%-40s %9ld %12.4f %12.4f %7.2fx\n", base ? base + 1 : name.c_str(),
                 long(read.ImageWidth) * read.ImageHeight, 1e3 * Median(counted), 1e3 * Median(sampled),
                 Median(ratio));
  }
  std::fclose(report);
  return 0;
}
