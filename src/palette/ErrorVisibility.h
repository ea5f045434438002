// How much an error of each pixel shows, for the perceptual refinement: the
// CIELAB planes of the colour shown over black and over white, each error
// weighed by what the structural similarity of its neighbourhood loses by it
// (a flat plane shows a small error, a busy one hides it; a plane whose
// local mean is near zero, as the colour planes of a grey, shows a shift of
// its mean most), relative to what the composite distance counts for it.
// Refining with these weights spends entries where errors are seen: on the
// colour of flat greys rather than on the noise of a busy texture.
#pragma once

#include <vector>

#include "TextureClass/TextureClass.h"

// What MeasureVisibility finds: Weights as ErrorVisibility gives them, and
// Channels, the composite distance's weights for the image's look: the base
// ones, with red or blue raised (up to green's) where an error in that channel
// costs the image's lightness and colour planes more than it costs a typical
// texture's (a texture of saturated reds, whose lightness and red-green plane
// follow red, has red weighed nearly as green).
struct VisibilityMap {
  std::vector<float> Weights;
  ShownWeights Channels;
};
// Without WithWeights, Weights is left empty (only Channels is measured).
VisibilityMap MeasureVisibility(const std::vector<Pixel32>& Pixels, int Width, int Height, bool WithWeights = true);
ShownWeights ShownWeightsOf(const std::vector<Pixel32>& Pixels, int Width, int Height);

// One weight per pixel of a Width x Height image (row by row), of mean 1 over
// the pixels that are not fully transparent, between 1/MaxVisibility and
// MaxVisibility. Computed on the worker pool, the same for any thread count.
std::vector<float> ErrorVisibility(const std::vector<Pixel32>& Pixels, int Width, int Height);

// The largest weight (and the inverse of the smallest) a pixel is given.
constexpr float MaxVisibility = 10.0f;
