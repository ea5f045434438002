// The nearest-entry search of the remapping: a pixel takes the palette entry at
// the smallest distance (the weighted squared RGBA distance, or the composite
// one of palette/Distance.h), the lower index on equal distances, and a fully
// transparent pixel takes the first fully transparent entry when the palette
// has one. Under the composite distance an opaque pixel takes an opaque entry
// when the palette has one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "palette/Distance.h"
#include "TextureClass/TextureClass.h"

// How a search compares entries: the fastest way the processor allows, or one
// way in particular. Every way gives the same index for every colour; a vector
// way the processor lacks falls back to the scalar one.
enum class SearchPath { Fastest, Scalar, Sse2, Avx2 };

class PaletteMatcher {
 public:
  // Entries 0..Size-1 of Entries (Size is held within 0..256) are searched.
  // Weights: the composite distance's (unset: the base ones).
  PaletteMatcher(const Palette& Entries, int Size, SearchMetric Metric = SearchMetric::Weighted,
                 const ShownWeights& Weights = BaseShownWeights);
  // Composite distance, entries searched at the given points instead of their
  // colours' (refinement moves entries by less than a level between passes);
  // Entries still tell which entries are opaque and which transparent.
  PaletteMatcher(const Palette& Entries, int Size, const std::array<SearchPoint, PaletteEntries>& Points,
                 const ShownWeights& Weights = BaseShownWeights);

  // The nearest entry, comparing every entry.
  int Find(const Pixel32& p, SearchPath Path = SearchPath::Fastest) const;
  // The nearest entry by the distance alone, opaque or not (the rule for
  // transparent pixels holds).
  int FindAny(const Pixel32& p, SearchPath Path = SearchPath::Fastest) const;

  // Whether the processor runs a way of searching itself (Scalar and Fastest always).
  static bool Runs(SearchPath Path);

  // Distance terms: (17 dr)^2 + (32 dg)^2 + (9 db)^2 + (32 da)^2.
  static constexpr int RedWeight = 17;
  static constexpr int GreenWeight = 32;
  static constexpr int BlueWeight = 9;
  static constexpr int AlphaWeight = 32;
  static constexpr int Lanes = 8;  // entries per step of the widest search

 private:
  friend class CellMatcher;
  void Hold(const Palette& Entries, const std::array<SearchPoint, PaletteEntries>& Points);

  // A colour as the searches compare it: its weighted components, or its
  // composite point.
  SearchPoint PointOf(const Pixel32& p) const;

  // Weighted components, interleaved in pairs as the vector searches load them:
  // RG[2i] = 17 r, RG[2i+1] = 32 g, BA[2i] = 9 b, BA[2i+1] = 32 a (or the
  // composite point's four parts). Entries past Size up to a multiple of Lanes
  // hold a value farther than any colour.
  alignas(32) std::array<int16_t, 2 * PaletteEntries> RG{};
  alignas(32) std::array<int16_t, 2 * PaletteEntries> BA{};
  int Size = 0;
  int Padded = 0;             // Size rounded up to a multiple of Lanes
  int FirstTransparent = -1;  // the first entry of alpha 0, -1 when none
  SearchMetric Metric = SearchMetric::Weighted;
  ShownWeights Weights = BaseShownWeights;  // the composite distance's
  // Composite distance, a palette of opaque and other entries: the opaque
  // entries alone, which opaque pixels search, and their indices here.
  std::shared_ptr<const PaletteMatcher> OpaqueOnly;
  std::array<unsigned char, PaletteEntries> OpaqueIndex{};
};

// The same search through short lists: colour space is cut into cells of 16
// levels per component, and a cell's list holds, in index order, only the
// entries that can be nearest to some colour in it (those whose least distance
// to the cell is at most the smallest greatest distance of any entry). A list
// is made the first time a colour of its cell is searched; several threads may
// search at once, and they make and share the same lists. Path is the way both
// the lists are made and searched.
class CellMatcher {
 public:
  explicit CellMatcher(const PaletteMatcher& Matcher, SearchPath Path = SearchPath::Fastest);
  ~CellMatcher();
  CellMatcher(const CellMatcher&) = delete;
  CellMatcher& operator=(const CellMatcher&) = delete;

  // The same entry as Matcher.Find(p); a list that cannot be made for lack of
  // memory leaves that colour to the whole palette.
  int Find(const Pixel32& p) const;

  static constexpr int LevelBits = 4;  // a cell spans 16 levels of each component

 private:
  struct Cell;
  const Cell* CellOf(const Pixel32& p) const;
  std::unique_ptr<Cell> MakeCell(const Pixel32& p) const;

  const PaletteMatcher& Matcher;
  SearchPath Path;
  std::unique_ptr<CellMatcher> Opaque;  // the lists of Matcher.OpaqueOnly
  std::unique_ptr<std::atomic<Cell*>[]> Cells;  // one per cell, null until made
};
