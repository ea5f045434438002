#include "report/Psnr.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>

namespace report {

namespace {

constexpr double PeakSquared = 255.0 * 255.0;

// A component composited over black, times 255 (a whole number).
int OverBlack255(unsigned char c, unsigned char a) { return int(c) * int(a); }

}  // namespace

double PsnrFromSquaredError(double SumSquared, double Samples) {
  if (SumSquared <= 0.0 || Samples <= 0.0) return IdenticalPsnr;
  return 10.0 * std::log10(PeakSquared * Samples / SumSquared);
}

namespace {

// Pixels summed in whole numbers before they join the totals: a pixel adds at
// most 3 x 65025^2 composited, so a block's sums stay below 2^53, exact in a
// double as in 64 bits.
constexpr size_t PixelsPerBlock = size_t(1) << 19;

// OutputAt(i) gives output pixel i.
template <class Output>
PsnrFigures PsnrOf(const Pixel32* Reference, const Output& OutputAt, size_t Count) {
  double rgba = 0.0, black = 0.0;
  for (size_t first = 0; first < Count; first += PixelsPerBlock) {
    const size_t last = std::min(Count, first + PixelsPerBlock);
    // Pixels opaque in both compare over black as they are: each composited
    // difference is 255 times the plain one. The rest are summed in full.
    uint64_t opaque = 0, blockRgba = 0, blockBlack = 0;
    for (size_t i = first; i < last; ++i) {
      const Pixel32 p = Reference[i];
      const Pixel32 q = OutputAt(i);
      const int dr = p.r - q.r, dg = p.g - q.g, db = p.b - q.b;
      const uint32_t colour = uint32_t(dr * dr + dg * dg + db * db);
      if ((p.a & q.a) == 255) {
        opaque += colour;
        continue;
      }
      if (p.a == 0 && q.a == 0) continue;  // invisible in both, whatever the colours
      const int da = p.a - q.a;
      blockRgba += colour + uint32_t(da * da);
      const int64_t br = OverBlack255(p.r, p.a) - OverBlack255(q.r, q.a);
      const int64_t bg = OverBlack255(p.g, p.a) - OverBlack255(q.g, q.a);
      const int64_t bb = OverBlack255(p.b, p.a) - OverBlack255(q.b, q.a);
      blockBlack += uint64_t(br * br + bg * bg + bb * bb);
    }
    blockRgba += opaque;
    blockBlack += opaque * uint64_t(PeakSquared);
    rgba += double(blockRgba);
    black += double(blockBlack);
  }
  black /= PeakSquared;  // the composited components were 255 times too large
  PsnrFigures f;
  f.Rgba = PsnrFromSquaredError(rgba, 4.0 * double(Count));
  f.OverBlack = PsnrFromSquaredError(black, 3.0 * double(Count));
  return f;
}

}  // namespace

PsnrFigures ComputePsnr(const Pixel32* Reference, const Pixel32* Output, size_t Count) {
  return PsnrOf(Reference, [Output](size_t i) { return Output[i]; }, Count);
}

PsnrFigures ComputePsnr(const Pixel32* Reference, const unsigned char* Indices, const Palette& Entries,
                        size_t Count) {
  std::array<Pixel32, PaletteEntries> colours;
  for (size_t k = 0; k < colours.size(); ++k) {
    const PalEntry& e = Entries[k];
    colours[k] = Pixel32{e.r, e.g, e.b, e.a};
  }
  return PsnrOf(Reference, [Indices, &colours](size_t i) { return colours[Indices[i]]; }, Count);
}

}  // namespace report
