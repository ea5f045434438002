// The colour bin table: globals, reset, depths and the accumulation of samples.
#include "sampling/ColorBins.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "driver/Settings.h"

std::vector<COLORBIN> rgb_table;
int table_size = 0;
int bin_counter = 1;
int Total_RGBs = 0;
std::vector<int> HASHTESSERACT;
int QuantColorSpace = 0;
unsigned char RedReduce = 0, GreenReduce = 0, BlueReduce = 0, AlphaReduce = 0;
int MainHead = 0;
uint32_t UniqueTag = 0xFFFFFFFFu;  // forced-bin tags count down from all bits set

namespace {

constexpr int FullDepth = 8;

unsigned char ReduceShift(int Depth) {
  return static_cast<unsigned char>(std::clamp(FullDepth - Depth, 0, FullDepth));
}

// Grows the table so that bin number bin_counter exists; false when memory ran out.
bool MakeRoomForBin() {
  if (table_size > bin_counter) return true;
  try {
    rgb_table.resize(static_cast<size_t>(bin_counter) + BinGrowthStep);
  } catch (const std::bad_alloc&) {
    return false;
  }
  table_size = bin_counter + BinGrowthStep;
  return true;
}

struct BinComponents {
  int Int[4];      // reduced-key source values, 0..255
  float Sum[4];    // values added to the bin's sums
};

BinComponents ComponentsOf(const Pixel32& p) {
  BinComponents c;
  if (QuantColorSpace == 0) {
    c.Int[0] = p.r;
    c.Int[1] = p.g;
    c.Int[2] = p.b;
    c.Int[3] = p.a;
    for (int k = 0; k < 4; ++k) c.Sum[k] = static_cast<float>(c.Int[k]);
    return c;
  }
  const float r = p.r, g = p.g, b = p.b;
  c.Sum[0] = LumaOf(r, g, b);
  c.Sum[1] = BlueChromaOf(r, g, b);
  c.Sum[2] = RedChromaOf(r, g, b);
  c.Sum[3] = static_cast<float>(p.a);
  for (int k = 0; k < 4; ++k) c.Int[k] = RoundToByte(c.Sum[k]);
  c.Sum[0] *= LumaBinFactor;
  c.Sum[3] *= AlphaBinFactor;
  return c;
}

}  // namespace

void InitializeGlobals() {
  HASHTESSERACT.assign(HashTableEntries, 0);
  rgb_table.assign(1, COLORBIN{});
  table_size = 0;
  bin_counter = 1;
}

void SetupStatistics() {
  if (HASHTESSERACT.size() != static_cast<size_t>(HashTableEntries))
    HASHTESSERACT.resize(HashTableEntries);
  std::fill(HASHTESSERACT.begin(), HASHTESSERACT.end(), 0);
  if (rgb_table.empty()) rgb_table.assign(1, COLORBIN{});
  bin_counter = 1;
  table_size = 0;
}

int BinNumber() { return bin_counter - 1; }

void SetupSampleDepth(int Red, int Green, int Blue, int Alpha, int CSpace) {
  RedReduce = ReduceShift(Red);
  GreenReduce = ReduceShift(Green);
  BlueReduce = ReduceShift(Blue);
  AlphaReduce = ReduceShift(Alpha);
  QuantColorSpace = CSpace;
}

void AccumulateStatistics(Pixel32* image, int Usize, int Vsize, float Importance, int ForceBins,
                          int MaxAllowed) {
  (void)Importance;  // every sample counts 1
  const int TooManyBins = static_cast<int>(
      std::min<long long>(static_cast<long long>(MaxAllowed) + BinsHeadroom, MaxBinsAllowed));
  const int Hash0d = std::max<int>(RedReduce, MinHashShift);
  const int Hash1d = std::max<int>(GreenReduce, MinHashShift);
  const int Hash2d = std::max<int>(BlueReduce, MinHashShift);
  const int Hash3d = std::max<int>(AlphaReduce, MinHashShift);
  if (HASHTESSERACT.size() < static_cast<size_t>(HashTableEntries)) SetupStatistics();

  if (DebugInfo) std::printf("Sampling image colors....");
  const long long Pixels =
      (Usize < 1 || Vsize < 1 || image == nullptr) ? 0 : static_cast<long long>(Usize) * Vsize;
  for (long long n = 0; n < Pixels; ++n) {
    if (bin_counter > TooManyBins) {
      if (DebugInfo) std::printf("Error - max bins size reached.");
      break;
    }
    Pixel32& p = image[n];
    if (p.a == 0) p.r = p.g = p.b = 0;  // all fully transparent pixels share one bin

    const BinComponents c = ComponentsOf(p);
    uint32_t Key = ((((static_cast<uint32_t>(c.Int[0]) >> RedReduce) * 16 +
                      (static_cast<uint32_t>(c.Int[3]) >> AlphaReduce)) * 16 +
                     (static_cast<uint32_t>(c.Int[2]) >> BlueReduce)) * 16) +
                   (static_cast<uint32_t>(c.Int[1]) >> GreenReduce);
    if (ForceBins) Key = UniqueTag--;
    const int Bucket = (((c.Int[0] >> Hash0d) * 16 + (c.Int[3] >> Hash3d)) * 16 +
                        (c.Int[2] >> Hash2d)) * 16 + (c.Int[1] >> Hash1d);

    int Last = 0;  // 0: the bucket head
    int Bin = HASHTESSERACT[Bucket];
    while (Bin != 0 && rgb_table[Bin].BinID != Key) {
      Last = Bin;
      Bin = rgb_table[Bin].NextBin;
    }
    if (Bin != 0) {
      COLORBIN& Hit = rgb_table[Bin];
      Hit.r += c.Sum[0];
      Hit.g += c.Sum[1];
      Hit.b += c.Sum[2];
      Hit.a += c.Sum[3];
      Hit.weight += 1.0f;
      continue;
    }
    if (!MakeRoomForBin()) {
      std::printf("Out of memory.");
      break;
    }
    COLORBIN& New = rgb_table[bin_counter];
    New.r = c.Sum[0];
    New.g = c.Sum[1];
    New.b = c.Sum[2];
    New.a = c.Sum[3];
    New.weight = 1.0f;
    New.BinID = Key;
    New.NextBin = 0;
    if (Last == 0)
      HASHTESSERACT[Bucket] = bin_counter;
    else
      rgb_table[Last].NextBin = bin_counter;
    ++bin_counter;
  }
  Total_RGBs = bin_counter - 1;
}
