// Remapping: the image at output size is mapped pixel by pixel to the nearest
// palette entry under the run's distance, then the alpha display options are
// applied to the palette that will be written.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "palette/Remap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/Processor.h"
#include "base/Settings.h"
#include "base/WorkerPool.h"
#include "palette/Dither.h"
#include "palette/ErrorVisibility.h"
#include "base/MessageLog.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr int RedWeight = PaletteMatcher::RedWeight;
constexpr int GreenWeight = PaletteMatcher::GreenWeight;
constexpr int BlueWeight = PaletteMatcher::BlueWeight;
constexpr int AlphaWeight = PaletteMatcher::AlphaWeight;
constexpr int TableCentre = 256;                 // table position of a difference of 0
constexpr int BestDistanceStart = 1073741824;    // above any real distance
constexpr unsigned char ForcedToEntry0 = 255;
// A weighted component of the padding entries: its difference from any real
// weighted component (0..8160) is at least 7840, so its distance exceeds every
// real one (4 x 7840^2 > 2418 x 255^2), and every difference fits in 16 bits.
constexpr int16_t FarComponent = 16000;
// The same holds for composite points: the padding's least distance exceeds the
// greatest real one, and its differences fit in 16 bits.
constexpr long long Squared(long long v) { return v * v; }
static_assert(3 * Squared(FarComponent - MaxCompositeColourUnit) + Squared(FarComponent - MaxCompositeAlphaUnit) >
              3 * Squared(2 * MaxCompositeColourUnit) + Squared(MaxCompositeAlphaUnit));
static_assert(FarComponent + MaxCompositeColourUnit < 32768);
// Images of at least this many output pixels are remapped on several threads,
// in stripes of whole rows of about StripePixels pixels.
constexpr size_t ParallelMinPixels = size_t{1} << 17;
constexpr size_t StripePixels = size_t{1} << 15;
// Images of at least this many output pixels are searched through cell lists:
// a list costs about as much as a few dozen whole-palette searches.
constexpr size_t CellListMinPixels = size_t{1} << 16;

uint32_t PackRGBA(const Pixel32& p) {
  return (static_cast<uint32_t>(p.r) << 24) | (static_cast<uint32_t>(p.g) << 16) |
         (static_cast<uint32_t>(p.b) << 8) | p.a;
}

// Remembers recent pixel colours and their entries: textures repeat colours a
// lot, and a remembered colour always gets the same entry again. One slot holds
// the colour, its entry and a mark that the slot is in use; the table grows with
// the number of pixels it serves, up to 2^MaxSlotBits slots. Without memory for
// the table (it may be made on a worker thread, where nothing may throw) one
// slot serves.
class MatchCache {
 public:
  explicit MatchCache(size_t Pixels) {
    int Bits = MinSlotBits;
    while (Bits < MaxSlotBits && (size_t{1} << Bits) < 2 * Pixels) ++Bits;
    try {
      Slots.assign(size_t{1} << Bits, 0);
      Mask = (uint32_t{1} << Bits) - 1;
    } catch (const std::bad_alloc&) {
      Slots.clear();
    }
    Table = Slots.empty() ? &Single : Slots.data();
  }
  MatchCache(const MatchCache&) = delete;  // Table may point at its own Single
  MatchCache& operator=(const MatchCache&) = delete;
  bool Find(uint32_t Key, int& Index) const {
    const uint64_t s = Table[SlotOf(Key)];
    if ((s >> IndexBits) != (InUse | Key)) return false;
    Index = static_cast<int>(s & 0xff);
    return true;
  }
  void Store(uint32_t Key, int Index) {
    Table[SlotOf(Key)] = ((InUse | Key) << IndexBits) | static_cast<uint64_t>(Index & 0xff);
  }

 private:
  static constexpr int MinSlotBits = 8;
  static constexpr int MaxSlotBits = 14;
  static constexpr int IndexBits = 8;
  static constexpr uint64_t InUse = uint64_t{1} << 32;
  // The top bits of a multiplicative hash, as many as the table has.
  size_t SlotOf(uint32_t Key) const { return ((Key * 2654435761u) >> (32 - MaxSlotBits)) & Mask; }
  std::vector<uint64_t> Slots;
  uint64_t Single = 0;
  uint64_t* Table = &Single;
  uint32_t Mask = 0;
};

// Maps Count pixels to their nearest entries; a run of one colour is looked up once.
template <class AnyMatcher>
void RemapPixels(const AnyMatcher& Matcher, const Pixel32* Src, unsigned char* Dst, size_t Count) {
  MatchCache Cache(Count);
  bool HaveLast = false;
  uint32_t LastKey = 0;
  int LastIndex = 0;
  for (size_t i = 0; i < Count; ++i) {
    const uint32_t Key = PackRGBA(Src[i]);
    if (!HaveLast || Key != LastKey) {
      if (!Cache.Find(Key, LastIndex)) {
        LastIndex = Matcher.Find(Src[i]);
        Cache.Store(Key, LastIndex);
      }
      LastKey = Key;
      HaveLast = true;
    }
    Dst[i] = static_cast<unsigned char>(LastIndex);
  }
}

// The whole map: large images in stripes of whole rows, each stripe done by
// one thread with a cache of its own, so the indices do not depend on the
// number of threads.
template <class AnyMatcher>
void RemapImage(const AnyMatcher& Matcher, const Pixel32* Src, unsigned char* Dst, size_t Count, int Width) {
  if (Count < ParallelMinPixels || Width <= 0) {
    RemapPixels(Matcher, Src, Dst, Count);
    return;
  }
  const size_t Row = static_cast<size_t>(Width);
  const size_t StripeRows = std::max<size_t>(1, StripePixels / Row);
  const size_t Stripe = StripeRows * Row;
  const int Stripes = static_cast<int>((Count + Stripe - 1) / Stripe);
  ParallelFor(Stripes, 0, [&](int k) {
    const size_t First = static_cast<size_t>(k) * Stripe;
    RemapPixels(Matcher, Src + First, Dst + First, std::min(Stripe, Count - First));
  });
}

// The entries by colour, the first of each colour. Under the composite
// distance colours too faint to tell apart share a search point, and the
// search gives the lower of their entries; when every visible pixel's colour
// is an entry (a palette of the image's own colours), each pixel takes the
// entry of its own colour instead, so that the image keeps its colours.
class OwnColourEntries {
 public:
  OwnColourEntries(const Palette& Pal, int Size) {
    for (int i = 0; i < std::clamp(Size, 0, PaletteEntries); ++i) {
      const PalEntry& e = Pal[static_cast<size_t>(i)];
      Keys.push_back({PackRGBA(Pixel32{e.r, e.g, e.b, e.a}), i});
    }
    std::stable_sort(Keys.begin(), Keys.end(), [](const Key& x, const Key& y) { return x.Colour < y.Colour; });
  }
  // The entry of a visible pixel's own colour; false when there is none.
  bool Find(const Pixel32& p, int& Index) const {
    if (p.a == 0) return false;
    const uint32_t c = PackRGBA(p);
    const auto it = std::lower_bound(Keys.begin(), Keys.end(), c, [](const Key& k, uint32_t v) { return k.Colour < v; });
    if (it == Keys.end() || it->Colour != c) return false;
    Index = it->Index;
    return true;
  }
  // Whether the first Count pixels that are visible and not Forced to entry 0 all have one.
  bool HoldEvery(const Pixel32* Pixels, size_t Count, const std::vector<unsigned char>& Forced) const {
    int Index;
    for (size_t i = 0; i < Count; ++i)
      if (Pixels[i].a != 0 && !(i < Forced.size() && Forced[i] == ForcedToEntry0) && !Find(Pixels[i], Index))
        return false;
    return true;
  }

 private:
  struct Key {
    uint32_t Colour;
    int Index;
  };
  std::vector<Key> Keys;
};

// A search that gives a pixel the entry of its own colour first.
template <class AnyMatcher>
struct OwnColoursFirst {
  const AnyMatcher& Matcher;
  const OwnColourEntries& Own;
  int Find(const Pixel32& p) const {
    int Index;
    return Own.Find(p, Index) ? Index : Matcher.Find(p);
  }
};

void FillMatchTable(MatchTable& Table, int k) {
  Table.assign(MatchTableSize, 0);
  for (int i = 0; i < PaletteEntries; ++i) {
    const int Term = (k * i) * (k * i);
    Table[TableCentre + i] = Term;
    Table[TableCentre - i] = Term;
  }
}

// A pixel's components times their weights, as the entries are held.
SearchPoint Weigh(int r, int g, int b, int a) {
  return SearchPoint{static_cast<int16_t>(RedWeight * r), static_cast<int16_t>(GreenWeight * g),
                     static_cast<int16_t>(BlueWeight * b), static_cast<int16_t>(AlphaWeight * a)};
}

SearchPoint PointUnder(SearchMetric Metric, const ShownWeights& Weights, int r, int g, int b, int a) {
  if (Metric == SearchMetric::Balanced)
    return SearchPoint{static_cast<int16_t>(BalancedWeights::Red * r), static_cast<int16_t>(BalancedWeights::Green * g),
                       static_cast<int16_t>(BalancedWeights::Blue * b), static_cast<int16_t>(BalancedWeights::Green * a)};
  return Metric == SearchMetric::Composite ? CompositePointOf(r, g, b, a, Weights) : Weigh(r, g, b, a);
}

// The searches over Count entries held as PaletteMatcher holds them (Padded
// rounds Count up to a multiple of Lanes, the padding far from every colour):
// the position of the first entry at the smallest distance.
int SearchScalar(const int16_t* RG, const int16_t* BA, int Count, SearchPoint w) {
  int Best = BestDistanceStart;
  int BestIndex = 0;
  for (int i = 0; i < Count; ++i) {
    // All terms are non-negative: a partial sum at or above the best cannot win.
    const int dg = RG[2 * i + 1] - w.g, da = BA[2 * i + 1] - w.a;
    int d = dg * dg + da * da;
    if (d >= Best) continue;
    const int dr = RG[2 * i] - w.r;
    d += dr * dr;
    if (d >= Best) continue;
    const int db = BA[2 * i] - w.b;
    d += db * db;
    if (d < Best) {
      Best = d;
      BestIndex = i;
    }
  }
  return BestIndex;
}

#if defined(__x86_64__) || defined(__i386__)

bool CpuHasSse2() {
  static const bool Has = ProcessorHasSse2();
  return Has;
}

bool CpuHasAvx2() {
  static const bool Has = ProcessorHasAvx2();
  return Has;
}

// The lowest position among the lanes holding the smallest distance.
int LowestOfLanes(const int* Dist, const int* Index, int Count) {
  int Best = Dist[0], BestIndex = Index[0];
  for (int k = 1; k < Count; ++k)
    if (Dist[k] < Best || (Dist[k] == Best && Index[k] < BestIndex)) {
      Best = Dist[k];
      BestIndex = Index[k];
    }
  return BestIndex;
}

// Four entries per step: the 16-bit weighted differences are squared and added
// in pairs (r with g, b with a) by one multiply-add each. Each lane keeps its
// first smallest distance, so its position is the lowest of its equal ones.
__attribute__((target("sse2"))) int SearchSse2(const int16_t* RG, const int16_t* BA, int Padded,
                                               SearchPoint w) {
  const __m128i PixelRG = _mm_setr_epi16(w.r, w.g, w.r, w.g, w.r, w.g, w.r, w.g);
  const __m128i PixelBA = _mm_setr_epi16(w.b, w.a, w.b, w.a, w.b, w.a, w.b, w.a);
  __m128i Best = _mm_set1_epi32(BestDistanceStart);
  __m128i BestIndex = _mm_setzero_si128();
  __m128i Index = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i Step = _mm_set1_epi32(4);
  for (int i = 0; i < Padded; i += 4) {
    const __m128i dRG = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(RG + 2 * i)), PixelRG);
    const __m128i dBA = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(BA + 2 * i)), PixelBA);
    const __m128i d = _mm_add_epi32(_mm_madd_epi16(dRG, dRG), _mm_madd_epi16(dBA, dBA));
    const __m128i Closer = _mm_cmplt_epi32(d, Best);
    Best = _mm_or_si128(_mm_and_si128(Closer, d), _mm_andnot_si128(Closer, Best));
    BestIndex = _mm_or_si128(_mm_and_si128(Closer, Index), _mm_andnot_si128(Closer, BestIndex));
    Index = _mm_add_epi32(Index, Step);
  }
  alignas(16) int Dist[4], Idx[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(Dist), Best);
  _mm_store_si128(reinterpret_cast<__m128i*>(Idx), BestIndex);
  return LowestOfLanes(Dist, Idx, 4);
}

// The same with eight entries per step.
__attribute__((target("avx2"))) int SearchAvx2(const int16_t* RG, const int16_t* BA, int Padded,
                                               SearchPoint w) {
  const auto Pair = [](int16_t Low, int16_t High) {
    return static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(High)) << 16) | static_cast<uint16_t>(Low));
  };
  const __m256i PixelRG = _mm256_set1_epi32(Pair(w.r, w.g));
  const __m256i PixelBA = _mm256_set1_epi32(Pair(w.b, w.a));
  __m256i Best = _mm256_set1_epi32(BestDistanceStart);
  __m256i BestIndex = _mm256_setzero_si256();
  __m256i Index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i Step = _mm256_set1_epi32(8);
  for (int i = 0; i < Padded; i += 8) {
    const __m256i dRG =
        _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(RG + 2 * i)), PixelRG);
    const __m256i dBA =
        _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(BA + 2 * i)), PixelBA);
    const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(dRG, dRG), _mm256_madd_epi16(dBA, dBA));
    const __m256i Closer = _mm256_cmpgt_epi32(Best, d);
    Best = _mm256_blendv_epi8(Best, d, Closer);
    BestIndex = _mm256_blendv_epi8(BestIndex, Index, Closer);
    Index = _mm256_add_epi32(Index, Step);
  }
  alignas(32) int Dist[8], Idx[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(Dist), Best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(Idx), BestIndex);
  return LowestOfLanes(Dist, Idx, 8);
}

#else

bool CpuHasSse2() { return false; }
bool CpuHasAvx2() { return false; }
int SearchSse2(const int16_t* RG, const int16_t* BA, int Padded, SearchPoint w) {
  return SearchScalar(RG, BA, Padded, w);
}
int SearchAvx2(const int16_t* RG, const int16_t* BA, int Padded, SearchPoint w) {
  return SearchScalar(RG, BA, Padded, w);
}

#endif

SearchPath FastestPath() {
  static const SearchPath Path = CpuHasAvx2()   ? SearchPath::Avx2
                                 : CpuHasSse2() ? SearchPath::Sse2
                                                : SearchPath::Scalar;
  return Path;
}

// The position of the nearest of Count entries along Path (or the scalar way).
int Search(SearchPath Path, const int16_t* RG, const int16_t* BA, int Count, int Padded, SearchPoint w) {
  if (Path == SearchPath::Fastest) Path = FastestPath();
  if (Path == SearchPath::Avx2 && CpuHasAvx2()) return SearchAvx2(RG, BA, Padded, w);
  if (Path == SearchPath::Sse2 && CpuHasSse2()) return SearchSse2(RG, BA, Padded, w);
  return SearchScalar(RG, BA, Count, w);
}

// The least and the greatest distance from each of Count entries to any colour
// of a cell, whose weighted components run over Lo[c]..Hi[c] (c = r, g, b, a).
// Per component, the least is the gap to the range (0 inside it), the greatest
// the distance to the farther end.
void CellBoundsScalar(const int16_t* RG, const int16_t* BA, int Count, const int* Lo, const int* Hi, int* Least,
                      int* Greatest) {
  for (int i = 0; i < Count; ++i) {
    const int E[4] = {RG[2 * i], RG[2 * i + 1], BA[2 * i], BA[2 * i + 1]};
    Least[i] = Greatest[i] = 0;
    for (int c = 0; c < 4; ++c) {
      const int Near = E[c] < Lo[c] ? Lo[c] - E[c] : E[c] > Hi[c] ? E[c] - Hi[c] : 0;
      const int Far = std::max(std::abs(E[c] - Lo[c]), std::abs(E[c] - Hi[c]));
      Least[i] += Near * Near;
      Greatest[i] += Far * Far;
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same for eight entries at a time (Padded of them): the gap is
// max(Lo - E, 0) + max(E - Hi, 0), the farther end max(E - Lo, Hi - E).
__attribute__((target("avx2"))) void CellBoundsAvx2(const int16_t* RG, const int16_t* BA, int Padded, const int* Lo,
                                                    const int* Hi, int* Least, int* Greatest) {
  const __m256i Zero = _mm256_setzero_si256();
  __m256i L[4], H[4];
  for (int c = 0; c < 4; ++c) {
    L[c] = _mm256_set1_epi32(Lo[c]);
    H[c] = _mm256_set1_epi32(Hi[c]);
  }
  for (int i = 0; i < Padded; i += 8) {
    const __m256i PairRG = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(RG + 2 * i));
    const __m256i PairBA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(BA + 2 * i));
    // The low half of each 32-bit pair is r (or b), the high half g (or a); all are non-negative.
    const __m256i E[4] = {_mm256_srai_epi32(_mm256_slli_epi32(PairRG, 16), 16), _mm256_srai_epi32(PairRG, 16),
                          _mm256_srai_epi32(_mm256_slli_epi32(PairBA, 16), 16), _mm256_srai_epi32(PairBA, 16)};
    __m256i SumNear = Zero, SumFar = Zero;
    for (int c = 0; c < 4; ++c) {
      const __m256i Near = _mm256_add_epi32(_mm256_max_epi32(_mm256_sub_epi32(L[c], E[c]), Zero),
                                            _mm256_max_epi32(_mm256_sub_epi32(E[c], H[c]), Zero));
      const __m256i Far = _mm256_max_epi32(_mm256_sub_epi32(E[c], L[c]), _mm256_sub_epi32(H[c], E[c]));
      SumNear = _mm256_add_epi32(SumNear, _mm256_mullo_epi32(Near, Near));
      SumFar = _mm256_add_epi32(SumFar, _mm256_mullo_epi32(Far, Far));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Least + i), SumNear);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Greatest + i), SumFar);
  }
}
#else
void CellBoundsAvx2(const int16_t* RG, const int16_t* BA, int Padded, const int* Lo, const int* Hi, int* Least,
                    int* Greatest) {
  CellBoundsScalar(RG, BA, Padded, Lo, Hi, Least, Greatest);
}
#endif

SearchPath Resolved(SearchPath Path) { return Path == SearchPath::Fastest ? FastestPath() : Path; }

}  // namespace

PaletteMatcher::PaletteMatcher(const Palette& Entries, int EntryCount, SearchMetric M, const ShownWeights& W)
    : Metric(M), Weights(WeightsOrBase(W)) {
  Size = std::clamp(EntryCount, 0, PaletteEntries);
  std::array<SearchPoint, PaletteEntries> Points{};
  for (int i = 0; i < Size; ++i) {
    const PalEntry& e = Entries[static_cast<size_t>(i)];
    Points[static_cast<size_t>(i)] = PointUnder(Metric, Weights, e.r, e.g, e.b, e.a);
  }
  Hold(Entries, Points);
}

PaletteMatcher::PaletteMatcher(const Palette& Entries, int EntryCount, const std::array<SearchPoint, PaletteEntries>& Points,
                               const ShownWeights& W)
    : Metric(SearchMetric::Composite), Weights(WeightsOrBase(W)) {
  Size = std::clamp(EntryCount, 0, PaletteEntries);
  Hold(Entries, Points);
}

void PaletteMatcher::Hold(const Palette& Entries, const std::array<SearchPoint, PaletteEntries>& Points) {
  Padded = (Size + Lanes - 1) / Lanes * Lanes;
  RG.fill(FarComponent);
  BA.fill(FarComponent);
  Palette Opaque{};
  std::array<SearchPoint, PaletteEntries> OpaquePoints{};
  int OpaqueCount = 0;
  for (int i = 0; i < Size; ++i) {
    const PalEntry& e = Entries[static_cast<size_t>(i)];
    const SearchPoint& w = Points[static_cast<size_t>(i)];
    RG[2 * i] = w.r;
    RG[2 * i + 1] = w.g;
    BA[2 * i] = w.b;
    BA[2 * i + 1] = w.a;
    if (e.a == 0 && FirstTransparent < 0) FirstTransparent = i;
    if (e.a == 255) {
      OpaqueIndex[static_cast<size_t>(OpaqueCount)] = static_cast<unsigned char>(i);
      OpaquePoints[static_cast<size_t>(OpaqueCount)] = w;
      Opaque[static_cast<size_t>(OpaqueCount++)] = e;
    }
  }
  if (Metric == SearchMetric::Composite && OpaqueCount > 0 && OpaqueCount < Size)
    OpaqueOnly = std::make_shared<const PaletteMatcher>(Opaque, OpaqueCount, OpaquePoints, Weights);
}

SearchPoint PaletteMatcher::PointOf(const Pixel32& p) const { return PointUnder(Metric, Weights, p.r, p.g, p.b, p.a); }

int PaletteMatcher::Find(const Pixel32& p, SearchPath Path) const {
  if (p.a == 0 && FirstTransparent >= 0) return FirstTransparent;
  if (p.a == 255 && OpaqueOnly) return OpaqueIndex[static_cast<size_t>(OpaqueOnly->Find(p, Path))];
  return Search(Path, RG.data(), BA.data(), Size, Padded, PointOf(p));
}

int PaletteMatcher::FindAny(const Pixel32& p, SearchPath Path) const {
  if (p.a == 0 && FirstTransparent >= 0) return FirstTransparent;
  return Search(Path, RG.data(), BA.data(), Size, Padded, PointOf(p));
}

bool PaletteMatcher::Runs(SearchPath Path) {
  switch (Path) {
    case SearchPath::Sse2: return CpuHasSse2();
    case SearchPath::Avx2: return CpuHasAvx2();
    default: return true;
  }
}

// A cell's list, held as PaletteMatcher holds its entries.
struct CellMatcher::Cell {
  int Count = 0;
  int Padded = 0;
  std::vector<int16_t> RG, BA;
  std::vector<unsigned char> Index;  // the palette index of each position
};

namespace {

constexpr int CellLevels = 1 << CellMatcher::LevelBits;
constexpr int CellCount = 1 << (4 * CellMatcher::LevelBits);

int CellKey(const Pixel32& p) {
  constexpr int Shift = 8 - CellMatcher::LevelBits;
  constexpr int B = CellMatcher::LevelBits;
  return (((((p.r >> Shift) << B) | (p.g >> Shift)) << B | (p.b >> Shift)) << B) | (p.a >> Shift);
}

}  // namespace

CellMatcher::CellMatcher(const PaletteMatcher& M, SearchPath P)
    : Matcher(M), Path(Resolved(P)), Cells(std::make_unique<std::atomic<Cell*>[]>(CellCount)) {
  if (M.OpaqueOnly) Opaque = std::make_unique<CellMatcher>(*M.OpaqueOnly, P);
}

CellMatcher::~CellMatcher() {
  for (int k = 0; k < CellCount; ++k) std::unique_ptr<Cell> Owned(Cells[k].load());
}

std::unique_ptr<CellMatcher::Cell> CellMatcher::MakeCell(const Pixel32& p) const {
  const PaletteMatcher& M = Matcher;
  // The cell's range of each part of the points. Each part grows with its
  // component, or (composite points) is bilinear in it and the alpha, so its
  // least and greatest values lie at corners of the cell.
  constexpr int Step = 256 / CellLevels;
  const int Value[4] = {p.r, p.g, p.b, p.a};
  int First[4], Last[4];
  for (int c = 0; c < 4; ++c) {
    First[c] = Value[c] / Step * Step;
    Last[c] = First[c] + Step - 1;
  }
  int Lo[4], Hi[4];
  for (int Corner = 0; Corner < 16; ++Corner) {
    int v[4];
    for (int c = 0; c < 4; ++c) v[c] = (Corner >> c) & 1 ? Last[c] : First[c];
    const SearchPoint w = PointUnder(M.Metric, M.Weights, v[0], v[1], v[2], v[3]);
    const int Part[4] = {w.r, w.g, w.b, w.a};
    for (int c = 0; c < 4; ++c) {
      Lo[c] = Corner == 0 ? Part[c] : std::min(Lo[c], Part[c]);
      Hi[c] = Corner == 0 ? Part[c] : std::max(Hi[c], Part[c]);
    }
  }
  std::array<int, PaletteEntries> Least{}, Greatest{};
  if (Path == SearchPath::Avx2 && CpuHasAvx2())
    CellBoundsAvx2(M.RG.data(), M.BA.data(), M.Padded, Lo, Hi, Least.data(), Greatest.data());
  else
    CellBoundsScalar(M.RG.data(), M.BA.data(), M.Size, Lo, Hi, Least.data(), Greatest.data());
  int Bound = BestDistanceStart;  // the smallest greatest distance
  for (int i = 0; i < M.Size; ++i) Bound = std::min(Bound, Greatest[static_cast<size_t>(i)]);
  auto c = std::make_unique<Cell>();
  for (int i = 0; i < M.Size; ++i)
    if (Least[static_cast<size_t>(i)] <= Bound) c->Index.push_back(static_cast<unsigned char>(i));
  c->Count = static_cast<int>(c->Index.size());
  c->Padded = (c->Count + PaletteMatcher::Lanes - 1) / PaletteMatcher::Lanes * PaletteMatcher::Lanes;
  c->RG.assign(2 * static_cast<size_t>(c->Padded), FarComponent);
  c->BA.assign(2 * static_cast<size_t>(c->Padded), FarComponent);
  for (int k = 0; k < c->Count; ++k) {
    const int i = c->Index[static_cast<size_t>(k)];
    for (int h = 0; h < 2; ++h) {
      c->RG[static_cast<size_t>(2 * k + h)] = M.RG[static_cast<size_t>(2 * i + h)];
      c->BA[static_cast<size_t>(2 * k + h)] = M.BA[static_cast<size_t>(2 * i + h)];
    }
  }
  return c;
}

const CellMatcher::Cell* CellMatcher::CellOf(const Pixel32& p) const {
  std::atomic<Cell*>& Slot = Cells[CellKey(p)];
  if (Cell* c = Slot.load(std::memory_order_acquire)) return c;
  try {
    std::unique_ptr<Cell> Made = MakeCell(p);
    Cell* Expected = nullptr;
    // Another thread may have made the same list meanwhile: either copy serves.
    if (Slot.compare_exchange_strong(Expected, Made.get(), std::memory_order_acq_rel)) return Made.release();
    return Expected;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int CellMatcher::Find(const Pixel32& p) const {
  if (p.a == 0 && Matcher.FirstTransparent >= 0) return Matcher.FirstTransparent;
  if (p.a == 255 && Opaque) return Matcher.OpaqueIndex[static_cast<size_t>(Opaque->Find(p))];
  const Cell* c = CellOf(p);
  if (!c) return Matcher.Find(p, Path);
  if (c->Count == 0) return 0;  // an empty palette
  return c->Index[static_cast<size_t>(
      Search(Path, c->RG.data(), c->BA.data(), c->Count, c->Padded, Matcher.PointOf(p)))];
}

void Texture::BuildColorMatchTables() {
  FillMatchTable(MatchTableR, RedWeight);
  FillMatchTable(MatchTableG, GreenWeight);
  FillMatchTable(MatchTableB, BlueWeight);
  FillMatchTable(MatchTableA, AlphaWeight);
  LastBestMatch = -1;
}

int Texture::BestColor(int r, int g, int b, int a) {
  r = std::clamp(r, 0, 255);
  g = std::clamp(g, 0, 255);
  b = std::clamp(b, 0, 255);
  a = std::clamp(a, 0, 255);
  if (MatchTableR.empty() || MatchTableG.empty() || MatchTableB.empty() || MatchTableA.empty())
    BuildColorMatchTables();
  // Rows of the tables indexed directly by the entry's component.
  const int* TR = MatchTableR.data() + (TableCentre - r);
  const int* TG = MatchTableG.data() + (TableCentre - g);
  const int* TB = MatchTableB.data() + (TableCentre - b);
  const int* TA = MatchTableA.data() + (TableCentre - a);
  const int n = std::clamp(FinalPaletteSize, 0, PaletteEntries);
  int Best = BestDistanceStart;
  int BestIndex = 0;
  for (int i = 0; i < n; ++i) {
    const PalEntry& e = FinalPalette[i];
    if (e.a == 0 && a == 0) return i;  // a transparent pixel takes the first transparent entry
    // All terms are non-negative: a partial sum at or above the best cannot win.
    int d = TG[e.g] + TA[e.a];
    if (d >= Best) continue;
    d += TR[e.r];
    if (d >= Best) continue;
    d += TB[e.b];
    if (d < Best) {
      Best = d;
      BestIndex = i;
    }
  }
  return BestIndex;
}

void Texture::RemapScaledLevel(const RunSettings& Run, std::vector<unsigned char>& Out, bool MaskStep) const {
  const int Width = TempWidth, Height = TempHeight;
  const std::vector<Pixel32>& Pixels = Level();
  const size_t n = std::min(static_cast<size_t>(std::max(Width, 0)) * static_cast<size_t>(std::max(Height, 0)),
                            Pixels.size());
  std::vector<unsigned char>().swap(Out);
  // Room for a byte more per row: the PNG writer makes its rows in the map itself.
  Out.reserve(n + static_cast<size_t>(std::max(Height, 0)));
  Out.assign(n, 0);

  const SearchMetric Metric = Run.Perceptual ? SearchMetric::Composite : SearchMetric::Weighted;
  const PaletteMatcher Matcher(FinalPalette, FinalPaletteSize, Metric, Shown);
  const std::vector<unsigned char> NoMask;
  const std::vector<unsigned char>& Forced = MaskStep && MaskFlag > 0 ? TempMask : NoMask;
  const OwnColourEntries Own(Metric == SearchMetric::Composite ? FinalPalette : Palette{},
                             Metric == SearchMetric::Composite ? FinalPaletteSize : 0);
  const bool OwnFirst = Metric == SearchMetric::Composite && Own.HoldEvery(Pixels.data(), n, Forced);
  if (OwnFirst) {
    RemapImage(OwnColoursFirst<PaletteMatcher>{Matcher, Own}, Pixels.data(), Out.data(), n, Width);
  } else if (n >= CellListMinPixels) {
    const CellMatcher Cells(Matcher);
    RemapImage(Cells, Pixels.data(), Out.data(), n, Width);
  } else {
    RemapImage(Matcher, Pixels.data(), Out.data(), n, Width);
  }
  const auto ForceMasked = [&](std::vector<unsigned char>& Map) {
    const size_t Masked = std::min(n, Forced.size());
    for (size_t i = 0; i < Masked; ++i)
      if (Forced[i] == ForcedToEntry0) Map[i] = 0;
  };
  if (!Forced.empty() && Run.DebugInfo) LogPrintf("Masking Out Colors...");
  ForceMasked(Out);
  if (Dither <= 0) return;

  // Under the weighted distance the dithered remap looks colours up with
  // balanced weights, so that the red and blue error it carries is worked off.
  const PaletteMatcher DitherMatcher(FinalPalette, FinalPaletteSize,
                                     Run.Perceptual ? SearchMetric::Composite : SearchMetric::Balanced, Shown);
  const DitherSource Source{Pixels, Width, Height, Forced};
  MatchCache Cache(n);
  std::vector<unsigned char> Dithered(n, 0);
  DitherToPalette(Source, FinalPalette, FinalPaletteSize, Dither,
                  [&](int r, int g, int b, int a) {
                    const Pixel32 p{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                    static_cast<unsigned char>(b), static_cast<unsigned char>(a)};
                    const uint32_t Key = PackRGBA(p);
                    int Index;
                    if (!Cache.Find(Key, Index)) {
                      if (!(OwnFirst && Own.Find(p, Index))) Index = DitherMatcher.Find(p);
                      Cache.Store(Key, Index);
                    }
                    return Index;
                  },
                  Dithered, Metric);
  ForceMasked(Dithered);
  // Dithering that would make the image look farther from itself is not kept.
  if (BlurredShownError(Source, FinalPalette, Dithered) < BlurredShownError(Source, FinalPalette, Out))
    Out.swap(Dithered);
}

namespace {

// Entries this close to opaque that an opaque pixel would take become opaque.
constexpr int NearlyOpaque = 255 - 16;

// Under the composite distance opaque pixels take only opaque entries. An entry
// of nearly full alpha that some opaque pixel would take by the distance alone
// (bins averaged with translucent neighbours leave such entries) is made
// opaque first, so that those pixels keep their colour as well as their alpha.
void MakeNearlyOpaqueEntriesOpaque(Palette& Pal, int Size, const std::vector<Pixel32>& Pixels,
                                   const ShownWeights& Weights) {
  bool Any = false;
  for (int i = 0; i < Size; ++i) Any = Any || (Pal[static_cast<size_t>(i)].a >= NearlyOpaque && Pal[static_cast<size_t>(i)].a < 255);
  if (!Any) return;
  const PaletteMatcher Matcher(Pal, Size, SearchMetric::Composite, Weights);
  std::array<bool, PaletteEntries> Taken{};
  MatchCache Cache(Pixels.size());
  for (const Pixel32& p : Pixels) {
    if (p.a != 255) continue;
    int Index;
    const uint32_t Key = PackRGBA(p);
    if (!Cache.Find(Key, Index)) {
      Index = Matcher.FindAny(p);
      Cache.Store(Key, Index);
    }
    Taken[static_cast<size_t>(Index)] = true;
  }
  for (int i = 0; i < Size; ++i)
    if (Taken[static_cast<size_t>(i)] && Pal[static_cast<size_t>(i)].a >= NearlyOpaque) Pal[static_cast<size_t>(i)].a = 255;
}

}  // namespace

void Texture::CreateBit8Map(const RunSettings& Run) {
  ScaleTexture(Run, 0);
  const LevelInUse Reading(*this);
  // Only mip levels the remap maps too are needed from here on.
  if (MipMapsWanted <= 0) std::vector<KeptLevel>().swap(KeptLevels);
  const bool MaskStep = Run.MaskCheckRequested != 0;
  if (MaskStep) BlackForce = 1;
  if (Run.DebugInfo) LogPrintf(" Creating final 8 bit bitmap: ");

  OutWidth = TempWidth;
  OutHeight = TempHeight;
  if (Run.Perceptual) {
    // The image's weights, unless refinement measured them or no search needs
    // them (every pixel's colour is an entry and nothing is dithered).
    const int Size = std::clamp(FinalPaletteSize, 0, PaletteEntries);
    const std::vector<unsigned char> NoMask;
    const std::vector<unsigned char>& Forced = MaskStep && MaskFlag > 0 ? TempMask : NoMask;
    if (Shown.Green == 0 &&
        (Dither > 0 || !OwnColourEntries(FinalPalette, Size).HoldEvery(Level().data(), Level().size(), Forced)))
      Shown = ShownWeightsOf(Level(), TempWidth, TempHeight);
    MakeNearlyOpaqueEntriesOpaque(FinalPalette, std::clamp(FinalPaletteSize, 0, PaletteEntries), Level(), Shown);
  }
  RemapScaledLevel(Run, Bit8Map, MaskStep);

  // The mip levels below the output, for a caller that asked for them; level 0 is scaled again after them.
  MipMaps.clear();
  if (MipMapsWanted > 0) {
    for (int Level = 1; Level <= MipMapsWanted; ++Level) {
      ScaleTexture(Run, Level);
      MipMap Map;
      Map.Width = TempWidth;
      Map.Height = TempHeight;
      RemapScaledLevel(Run, Map.Indices, MaskStep);
      MipMaps.push_back(std::move(Map));
    }
    ScaleTexture(Run, 0);
  }

  if (Run.VisibleAlpha)
    for (PalEntry& e : FinalPalette) e.b = e.a;
  if (Run.MultiplyAlpha) {
    for (PalEntry& e : FinalPalette) {
      const float f = static_cast<float>(e.a) * (1.0f / 255.0f);
      e.b = static_cast<unsigned char>(static_cast<float>(e.b) * f);
      e.g = static_cast<unsigned char>(static_cast<float>(e.g) * f);
      e.r = static_cast<unsigned char>(static_cast<float>(e.r) * f);
    }
  }
  if (Run.OnlyAlpha)
    for (PalEntry& e : FinalPalette) e.r = e.g = e.b = e.a;
}
