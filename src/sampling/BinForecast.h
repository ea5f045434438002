// The bins a sampling pass would leave, counted without sampling. Whether a
// retry loop samples again depends only on how many bins a pass makes, and
// that is a matter of which colours the image's levels hold, not of their
// order or their sums: a pass whose count sends the loop on need not fill
// the table at all. The levels are counted in stripes on the pool, each
// stripe's colours listed once (where they are few) and keyed again at each
// pass's depths; the count stops where the pass would stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sampling/ColorBins.h"
#include "sampling/Sampling.h"
#include "TextureClass/TextureClass.h"

struct RunSettings;

struct ForecastLimits {
  bool On = true;                            // off: every pass samples (the plain loop)
  // An image of fewer samples samples every pass. Below it an image's
  // one-image passes add the colours it took apart once (TakeSamples), which
  // costs less than the count.
  size_t FromSamples = MaxTakenSamples + 1;
  size_t StripePixels = size_t{1} << 18;     // a level is counted in stripes of this many pixels
  size_t BandPixels = size_t{1} << 20;       // the pool's sampling pass keeps bin numbers for this many pixels
  // Count even where no other thread helps. On one thread a pass that
  // overflows stops as early as the count would, and the last pass is counted
  // and then sampled: every pass sampling is as fast there.
  bool EvenAlone = false;
};

// A pass as it would leave the table: its bins, and the tags its samples of
// forced bins take from the table's UniqueTag.
struct ForecastPass {
  int Bins = 0;
  uint32_t TagsTaken = 0;
};

// One image's counts through one retry loop (the stripes' colours are kept
// from pass to pass while the levels are scaled from the same maps).
class BinForecast {
 public:
  explicit BinForecast(const ForecastLimits& Limits) : Limits(Limits) {}

  // What SampleColors (or the taken samples) would leave in a table set up
  // with Shape and allowing MaxAllowed bins; false when the forecast cannot
  // tell (too few samples, forced levels before others, no memory), and
  // then the pass has to be sampled.
  bool Forecast(Texture& Tex, const RunSettings& S, int MipsLimit, const SampleShape& Shape, int MaxAllowed,
                ForecastPass& Out);

  // The bins of each stripe of the last count, in the order of their first
  // samples, when that count was complete and made at Shape and MipsLimit;
  // null otherwise. The pool's sampling pass starts from them.
  const std::vector<std::vector<uint64_t>>* FirstBins(const SampleShape& Shape, int MipsLimit) const;

  struct Stripe {
    bool Built = false;              // its colours were looked at
    bool Listed = false;             // ... and are few enough to be listed in Ints
    std::vector<uint32_t> Ints;      // each colour's key components, packed a byte each
  };

 private:
  struct LevelColours {
    Texture::ScaleSource From;
    int ColourSpace = -1;
    std::vector<Stripe> Stripes;
  };
  struct LastCount {
    bool Complete = false;
    SampleShape Shape;
    int MipsLimit = -1;
    std::vector<std::vector<uint64_t>> Firsts;
  };
  ForecastLimits Limits;
  std::vector<LevelColours> Levels;
  LastCount Last;
  bool Off = false;  // decided once: the image is not counted
};

// Samples the image's levels into Bins, just set up for a pass, as
// SampleColors does: the same bins, numbers, chains and sums. The bins are
// made first, in the order of their first samples, found in stripes on the
// pool; then each stripe notes its pixels' bins, and each bin's sums are
// added by one thread in sample order (a bin's float sums depend on their
// order; which thread adds them does not). False where it cannot, the table
// then empty again: a pass that would stop at the allowance, forced levels
// before others, no memory. SampleColors does it then.
// Counted: a count of the same pass (its bins in order are taken from it), or null.
bool SampleColorsOnPool(Texture& Tex, const RunSettings& S, ColorBinTable& Bins, int MipsLimit, int MaxAllowed,
                        const ForecastLimits& Limits, const BinForecast* Counted = nullptr);
