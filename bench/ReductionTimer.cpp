// Times the reduction alone on real files, its two forms side by side: the
// merge loop whose searches scan every bin (the form before the buckets) and
// the one whose searches look into buckets of nearby bins. Each file is read and
// sampled as the default run does; then each repetition reduces a fresh copy
// of its bin table in both forms, in an order that alternates, and checks that
// the two leave the same table.
//
//   reduction_timer [-repeat N] [-threads T] [-only scan|buckets] FILE...
//
// -only times one form alone (no comparison), for a profiler.
//
// Per file: the bins, the median time of each form and the median of the
// per-repetition ratios scan time / bucket time; then the median and geometric
// mean of the files' ratios. The program's own lines are dropped.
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
#include "base/WorkerPool.h"
#include "palette/Reduction.h"
#include "sampling/ColorBins.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

bool SameTable(const ColorBinTable& x, const ColorBinTable& y) {
  if (x.Total_RGBs != y.Total_RGBs || x.rgb_table.size() != y.rgb_table.size()) return false;
  for (size_t i = 0; i < x.rgb_table.size(); ++i) {
    const COLORBIN& a = x.rgb_table[i];
    const COLORBIN& b = y.rgb_table[i];
    const float fa[] = {a.r, a.g, a.b, a.a, a.r_s, a.g_s, a.b_s, a.a_s, a.weight, a.err};
    const float fb[] = {b.r, b.g, b.b, b.a, b.r_s, b.g_s, b.b_s, b.a_s, b.weight, b.err};
    if (std::memcmp(fa, fb, sizeof fa) != 0 || a.cc != b.cc) return false;
  }
  return true;
}

// The bin table the default run reduces for the file, with its target; false
// when the file is not read or its colours fit the palette (nothing reduced).
bool SampledTable(const std::string& Name, ColorBinTable& Bins, int& Target) {
  Texture tex;
  tex.InFileName = Name;
  tex.TargetColors = GlobalTargetColors;
  tex.BlackForce = GlobalBlackForce;
  ImageContext ctx(ProgramSettings());
  ctx.Image = &tex;
  if (!tex.ReadTextureFile()) return false;
  SampleWithRetries(ctx, IndividualRetries);
  ReserveEntryZero(tex, tex.MaskFlag != 0);
  if (ExactFits(ctx.Exact, tex.TargetColors, tex.BlackForce != 0)) return false;
  Bins = ctx.Bins;
  Target = tex.TargetColors;
  tex.SleepTexture();
  return true;
}

// One reduction of a copy of Start in the given form; its time in ms.
double TimeReduction(const ColorBinTable& Start, int Target, bool InBuckets, ColorBinTable& Out) {
  ImageContext ctx(ProgramSettings());
  ctx.Reduction.BucketSearches = InBuckets;
  Out = Start;
  const Clock::time_point a = Clock::now();
  Old_ReduceNewPalet(Out, ctx.Reduction, Target, ProgramSettings().WeighMethod);
  const Clock::time_point b = Clock::now();
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  int Repeat = 9, Threads = 0;
  std::string Only;
  std::vector<std::string> Files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc)
      Repeat = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "-only") == 0 && i + 1 < argc)
      Only = argv[++i];
    else if (std::strcmp(argv[i], "-threads") == 0 && i + 1 < argc)
      Threads = std::max(0, std::atoi(argv[++i]));
    else
      Files.push_back(argv[i]);
  }
  if (Files.empty() || !(Only.empty() || Only == "scan" || Only == "buckets")) {
    std::printf("Usage: reduction_timer [-repeat N] [-threads T] [-only scan|buckets] FILE...\n");
    return 2;
  }
  std::fflush(stdout);
  const int ReportFd = dup(1);
  const int DevNull = open("/dev/null", O_WRONLY);
  if (ReportFd < 0 || DevNull < 0 || dup2(DevNull, 1) < 0) return 1;
  close(DevNull);
  FILE* Report = fdopen(ReportFd, "w");
  if (!Report) return 1;

  bench::UseDefaultSettings();
  Allow8 = 1;
  SetRunThreads(Threads);
  std::fprintf(Report, "threads %d (of %d usable cores), %d repetitions\n", RunThreads(), UsableCores(), Repeat);
  std::fprintf(Report, "%-44s %6s %10s %10s %7s\n", "file", "bins", "scan ms", "buckets ms", "ratio");
  std::vector<double> FileRatios;
  int Differ = 0;
  for (const std::string& f : Files) {
    ColorBinTable Start;
    int Target = 0;
    if (!SampledTable(f, Start, Target)) {
      std::fflush(stdout);
      std::fprintf(Report, "%-44s nothing to reduce\n", f.c_str());
      continue;
    }
    std::vector<double> Scan, Buckets, Ratios;
    bool Same = true;
    ColorBinTable ByScan, ByBuckets;
    for (int r = 0; r < Repeat; ++r) {
      double s = 0, t = 0;
      if (!Only.empty()) {
        (Only == "scan" ? s : t) = TimeReduction(Start, Target, Only == "buckets", Only == "scan" ? ByScan : ByBuckets);
        Scan.push_back(s);
        Buckets.push_back(t);
        continue;
      }
      if (r % 2 == 0) {
        s = TimeReduction(Start, Target, false, ByScan);
        t = TimeReduction(Start, Target, true, ByBuckets);
      } else {
        t = TimeReduction(Start, Target, true, ByBuckets);
        s = TimeReduction(Start, Target, false, ByScan);
      }
      Same = Same && SameTable(ByScan, ByBuckets);
      Scan.push_back(s);
      Buckets.push_back(t);
      Ratios.push_back(s / t);
    }
    std::fflush(stdout);
    if (!Only.empty()) {
      const std::string Base = f.substr(f.find_last_of('/') + 1);
      std::fprintf(Report, "%-44s %6d %10.3f %10.3f\n", Base.c_str(), Start.Total_RGBs, Median(Scan), Median(Buckets));
      continue;
    }
    const double Ratio = Median(Ratios);
    FileRatios.push_back(Ratio);
    Differ += !Same;
    const std::string Base = f.substr(f.find_last_of('/') + 1);
    std::fprintf(Report, "%-44s %6d %10.3f %10.3f %6.2fx%s\n", Base.c_str(), Start.Total_RGBs, Median(Scan),
                 Median(Buckets), Ratio, Same ? "" : "  TABLES DIFFER");
  }
  if (!FileRatios.empty()) {
    double LogSum = 0;
    for (double r : FileRatios) LogSum += std::log(r);
    std::fprintf(Report, "\n%zu files: median ratio %.2fx, geometric mean %.2fx, lowest %.2fx; %d with differing tables\n",
                 FileRatios.size(), Median(FileRatios), std::exp(LogSum / double(FileRatios.size())),
                 *std::min_element(FileRatios.begin(), FileRatios.end()), Differ);
  }
  std::fclose(Report);
  return Differ ? 1 : 0;
}
