// Remapping: the image at output size is mapped pixel by pixel to the nearest
// palette entry under a weighted squared RGBA distance, then the alpha display
// options are applied to the palette that will be written.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "palette/Remap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "driver/Settings.h"
#include "driver/WorkerPool.h"
#include "palette/Dither.h"
#include "strategies/MessageLog.h"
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
// Images of at least this many output pixels are remapped on several threads,
// in stripes of whole rows of about StripePixels pixels.
constexpr size_t ParallelMinPixels = size_t{1} << 17;
constexpr size_t StripePixels = size_t{1} << 15;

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
void RemapPixels(const PaletteMatcher& Matcher, const Pixel32* Src, unsigned char* Dst, size_t Count) {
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
void RemapImage(const PaletteMatcher& Matcher, const Pixel32* Src, unsigned char* Dst, size_t Count,
                int Width) {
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

void FillMatchTable(MatchTable& Table, int k) {
  Table.assign(MatchTableSize, 0);
  for (int i = 0; i < PaletteEntries; ++i) {
    const int Term = (k * i) * (k * i);
    Table[TableCentre + i] = Term;
    Table[TableCentre - i] = Term;
  }
}

enum class SearchKind { Scalar, Sse2, Avx2 };

SearchKind FastestSearch() {
  static const SearchKind Kind = PaletteMatcher::HasAvx2()   ? SearchKind::Avx2
                                 : PaletteMatcher::HasSse2() ? SearchKind::Sse2
                                                             : SearchKind::Scalar;
  return Kind;
}

}  // namespace

PaletteMatcher::PaletteMatcher(const Palette& Entries, int EntryCount) {
  Size = std::clamp(EntryCount, 0, PaletteEntries);
  Padded = (Size + Lanes - 1) / Lanes * Lanes;
  RG.fill(FarComponent);
  BA.fill(FarComponent);
  for (int i = 0; i < Size; ++i) {
    const PalEntry& e = Entries[static_cast<size_t>(i)];
    RG[2 * i] = static_cast<int16_t>(RedWeight * e.r);
    RG[2 * i + 1] = static_cast<int16_t>(GreenWeight * e.g);
    BA[2 * i] = static_cast<int16_t>(BlueWeight * e.b);
    BA[2 * i + 1] = static_cast<int16_t>(AlphaWeight * e.a);
    if (e.a == 0 && FirstTransparent < 0) FirstTransparent = i;
  }
}

int PaletteMatcher::Find(const Pixel32& p) const {
  if (p.a == 0 && FirstTransparent >= 0) return FirstTransparent;
  switch (FastestSearch()) {
    case SearchKind::Avx2: return NearestAvx2(p);
    case SearchKind::Sse2: return NearestSse2(p);
    default: return NearestScalar(p);
  }
}

int PaletteMatcher::FindScalar(const Pixel32& p) const {
  if (p.a == 0 && FirstTransparent >= 0) return FirstTransparent;
  return NearestScalar(p);
}

int PaletteMatcher::FindSse2(const Pixel32& p) const {
  if (p.a == 0 && FirstTransparent >= 0) return FirstTransparent;
  return HasSse2() ? NearestSse2(p) : NearestScalar(p);
}

int PaletteMatcher::FindAvx2(const Pixel32& p) const {
  if (p.a == 0 && FirstTransparent >= 0) return FirstTransparent;
  return HasAvx2() ? NearestAvx2(p) : NearestScalar(p);
}

int PaletteMatcher::NearestScalar(const Pixel32& p) const {
  const int r = RedWeight * p.r, g = GreenWeight * p.g, b = BlueWeight * p.b, a = AlphaWeight * p.a;
  int Best = BestDistanceStart;
  int BestIndex = 0;
  for (int i = 0; i < Size; ++i) {
    // All terms are non-negative: a partial sum at or above the best cannot win.
    const int dg = RG[2 * i + 1] - g, da = BA[2 * i + 1] - a;
    int d = dg * dg + da * da;
    if (d >= Best) continue;
    const int dr = RG[2 * i] - r;
    d += dr * dr;
    if (d >= Best) continue;
    const int db = BA[2 * i] - b;
    d += db * db;
    if (d < Best) {
      Best = d;
      BestIndex = i;
    }
  }
  return BestIndex;
}

#if defined(__x86_64__) || defined(__i386__)

bool PaletteMatcher::HasSse2() {
  static const bool Has = (__builtin_cpu_init(), __builtin_cpu_supports("sse2"));
  return Has;
}

bool PaletteMatcher::HasAvx2() {
  static const bool Has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return Has;
}

namespace {

// The lowest index among the lanes holding the smallest distance.
int LowestOfLanes(const int* Dist, const int* Index, int Count) {
  int Best = Dist[0], BestIndex = Index[0];
  for (int k = 1; k < Count; ++k)
    if (Dist[k] < Best || (Dist[k] == Best && Index[k] < BestIndex)) {
      Best = Dist[k];
      BestIndex = Index[k];
    }
  return BestIndex;
}

}  // namespace

// Four entries per step: the 16-bit weighted differences are squared and added
// in pairs (r with g, b with a) by one multiply-add each. Each lane keeps its
// first smallest distance, so its index is the lowest of its equal ones.
__attribute__((target("sse2"))) int PaletteMatcher::NearestSse2(const Pixel32& p) const {
  const int16_t r = static_cast<int16_t>(RedWeight * p.r), g = static_cast<int16_t>(GreenWeight * p.g);
  const int16_t b = static_cast<int16_t>(BlueWeight * p.b), a = static_cast<int16_t>(AlphaWeight * p.a);
  const __m128i PixelRG = _mm_setr_epi16(r, g, r, g, r, g, r, g);
  const __m128i PixelBA = _mm_setr_epi16(b, a, b, a, b, a, b, a);
  __m128i Best = _mm_set1_epi32(BestDistanceStart);
  __m128i BestIndex = _mm_setzero_si128();
  __m128i Index = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i Step = _mm_set1_epi32(4);
  const auto* EntryRG = reinterpret_cast<const __m128i*>(RG.data());
  const auto* EntryBA = reinterpret_cast<const __m128i*>(BA.data());
  for (int i = 0; i < Padded / 4; ++i) {
    const __m128i dRG = _mm_sub_epi16(_mm_load_si128(EntryRG + i), PixelRG);
    const __m128i dBA = _mm_sub_epi16(_mm_load_si128(EntryBA + i), PixelBA);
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
__attribute__((target("avx2"))) int PaletteMatcher::NearestAvx2(const Pixel32& p) const {
  const int16_t r = static_cast<int16_t>(RedWeight * p.r), g = static_cast<int16_t>(GreenWeight * p.g);
  const int16_t b = static_cast<int16_t>(BlueWeight * p.b), a = static_cast<int16_t>(AlphaWeight * p.a);
  const __m256i PixelRG = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(g)) << 16) |
                                                             static_cast<uint16_t>(r)));
  const __m256i PixelBA = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(a)) << 16) |
                                                             static_cast<uint16_t>(b)));
  __m256i Best = _mm256_set1_epi32(BestDistanceStart);
  __m256i BestIndex = _mm256_setzero_si256();
  __m256i Index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i Step = _mm256_set1_epi32(8);
  const auto* EntryRG = reinterpret_cast<const __m256i*>(RG.data());
  const auto* EntryBA = reinterpret_cast<const __m256i*>(BA.data());
  for (int i = 0; i < Padded / 8; ++i) {
    const __m256i dRG = _mm256_sub_epi16(_mm256_load_si256(EntryRG + i), PixelRG);
    const __m256i dBA = _mm256_sub_epi16(_mm256_load_si256(EntryBA + i), PixelBA);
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

bool PaletteMatcher::HasSse2() { return false; }
bool PaletteMatcher::HasAvx2() { return false; }
int PaletteMatcher::NearestSse2(const Pixel32& p) const { return NearestScalar(p); }
int PaletteMatcher::NearestAvx2(const Pixel32& p) const { return NearestScalar(p); }

#endif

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

void Texture::CreateBit8Map() {
  ScaleTexture(0);
  const bool MaskStep = MaskCheckRequested && !TempMask.empty();
  if (MaskStep) BlackForce = 1;
  if (DebugInfo) LogPrintf(" Creating final 8 bit bitmap: ");

  OutWidth = TempWidth;
  OutHeight = TempHeight;
  const size_t n = std::min(static_cast<size_t>(std::max(OutWidth, 0)) *
                                static_cast<size_t>(std::max(OutHeight, 0)),
                            TempMap.size());
  std::vector<unsigned char>().swap(Bit8Map);
  Bit8Map.assign(n, 0);

  const PaletteMatcher Matcher(FinalPalette, FinalPaletteSize);
  if (Dither > 0) {
    const std::vector<unsigned char> NoMask;
    const DitherSource Source{TempMap, OutWidth, OutHeight, MaskStep && MaskFlag > 0 ? TempMask : NoMask};
    MatchCache Cache(n);
    DitherToPalette(Source, FinalPalette, FinalPaletteSize, Dither,
                    [&](int r, int g, int b, int a) {
                      const Pixel32 p{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                      static_cast<unsigned char>(b), static_cast<unsigned char>(a)};
                      const uint32_t Key = PackRGBA(p);
                      int Index;
                      if (!Cache.Find(Key, Index)) {
                        Index = Matcher.Find(p);
                        Cache.Store(Key, Index);
                      }
                      return Index;
                    },
                    Bit8Map);
  } else {
    RemapImage(Matcher, TempMap.data(), Bit8Map.data(), n, OutWidth);
  }

  if (MaskStep && MaskFlag > 0) {
    if (DebugInfo) LogPrintf("Masking Out Colors...");
    const size_t Masked = std::min(n, TempMask.size());
    for (size_t i = 0; i < Masked; ++i)
      if (TempMask[i] == ForcedToEntry0) Bit8Map[i] = 0;
  }

  if (VisibleAlpha)
    for (PalEntry& e : FinalPalette) e.b = e.a;
  if (MultiplyAlpha) {
    for (PalEntry& e : FinalPalette) {
      const float f = static_cast<float>(e.a) * (1.0f / 255.0f);
      e.b = static_cast<unsigned char>(static_cast<float>(e.b) * f);
      e.g = static_cast<unsigned char>(static_cast<float>(e.g) * f);
      e.r = static_cast<unsigned char>(static_cast<float>(e.r) * f);
    }
  }
  if (OnlyAlpha)
    for (PalEntry& e : FinalPalette) e.r = e.g = e.b = e.a;
}
