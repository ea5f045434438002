// The colour bin table: a histogram of reduced RGBA (or YCbCr+alpha) colours,
// hashed into 65536 buckets on the top four bits of each component.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "TextureClass/TextureClass.h"
#include "TextureClass/ImageColours.h"

struct COLORBIN {
  float r, g, b, a;          // sums of the components of the bin's samples
  float r_s, g_s, b_s, a_s;  // means, filled by the reduction
  union {
    int pixel_count;
    float weight;  // number of samples (1.0 each), or its square root
  };
  union {
    float err;         // reduction: cheapest merge cost to a higher-numbered bin
    uint32_t BinID;    // sampling: key of the reduced colour
  };
  union {
    int cc;       // reduction: number of that bin
    int NextBin;  // sampling: next bin in the same bucket, 0 ends the chain
  };
  int CloseBack, CloseLink, BackRefer, Link, Back;
};

constexpr int HashBuckets = 65536;
constexpr int HashTableEntries = 69632;  // 17 x 16 x 16 x 16
constexpr int BinGrowthStep = 256;
constexpr int BinsHeadroom = 10;          // sampling stops this many bins above the allowance
constexpr int MaxBinsAllowed = 65536;     // hard ceiling of the stop rule
constexpr int MinHashShift = 4;           // a hashed component keeps at most 4 bits
constexpr float LumaBinFactor = 2.625f;   // YCbCr bins weigh luminance this much more
constexpr float AlphaBinFactor = 2.0f;    // and alpha this much more than chroma
constexpr float ChromaOffset = 127.5f;

// One bin table with its counters and reduce shifts: everything a sampling pass
// and the reduction after it work on. Each image (or each run that samples a
// whole queue into one table) has its own.
// Where a colour's bin is: its bucket and key, the bin's number, and the pass
// the entry belongs to (entries of earlier passes count as empty).
struct BinIndexSlot {
  uint64_t BucketAndKey = 0;
  int Bin = 0;
  uint32_t Pass = 0;
};

// A bucket's first and last bin, valid only for the pass it was written in:
// entries of earlier passes count as empty, so a new pass clears nothing.
struct BucketSlot {
  int Head = 0;
  int Tail = 0;
  uint32_t Pass = 0;
};

// Hands out zeroed memory and leaves value-initialised elements as they are,
// so that a large table's pages are only touched where it is used.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  template <class U>
  void construct(U*) {}  // calloc's zeros are the value-initialised element
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const { return true; }
};

struct ColorBinTable {
  std::vector<COLORBIN> rgb_table = std::vector<COLORBIN>(1);  // bin 0 is never used
  int table_size = 0;    // bins the table has room for; 0 until the first bin
  int bin_counter = 1;   // number of the next new bin
  int Total_RGBs = 0;    // bins in use
  // Samples of this pass that the stop rule left out, and the images of a
  // batch pass they belonged to (counted by the batch pass): a pass with none
  // holds every sample it was given.
  long long SamplesLeftOut = 0;
  int ImagesLeftOut = 0;
  int FirstImageLeftOut = -1;  // the serial number (IDnumber) of the first of those images
  // A batch pass whose images did not all fit the allowance: it may fill the
  // table up to MaxBinsAllowed bins.
  bool RoomForEveryImage = false;
  // Bucket heads and tails, HashTableEntries of them once the table is set up
  // for a pass (a table never sampled into holds none), stamped with IndexPass.
  std::vector<BucketSlot, ZeroedAllocator<BucketSlot>> Buckets;
  int QuantColorSpace = 0;  // 0 RGB, 1 YCbCr
  unsigned char RedReduce = 0, GreenReduce = 0, BlueReduce = 0, AlphaReduce = 0;
  int MainHead = 0;
  uint32_t UniqueTag = 0xFFFFFFFFu;  // forced-bin tags count down from all bits set

  // Finding a colour's bin without walking its bucket's chain: an open-addressing
  // index on bucket and key, and the last bin of each bucket's chain for appending.
  // The chains are kept as well, so the table is the same either way.
  std::vector<BinIndexSlot> BinIndex;  // a power of two in size, at most half full
  uint32_t IndexPass = 0;              // the pass the index entries are valid for
  int IndexedBins = 0;                 // entries of this pass
  bool DebugLines = false;      // -debug: sampling prints its progress
};

// Empties the table for a new sampling pass.
void SetupStatistics(ColorBinTable& Bins);
int BinNumber(const ColorBinTable& Bins);
// The bin count at which a pass allowing MaxAllowed bins stops: once it has
// made this many bins it takes no further sample.
int TooManyBinsFor(int MaxAllowed);
// The first bin of a bucket's chain in this pass, 0 for none.
int BucketHead(const ColorBinTable& Bins, int Bucket);
void SetupSampleDepth(ColorBinTable& Bins, int Red, int Green, int Blue, int Alpha, int CSpace);
void AccumulateStatistics(ColorBinTable& Bins, Pixel32* image, int Usize, int Vsize,
                          float Importance, int ForceBins, int MaxAllowed);
// The same for a level that must stay as it is: the colour of a fully
// transparent pixel is cleared as it is sampled, not in the image.
void AccumulateStatisticsOf(ColorBinTable& Bins, const Pixel32* image, int Usize, int Vsize, int ForceBins,
                            int MaxAllowed);
// The same, finding each colour's bin by walking its bucket's chain: the plain
// form of the index's lookup, which the tests compare with it.
void AccumulateStatisticsByChains(ColorBinTable& Bins, Pixel32* image, int Usize, int Vsize,
                                  float Importance, int ForceBins, int MaxAllowed);

// Makes a bin for each bucket and key of Keys (none of them in the table), in
// that order, as sampling makes them at their first samples, but with zero
// sums and weight: each then takes its samples like every later one (adding
// a sum to +0 gives the sum itself, and no sum is -0). False when a key was
// there already or memory ran out (the table is then of no use).
bool MakeBinsInOrder(ColorBinTable& Bins, const std::vector<uint64_t>& Keys);

// An image's samples taken apart from any table, so that several images can be
// sampled at once and added to one table afterwards, in queue order, leaving
// it exactly as sampling them into it one after another would: the same bins,
// numbers, chains and sums. Each sample keeps its own values because float
// sums depend on the order they are added in.
struct SampleShape {
  unsigned char RedReduce = 0, GreenReduce = 0, BlueReduce = 0, AlphaReduce = 0;
  int QuantColorSpace = 0;
};
SampleShape ShapeOf(const ColorBinTable& Bins);

// The image's colours of one pass, keyed at the pass's depths: what is added
// to a table in the image's turn.
struct TakenSamples {
  const ImageColours* Colours = nullptr;
  int Levels = 0;                     // levels sampled in this pass, from level 0
  std::vector<unsigned char> Forced;  // per level: each sample a bin of its own
  std::vector<uint64_t> BinOfColour;  // per colour first seen in those levels: bucket and key
};

// Appends a level of Count samples to Colours as sampling takes them in the
// colour space (0 RGB, 1 YCbCr); false when memory ran out.
bool AppendColourLevel(ImageColours& Colours, const Pixel32* image, long long Count, int ColourSpace);
// The pass's keys of the colours of the first Levels levels.
void KeyColours(TakenSamples& Out, const ImageColours& Colours, int Levels, const SampleShape& Shape);
// Adds the samples to the table as AccumulateStatistics, called once per level,
// would have added them: the same bins, sums and order, the same stop rule.
void AddTakenSamples(ColorBinTable& Bins, const TakenSamples& Samples, int MaxAllowed);

// Nearest integer (halves to even), then clamped to 0..255; NaN gives 0.
inline unsigned char RoundToByte(float Value) {
  const float Rounded = std::nearbyint(Value);
  if (!(Rounded > 0.0f)) return 0;
  if (Rounded > 255.0f) return 255;
  return static_cast<unsigned char>(Rounded);
}
inline unsigned char RoundToByte(double Value) {
  const double Rounded = std::nearbyint(Value);
  if (!(Rounded > 0.0)) return 0;
  if (Rounded > 255.0) return 255;
  return static_cast<unsigned char>(Rounded);
}

// Full-range YCbCr of one colour with single-precision coefficients.
inline float LumaOf(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }
inline float BlueChromaOf(float r, float g, float b) {
  return 0.5f * b - 0.33126f * g - 0.16874f * r + ChromaOffset;
}
inline float RedChromaOf(float r, float g, float b) {
  return 0.5f * r - 0.41869f * g - 0.08131f * b + ChromaOffset;
}
