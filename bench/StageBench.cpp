// Google Benchmark timings of the stages of a conversion: sampling into the bin
// table, the bin-merging reduction, remapping to 8 bits, and the error matrix of
// the palette clustering. Items per second are pixels (or palette pairs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>

#include "BenchImages.h"
#include "sampling/ColorBins.h"
#include "palette/Reduction.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "strategies/Strategies.h"

namespace {

void LoadImage(Texture& tex, int W, int H) {
  tex = Texture();
  tex.ImageWidth = W;
  tex.ImageHeight = H;
  tex.Bit32Map = bench::PooledTexture(W, H, 5000, 2024);
  tex.TargetColors = GlobalTargetColors;
  tex.BlackForce = GlobalBlackForce;
}

void Prepare() { bench::UseDefaultSettings(); }

// The texture's colours stay below the default bin limit, so every pixel reaches the table.
void BM_Sampling(benchmark::State& state) {
  Prepare();
  Texture tex;
  int side = int(state.range(0));
  LoadImage(tex, side, side);
  ImageContext ctx(ProgramSettings());
  for (auto _ : state) {
    ctx.StartSamplingPass();
    tex.SampleColors(*ctx.Settings, ctx.Bins, ctx.MipsLimit, BinsLimit);
    benchmark::DoNotOptimize(BinNumber(ctx.Bins));
  }
  state.counters["bins"] = BinNumber(ctx.Bins);
  state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
BENCHMARK(BM_Sampling)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// A table of Colours bins of distinct random colours with uneven counts.
ColorBinTable RandomBins(size_t Colours) {
  bench::Xorshift n(77);
  std::vector<Pixel32> pool;
  std::set<uint32_t> seen;
  while (pool.size() < Colours) {
    Pixel32 p{bench::Clamp(n.Range(0, 255)), bench::Clamp(n.Range(0, 255)), bench::Clamp(n.Range(0, 255)), 255};
    if (seen.insert(uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b).second) pool.push_back(p);
  }
  std::vector<Pixel32> image;
  for (size_t i = 0; i < pool.size(); ++i)
    for (uint32_t k = 0; k <= n.Next() % 4; ++k) image.push_back(pool[i]);
  ColorBinTable sampled;
  SetupSampleDepth(sampled, 8, 8, 8, 8, ColorSpace);
  SetupStatistics(sampled);
  AccumulateStatistics(sampled, image.data(), int(image.size()), 1, 1.0f, 0, 500000);
  return sampled;
}

void ReduceBins(benchmark::State& state, const ColorBinTable& sampled, PartnerSearchPath Path, bool Buckets = true) {
  ImageContext ctx(ProgramSettings());
  ctx.Reduction.Path = Path;
  ctx.Reduction.BucketSearches = Buckets;
  for (auto _ : state) {
    state.PauseTiming();
    ctx.Bins = sampled;
    state.ResumeTiming();
    Old_ReduceNewPalet(ctx.Bins, ctx.Reduction, 255, WeighMethod);
    benchmark::DoNotOptimize(ctx.Bins.Total_RGBs);
  }
  state.counters["bins"] = sampled.Total_RGBs;
  state.counters["colors"] = ctx.Bins.Total_RGBs;
}

// About 7000 bins of random colours with uneven counts, reduced to 255 colours.
void BM_Reduction(benchmark::State& state) {
  Prepare();
  ReduceBins(state, RandomBins(7200), FastestPartnerSearch());
}
BENCHMARK(BM_Reduction)->Unit(benchmark::kMillisecond);

// The reduction's growth with the number of bins, on each partner search path
// this processor has, scanning every bin; and in the buckets of nearby bins
// (from 3,000 bins): the fitted power of N is printed as the _BigO line.
void BM_ReductionGrowth(benchmark::State& state, PartnerSearchPath Path, bool Buckets) {
  Prepare();
  if (!PartnerSearchAvailable(Path)) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  const ColorBinTable sampled = RandomBins(size_t(state.range(0)));
  ReduceBins(state, sampled, Path, Buckets);
  state.SetComplexityN(sampled.Total_RGBs);
}
BENCHMARK_CAPTURE(BM_ReductionGrowth, plain, PartnerSearchPath::Plain, false)
    ->RangeMultiplier(2)->Range(900, 7200)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_CAPTURE(BM_ReductionGrowth, two_wide, PartnerSearchPath::TwoWide, false)
    ->RangeMultiplier(2)->Range(900, 7200)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_CAPTURE(BM_ReductionGrowth, four_wide, PartnerSearchPath::FourWide, false)
    ->RangeMultiplier(2)->Range(900, 7200)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_CAPTURE(BM_ReductionGrowth, four_wide_buckets, PartnerSearchPath::FourWide, true)
    ->RangeMultiplier(2)->Range(900, 7200)->Unit(benchmark::kMillisecond)->Complexity();

void BM_Remapping(benchmark::State& state) {
  Prepare();
  Texture tex;
  int side = int(state.range(0));
  LoadImage(tex, side, side);
  // The steps' lines are collected and dropped, away from the benchmark's report.
  ImageContext ctx(ProgramSettings(), LogMode::Collect);
  ctx.Image = &tex;
  const LogScope scope(ctx.Log);
  SampleWithRetries(ctx, IndividualRetries);
  QuantizeOwnPalette(ctx);
  for (auto _ : state) {
    RemapImage(ProgramSettings(), tex, nullptr);
    benchmark::DoNotOptimize(tex.Bit8Map.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
BENCHMARK(BM_Remapping)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

ClusterState Clusters;  // the clustering measured

// 200 weighed palettes of 256 entries, each spread around a colour of its own.
void MakeClusterPalettes(int Count) {
  bench::Xorshift n(4242);
  Clusters.ClusterPal.assign(size_t(Count), std::vector<WeighedPalEntry>(PaletteEntries));
  Clusters.ClusterPalSize.assign(size_t(Count), PaletteEntries);
  Clusters.ClusterHead.assign(size_t(Count), 0);
  Clusters.ClusterLink.assign(size_t(Count), 0);
  Clusters.ClusterMult.assign(size_t(Count), 0);
  if (TextureList.size() < size_t(Count)) TextureList.resize(size_t(Count));
  for (int p = 0; p < Count; ++p) {
    int cr = n.Range(0, 255), cg = n.Range(0, 255), cb = n.Range(0, 255), spread = n.Range(20, 120);
    float total = 0.0f;
    for (WeighedPalEntry& e : Clusters.ClusterPal[size_t(p)]) {
      e.r = bench::Clamp(cr + n.Range(-spread, spread));
      e.g = bench::Clamp(cg + n.Range(-spread, spread));
      e.b = bench::Clamp(cb + n.Range(-spread, spread));
      e.a = 255;
      e.weight = float(n.Range(1, 1000));
      total += e.weight;
    }
    for (WeighedPalEntry& e : Clusters.ClusterPal[size_t(p)]) e.weight /= total;
  }
  ProgramBatch().MultiFile = Count;
  Clusters.Images = Count;
  Clusters.Records = &TextureList;
}

// The whole N x N error matrix through the clustering itself: with an error
// limit of 0 it builds the matrix, searches the closest pair once and stops.
void BM_ClusterMatrix(benchmark::State& state) {
  Prepare();
  int count = int(state.range(0));
  MakeClusterPalettes(count);
  CommonError = 0.0f;
  for (auto _ : state) {
    ClusterPalettesByError(Clusters, CommonError, TextureList, count);
    benchmark::DoNotOptimize(Clusters.TotalClusters);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(count) * count);
}
BENCHMARK(BM_ClusterMatrix)->Arg(200)->Unit(benchmark::kMillisecond);

// The same N x N palette comparisons without the clustering around them.
void BM_InterPalError(benchmark::State& state) {
  Prepare();
  int count = int(state.range(0));
  MakeClusterPalettes(count);
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
      for (int j = 0; j < count; ++j) sum += InterPalError(Clusters, i, j);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(count) * count);
}
BENCHMARK(BM_InterPalError)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
