// The colour bin table: reset, depths and the accumulation of samples.
#include "sampling/ColorBins.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "driver/Settings.h"
#include "strategies/MessageLog.h"

namespace {

constexpr int FullDepth = 8;

unsigned char ReduceShift(int Depth) {
  return static_cast<unsigned char>(std::clamp(FullDepth - Depth, 0, FullDepth));
}

// Grows the table so that bin number bin_counter exists; false when memory ran out.
bool MakeRoomForBin(ColorBinTable& Bins) {
  if (Bins.table_size > Bins.bin_counter) return true;
  try {
    Bins.rgb_table.resize(static_cast<size_t>(Bins.bin_counter) + BinGrowthStep);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Bins.table_size = Bins.bin_counter + BinGrowthStep;
  return true;
}

struct BinComponents {
  int Int[4];      // reduced-key source values, 0..255
  float Sum[4];    // values added to the bin's sums
};

BinComponents ComponentsOf(const Pixel32& p, int QuantColorSpace) {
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

constexpr size_t MinIndexSlots = 1024;
constexpr uint64_t IndexMultiplier = 0x9E3779B97F4A7C15ull;  // spreads keys over the slots

// Index entries of earlier passes count as empty; only when the pass number
// wraps are they cleared.
void StartIndexPass(ColorBinTable& Bins) {
  Bins.IndexedBins = 0;
  if (++Bins.IndexPass == 0) {
    std::fill(Bins.BinIndex.begin(), Bins.BinIndex.end(), BinIndexSlot{});
    Bins.IndexPass = 1;
  }
}

size_t SlotOf(uint64_t BucketAndKey, size_t Slots) {
  return static_cast<size_t>((BucketAndKey * IndexMultiplier) >> 40) & (Slots - 1);
}

// Doubles the index (or makes its first slots), moving this pass's entries over.
void GrowIndex(ColorBinTable& Bins) {
  std::vector<BinIndexSlot> Old;
  Old.swap(Bins.BinIndex);
  const size_t Slots = std::max(MinIndexSlots, 2 * Old.size());
  Bins.BinIndex.assign(Slots, BinIndexSlot{});
  for (const BinIndexSlot& e : Old) {
    if (e.Pass != Bins.IndexPass) continue;
    size_t i = SlotOf(e.BucketAndKey, Slots);
    while (Bins.BinIndex[i].Pass == Bins.IndexPass) i = (i + 1) & (Slots - 1);
    Bins.BinIndex[i] = e;
  }
}

// Finds the bin of a bucket and key through the index. A new bin's number is
// entered at once by the caller through Slot.
struct IndexLookup {
  ColorBinTable& Bins;
  BinIndexSlot* Slot = nullptr;

  int Find(int Bucket, uint32_t Key) {
    if (2 * (static_cast<size_t>(Bins.IndexedBins) + 1) > Bins.BinIndex.size()) GrowIndex(Bins);
    const uint64_t BucketAndKey = (static_cast<uint64_t>(Bucket) << 32) | Key;
    const size_t Mask = Bins.BinIndex.size() - 1;
    size_t i = SlotOf(BucketAndKey, Bins.BinIndex.size());
    for (;;) {
      BinIndexSlot& e = Bins.BinIndex[i];
      if (e.Pass != Bins.IndexPass) {
        e.BucketAndKey = BucketAndKey;
        Slot = &e;
        return 0;
      }
      if (e.BucketAndKey == BucketAndKey) return e.Bin;
      i = (i + 1) & Mask;
    }
  }
  // The bin that ends the bucket's chain.
  int Tail(int Bucket) const { return Bins.BucketTail[static_cast<size_t>(Bucket)]; }
  void Made(int Bucket, int Bin) {
    Slot->Bin = Bin;
    Slot->Pass = Bins.IndexPass;
    ++Bins.IndexedBins;
    Bins.BucketTail[static_cast<size_t>(Bucket)] = Bin;
  }
  void NotMade() {}  // the slot stays empty
};

// Finds the bin of a bucket and key by walking the bucket's chain.
struct ChainLookup {
  ColorBinTable& Bins;
  int Last = 0;  // 0: the bucket head

  int Find(int Bucket, uint32_t Key) {
    Last = 0;
    int Bin = Bins.HASHTESSERACT[static_cast<size_t>(Bucket)];
    while (Bin != 0 && Bins.rgb_table[static_cast<size_t>(Bin)].BinID != Key) {
      Last = Bin;
      Bin = Bins.rgb_table[static_cast<size_t>(Bin)].NextBin;
    }
    return Bin;
  }
  int Tail(int) const { return Last; }
  void Made(int, int) {}
  void NotMade() {}
};

template <class Lookup>
void Accumulate(ColorBinTable& Bins, Pixel32* image, int Usize, int Vsize, int ForceBins, int MaxAllowed) {
  const int TooManyBins = static_cast<int>(
      std::min<long long>(static_cast<long long>(MaxAllowed) + BinsHeadroom, MaxBinsAllowed));
  const int RedReduce = Bins.RedReduce, GreenReduce = Bins.GreenReduce;
  const int BlueReduce = Bins.BlueReduce, AlphaReduce = Bins.AlphaReduce;
  const int Hash0d = std::max<int>(RedReduce, MinHashShift);
  const int Hash1d = std::max<int>(GreenReduce, MinHashShift);
  const int Hash2d = std::max<int>(BlueReduce, MinHashShift);
  const int Hash3d = std::max<int>(AlphaReduce, MinHashShift);
  if (Bins.HASHTESSERACT.size() < static_cast<size_t>(HashTableEntries)) SetupStatistics(Bins);
  if (Bins.BucketTail.size() < static_cast<size_t>(HashTableEntries)) Bins.BucketTail.assign(HashTableEntries, 0);
  std::vector<COLORBIN>& rgb_table = Bins.rgb_table;
  std::vector<int>& HASHTESSERACT = Bins.HASHTESSERACT;
  int& bin_counter = Bins.bin_counter;
  Lookup Find{Bins};

  if (DebugInfo) LogPrintf("Sampling image colors....");
  const long long Pixels =
      (Usize < 1 || Vsize < 1 || image == nullptr) ? 0 : static_cast<long long>(Usize) * Vsize;
  for (long long n = 0; n < Pixels; ++n) {
    if (bin_counter > TooManyBins) {
      if (DebugInfo) LogPrintf("Error - max bins size reached.");
      break;
    }
    Pixel32& p = image[n];
    if (p.a == 0) p.r = p.g = p.b = 0;  // all fully transparent pixels share one bin

    const BinComponents c = ComponentsOf(p, Bins.QuantColorSpace);
    uint32_t Key = ((((static_cast<uint32_t>(c.Int[0]) >> RedReduce) * 16 +
                      (static_cast<uint32_t>(c.Int[3]) >> AlphaReduce)) * 16 +
                     (static_cast<uint32_t>(c.Int[2]) >> BlueReduce)) * 16) +
                   (static_cast<uint32_t>(c.Int[1]) >> GreenReduce);
    if (ForceBins) Key = Bins.UniqueTag--;
    const int Bucket = (((c.Int[0] >> Hash0d) * 16 + (c.Int[3] >> Hash3d)) * 16 +
                        (c.Int[2] >> Hash2d)) * 16 + (c.Int[1] >> Hash1d);

    const int Bin = Find.Find(Bucket, Key);
    if (Bin != 0) {
      COLORBIN& Hit = rgb_table[static_cast<size_t>(Bin)];
      Hit.r += c.Sum[0];
      Hit.g += c.Sum[1];
      Hit.b += c.Sum[2];
      Hit.a += c.Sum[3];
      Hit.weight += 1.0f;
      continue;
    }
    if (!MakeRoomForBin(Bins)) {
      LogPrintf("Out of memory.");
      break;
    }
    COLORBIN& New = rgb_table[static_cast<size_t>(bin_counter)];
    New.r = c.Sum[0];
    New.g = c.Sum[1];
    New.b = c.Sum[2];
    New.a = c.Sum[3];
    New.weight = 1.0f;
    New.BinID = Key;
    New.NextBin = 0;
    const int Last = HASHTESSERACT[static_cast<size_t>(Bucket)] == 0 ? 0 : Find.Tail(Bucket);
    if (Last == 0)
      HASHTESSERACT[static_cast<size_t>(Bucket)] = bin_counter;
    else
      rgb_table[static_cast<size_t>(Last)].NextBin = bin_counter;
    Find.Made(Bucket, bin_counter);
    ++bin_counter;
  }
  Bins.Total_RGBs = bin_counter - 1;
}

}  // namespace

void SetupStatistics(ColorBinTable& Bins) {
  if (Bins.HASHTESSERACT.size() != static_cast<size_t>(HashTableEntries))
    Bins.HASHTESSERACT.resize(HashTableEntries);
  std::fill(Bins.HASHTESSERACT.begin(), Bins.HASHTESSERACT.end(), 0);
  if (Bins.rgb_table.empty()) Bins.rgb_table.assign(1, COLORBIN{});
  Bins.bin_counter = 1;
  Bins.table_size = 0;
  StartIndexPass(Bins);
}

int BinNumber(const ColorBinTable& Bins) { return Bins.bin_counter - 1; }

void SetupSampleDepth(ColorBinTable& Bins, int Red, int Green, int Blue, int Alpha, int CSpace) {
  Bins.RedReduce = ReduceShift(Red);
  Bins.GreenReduce = ReduceShift(Green);
  Bins.BlueReduce = ReduceShift(Blue);
  Bins.AlphaReduce = ReduceShift(Alpha);
  Bins.QuantColorSpace = CSpace;
}

void AccumulateStatistics(ColorBinTable& Bins, Pixel32* image, int Usize, int Vsize,
                          float Importance, int ForceBins, int MaxAllowed) {
  (void)Importance;  // every sample counts 1
  Accumulate<IndexLookup>(Bins, image, Usize, Vsize, ForceBins, MaxAllowed);
}

void AccumulateStatisticsByChains(ColorBinTable& Bins, Pixel32* image, int Usize, int Vsize,
                                  float Importance, int ForceBins, int MaxAllowed) {
  (void)Importance;
  Accumulate<ChainLookup>(Bins, image, Usize, Vsize, ForceBins, MaxAllowed);
}
