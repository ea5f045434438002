#include "report/Psnr.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/Processor.h"

namespace report {

namespace {

constexpr double PeakSquared = 255.0 * 255.0;

// A component composited over black, times 255 (a whole number).
int OverBlack255(unsigned char c, unsigned char a) { return int(c) * int(a); }

}  // namespace

double PsnrFromSquaredError(double SumSquared, double Samples) {
  if (SumSquared <= 0.0 || Samples <= 0.0) return IdenticalPsnr;
  // Held below the figure of no difference, so that an almost exact output never sorts above an exact one.
  return std::min(10.0 * std::log10(PeakSquared * Samples / SumSquared), IdenticalPsnr);
}

namespace {

// The squared errors of a run of pixels, in whole numbers.
struct ErrorSums {
  uint64_t Opaque = 0;  // the colour error of pixels opaque in both
  uint64_t Rgba = 0;    // all four components of the other pixels
  uint64_t Black = 0;   // the other pixels composited over black, times 255
};

// Adds pixel P against output pixel Q.
inline void AddPixel(const Pixel32& P, const Pixel32& Q, ErrorSums& S) {
  const int dr = P.r - Q.r, dg = P.g - Q.g, db = P.b - Q.b;
  const uint32_t colour = uint32_t(dr * dr + dg * dg + db * db);
  // Pixels opaque in both compare over black as they are: each composited
  // difference is 255 times the plain one. The rest are summed in full.
  if ((P.a & Q.a) == 255) {
    S.Opaque += colour;
    return;
  }
  if (P.a == 0 && Q.a == 0) return;  // invisible in both, whatever the colours
  const int da = P.a - Q.a;
  S.Rgba += colour + uint32_t(da * da);
  const int64_t br = OverBlack255(P.r, P.a) - OverBlack255(Q.r, Q.a);
  const int64_t bg = OverBlack255(P.g, P.a) - OverBlack255(Q.g, Q.a);
  const int64_t bb = OverBlack255(P.b, P.a) - OverBlack255(Q.b, Q.a);
  S.Black += uint64_t(br * br + bg * bg + bb * bb);
}

// Pixels First .. Last - 1; OutputAt(i) gives output pixel i.
template <class Output>
void AddPixels(const Pixel32* Reference, const Output& OutputAt, size_t First, size_t Last, ErrorSums& S) {
  for (size_t i = First; i < Last; ++i) AddPixel(Reference[i], OutputAt(i), S);
}

#if defined(__x86_64__) || defined(__i386__)

bool CpuHasAvx2() {
  static const bool Has = ProcessorHasAvx2();
  return Has;
}

// Adds the eight 32-bit lanes to Total and clears them.
__attribute__((target("avx2"))) inline void AddLanes(__m256i& Lanes, uint64_t& Total) {
  alignas(32) uint32_t v[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(v), Lanes);
  for (uint32_t x : v) Total += x;
  Lanes = _mm256_setzero_si256();
}

// The same for an 8-bit output, eight pixels at a time: eight pixels opaque
// in both (most of a texture) have their colour error summed at once, others
// go one by one.
__attribute__((target("avx2"))) void AddIndexedPixelsAvx2(const Pixel32* Reference, const unsigned char* Indices,
                                                          const Pixel32* Colours, size_t First, size_t Last,
                                                          ErrorSums& S) {
  static_assert(sizeof(Pixel32) == 4, "eight pixels are a vector");
  const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));  // the alpha bytes, in the lanes' byte order
  const __m256i zero = _mm256_setzero_si256();
  // A 32-bit lane gains at most 4 x 255^2 a step: added into 64 bits every
  // 16384 steps, before it can reach 2^32.
  constexpr size_t StepsPerFlush = 16384;
  __m256i lanes = zero;
  size_t steps = 0;
  size_t i = First;
  for (; i + 8 <= Last; i += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Reference + i));
    const __m256i index = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Indices + i)));
    const __m256i q = _mm256_i32gather_epi32(reinterpret_cast<const int*>(Colours), index, 4);
    const __m256i both = _mm256_and_si256(_mm256_and_si256(p, q), opaque);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(both, opaque)) != -1) {
      for (size_t k = i; k < i + 8; ++k) AddPixel(Reference[k], Colours[Indices[k]], S);
      continue;
    }
    // Alpha is 255 in both, so its difference adds nothing to the sums of squares.
    const __m256i low = _mm256_sub_epi16(_mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(q, zero));
    const __m256i high = _mm256_sub_epi16(_mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(q, zero));
    lanes = _mm256_add_epi32(lanes, _mm256_add_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high)));
    if (++steps == StepsPerFlush) {
      AddLanes(lanes, S.Opaque);
      steps = 0;
    }
  }
  AddLanes(lanes, S.Opaque);
  for (; i < Last; ++i) AddPixel(Reference[i], Colours[Indices[i]], S);
}

#endif

// Pixels summed in whole numbers before they join the totals: a pixel adds at
// most 3 x 65025^2 composited, so a block's sums stay below 2^53, exact in a
// double as in 64 bits.
constexpr size_t PixelsPerBlock = size_t(1) << 19;

// Block by block: AddBlock(First, Last, Sums) adds the pixels of a block.
template <class AddBlock>
PsnrFigures PsnrOf(size_t Count, const AddBlock& Add) {
  double rgba = 0.0, black = 0.0;
  for (size_t first = 0; first < Count; first += PixelsPerBlock) {
    ErrorSums s;
    Add(first, std::min(Count, first + PixelsPerBlock), s);
    rgba += double(s.Rgba + s.Opaque);
    black += double(s.Black + s.Opaque * uint64_t(PeakSquared));
  }
  black /= PeakSquared;  // the composited components were 255 times too large
  PsnrFigures f;
  f.Rgba = PsnrFromSquaredError(rgba, 4.0 * double(Count));
  f.OverBlack = PsnrFromSquaredError(black, 3.0 * double(Count));
  f.Exact = rgba == 0.0;
  return f;
}

}  // namespace

bool PsnrPathRuns(PsnrPath Path) {
#if defined(__x86_64__) || defined(__i386__)
  if (Path == PsnrPath::Avx2) return CpuHasAvx2();
#else
  if (Path == PsnrPath::Avx2) return false;
#endif
  return true;
}

PsnrFigures ComputePsnr(const Pixel32* Reference, const Pixel32* Output, size_t Count) {
  return PsnrOf(Count, [&](size_t First, size_t Last, ErrorSums& S) {
    AddPixels(Reference, [Output](size_t i) { return Output[i]; }, First, Last, S);
  });
}

PsnrFigures ComputePsnr(const Pixel32* Reference, const unsigned char* Indices, const Palette& Entries,
                        size_t Count, PsnrPath Path) {
  std::array<Pixel32, PaletteEntries> colours;
  for (size_t k = 0; k < colours.size(); ++k) {
    const PalEntry& e = Entries[k];
    colours[k] = Pixel32{e.r, e.g, e.b, e.a};
  }
#if defined(__x86_64__) || defined(__i386__)
  if ((Path == PsnrPath::Fastest || Path == PsnrPath::Avx2) && CpuHasAvx2())
    return PsnrOf(Count, [&](size_t First, size_t Last, ErrorSums& S) {
      AddIndexedPixelsAvx2(Reference, Indices, colours.data(), First, Last, S);
    });
#endif
  return PsnrOf(Count, [&](size_t First, size_t Last, ErrorSums& S) {
    AddPixels(Reference, [Indices, &colours](size_t i) { return colours[Indices[i]]; }, First, Last, S);
  });
}

}  // namespace report
