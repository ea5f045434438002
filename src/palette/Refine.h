// Palette refinement: passes that move each free entry to the weighted mean of
// the image colours the remap's search gives it, with little-used entries moved
// between passes to where the error is largest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "palette/Dither.h"
#include "palette/Distance.h"
#include "TextureClass/TextureClass.h"

struct ColourCount {
  Pixel32 Colour;
  uint64_t Count = 0;
};
// Each colour once, ascending by its packed RGBA value.
using ColourCounts = std::vector<ColourCount>;

// The distinct colours of Pixels with their pixel counts; pixels marked
// DitherForcedMark in Forced (empty: none) are left out, as the remap gives
// them entry 0 whatever the palette holds.
ColourCounts CountColours(const std::vector<Pixel32>& Pixels, const std::vector<unsigned char>& Forced);

// The same with each pixel counted as its weight in Weights (one per pixel;
// past its end 1) in units of 1/WeightUnits, at least one unit per colour.
constexpr double WeightUnits = 16.0;
ColourCounts CountColours(const std::vector<Pixel32>& Pixels, const std::vector<unsigned char>& Forced,
                          const std::vector<float>& Weights);
// Counts, the plain counts of Pixels and Forced, made those weighted counts.
void WeighColourCounts(ColourCounts& Counts, const std::vector<Pixel32>& Pixels,
                       const std::vector<unsigned char>& Forced, const std::vector<float>& Weights);

// Adds the colours of More to Into. The sum does not depend on the order in
// which images are added.
void AddColourCounts(ColourCounts& Into, const ColourCounts& More);

// The nearest-colour search's distance divided by 32 squared: one level of
// green or alpha counts 1.
double SearchError(const Pixel32& Colour, const PalEntry& Entry);

// Makes the remap's nearest-colour search over the first Size entries of a
// palette as it stands; the search may be called from several threads.
using PaletteSearch = std::function<NearestEntrySearch(const Palette& Pal, int Size)>;

struct RefineOutcome {
  int Passes = 0;            // passes whose palette was kept
  double ErrorBefore = 0.0;  // mean error per pixel (SearchError or CompositeError) with the palette given
  double ErrorAfter = 0.0;   // and with the palette returned
  bool Changed = false;      // some entry holds another colour
};

// Refines the first Size entries of Pal against Colours in up to MaxPasses
// passes under Metric (SearchOf must search under it too); Fixed entries keep
// their colour. A pass assigns every colour to the entry the search gives,
// moves every free entry that drew colours to their mean (count-weighted,
// halves rounded to even; composite: the mean of their points), and may move
// the least-used free entries onto the colours that cost the most. A pass
// that would raise the error is undone; passes stop early when nothing moves.
// Composite: wide clusters' entries are held at their exact means between
// passes (searched at their points, not at whole levels) and each pass's
// palette, rounded to whole levels, is measured with the composite search; the
// best of them is returned (so more passes never give a higher error).
// Weights are the composite distance's (unset: the base ones).
// The result is the same for any thread count.
RefineOutcome RefinePalette(Palette& Pal, int Size, const std::array<bool, PaletteEntries>& Fixed,
                            const ColourCounts& Colours, int MaxPasses, const PaletteSearch& SearchOf,
                            SearchMetric Metric = SearchMetric::Weighted,
                            const ShownWeights& Weights = BaseShownWeights);

// The colours of Images as remapping will see them, each image read, counted
// and released in turn; an image that cannot be read adds nothing.
ColourCounts RemapColoursOf(const RunSettings& S, const std::vector<Texture*>& Images);
