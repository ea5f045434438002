// Peak signal-to-noise ratio of an output against its input, both as RGBA
// pixels of the same size.
#pragma once

#include <cstddef>

#include "TextureClass/TextureClass.h"

namespace report {

constexpr double IdenticalPsnr = 100.0;  // written for images without any difference

struct PsnrFigures {
  double Rgba = IdenticalPsnr;       // all four components; a pixel transparent in both counts as equal
  double OverBlack = IdenticalPsnr;  // red, green and blue composited over black
  bool Exact = true;                 // no difference at all (so none over black either)
};

// The ways of summing the errors of an 8-bit output: the same sums on each.
enum class PsnrPath { Fastest, Scalar, Avx2 };
bool PsnrPathRuns(PsnrPath Path);  // whether this processor has the path (else the scalar one is taken)

PsnrFigures ComputePsnr(const Pixel32* Reference, const Pixel32* Output, size_t Count);
// The same with the output as 8-bit indices into Entries.
PsnrFigures ComputePsnr(const Pixel32* Reference, const unsigned char* Indices, const Palette& Entries,
                        size_t Count, PsnrPath Path = PsnrPath::Fastest);

// 10 log10(255^2 / mean squared error), at most IdenticalPsnr, which an error of 0 gets.
double PsnrFromSquaredError(double SumSquared, double Samples);

}  // namespace report
