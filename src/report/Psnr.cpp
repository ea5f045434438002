#include "report/Psnr.h"

#include <array>
#include <cmath>

namespace report {

namespace {

constexpr double PeakSquared = 255.0 * 255.0;

double Square(double v) { return v * v; }

// A component composited over black, times 255 (a whole number).
int OverBlack255(unsigned char c, unsigned char a) { return int(c) * int(a); }

}  // namespace

double PsnrFromSquaredError(double SumSquared, double Samples) {
  if (SumSquared <= 0.0 || Samples <= 0.0) return IdenticalPsnr;
  return 10.0 * std::log10(PeakSquared * Samples / SumSquared);
}

namespace {

// OutputAt(i) gives output pixel i.
template <class Output>
PsnrFigures PsnrOf(const Pixel32* Reference, const Output& OutputAt, size_t Count) {
  double rgba = 0.0, black = 0.0;  // sums of whole numbers, exact in double
  for (size_t i = 0; i < Count; ++i) {
    const Pixel32& p = Reference[i];
    const Pixel32 q = OutputAt(i);
    if (p.a == 0 && q.a == 0) continue;  // invisible in both, whatever the colours
    rgba += Square(double(p.r) - q.r) + Square(double(p.g) - q.g) + Square(double(p.b) - q.b) +
            Square(double(p.a) - q.a);
    black += Square(OverBlack255(p.r, p.a) - OverBlack255(q.r, q.a)) +
             Square(OverBlack255(p.g, p.a) - OverBlack255(q.g, q.a)) +
             Square(OverBlack255(p.b, p.a) - OverBlack255(q.b, q.a));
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
