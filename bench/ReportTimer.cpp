// Times the run report's work on real files: each file is converted as the
// default run does (nothing is written), then what the report does for it is
// timed step by step: the source colours, the PSNR, the entries in use, the
// thumbnails' sampling and their encoding as PNG. Totals over all files, in
// milliseconds a round, and the encoded bytes.
//
//   ReportTimer [-repeat N] FILE...
//
// The program's own progress lines are dropped; the figures go to standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "report/Psnr.h"
#include "report/ImageMeasures.h"
#include "report/Recorder.h"
#include "report/ReportFiles.h"
#include "report/Thumbnails.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Steps {
  double Colours = 0, Psnr = 0, Entries = 0, Sampling = 0, Encoding = 0;
  size_t PngBytes = 0;
};

// The file converted as the default run converts it; false when it cannot be read.
bool Convert(const std::string& Name, Texture& Tex) {
  Tex.InFileName = Name;
  Tex.TargetColors = GlobalTargetColors;
  Tex.BlackForce = GlobalBlackForce;
  ImageContext ctx(ProgramSettings(), LogMode::Collect);
  ctx.Image = &Tex;
  const LogScope scope(ctx.Log);
  if (!Tex.ReadTextureFile()) return false;
  SampleWithRetries(ctx, IndividualRetries);
  QuantizeOwnPalette(ctx);
  RemapImage(ProgramSettings(), Tex, nullptr);
  return true;
}

void TimeReportSteps(const Texture& Tex, Steps& S) {
  const size_t pixels = size_t(Tex.ImageWidth) * size_t(Tex.ImageHeight);
  const Palette written = report::WrittenPalette(Tex);
  Clock::time_point a = Clock::now();
  volatile long long colours = report::CountDistinctColours(Tex.Bit32Map.data(), pixels);
  Clock::time_point b = Clock::now();
  volatile double psnr = report::ComputePsnr(Tex.Bit32Map.data(), Tex.Bit8Map.data(), written, pixels).Rgba;
  Clock::time_point c = Clock::now();
  volatile int entries = report::CountDistinctIndices(Tex.Bit8Map);
  Clock::time_point d = Clock::now();
  report::Thumbnail in = report::SampledThumbnail(Tex.Bit32Map.data(), Tex.ImageWidth, Tex.ImageHeight);
  report::Thumbnail out = report::SampledIndexedThumbnail(Tex.Bit8Map.data(), Tex.OutWidth, Tex.OutHeight, written);
  Clock::time_point e = Clock::now();
  report::EncodeThumbnail(in);
  report::EncodeThumbnail(out);
  Clock::time_point f = Clock::now();
  (void)colours, (void)psnr, (void)entries;
  S.Colours += Ms(a, b);
  S.Psnr += Ms(b, c);
  S.Entries += Ms(c, d);
  S.Sampling += Ms(d, e);
  S.Encoding += Ms(e, f);
  S.PngBytes += in.Png.size() + out.Png.size();
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 10;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::printf("Usage: ReportTimer [-repeat N] FILE...\n");
    return 2;
  }
  bench::UseDefaultSettings();
  Allow8 = 1;  // 8-bit BMP inputs count as textures here
  std::vector<Texture> images;
  size_t pixels = 0;
  for (const std::string& f : files) {
    Texture tex;
    if (!Convert(f, tex) || tex.OutWidth != tex.ImageWidth || tex.OutHeight != tex.ImageHeight) continue;
    pixels += size_t(tex.ImageWidth) * size_t(tex.ImageHeight);
    images.push_back(std::move(tex));
  }
  std::fflush(stdout);
  Steps s;
  for (int r = 0; r < repeat; ++r)
    for (const Texture& tex : images) TimeReportSteps(tex, s);
  const double n = repeat;
  std::printf("%zu of %zu files, %.3f Mpixel, %d rounds; ms a round:\n", images.size(), files.size(), pixels / 1e6, repeat);
  std::printf("source colours %8.2f\nPSNR           %8.2f\nentries in use %8.2f\nthumbnails     %8.2f sampled, %.2f encoded (%zu PNG bytes)\n",
              s.Colours / n, s.Psnr / n, s.Entries / n, s.Sampling / n, s.Encoding / n, size_t(double(s.PngBytes) / n));
  return 0;
}
