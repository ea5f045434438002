// Times the default run's sampling retry loop on real files in its two forms,
// interleaved with their order alternating: every pass sampled (the plain
// loop), and the passes whose bin counts send the loop on only counted, on
// the pool, with the last one sampled. It checks that both leave the same
// table and print the same lines (exit status 1 if any differs).
//
//   RetryTimer [-repeat N] [-threads T] FILE...
//
// Per file: the passes, the bins of the last, the median time of each form
// and the median of the per-repetition ratios plain / counted.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "base/MessageLog.h"
#include "base/WorkerPool.h"
#include "sampling/ColorBins.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Outcome {
  double Seconds = 0;
  int Passes = 0;
  std::string Lines;
  ColorBinTable Bins;
};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The table as sampling leaves it: counters, every bin's sums, key and chain, every bucket's head.
bool SameTable(const ColorBinTable& a, const ColorBinTable& b) {
  if (a.bin_counter != b.bin_counter || a.Total_RGBs != b.Total_RGBs || a.SamplesLeftOut != b.SamplesLeftOut ||
      a.UniqueTag != b.UniqueTag)
    return false;
  for (int i = 1; i < a.bin_counter; ++i) {
    const COLORBIN &x = a.rgb_table[size_t(i)], &y = b.rgb_table[size_t(i)];
    if (!SameBits(x.r, y.r) || !SameBits(x.g, y.g) || !SameBits(x.b, y.b) || !SameBits(x.a, y.a) ||
        !SameBits(x.weight, y.weight) || x.BinID != y.BinID || x.NextBin != y.NextBin)
      return false;
  }
  if (a.Buckets.size() != b.Buckets.size()) return false;
  if (a.Buckets.empty()) return true;  // never sampled: the colours fit the palette
  for (int k = 0; k < HashBuckets; ++k)
    if (BucketHead(a, k) != BucketHead(b, k)) return false;
  return true;
}

Outcome RunLoop(const Texture& Read, bool Counted) {
  Texture t;
  t.InFileName = Read.InFileName;
  t.ImageWidth = Read.ImageWidth;
  t.ImageHeight = Read.ImageHeight;
  t.Bit32Map = Read.Bit32Map;
  t.TargetColors = GlobalTargetColors;
  t.BlackForce = GlobalBlackForce;
  ImageContext ctx(ProgramSettings(), LogMode::Collect);
  ctx.Image = &t;
  ctx.Forecasts.On = Counted;
  Outcome o;
  {
    const LogScope scope(ctx.Log);
    const Clock::time_point a = Clock::now();
    o.Passes = SampleWithRetries(ctx, IndividualRetries);
    o.Seconds = std::chrono::duration<double>(Clock::now() - a).count();
  }
  o.Lines = ctx.Log.TakeText(ProgramRunLines());
  o.Bins = std::move(ctx.Bins);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5, threads = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "-threads") == 0 && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else
      files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::printf("Usage: RetryTimer [-repeat N] [-threads T] FILE...\n");
    return 2;
  }
  std::fflush(stdout);
  const int reportFd = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  if (reportFd < 0 || devNull < 0 || dup2(devNull, 1) < 0) return 1;
  close(devNull);
  FILE* report = fdopen(reportFd, "w");
  if (!report) return 1;
  bench::UseDefaultSettings();
  Allow8 = 1;
  SetRunThreads(threads);

  std::fprintf(report, "threads %d\n%-44s %9s %6s %6s %11s %11s %7s\n", RunThreads(), "file", "pixels", "passes",
               "bins", "plain ms", "counted ms", "ratio");
  std::vector<double> allRatios;
  int differ = 0;
  for (const std::string& f : files) {
    Texture read;
    read.InFileName = f;
    if (!read.ReadTextureFile()) {
      std::fprintf(report, "%-44s not read\n", f.c_str());
      continue;
    }
    std::vector<double> plain, counted, ratios;
    bool same = true;
    int passes = 0, bins = 0;
    for (int r = 0; r < repeat; ++r) {
      Outcome o[2];
      for (int k = 0; k < 2; ++k) {
        const bool c = (k + r) % 2 == 1;
        o[c ? 1 : 0] = RunLoop(read, c);
      }
      plain.push_back(o[0].Seconds);
      counted.push_back(o[1].Seconds);
      ratios.push_back(o[0].Seconds / o[1].Seconds);
      same = same && o[0].Passes == o[1].Passes && o[0].Lines == o[1].Lines && SameTable(o[0].Bins, o[1].Bins);
      passes = o[0].Passes;
      bins = BinNumber(o[0].Bins);
    }
    if (!same) ++differ;
    allRatios.push_back(Median(ratios));
    std::fprintf(report, "%-44s %9ld %6d %6d %11.3f %11.3f %6.2fx%s\n", f.c_str(),
                 long(read.ImageWidth) * read.ImageHeight, passes, bins, 1e3 * Median(plain), 1e3 * Median(counted),
                 Median(ratios), same ? "" : "  DIFFERENT");
  }
  if (!allRatios.empty()) {
    double logSum = 0;
    for (double r : allRatios) logSum += std::log(r);
    std::fprintf(report, "\nratio plain / counted: median %.2fx, geometric mean %.2fx, lowest %.2fx\n",
                 Median(allRatios), std::exp(logSum / double(allRatios.size())),
                 *std::min_element(allRatios.begin(), allRatios.end()));
  }
  if (differ) std::fprintf(report, "%d files gave different tables or lines\n", differ);
  return differ ? 1 : 0;
}
