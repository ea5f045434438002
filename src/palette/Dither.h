// Error diffusion onto a palette: serpentine rows, 7/16, 3/16, 5/16 and 1/16 of
// each pixel's error to its unvisited neighbours, scaled by a strength in 1..100.
#pragma once

#include <functional>
#include <vector>

#include "palette/Distance.h"
#include "TextureClass/TextureClass.h"

// The nearest-colour search's component weights: the distance is
// (17 dr)^2 + (32 dg)^2 + (9 db)^2 + (32 da)^2.
struct SearchWeights {
  static constexpr int Red = 17;
  static constexpr int Green = 32;
  static constexpr int Blue = 9;
  static constexpr int Alpha = 32;
};

// The remap's nearest-colour search over the palette being worked on; it takes
// components in 0..255 and returns an entry index.
using NearestEntrySearch = std::function<int(int r, int g, int b, int a)>;

constexpr unsigned char DitherForcedMark = 255;  // a mask value that forces entry 0
constexpr int MaxDitherStrength = 100;

// An image being remapped: Width x Height pixels, top row first. Forced is empty
// or holds one mask value per pixel; a pixel marked DitherForcedMark gets entry 0.
struct DitherSource {
  const std::vector<Pixel32>& Pixels;
  int Width;
  int Height;
  const std::vector<unsigned char>& Forced;
};

// Remaps Source to Pal (its first PaletteSize entries) with error diffusion at
// Strength (1..100) into Indices, one per pixel (the shorter of the image and
// Indices). Weighted: the error is taken per straight component, held within
// a bound of equal weighted size for every component. Composite: the error is
// taken in premultiplied components and alpha (what is shown over black and
// white), and an opaque pixel's alpha stays 255. A pixel whose colour is an
// entry keeps that entry; forced and fully transparent pixels neither receive
// nor pass on error. Nearest must search Pal under Metric.
void DitherToPalette(const DitherSource& Source, const Palette& Pal, int PaletteSize, int Strength,
                     const NearestEntrySearch& Nearest, std::vector<unsigned char>& Indices,
                     SearchMetric Metric = SearchMetric::Weighted);

// How far Indices (into Pal, one per pixel of Source) look from Source: the
// squared error of the colours shown over black and over white, both images
// blurred with a Gaussian of sigma 1 (7 taps, edges repeated) first, summed
// over the pixels and the six channels. A remap is kept dithered only when
// this is lower than without dithering.
double BlurredShownError(const DitherSource& Source, const Palette& Pal, const std::vector<unsigned char>& Indices);
