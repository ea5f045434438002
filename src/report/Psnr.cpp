#include "report/Psnr.h"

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

PsnrFigures ComputePsnr(const Pixel32* Reference, const Pixel32* Output, size_t Count) {
  double rgba = 0.0, black = 0.0;  // sums of whole numbers, exact in double
  for (size_t i = 0; i < Count; ++i) {
    const Pixel32& p = Reference[i];
    const Pixel32& q = Output[i];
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

}  // namespace report
