// Cost growth of the palette clustering with the number of images. The
// textures of a folder are pre-sampled once into weighed palettes as the
// shared-palette run does it; N palettes are then made by repeating them with
// a little per-copy noise (colours moved by at most one step, weights by up
// to 5%), and clustered into 8 palettes (or by an error). Each N runs in a
// process of its own, so that its peak memory is its own; the report gives
// the time and peak memory per N and the exponent of the fitted power law
// time ~ N^k.
//
//   ClusterScaling [-error E] [-threads T] FOLDER [N...]   (N defaults to 200 1000 2000 5000 10000)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "base/Platform.h"
#include "base/WorkerPool.h"
#include "sampling/ColorBins.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "strategies/Strategies.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WantedClusters = 8;

// Runs Body with standard output sent to /dev/null (the program's progress lines).
template <class F>
void Quietly(F Body) {
  std::fflush(stdout);
  const int saved = ::dup(1), null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  Body();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null);
}

using WeighedPalette = std::vector<WeighedPalEntry>;

// The pre-sampled palette of one file as the shared-palette run makes it, or
// an empty one when it cannot be read.
WeighedPalette PreSample(const std::string& Name) {
  Texture tex;
  tex.InFileName = Name;
  tex.TargetColors = GlobalTargetColors;
  tex.BlackForce = GlobalBlackForce;
  WeighedPalette pal;
  Quietly([&] {
    if (!tex.ReadTextureFile()) return;
    ImageContext ctx(ProgramSettings());
    ctx.Image = &tex;
    SampleWithRetries(ctx, PreSampleRetries);
    tex.QuantizeWeighedPalette(*ctx.Settings, ctx.Bins, ctx.Reduction);
    pal.assign(tex.WeighedPalette.begin(), tex.WeighedPalette.begin() + tex.WeighedPaletteSize);
  });
  return pal;
}

unsigned char Step(unsigned char V, Noise& N) {
  const int v = int(V) + N.Range(-1, 1);
  return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

ClusterState Clusters;  // the clustering measured

void MakePalettes(const std::vector<WeighedPalette>& Base, int Count) {
  Clusters.ClusterPal.assign(size_t(Count), std::vector<WeighedPalEntry>(PaletteEntries));
  Clusters.ClusterPalSize.assign(size_t(Count), 0);
  TextureList.clear();
  TextureList.resize(size_t(Count));
  for (int p = 0; p < Count; ++p) {
    const WeighedPalette& from = Base[size_t(p) % Base.size()];
    Noise n(0x85ebca6bu * uint32_t(p + 1));
    for (size_t i = 0; i < from.size(); ++i) {
      WeighedPalEntry e = from[i];
      if (size_t(p) >= Base.size()) {
        e.r = Step(e.r, n);
        e.g = Step(e.g, n);
        e.b = Step(e.b, n);
        e.weight *= 1.0f + float(n.Range(-50, 50)) / 1000.0f;
      }
      Clusters.ClusterPal[size_t(p)][i] = e;
    }
    Clusters.ClusterPalSize[size_t(p)] = int(from.size());
    TextureList[size_t(p)].InFileName = "copy" + std::to_string(p);
  }
  ProgramBatch().MultiFile = Count;
}

struct Measure {
  double Seconds = 0;
  long PeakKB = 0;
  int Clusters = 0;
};

// One clustering of Count palettes in a child process.
bool MeasureInChild(const std::vector<WeighedPalette>& Base, int Count, float Error, Measure& M) {
  int fds[2];
  std::fflush(stdout);
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(fds[0]);
    MakePalettes(Base, Count);
    AutoCommon = Error > 0 ? 0 : WantedClusters;
    CommonError = Error;
    Measure m;
    const Clock::time_point a = Clock::now();
    Quietly([&] {
      const bool done = AutoCommon > 0 ? ClusterPalettesByNumber(Clusters, AutoCommon, TextureList, Count)
                                       : ClusterPalettesByError(Clusters, CommonError, TextureList, Count);
      if (!done) ProgramOutcome().RunAborted = 1;
    });
    m.Seconds = std::chrono::duration<double>(Clock::now() - a).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    m.PeakKB = usage.ru_maxrss;
    m.Clusters = ProgramOutcome().RunAborted ? -1 : Clusters.TotalClusters;
    const bool ok = ::write(fds[1], &m, sizeof m) == ssize_t(sizeof m);
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  const bool got = ::read(fds[0], &M, sizeof M) == ssize_t(sizeof M);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  float error = 0.0f;
  int threads = 0;
  int arg = 1;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    const std::string name = argv[arg];
    if (name == "-error") error = std::strtof(argv[arg + 1], nullptr);
    else if (name == "-threads") threads = std::atoi(argv[arg + 1]);
    else break;
  }
  if (arg >= argc) {
    std::fprintf(stderr, "usage: ClusterScaling [-error E] [-threads T] FOLDER [N...]\n");
    return 2;
  }
  const std::string folder = std::string(argv[arg++]) + "/";
  std::vector<int> counts;
  for (; arg < argc; ++arg) counts.push_back(std::atoi(argv[arg]));
  if (counts.empty()) counts = {200, 1000, 2000, 5000, 10000};

  bench::UseDefaultSettings();
  Allow8 = 1;
  SetRunThreads(threads);
  std::vector<WeighedPalette> base;
  for (const char* pattern : {"*.tga", "*.bmp", "*.pcx", "*.png"})
    for (const std::string& name : FindMatchingFiles(folder + pattern)) {
      WeighedPalette pal = PreSample(name);
      if (!pal.empty()) base.push_back(pal);
    }
  if (base.empty()) {
    std::fprintf(stderr, "no textures in %s\n", folder.c_str());
    return 1;
  }
  size_t entries = 0;
  for (const WeighedPalette& p : base) entries += p.size();
  std::printf("%zu pre-sampled textures, %.0f entries per palette on average; %d threads of %ld cores; %s\n",
              base.size(), double(entries) / double(base.size()), RunThreads(), ::sysconf(_SC_NPROCESSORS_ONLN),
              error > 0 ? "clustering by error" : "clustering into 8");
  std::printf("%8s %12s %12s %12s %10s\n", "N", "seconds", "peak_MB", "matrix_MB", "clusters");
  std::vector<double> xs, ys;
  for (int n : counts) {
    Measure m;
    if (!MeasureInChild(base, n, error, m)) {
      std::printf("%8d  failed\n", n);
      continue;
    }
    std::printf("%8d %12.3f %12.1f %12.1f %10d\n", n, m.Seconds, double(m.PeakKB) / 1024.0,
                double(n) * double(n) * 4.0 / 1048576.0, m.Clusters);
    std::fflush(stdout);
    if (m.Seconds > 0) {
      xs.push_back(std::log(double(n)));
      ys.push_back(std::log(m.Seconds));
    }
  }
  if (xs.size() >= 2) {
    double mx = 0, my = 0;
    for (size_t i = 0; i < xs.size(); ++i) mx += xs[i], my += ys[i];
    mx /= double(xs.size());
    my /= double(xs.size());
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < xs.size(); ++i) sxy += (xs[i] - mx) * (ys[i] - my), sxx += (xs[i] - mx) * (xs[i] - mx);
    std::printf("fitted growth: time ~ N^%.2f\n", sxy / sxx);
  }
  return 0;
}
