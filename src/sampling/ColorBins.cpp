// The colour bin table: reset, depths and the accumulation of samples.
#include "sampling/ColorBins.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/MessageLog.h"
#include "sampling/BinKeys.h"

namespace {

constexpr int FullDepth = 8;

unsigned char ReduceShift(int Depth) {
  return static_cast<unsigned char>(std::clamp(FullDepth - Depth, 0, FullDepth));
}

// Room for every bin a pass over Pixels samples can make (the pass stops past
// TooManyBins), so that the table is not copied each time its growth doubles
// it; without the room it grows as it goes.
void ReserveBinsFor(ColorBinTable& Bins, long long Pixels, int TooManyBins) {
  const long long Most = std::min<long long>(Bins.bin_counter + Pixels, static_cast<long long>(TooManyBins) + 1);
  try {
    Bins.rgb_table.reserve(static_cast<size_t>(Most) + BinGrowthStep + 1);
  } catch (const std::bad_alloc&) {
  }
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

constexpr size_t MinIndexSlots = 1024;
constexpr uint64_t IndexMultiplier = 0x9E3779B97F4A7C15ull;  // spreads keys over the slots

// Index entries of earlier passes count as empty; only when the pass number
// wraps are they cleared.
void StartIndexPass(ColorBinTable& Bins) {
  Bins.IndexedBins = 0;
  if (++Bins.IndexPass == 0) {
    std::fill(Bins.BinIndex.begin(), Bins.BinIndex.end(), BinIndexSlot{});
    std::fill(Bins.Buckets.begin(), Bins.Buckets.end(), BucketSlot{});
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
  int Tail(int Bucket) const { return Bins.Buckets[static_cast<size_t>(Bucket)].Tail; }
  void Made(int Bucket, int Bin) {
    Slot->Bin = Bin;
    Slot->Pass = Bins.IndexPass;
    ++Bins.IndexedBins;
    Bins.Buckets[static_cast<size_t>(Bucket)].Tail = Bin;
  }
  void NotMade() {}  // the slot stays empty
};

// Finds the bin of a bucket and key by walking the bucket's chain.
struct ChainLookup {
  ColorBinTable& Bins;
  int Last = 0;  // 0: the bucket head

  int Find(int Bucket, uint32_t Key) {
    Last = 0;
    int Bin = BucketHead(Bins, Bucket);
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

void EnsureBuckets(ColorBinTable& Bins) {
  if (Bins.Buckets.size() < static_cast<size_t>(HashTableEntries)) SetupStatistics(Bins);
}

// A new bin for a colour Find did not find, appended to its bucket's chain;
// false (and the line) when memory ran out.
template <class Lookup>
bool AddNewBin(ColorBinTable& Bins, Lookup& Find, int Bucket, uint32_t Key, const float (&Sum)[4]) {
  if (!MakeRoomForBin(Bins)) {
    LogPrintf("Out of memory.");
    return false;
  }
  const int Made = Bins.bin_counter;
  COLORBIN& New = Bins.rgb_table[static_cast<size_t>(Made)];
  New.r = Sum[0];
  New.g = Sum[1];
  New.b = Sum[2];
  New.a = Sum[3];
  New.weight = 1.0f;
  New.BinID = Key;
  New.NextBin = 0;
  BucketSlot& Slot = Bins.Buckets[static_cast<size_t>(Bucket)];
  const int Last = Slot.Pass != Bins.IndexPass || Slot.Head == 0 ? 0 : Find.Tail(Bucket);
  if (Last == 0) {
    Slot.Head = Made;
    Slot.Pass = Bins.IndexPass;
  } else
    Bins.rgb_table[static_cast<size_t>(Last)].NextBin = Made;
  Find.Made(Bucket, Made);
  ++Bins.bin_counter;
  return true;
}

void AddToBin(COLORBIN& Hit, const float (&Sum)[4]) {
  Hit.r += Sum[0];
  Hit.g += Sum[1];
  Hit.b += Sum[2];
  Hit.a += Sum[3];
  Hit.weight += 1.0f;
}

// InPlace: the image keeps the cleared colours of its fully transparent pixels.
template <class Lookup, bool InPlace, class PixelType>
void Accumulate(ColorBinTable& Bins, PixelType* image, int Usize, int Vsize, int ForceBins, int MaxAllowed) {
  const int TooManyBins = TooManyBinsFor(MaxAllowed);
  EnsureBuckets(Bins);
  const SampleShape Shape = ShapeOf(Bins);
  Lookup Find{Bins};

  if (Bins.DebugLines) LogPrintf("Sampling image colors....");
  const long long Pixels =
      (Usize < 1 || Vsize < 1 || image == nullptr) ? 0 : static_cast<long long>(Usize) * Vsize;
  ReserveBinsFor(Bins, Pixels, TooManyBins);
  for (long long n = 0; n < Pixels; ++n) {
    if (Bins.bin_counter > TooManyBins) {
      if (Bins.DebugLines) LogPrintf("Error - max bins size reached.");
      Bins.SamplesLeftOut += Pixels - n;
      break;
    }
    Pixel32 p = image[n];
    if (p.a == 0) {
      p.r = p.g = p.b = 0;  // all fully transparent pixels share one bin
      if constexpr (InPlace) image[n] = p;
    }

    const BinComponents c = ComponentsOf(p, Bins.QuantColorSpace);
    SampleKey k = KeyOf(c, Shape);
    if (ForceBins) k.Key = Bins.UniqueTag--;

    const int Bin = Find.Find(k.Bucket, k.Key);
    if (Bin != 0) {
      AddToBin(Bins.rgb_table[static_cast<size_t>(Bin)], c.Sum);
      continue;
    }
    if (!AddNewBin(Bins, Find, k.Bucket, k.Key, c.Sum)) break;
  }
  Bins.Total_RGBs = Bins.bin_counter - 1;
}

constexpr size_t MinColourSlots = 4096;
constexpr size_t MaxColourSamples = size_t{1} << 31;  // sample numbers stay well inside 32 bits
constexpr uint32_t ColourMultiplier = 0x9E3779B1u;

size_t ColourSlotOf(uint32_t Rgba, size_t Slots) { return static_cast<size_t>((Rgba * ColourMultiplier) >> 8) & (Slots - 1); }

void PlaceColour(std::vector<ImageColours::Slot>& Index, uint32_t Rgba, uint32_t NumberPlusOne) {
  size_t i = ColourSlotOf(Rgba, Index.size());
  while (Index[i].NumberPlusOne != 0) i = (i + 1) & (Index.size() - 1);
  Index[i] = ImageColours::Slot{Rgba, NumberPlusOne};
}

// Doubles the index (or makes it from the colours, after a cut).
void GrowColourIndex(ImageColours& C) {
  const size_t Slots = std::max(MinColourSlots, 2 * std::max(C.Index.size(), C.Colours.size() + 1));
  C.Index.assign(Slots, ImageColours::Slot{});
  for (size_t k = 0; k < C.Colours.size(); ++k) PlaceColour(C.Index, C.Colours[k].Rgba, static_cast<uint32_t>(k) + 1);
}

uint32_t PackedRgba(const Pixel32& p) {
  return static_cast<uint32_t>(p.r) | (static_cast<uint32_t>(p.g) << 8) | (static_cast<uint32_t>(p.b) << 16) |
         (static_cast<uint32_t>(p.a) << 24);
}

// The number of colour p (packed as Rgba), given the next one when it is new.
uint32_t ColourNumber(ImageColours& C, const Pixel32& p, uint32_t Rgba) {
  if (2 * (C.Colours.size() + 1) > C.Index.size()) GrowColourIndex(C);
  const size_t Mask = C.Index.size() - 1;
  size_t i = ColourSlotOf(Rgba, C.Index.size());
  for (;;) {
    ImageColours::Slot& e = C.Index[i];
    if (e.NumberPlusOne == 0) break;
    if (e.Rgba == Rgba) return e.NumberPlusOne - 1;
    i = (i + 1) & Mask;
  }
  const BinComponents c = ComponentsOf(p, C.ColourSpace);
  ImageColours::Colour New{Rgba, static_cast<uint32_t>(C.ColourOf.size()), {}, {c.Sum[0], c.Sum[1], c.Sum[2], c.Sum[3]}};
  for (int k = 0; k < 4; ++k) New.Int[k] = static_cast<unsigned char>(c.Int[k]);
  C.Colours.push_back(New);
  C.Index[i] = ImageColours::Slot{Rgba, static_cast<uint32_t>(C.Colours.size())};
  return static_cast<uint32_t>(C.Colours.size()) - 1;
}

}  // namespace

SampleShape ShapeOf(const ColorBinTable& Bins) {
  return SampleShape{Bins.RedReduce, Bins.GreenReduce, Bins.BlueReduce, Bins.AlphaReduce, Bins.QuantColorSpace};
}

bool AppendColourLevel(ImageColours& C, const Pixel32* image, long long Count, int ColourSpace) {
  if (C.Levels() == 0) C.ColourSpace = ColourSpace;
  if (image == nullptr || Count < 0) Count = 0;
  if (static_cast<unsigned long long>(Count) > MaxColourSamples - C.ColourOf.size()) return false;
  try {
    C.ColourOf.reserve(C.ColourOf.size() + static_cast<size_t>(Count));
    uint32_t LastRgba = 0, LastNumber = UINT32_MAX;  // runs of one colour are looked up once
    for (long long n = 0; n < Count; ++n) {
      Pixel32 p = image[n];
      if (p.a == 0) p.r = p.g = p.b = 0;  // all fully transparent pixels share one bin
      const uint32_t Rgba = PackedRgba(p);
      if (LastNumber == UINT32_MAX || Rgba != LastRgba) {
        LastNumber = ColourNumber(C, p, Rgba);
        LastRgba = Rgba;
      }
      C.ColourOf.push_back(LastNumber);
    }
    C.LevelEnds.push_back(static_cast<uint32_t>(C.ColourOf.size()));
    C.ColoursAfterLevel.push_back(static_cast<uint32_t>(C.Colours.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void KeyColours(TakenSamples& Out, const ImageColours& C, int Levels, const SampleShape& Shape) {
  Out.Colours = &C;
  Out.Levels = std::clamp(Levels, 0, C.Levels());
  const size_t Seen = Out.Levels == 0 ? 0 : C.ColoursAfterLevel[static_cast<size_t>(Out.Levels) - 1];
  Out.BinOfColour.resize(Seen);
  for (size_t k = 0; k < Seen; ++k) {
    const ImageColours::Colour& Colour = C.Colours[k];
    BinComponents c{};
    for (int j = 0; j < 4; ++j) c.Int[j] = Colour.Int[j];
    const SampleKey Key = KeyOf(c, Shape);
    Out.BinOfColour[k] = (static_cast<uint64_t>(Key.Bucket) << 32) | Key.Key;
  }
  Out.Forced.resize(static_cast<size_t>(Out.Levels), 0);
}

namespace {

// Sample by sample, finding or making each colour's bin at its first sample:
// the form that also meets a table that cannot grow.
void AddTakenSamplesOneByOne(ColorBinTable& Bins, const TakenSamples& Samples, int MaxAllowed) {
  if (Samples.Levels == 0) return;  // no level sampled: the table's counts stay
  const ImageColours& C = *Samples.Colours;
  const int TooManyBins = TooManyBinsFor(MaxAllowed);
  EnsureBuckets(Bins);
  IndexLookup Find{Bins};
  // The table's bin of each colour, 0 until its first sample is added.
  std::vector<int> TableBin(Samples.BinOfColour.size(), 0);
  uint32_t n = 0;
  for (int Level = 0; Level < Samples.Levels; ++Level) {
    const uint32_t End = C.LevelEnds[static_cast<size_t>(Level)];
    const bool Forced = Samples.Forced[static_cast<size_t>(Level)] != 0;
    for (; n < End; ++n) {
      if (Bins.bin_counter > TooManyBins) {
        Bins.SamplesLeftOut += End - n;
        break;
      }
      const uint32_t Colour = C.ColourOf[n];
      const float(&Sum)[4] = C.Colours[Colour].Sum;
      int Bin = Forced ? 0 : TableBin[Colour];
      if (Bin == 0) {
        const uint64_t BucketAndKey = Samples.BinOfColour[Colour];
        const int Bucket = static_cast<int>(BucketAndKey >> 32);
        const uint32_t Key = Forced ? Bins.UniqueTag-- : static_cast<uint32_t>(BucketAndKey);
        Bin = Find.Find(Bucket, Key);
        if (Bin == 0) {
          if (!AddNewBin(Bins, Find, Bucket, Key, Sum)) break;
          if (!Forced) TableBin[Colour] = Bins.bin_counter - 1;
          continue;
        }
        if (!Forced) TableBin[Colour] = Bin;
      }
      AddToBin(Bins.rgb_table[static_cast<size_t>(Bin)], Sum);
    }
    n = End;  // a level cut short leaves the rest of its samples out
  }
  Bins.Total_RGBs = Bins.bin_counter - 1;
}

}  // namespace

// First every colour of the image finds or makes its bin, in the order the
// colours first appear, which is the order their bins are made in sample by
// sample, up to the sample where the stop rule ends the pass; then the samples
// before that point are added in order. A bin made here starts at zero and
// takes its first sample like every later one: adding a sum to +0 gives the
// sum itself, and no sum is -0.
void AddTakenSamples(ColorBinTable& Bins, const TakenSamples& Samples, int MaxAllowed) {
  if (Samples.Levels == 0) return;  // no level sampled: the table's counts stay
  const ImageColours& C = *Samples.Colours;
  const int TooManyBins = TooManyBinsFor(MaxAllowed);
  EnsureBuckets(Bins);
  int Keyed = 0;  // levels before the first with a bin per sample; the smaller ones after it all have one
  while (Keyed < Samples.Levels && !Samples.Forced[static_cast<size_t>(Keyed)]) ++Keyed;
  for (int Level = Keyed; Level < Samples.Levels; ++Level)
    if (!Samples.Forced[static_cast<size_t>(Level)]) return AddTakenSamplesOneByOne(Bins, Samples, MaxAllowed);
  const uint32_t KeyedEnd = Keyed == 0 ? 0 : C.LevelEnds[static_cast<size_t>(Keyed) - 1];
  const uint32_t End = C.LevelEnds[static_cast<size_t>(Samples.Levels) - 1];
  const uint32_t KeyedColours = Keyed == 0 ? 0 : C.ColoursAfterLevel[static_cast<size_t>(Keyed) - 1];
  // Room for every bin the image can make, so that making one never fails
  // halfway; without it the samples go one by one, meeting the failure where it comes.
  const size_t MostBins = std::min<size_t>(static_cast<size_t>(Bins.bin_counter) + KeyedColours + (End - KeyedEnd),
                                           static_cast<size_t>(TooManyBins) + 1) + BinGrowthStep;
  try {
    Bins.rgb_table.reserve(MostBins);
  } catch (const std::bad_alloc&) {
    AddTakenSamplesOneByOne(Bins, Samples, MaxAllowed);
    return;
  }
  IndexLookup Find{Bins};
  constexpr float Zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const auto MakeBin = [&](int Bucket, uint32_t Key) {
    AddNewBin(Bins, Find, Bucket, Key, Zero);
    COLORBIN& New = Bins.rgb_table[static_cast<size_t>(Bins.bin_counter - 1)];
    New.weight = 0.0f;
    return Bins.bin_counter - 1;
  };
  std::vector<int> TableBin(KeyedColours, 0);
  uint32_t Cut = End;  // samples from here on are left out
  bool Stopped = Bins.bin_counter > TooManyBins;
  if (Stopped) Cut = 0;
  for (uint32_t k = 0; k < KeyedColours && !Stopped; ++k) {
    const uint64_t BucketAndKey = Samples.BinOfColour[k];
    const int Bucket = static_cast<int>(BucketAndKey >> 32);
    const uint32_t Key = static_cast<uint32_t>(BucketAndKey);
    int Bin = Find.Find(Bucket, Key);
    if (Bin == 0) {
      Bin = MakeBin(Bucket, Key);
      if (Bins.bin_counter > TooManyBins) {
        Stopped = true;
        Cut = C.Colours[k].FirstSample + 1;
      }
    }
    TableBin[k] = Bin;
  }
  std::vector<int> SampleBin;  // of each sample with a bin of its own
  for (uint32_t n = KeyedEnd; n < End && !Stopped; ++n) {
    if (Bins.bin_counter > TooManyBins) {
      Stopped = true;
      Cut = n;
      break;
    }
    const int Bucket = static_cast<int>(Samples.BinOfColour[C.ColourOf[n]] >> 32);
    const uint32_t Key = Bins.UniqueTag--;
    int Bin = Find.Find(Bucket, Key);
    if (Bin == 0) Bin = MakeBin(Bucket, Key);
    SampleBin.push_back(Bin);
  }
  for (uint32_t n = 0; n < std::min(Cut, KeyedEnd); ++n) {
    const uint32_t Colour = C.ColourOf[n];
    AddToBin(Bins.rgb_table[static_cast<size_t>(TableBin[Colour])], C.Colours[Colour].Sum);
  }
  for (uint32_t n = KeyedEnd; n < Cut; ++n)
    AddToBin(Bins.rgb_table[static_cast<size_t>(SampleBin[n - KeyedEnd])], C.Colours[C.ColourOf[n]].Sum);
  Bins.SamplesLeftOut += End - Cut;
  Bins.Total_RGBs = Bins.bin_counter - 1;
}

bool MakeBinsInOrder(ColorBinTable& Bins, const std::vector<uint64_t>& Keys) {
  EnsureBuckets(Bins);
  try {
    Bins.rgb_table.reserve(static_cast<size_t>(Bins.bin_counter) + Keys.size() + BinGrowthStep);
  } catch (const std::bad_alloc&) {
    return false;
  }
  IndexLookup Find{Bins};
  constexpr float Zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (const uint64_t BucketAndKey : Keys) {
    const int Bucket = static_cast<int>(BucketAndKey >> 32);
    const uint32_t Key = static_cast<uint32_t>(BucketAndKey);
    if (Find.Find(Bucket, Key) != 0 || !AddNewBin(Bins, Find, Bucket, Key, Zero)) return false;
    Bins.rgb_table[static_cast<size_t>(Bins.bin_counter - 1)].weight = 0.0f;
  }
  Bins.Total_RGBs = Bins.bin_counter - 1;
  return true;
}

void SetupStatistics(ColorBinTable& Bins) {
  if (Bins.Buckets.size() != static_cast<size_t>(HashTableEntries)) {
    Bins.Buckets = decltype(Bins.Buckets)(static_cast<size_t>(HashTableEntries));
  }
  if (Bins.rgb_table.empty()) Bins.rgb_table.assign(1, COLORBIN{});
  Bins.bin_counter = 1;
  Bins.table_size = 0;
  Bins.SamplesLeftOut = 0;
  Bins.ImagesLeftOut = 0;
  Bins.FirstImageLeftOut = -1;
  StartIndexPass(Bins);
}

int BinNumber(const ColorBinTable& Bins) { return Bins.bin_counter - 1; }

int TooManyBinsFor(int MaxAllowed) {
  return static_cast<int>(std::min<long long>(static_cast<long long>(MaxAllowed) + BinsHeadroom, MaxBinsAllowed));
}

int BucketHead(const ColorBinTable& Bins, int Bucket) {
  const BucketSlot& Slot = Bins.Buckets[static_cast<size_t>(Bucket)];
  return Slot.Pass == Bins.IndexPass ? Slot.Head : 0;
}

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
  Accumulate<IndexLookup, true>(Bins, image, Usize, Vsize, ForceBins, MaxAllowed);
}

void AccumulateStatisticsOf(ColorBinTable& Bins, const Pixel32* image, int Usize, int Vsize, int ForceBins,
                            int MaxAllowed) {
  Accumulate<IndexLookup, false>(Bins, image, Usize, Vsize, ForceBins, MaxAllowed);
}

void AccumulateStatisticsByChains(ColorBinTable& Bins, Pixel32* image, int Usize, int Vsize,
                                  float Importance, int ForceBins, int MaxAllowed) {
  (void)Importance;
  Accumulate<ChainLookup, true>(Bins, image, Usize, Vsize, ForceBins, MaxAllowed);
}
