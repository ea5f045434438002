#include "report/ImageMeasures.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/ProgramSettings.h"
#include "report/KeptRoom.h"
#include "report/Psnr.h"
#include "report/Thumbnails.h"

namespace report {

namespace {

constexpr int ColourSetStartBits = 10;
constexpr int ColourSetFirstMaxBits = 15;
constexpr int ColourSetMaxGrowBits = 4;  // at most sixteen times the room at once
constexpr uint32_t ColourHashFactor = 0x9E3779B1u;  // 2^32 divided by the golden ratio, odd
constexpr size_t ManyColoursSamples = 4096;
constexpr size_t ManyColoursMinPixels = size_t(1) << 17;  // a set of fewer stays within the caches
constexpr size_t OpaqueColourWords = (size_t(1) << 24) / 64;

uint32_t Packed(const Pixel32& p) {
  return uint32_t(p.r) << 24 | uint32_t(p.g) << 16 | uint32_t(p.b) << 8 | p.a;
}

bool WrittenWithoutAlpha() {
  // The writer's own order of preference: BMP, PCX, TGA, PNG.
  return !BmpOut && PcxOut;
}

bool HasMaskColour(const Texture& Tex) { return Tex.MaskFlag || ColMask || PinkMask; }

// The heat map of an 8-bit output against its reference, at the thumbnails' size.
Thumbnail DifferenceThumbnail(const Pixel32* Reference, const unsigned char* Indices, const Palette& Written, int Width,
                              int Height, bool Sampled) {
  int w = 0, h = 0;
  ThumbnailSize(Width, Height, w, h);
  const std::vector<Pixel32> ref = ThumbnailPixels(Reference, Width, Height, w, h);
  const std::vector<unsigned char> idx = ThumbnailPixels(Indices, Width, Height, w, h);
  std::vector<Pixel32> out(idx.size());
  for (size_t i = 0; i < idx.size(); ++i) {
    const PalEntry& e = Written[idx[i]];
    out[i] = Pixel32{e.r, e.g, e.b, e.a};
  }
  const std::vector<Pixel32> heat = HeatMap(ref.data(), out.data(), ref.size());
  return Sampled ? SampledThumbnail(heat.data(), w, h) : MakeThumbnail(heat.data(), w, h);
}

}  // namespace

// The written 8-bit map: its size, the entries it uses and its thumbnail
// (when Thumbnails, left sampled when Sampled); false when the record holds no whole map.
bool MeasureMap(const Texture& Tex, const Palette& Written, bool Thumbnails, bool Sampled, ImageFigures& F) {
  const size_t pixels = size_t(std::max(Tex.OutWidth, 0)) * size_t(std::max(Tex.OutHeight, 0));
  if (pixels == 0 || Tex.Bit8Map.size() < pixels) return false;
  F.OutputWidth = Tex.OutWidth;
  F.OutputHeight = Tex.OutHeight;
  F.EntriesUsed = CountDistinctIndices(Tex.Bit8Map);
  for (unsigned char i : Tex.Bit8Map) F.Used.set(i);
  if (Thumbnails && Sampled) F.OutputThumb = SampledIndexedThumbnail(Tex.Bit8Map.data(), Tex.OutWidth, Tex.OutHeight, Written);
  else if (Thumbnails) F.OutputThumb = MakeIndexedThumbnail(Tex.Bit8Map.data(), Tex.OutWidth, Tex.OutHeight, Written);
  return true;
}


bool QuantizedEntryZeroReserved(const Texture& Owner) {
  return Owner.BlackForce || Owner.FinalPaletteSize < PaletteEntries;
}

Palette WrittenPalette(const Texture& Tex) {
  Palette p = Tex.FinalPalette;
  if (WrittenWithoutAlpha())
    for (PalEntry& e : p) e.a = 255;
  return p;
}

std::vector<Pixel32> WrittenPixels(const Texture& Tex) {
  std::vector<Pixel32> out(Tex.Bit8Map.size());
  const Palette p = WrittenPalette(Tex);
  for (size_t i = 0; i < out.size(); ++i) {
    const PalEntry& e = p[Tex.Bit8Map[i]];
    out[i] = Pixel32{e.r, e.g, e.b, e.a};
  }
  return out;
}

namespace {

// Tables each thread keeps from one image to the next (see KeptRoom.h).
struct CountingRoom {
  std::vector<uint32_t> Slots, OldSlots;
  std::vector<uint32_t> Start, Next;
  std::vector<uint16_t> Lower;
  std::vector<char> Seen;  // all clear between uses
  std::vector<uint64_t> OpaqueBits;  // all clear between uses
  std::vector<Pixel32> Others;
};

thread_local CountingRoom Room;

long long CountByHashing(const Pixel32* Pixels, size_t Count) {
  // A set of packed colours by open addressing, kept at most half full; 0
  // marks a free slot, so the colour 0 is counted apart. A pixel like the one
  // before it (most of a texture's flat parts) is not looked up again.
  std::vector<uint32_t>& slots = Room.Slots;
  // Room for a colour in eight pixels to begin with, within limits; it grows as needed.
  int bits = ColourSetStartBits;
  while (bits < ColourSetFirstMaxBits && (size_t(1) << bits) * 8 < Count) ++bits;
  slots.assign(size_t(1) << bits, 0);
  uint32_t mask = uint32_t((size_t(1) << bits) - 1);
  int shift = 32 - bits;
  size_t distinct = 0;
  bool zero = false;
  const auto insert = [&](uint32_t k) {
    for (uint32_t s = (k * ColourHashFactor) >> shift;; s = (s + 1) & mask) {
      if (slots[s] == k) return false;
      if (slots[s] == 0) {
        slots[s] = k;
        return true;
      }
    }
  };
  for (size_t i = 0; i < Count; ++i) {
    const uint32_t k = Packed(Pixels[i]);
    if (i > 0 && k == Packed(Pixels[i - 1])) continue;
    if (k == 0) {
      zero = true;
      continue;
    }
    if (!insert(k)) continue;
    if (++distinct * 2 <= slots.size()) continue;
    // More room: at least twice as much, and room for twice the colours the
    // pixels so far foretell, so that an image of many colours grows the set
    // once or twice instead of at every doubling. The colours are placed
    // again by their longer hash.
    const size_t foretold = std::min(Count, distinct * (Count / (i + 1) + 1));
    int grow = 1;
    while (grow < ColourSetMaxGrowBits && (slots.size() << grow) < 2 * foretold) ++grow;
    std::vector<uint32_t>& old = Room.OldSlots;
    old.swap(slots);
    slots.assign(old.size() << grow, 0);
    mask = uint32_t(slots.size() - 1);
    shift -= grow;
    for (uint32_t v : old)
      if (v != 0) insert(v);
  }
  GiveBackIfLarge(slots);
  GiveBackIfLarge(Room.OldSlots);
  return (long long)distinct + (zero ? 1 : 0);
}

long long CountByGrouping(const Pixel32* Pixels, size_t Count) {
  // The colours grouped by their upper 16 bits in one counting pass (linear,
  // unlike a comparison sort); within a group the distinct lower halves are
  // told apart by a table of all 65536 values, cleared again after it.
  constexpr size_t Halves = size_t(1) << 16;
  std::vector<uint32_t>& start = Room.Start;
  start.assign(Halves + 1, 0);
  for (size_t i = 0; i < Count; ++i) ++start[(Packed(Pixels[i]) >> 16) + 1];
  for (size_t h = 1; h <= Halves; ++h) start[h] += start[h - 1];
  std::vector<uint16_t>& lower = Room.Lower;
  lower.resize(Count);
  std::vector<uint32_t>& next = Room.Next;
  next.assign(start.begin(), start.end() - 1);
  for (size_t i = 0; i < Count; ++i) {
    const uint32_t k = Packed(Pixels[i]);
    lower[next[k >> 16]++] = uint16_t(k & 0xFFFF);
  }
  std::vector<char>& seen = Room.Seen;
  seen.resize(Halves, 0);
  long long distinct = 0;
  for (size_t h = 0; h < Halves; ++h) {
    const uint16_t* first = lower.data() + start[h];
    const uint16_t* last = lower.data() + start[h + 1];
    for (const uint16_t* v = first; v != last; ++v) {
      distinct += !seen[*v];
      seen[*v] = 1;
    }
    for (const uint16_t* v = first; v != last; ++v) seen[*v] = 0;
  }
  GiveBackIfLarge(lower);
  return distinct;
}

long long CountByBitmap(const Pixel32* Pixels, size_t Count) {
  // Opaque colours as bits of a map of all 2^24 of them (2 MiB), which an
  // image of tens of thousands of colours reaches faster than a set or a
  // grouping of them; the pixels that are not opaque are counted apart.
  std::vector<uint64_t>& bits = Room.OpaqueBits;
  bits.resize(OpaqueColourWords, 0);
  uint64_t* const map = bits.data();
  size_t distinct = 0, others = 0;
  for (size_t i = 0; i < Count; ++i) {
    const Pixel32 p = Pixels[i];
    if (p.a != 255) {
      ++others;
      continue;
    }
    const uint32_t k = Packed(p) >> 8;  // the colour without its alpha
    const uint64_t word = map[k >> 6], bit = uint64_t(1) << (k & 63);
    distinct += (word & bit) == 0;
    map[k >> 6] = word | bit;
  }
  std::fill(bits.begin(), bits.end(), 0);  // clear again before anything can throw
  if (others == 0) return (long long)distinct;
  std::vector<Pixel32>& rest = Room.Others;
  rest.clear();
  for (size_t i = 0; i < Count; ++i)
    if (Pixels[i].a != 255) rest.push_back(Pixels[i]);
  const long long restColours = CountByHashing(rest.data(), rest.size());
  GiveBackIfLarge(rest);
  return (long long)distinct + restColours;
}

enum class ColourCounting { Set, Grouping, OpaqueBitmap };

// How to count the image's colours. An image that seems to have tens of
// thousands of them (nine in ten samples of their own colour mean some 20,000
// or more) has too many for a set that stays in the caches: an opaque one is
// counted in the map of opaque colours, another by grouping them.
ColourCounting HowToCount(const Pixel32* Pixels, size_t Count) {
  if (Count < ManyColoursMinPixels) return ColourCounting::Set;
  std::vector<uint32_t> keys;
  const size_t step = Count / ManyColoursSamples;
  for (size_t i = 0; i < Count; i += step) keys.push_back(Packed(Pixels[i]));
  const bool opaque = std::all_of(keys.begin(), keys.end(), [](uint32_t k) { return (k & 255) == 255; });
  std::sort(keys.begin(), keys.end());
  const size_t distinct = size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
  if (distinct * 10 <= keys.size() * 9) return ColourCounting::Set;
  return opaque ? ColourCounting::OpaqueBitmap : ColourCounting::Grouping;
}

}  // namespace

long long CountDistinctColours(const Pixel32* Pixels, size_t Count) {
  switch (HowToCount(Pixels, Count)) {
    case ColourCounting::OpaqueBitmap: return CountByBitmap(Pixels, Count);
    case ColourCounting::Grouping: return CountByGrouping(Pixels, Count);
    default: return CountByHashing(Pixels, Count);
  }
}

int CountDistinctIndices(const std::vector<unsigned char>& Indices) {
  std::array<char, PaletteEntries> seen{};
  for (unsigned char i : Indices) seen[i] = 1;
  return int(std::count(seen.begin(), seen.end(), 1));
}

namespace {

// The input at the output's size: the image itself when the sizes agree (the
// scaled copy has the colours of its fully transparent pixels cleared), else
// the scaled copy the remapping worked from; null when the record holds neither.
const Pixel32* ReferenceOf(const Texture& Tex) {
  const size_t inputPixels = size_t(std::max(Tex.ImageWidth, 0)) * size_t(std::max(Tex.ImageHeight, 0));
  const size_t outPixels = size_t(std::max(Tex.OutWidth, 0)) * size_t(std::max(Tex.OutHeight, 0));
  if (outPixels == 0) return nullptr;
  if (Tex.ImageWidth == Tex.OutWidth && Tex.ImageHeight == Tex.OutHeight && Tex.Bit32Map.size() >= inputPixels)
    return Tex.Bit32Map.data();
  if (Tex.TempMap.size() == outPixels && Tex.TempWidth == Tex.OutWidth) return Tex.TempMap.data();
  return nullptr;
}

}  // namespace

bool WantsFullSize(const Texture& Tex) {
  const size_t pixels = size_t(std::max(Tex.OutWidth, 0)) * size_t(std::max(Tex.OutHeight, 0));
  return std::max(Tex.OutWidth, Tex.OutHeight) > ThumbnailLongestSide && pixels <= FullSizeMostPixels;
}

bool FullSizePictures(const Texture& Tex, std::vector<unsigned char>& Input, std::vector<unsigned char>& Output) {
  Input.clear();
  Output.clear();
  const Pixel32* reference = ReferenceOf(Tex);
  const size_t pixels = size_t(std::max(Tex.OutWidth, 0)) * size_t(std::max(Tex.OutHeight, 0));
  if (!reference || Tex.Bit8Map.size() < pixels) return false;
  try {
    Input = EncodeRgbaPng(std::vector<Pixel32>(reference, reference + pixels), Tex.OutWidth, Tex.OutHeight);
    Output = EncodeIndexedPng(Tex.Bit8Map, Tex.OutWidth, Tex.OutHeight, WrittenPalette(Tex));
  } catch (const std::bad_alloc&) {
    Input.clear();
    Output.clear();
  }
  if (Input.empty() || Output.empty()) {
    Input.clear();
    Output.clear();
    return false;
  }
  return true;
}

void MeasureImage(const Texture& Tex, bool Written, bool PaletteReservesEntryZero, Thumbs Kinds,
                  ImageFigures& F, bool Sampled) {
  const bool all = Kinds == Thumbs::All;
  const size_t inputPixels = size_t(std::max(Tex.ImageWidth, 0)) * size_t(std::max(Tex.ImageHeight, 0));
  if (inputPixels > 0 && Tex.Bit32Map.size() >= inputPixels) {
    F.Read = true;
    F.Width = Tex.ImageWidth;
    F.Height = Tex.ImageHeight;
    F.SourceColors = CountDistinctColours(Tex.Bit32Map.data(), inputPixels);
  }
  const size_t outPixels = size_t(std::max(Tex.OutWidth, 0)) * size_t(std::max(Tex.OutHeight, 0));
  // The input at the output's size: the image itself when the sizes agree (the
  // scaled copy has the colours of its fully transparent pixels cleared), else
  // the scaled copy the remapping worked from.
  const Pixel32* reference = nullptr;
  if (outPixels > 0 && F.Width == Tex.OutWidth && F.Height == Tex.OutHeight) reference = Tex.Bit32Map.data();
  else if (outPixels > 0 && Tex.TempMap.size() == outPixels && Tex.TempWidth == Tex.OutWidth) reference = Tex.TempMap.data();
  const bool haveReference = reference != nullptr;
  const auto thumbnail = Sampled ? SampledThumbnail : MakeThumbnail;
  if (all && haveReference) F.InputThumb = thumbnail(reference, Tex.OutWidth, Tex.OutHeight);
  else if (all && F.Width > 0) F.InputThumb = thumbnail(Tex.Bit32Map.data(), F.Width, F.Height);
  if (!Written) return;
  const Palette written = WrittenPalette(Tex);
  if (!MeasureMap(Tex, written, Kinds != Thumbs::None, Sampled, F)) return;
  F.Output = Tex.OutFileName;
  if (haveReference) {
    const PsnrFigures p = ComputePsnr(reference, Tex.Bit8Map.data(), written, outPixels);
    F.PsnrRgba = p.Rgba;
    F.PsnrOverBlack = p.OverBlack;
    F.Exact = p.Exact;
    if (all && !p.Exact) F.DiffThumb = DifferenceThumbnail(reference, Tex.Bit8Map.data(), written, Tex.OutWidth,
                                                                  Tex.OutHeight, Sampled);
  }
  if (!PaletteReservesEntryZero) F.EntryZeroReason = EntryZero::None;
  else if (HasMaskColour(Tex)) F.EntryZeroReason = EntryZero::Mask;
  else if (haveReference && std::any_of(reference, reference + outPixels, [](const Pixel32& p) { return p.a == 0; }))
    F.EntryZeroReason = EntryZero::Transparent;
  else F.EntryZeroReason = EntryZero::Black;
}

void MeasureTrueColour(const Pixel32* Input, const Pixel32* Output, int Width, int Height,
                       const std::string& OutputName, Thumbs Kinds, ImageFigures& F) {
  const size_t pixels = size_t(std::max(Width, 0)) * size_t(std::max(Height, 0));
  if (pixels == 0) return;
  F.Read = true;
  F.Width = F.OutputWidth = Width;
  F.Height = F.OutputHeight = Height;
  F.SourceColors = CountDistinctColours(Input, pixels);
  F.Output = OutputName;
  F.EntriesUsed = NoEntries;
  F.EntryZeroReason = EntryZero::None;
  const PsnrFigures p = ComputePsnr(Input, Output, pixels);
  F.PsnrRgba = p.Rgba;
  F.PsnrOverBlack = p.OverBlack;
  F.Exact = p.Exact;
  if (Kinds == Thumbs::None) return;
  F.OutputThumb = MakeThumbnail(Output, Width, Height);
  if (Kinds != Thumbs::All) return;
  F.InputThumb = MakeThumbnail(Input, Width, Height);
  if (p.Exact) return;
  int w = 0, h = 0;
  ThumbnailSize(Width, Height, w, h);
  const std::vector<Pixel32> a = ThumbnailPixels(Input, Width, Height, w, h);
  const std::vector<Pixel32> b = ThumbnailPixels(Output, Width, Height, w, h);
  const std::vector<Pixel32> heat = HeatMap(a.data(), b.data(), a.size());
  F.DiffThumb = MakeThumbnail(heat.data(), w, h);
}

}  // namespace report
