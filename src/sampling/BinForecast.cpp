// Counting a pass's bins in stripes on the pool, without sampling.
#include "sampling/BinForecast.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "base/WorkerPool.h"
#include "sampling/BinKeys.h"

namespace {

constexpr uint64_t NoEntry = UINT64_MAX;      // no bucket and key is this: buckets are below 2^16
// The pool's sampling pass finds a band's bins in pieces of at most this many
// pixels: a band of a mebipixel then keeps every thread busy, and a lane's
// scratch stays small.
constexpr size_t SumPiecePixels = size_t{1} << 15;
constexpr size_t ListedColoursShare = 8;      // a stripe's colours are listed when at most one pixel in this many
constexpr size_t StopCheckPixels = 4096;      // a stripe looks this often whether another filled the count
constexpr uint64_t SlotMultiplier = 0x9E3779B97F4A7C15ull;

// An open-addressing set of 64-bit values (never NoEntry).
class ValueSet {
 public:
  void Start(size_t MostEntries) {
    int Bits = 6;
    while ((size_t{1} << Bits) < 2 * MostEntries + 2) ++Bits;
    Slots.assign(size_t{1} << Bits, NoEntry);
    Shift = 64 - Bits;
    Count = 0;
  }
  // True when Value was not in the set.
  bool Insert(uint64_t Value) {
    const size_t Mask = Slots.size() - 1;
    for (size_t i = static_cast<size_t>((Value * SlotMultiplier) >> Shift);; i = (i + 1) & Mask) {
      uint64_t& e = Slots[i];
      if (e == Value) return false;
      if (e == NoEntry) {
        e = Value;
        ++Count;
        return true;
      }
    }
  }
  size_t Size() const { return Count; }
  const std::vector<uint64_t>& Entries() const { return Slots; }

 private:
  std::vector<uint64_t> Slots;
  int Shift = 58;
  size_t Count = 0;
};

// The bins the stripes find, in one set that every lane adds to: values are
// only ever added, each slot going once from empty to a value, so the set
// ends holding exactly the union whichever lane found what. It stops taking
// values once it holds Stop of them; a lane that adds one then stops, so it
// never holds more than Stop plus one per lane.
class SharedKeys {
 public:
  SharedKeys(size_t Stop, int Lanes) : Stop(Stop) {
    int Bits = 6;
    while ((size_t{1} << Bits) < 2 * (Stop + static_cast<size_t>(Lanes)) + 2) ++Bits;
    Slots = std::vector<std::atomic<uint64_t>>(size_t{1} << Bits);
    for (std::atomic<uint64_t>& e : Slots) e.store(NoEntry, std::memory_order_relaxed);
    Shift = 64 - Bits;
  }
  // False once the set holds Stop values.
  bool Add(uint64_t Value) {
    const size_t Mask = Slots.size() - 1;
    for (size_t i = static_cast<size_t>((Value * SlotMultiplier) >> Shift);; i = (i + 1) & Mask) {
      uint64_t e = Slots[i].load(std::memory_order_relaxed);
      if (e == NoEntry) {
        if (Slots[i].compare_exchange_strong(e, Value, std::memory_order_relaxed))
          return Count.fetch_add(1, std::memory_order_relaxed) + 1 < Stop;
      }
      if (e == Value) return true;
    }
  }
  bool Full() const { return Count.load(std::memory_order_relaxed) >= Stop; }
  size_t Size() const { return std::min(Count.load(std::memory_order_relaxed), Stop); }

 private:
  size_t Stop;
  std::vector<std::atomic<uint64_t>> Slots;
  int Shift = 58;
  std::atomic<size_t> Count{0};
};

// A pixel as sampling sees it: a fully transparent pixel's colour is cleared.
uint32_t SampledRgba(const Pixel32& p) {
  if (p.a == 0) return 0;
  return static_cast<uint32_t>(p.r) | (static_cast<uint32_t>(p.g) << 8) | (static_cast<uint32_t>(p.b) << 16) |
         (static_cast<uint32_t>(p.a) << 24);
}

Pixel32 Unpacked(uint32_t v) {
  return Pixel32{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                 static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

uint32_t PackedInts(const BinComponents& c) {
  return static_cast<uint32_t>(c.Int[0]) | (static_cast<uint32_t>(c.Int[1]) << 8) |
         (static_cast<uint32_t>(c.Int[2]) << 16) | (static_cast<uint32_t>(c.Int[3]) << 24);
}

// The stripe's distinct colours as key components, when they are few.
void ListColours(const Pixel32* Pixels, size_t Count, int ColourSpace, BinForecast::Stripe& Out, ValueSet& Seen) {
  Out.Built = true;
  Out.Listed = false;
  const size_t Most = Count / ListedColoursShare;
  if (Most == 0) return;
  Seen.Start(Most);
  std::vector<uint32_t> Found;
  uint32_t Last = 0;
  for (size_t n = 0; n < Count; ++n) {
    const uint32_t Rgba = SampledRgba(Pixels[n]);
    if (n > 0 && Rgba == Last) continue;  // a run of one colour is looked up once
    Last = Rgba;
    if (!Seen.Insert(Rgba)) continue;
    if (Found.size() >= Most) return;
    Found.push_back(Rgba);
  }
  Out.Ints.resize(Found.size());
  for (size_t k = 0; k < Found.size(); ++k) Out.Ints[k] = PackedInts(ComponentsOf(Unpacked(Found[k]), ColourSpace));
  Out.Listed = true;
}

struct StripeWork {
  const Pixel32* Pixels;
  size_t Count;
  BinForecast::Stripe* Colours;
};

// Adds the stripe's bins to Keys, and lists them in the order of their
// first samples in First (Seen holds them); false once Keys is full.
bool CountStripe(const StripeWork& w, int ColourSpace, const SampleShape& Shape, SharedKeys& Keys, size_t Stop,
                 ValueSet& Seen, std::vector<uint64_t>& First) {
  First.clear();
  Seen.Start(std::min(Stop, w.Colours->Listed ? w.Colours->Ints.size() : w.Count));
  const auto Note = [&](uint64_t Key) {
    if (!Seen.Insert(Key)) return true;
    First.push_back(Key);
    return Keys.Add(Key);
  };
  if (w.Colours->Listed) {
    for (const uint32_t v : w.Colours->Ints) {
      BinComponents c{};
      for (int k = 0; k < 4; ++k) c.Int[k] = static_cast<int>((v >> (8 * k)) & 0xFF);
      if (!Note(BucketAndKeyOf(KeyOf(c, Shape)))) return false;
    }
    return true;
  }
  uint32_t Last = 0;
  for (size_t n = 0; n < w.Count; ++n) {
    if (n % StopCheckPixels == 0 && Keys.Full()) return false;
    const uint32_t Rgba = SampledRgba(w.Pixels[n]);
    if (n > 0 && Rgba == Last) continue;
    Last = Rgba;
    if (!Note(BucketAndKeyOf(KeyOf(ComponentsOf(Unpacked(Rgba), ColourSpace), Shape)))) return false;
  }
  return true;
}

}  // namespace

bool BinForecast::Forecast(Texture& Tex, const RunSettings& S, int MipsLimit, const SampleShape& Shape,
                           int MaxAllowed, ForecastPass& Out) {
  Last.Complete = false;
  Last.Firsts.clear();
  if (Off || !Limits.On || !(Limits.EvenAlone || OtherThreadsMayHelp())) return false;
  const int ColourSpace = Shape.QuantColorSpace;
  const size_t StripePixels = std::max<size_t>(Limits.StripePixels, 1);
  try {
    std::vector<StripeWork> Work;
    size_t Samples = 0;
    uint64_t Forced = 0;  // samples of levels with a bin per sample
    bool Countable = true;
    int Level = 0;
    Tex.VisitSampledLevels(S, MipsLimit, [&](const Pixel32* Pixels, int Width, int Height, int ForceBins) {
      const size_t n = Pixels == nullptr ? 0 : static_cast<size_t>(Width) * static_cast<size_t>(Height);
      Samples += n;
      if (ForceBins) {
        Forced += n;
      } else if (Forced > 0 && n > 0) {
        Countable = false;  // forced bins before a level's own: the count would depend on the order
        return false;
      } else {
        if (Levels.size() <= static_cast<size_t>(Level)) Levels.resize(static_cast<size_t>(Level) + 1);
        LevelColours& L = Levels[static_cast<size_t>(Level)];
        const size_t Stripes = (n + StripePixels - 1) / StripePixels;
        if (!(L.From == Tex.ScaledFrom) || L.ColourSpace != ColourSpace || L.Stripes.size() != Stripes) {
          L.From = Tex.ScaledFrom;
          L.ColourSpace = ColourSpace;
          L.Stripes.assign(Stripes, Stripe{});
        }
        for (size_t k = 0; k < Stripes; ++k)
          Work.push_back(StripeWork{Pixels + k * StripePixels, std::min(StripePixels, n - k * StripePixels),
                                    &L.Stripes[k]});
      }
      ++Level;
      return true;
    });
    if (!Countable) return false;
    if (Samples < Limits.FromSamples) {
      Off = true;
      return false;
    }
    const size_t Stop = static_cast<size_t>(std::max(TooManyBinsFor(MaxAllowed), 0));
    size_t Made = 0;  // bins of the levels' own colours, up to the stop
    if (Stop > 0 && !Work.empty()) {
      const int Lanes = std::clamp(RunThreads(), 1, static_cast<int>(Work.size()));
      SharedKeys Keys(Stop, Lanes);
      std::atomic<size_t> Next{0};
      Last.Firsts.assign(Work.size(), {});
      Last.Complete = false;
      ParallelFor(Lanes, Lanes, [&](int) {
        ValueSet Seen;
        for (size_t k; (k = Next.fetch_add(1)) < Work.size() && !Keys.Full();) {
          const StripeWork& w = Work[k];
          if (!w.Colours->Built) ListColours(w.Pixels, w.Count, ColourSpace, *w.Colours, Seen);
          if (!CountStripe(w, ColourSpace, Shape, Keys, Stop, Seen, Last.Firsts[k])) return;
        }
      });
      Made = Keys.Size();
      // A count that met no stop has every stripe's first bins: the pass's own.
      Last.Complete = !Keys.Full();
      Last.Shape = Shape;
      Last.MipsLimit = MipsLimit;
      if (!Last.Complete) Last.Firsts.clear();
    }
    // Each sample of a forced level makes a bin of its own until the stop.
    const uint64_t Tags = Made < Stop ? std::min<uint64_t>(Forced, Stop - Made) : 0;
    Out.Bins = static_cast<int>(Made + Tags);
    Out.TagsTaken = static_cast<uint32_t>(Tags);
    return true;
  } catch (const std::bad_alloc&) {
    Levels.clear();
    Last = LastCount{};
    Off = true;
    return false;
  }
}

const std::vector<std::vector<uint64_t>>* BinForecast::FirstBins(const SampleShape& Shape, int MipsLimit) const {
  const SampleShape& s = Last.Shape;
  const bool Same = s.RedReduce == Shape.RedReduce && s.GreenReduce == Shape.GreenReduce &&
                    s.BlueReduce == Shape.BlueReduce && s.AlphaReduce == Shape.AlphaReduce &&
                    s.QuantColorSpace == Shape.QuantColorSpace && Last.MipsLimit == MipsLimit;
  return Last.Complete && Same ? &Last.Firsts : nullptr;
}

namespace {

// The bin of each bucket and key, read by every thread once made.
class BinMap {
 public:
  explicit BinMap(const std::vector<uint64_t>& Keys, int FirstBin) {
    int Bits = 6;
    while ((size_t{1} << Bits) < 2 * Keys.size() + 2) ++Bits;
    Slots.assign(size_t{1} << Bits, NoEntry);
    Bins.assign(Slots.size(), 0);
    Shift = 64 - Bits;
    for (size_t k = 0; k < Keys.size(); ++k) {
      size_t i = SlotOf(Keys[k]);
      while (Slots[i] != NoEntry) i = (i + 1) & (Slots.size() - 1);
      Slots[i] = Keys[k];
      Bins[i] = FirstBin + static_cast<int>(k);
    }
  }
  int Find(uint64_t Key) const {
    for (size_t i = SlotOf(Key);; i = (i + 1) & (Slots.size() - 1))
      if (Slots[i] == Key) return Bins[i];
      else if (Slots[i] == NoEntry) return 0;
  }

 private:
  size_t SlotOf(uint64_t Key) const { return static_cast<size_t>((Key * SlotMultiplier) >> Shift); }
  std::vector<uint64_t> Slots;
  std::vector<int> Bins;
  int Shift = 58;
};

// A level the pass samples: its pixels as read, and where sampling clears
// the colours of its fully transparent pixels (none for the image itself).
struct PassLevel {
  const Pixel32* Read;
  Pixel32* Cleared;
  size_t Count;
  int Width, Height;
};

Pixel32 AsSampled(Pixel32 p) {
  if (p.a == 0) p.r = p.g = p.b = 0;
  return p;
}

struct StripeSpan {
  size_t Level, Begin, Count;
};

std::vector<StripeSpan> Stripes(const std::vector<PassLevel>& Levels, size_t StripePixels) {
  std::vector<StripeSpan> Out;
  for (size_t l = 0; l < Levels.size(); ++l)
    for (size_t b = 0; b < Levels[l].Count; b += StripePixels)
      Out.push_back(StripeSpan{l, b, std::min(StripePixels, Levels[l].Count - b)});
  return Out;
}

// Each stripe's bins in the order of their first samples; false when a
// stripe alone has Stop of them (the pass would stop).
bool FirstBinsOfStripes(const std::vector<PassLevel>& Levels, size_t StripePixels, const SampleShape& Shape,
                        size_t Stop, std::vector<std::vector<uint64_t>>& Firsts) {
  const std::vector<StripeSpan> Spans = Stripes(Levels, StripePixels);
  Firsts.assign(Spans.size(), {});
  std::atomic<bool> TooMany{false};
  ParallelFor(static_cast<int>(Spans.size()), 0, [&](int k) {
    if (TooMany.load(std::memory_order_relaxed)) return;
    const StripeSpan& Span = Spans[static_cast<size_t>(k)];
    const Pixel32* Pixels = Levels[Span.Level].Read + Span.Begin;
    ValueSet Seen;
    Seen.Start(std::min(Stop, Span.Count));
    std::vector<uint64_t>& Out = Firsts[static_cast<size_t>(k)];
    uint32_t Last = 0;
    for (size_t n = 0; n < Span.Count; ++n) {
      const uint32_t Rgba = SampledRgba(Pixels[n]);
      if (n > 0 && Rgba == Last) continue;
      Last = Rgba;
      const uint64_t Key = BucketAndKeyOf(KeyOf(ComponentsOf(Unpacked(Rgba), Shape.QuantColorSpace), Shape));
      if (!Seen.Insert(Key)) continue;
      Out.push_back(Key);
      if (Out.size() >= Stop) {
        TooMany.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return !TooMany.load();
}

// The bins of all stripes in the order of their first samples: a stripe's
// new bins follow those of the stripes before it. False when there are Stop
// of them or more.
bool BinsInOrder(const std::vector<std::vector<uint64_t>>& Firsts, size_t Stop, std::vector<uint64_t>& Order) {
  ValueSet Seen;
  Seen.Start(Stop);
  for (const std::vector<uint64_t>& Keys : Firsts)
    for (const uint64_t Key : Keys) {
      if (!Seen.Insert(Key)) continue;
      Order.push_back(Key);
      if (Order.size() >= Stop) return false;
    }
  return true;
}

// A sample as the pool's pass hands it to the lane that adds its bin's sums.
struct BinSample {
  int Bin;
  uint32_t Rgba;  // as sampled: a fully transparent pixel's colour cleared
};

// The level's samples into their bins, a band of pixels at a time. Each
// stripe finds its pixels' bins (clearing colours where sampling does) and
// groups its samples by the lane that owns their bin, keeping their order;
// then each lane adds the samples of its bins, stripe after stripe, so each
// bin takes its samples in the order sampling takes them.
void AddLevel(const PassLevel& L, const BinMap& Map, ColorBinTable& Bins, const SampleShape& Shape,
              const ForecastLimits& Limits, std::vector<BinSample>& Band) {
  const size_t StripePixels = std::clamp<size_t>(Limits.StripePixels, 1, SumPiecePixels);
  const int ColourSpace = Shape.QuantColorSpace;
  const size_t Lanes = static_cast<size_t>(std::clamp(RunThreads(), 1, std::max(Bins.bin_counter - 1, 1)));
  std::vector<size_t> Starts;  // per stripe, the first sample of each lane, and the stripe's end
  for (size_t At = 0; At < L.Count; At += Band.size()) {
    const size_t Count = std::min(Band.size(), L.Count - At);
    const size_t Pieces = (Count + StripePixels - 1) / StripePixels;
    Starts.assign(Pieces * (Lanes + 1), 0);
    // A lane's scratch lives for the band only, on whichever threads run it.
    std::atomic<size_t> NextPiece{0};
    ParallelFor(static_cast<int>(std::min(Lanes, Pieces)), static_cast<int>(Lanes), [&](int) {
      std::vector<BinSample> Found;
      std::vector<size_t> Next(Lanes + 1, 0);
      for (size_t k; (k = NextPiece.fetch_add(1)) < Pieces;) {
        const size_t Begin = k * StripePixels, End = std::min(Count, Begin + StripePixels);
        Found.resize(End - Begin);
        std::fill(Next.begin(), Next.end(), 0);
        uint32_t Last = 0;
        int LastBin = 0;
        for (size_t n = Begin; n < End; ++n) {
          const Pixel32 p = AsSampled(L.Read[At + n]);
          if (L.Cleared != nullptr && p.a == 0) L.Cleared[At + n] = p;
          const uint32_t Rgba = SampledRgba(p);
          if (n == Begin || Rgba != Last)
            LastBin = Map.Find(BucketAndKeyOf(KeyOf(ComponentsOf(p, ColourSpace), Shape)));
          Last = Rgba;
          Found[n - Begin] = BinSample{LastBin, Rgba};
          ++Next[static_cast<size_t>(LastBin) % Lanes + 1];
        }
        size_t* First = &Starts[k * (Lanes + 1)];
        Next[0] = Begin;
        for (size_t t = 0; t < Lanes; ++t) {
          Next[t + 1] += Next[t];
          First[t] = Next[t];
        }
        First[Lanes] = End;
        for (const BinSample& s : Found) Band[Next[static_cast<size_t>(s.Bin) % Lanes]++] = s;
      }
    });
    ParallelFor(static_cast<int>(Lanes), static_cast<int>(Lanes), [&](int Lane) {
      const size_t t = static_cast<size_t>(Lane);
      uint32_t Last = 0;
      float Sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      bool Any = false;
      for (size_t k = 0; k < Pieces; ++k) {
        const size_t* First = &Starts[k * (Lanes + 1)];
        for (size_t i = First[t]; i < First[t + 1]; ++i) {
          const BinSample s = Band[i];
          if (!Any || s.Rgba != Last) SumsOf(Unpacked(s.Rgba), ColourSpace, Sum);
          Any = true;
          Last = s.Rgba;
          COLORBIN& Bin = Bins.rgb_table[static_cast<size_t>(s.Bin)];
          Bin.r += Sum[0];
          Bin.g += Sum[1];
          Bin.b += Sum[2];
          Bin.a += Sum[3];
          Bin.weight += 1.0f;
        }
      }
    });
  }
}

}  // namespace

bool SampleColorsOnPool(Texture& Tex, const RunSettings& S, ColorBinTable& Bins, int MipsLimit, int MaxAllowed,
                        const ForecastLimits& Limits, const BinForecast* Counted) {
  if (!Limits.On || !(Limits.EvenAlone || OtherThreadsMayHelp()) || Bins.bin_counter != 1) return false;
  std::vector<PassLevel> Levels, Forced;
  bool Countable = true;
  size_t Samples = 0;
  int Visited = 0;
  Tex.VisitSampledLevels(S, MipsLimit, [&](const Pixel32* Pixels, int Width, int Height, int ForceBins) {
    const size_t n = Pixels == nullptr ? 0 : static_cast<size_t>(Width) * static_cast<size_t>(Height);
    Samples += n;
    ++Visited;
    const PassLevel L{Pixels, Tex.LevelIsImage ? nullptr : Tex.TempMap.data(), n, Width, Height};
    if (Tex.LevelIsImage) Tex.LevelCleared = true;  // as SampleColors marks it
    if (ForceBins) {
      Forced.push_back(L);
    } else if (n > 0) {
      if (!Forced.empty()) {
        Countable = false;
        return false;
      }
      Levels.push_back(L);
    }
    return true;
  });
  // No level at all: SampleColors leaves the table's count of bins in use as it was.
  if (!Countable || Visited == 0 || Samples < Limits.FromSamples) return false;
  const SampleShape Shape = ShapeOf(Bins);
  const size_t Stop = static_cast<size_t>(std::max(TooManyBinsFor(MaxAllowed), 0));
  try {
    if (Stop == 0) return false;
    const size_t StripePixels = std::max<size_t>(Limits.StripePixels, 1);
    const std::vector<std::vector<uint64_t>>* Known = Counted ? Counted->FirstBins(Shape, MipsLimit) : nullptr;
    std::vector<std::vector<uint64_t>> Firsts;
    if (Known == nullptr || Known->size() != Stripes(Levels, StripePixels).size()) {
      if (!FirstBinsOfStripes(Levels, StripePixels, Shape, Stop, Firsts)) return false;
      Known = &Firsts;
    }
    std::vector<uint64_t> Order;
    if (!BinsInOrder(*Known, Stop, Order)) return false;
    size_t Largest = 0;
    for (const PassLevel& L : Levels) Largest = std::max(Largest, L.Count);
    std::vector<BinSample> Band(std::min(std::max<size_t>(Limits.BandPixels, 1), std::max<size_t>(Largest, 1)));
    const BinMap Map(Order, Bins.bin_counter);
    if (!MakeBinsInOrder(Bins, Order)) {
      SetupStatistics(Bins);
      return false;
    }
    for (const PassLevel& L : Levels) AddLevel(L, Map, Bins, Shape, Limits, Band);
  } catch (const std::bad_alloc&) {
    SetupStatistics(Bins);
    return false;
  }
  // The levels of a bin per sample come last, one sample after another.
  for (const PassLevel& L : Forced) {
    if (L.Cleared == nullptr)
      AccumulateStatisticsOf(Bins, L.Read, L.Width, L.Height, 1, MaxAllowed);
    else
      AccumulateStatistics(Bins, L.Cleared, L.Width, L.Height, Tex.Importance, 1, MaxAllowed);
  }
  Bins.Total_RGBs = Bins.bin_counter - 1;
  return true;
}
