// Times the stages of the default conversion on real files: each file is read,
// sampled under the sampling-depth retry loop, quantized and remapped exactly as
// the default run does (nothing is written), and the time of each stage is
// reported per file and as Mpixel/s over all files.
//
//   StageTimer [-repeat N] [-plain] FILE...
//
// -plain: every retry pass is sampled, on one thread (the form before passes
// were counted on the pool), to show the sampling's share both ways.
//
// The program's own progress lines are dropped; the report goes to standard output.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "sampling/ColorBins.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct StageTimes {
  double Sampling = 0, Reduction = 0, Remapping = 0;
  int Passes = 0;
};

bool Plain = false;

bool TimeOneConversion(const std::string& Name, StageTimes& t, long& Pixels) {
  Texture tex;
  tex.InFileName = Name;
  tex.TargetColors = GlobalTargetColors;
  tex.BlackForce = GlobalBlackForce;
  ImageContext ctx(ProgramSettings());
  ctx.Image = &tex;
  ctx.Forecasts.On = !Plain;
  if (!tex.ReadTextureFile()) return false;
  Pixels = long(tex.ImageWidth) * tex.ImageHeight;
  Clock::time_point a = Clock::now();
  t.Passes += SampleWithRetries(ctx, IndividualRetries);
  Clock::time_point b = Clock::now();
  QuantizeOwnPalette(ctx);
  Clock::time_point c = Clock::now();
  RemapImage(ProgramSettings(), tex, nullptr);
  Clock::time_point d = Clock::now();
  t.Sampling += Seconds(a, b);
  t.Reduction += Seconds(b, c);
  t.Remapping += Seconds(c, d);
  tex.SleepTexture();
  return true;
}

double Rate(double Mpixels, double Secs) { return Secs > 0 ? Mpixels / Secs : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "-plain") == 0)
      Plain = true;
    else
      files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::printf("Usage: StageTimer [-repeat N] [-plain] FILE...\n");
    return 2;
  }
  // The stages print their progress on standard output: send it to /dev/null
  // and keep the report on a copy of the original stream.
  std::fflush(stdout);
  int reportFd = dup(1);
  int devNull = open("/dev/null", O_WRONLY);
  if (reportFd < 0 || devNull < 0 || dup2(devNull, 1) < 0) return 1;
  close(devNull);
  FILE* report = fdopen(reportFd, "w");
  if (!report) return 1;

  bench::UseDefaultSettings();
  Allow8 = 1;  // 8-bit BMP inputs count as textures here

  std::fprintf(report, "%-48s %9s %7s %12s %12s %12s\n", "file", "pixels", "passes", "sampling ms", "reduction ms",
               "remapping ms");
  StageTimes total;
  double mpixels = 0;
  int done = 0, failed = 0;
  for (const std::string& f : files) {
    StageTimes t;
    long pixels = 0;
    bool ok = true;
    for (int r = 0; r < repeat && ok; ++r) ok = TimeOneConversion(f, t, pixels);
    std::fflush(stdout);
    if (!ok) {
      std::fprintf(report, "%-48s not read\n", f.c_str());
      ++failed;
      continue;
    }
    ++done;
    std::fprintf(report, "%-48s %9ld %7d %12.3f %12.3f %12.3f\n", f.c_str(), pixels, t.Passes / repeat,
                 1e3 * t.Sampling / repeat, 1e3 * t.Reduction / repeat, 1e3 * t.Remapping / repeat);
    total.Sampling += t.Sampling;
    total.Reduction += t.Reduction;
    total.Remapping += t.Remapping;
    mpixels += double(pixels) * repeat / 1e6;
  }
  double all = total.Sampling + total.Reduction + total.Remapping;
  std::fprintf(report, "\n%d files converted (%d not read), %.3f Mpixel per round, %d rounds\n", done, failed,
               mpixels / repeat, repeat);
  std::fprintf(report, "sampling     %10.2f Mpixel/s\n", Rate(mpixels, total.Sampling));
  std::fprintf(report, "reduction    %10.2f Mpixel/s\n", Rate(mpixels, total.Reduction));
  std::fprintf(report, "remapping    %10.2f Mpixel/s\n", Rate(mpixels, total.Remapping));
  std::fprintf(report, "all stages   %10.2f Mpixel/s\n", Rate(mpixels, all));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(report, "peak resident size of this timer: %ld KiB\n", usage.ru_maxrss);
  std::fclose(report);
  return failed ? 1 : 0;
}
