// Greedy merging of colour bins down to a target number, always the pair whose
// merge adds the least weighted squared error.
#pragma once

#include <vector>

#include "palette/ReductionCost.h"
#include "palette/ReductionBuckets.h"
#include "sampling/ColorBins.h"

// How a bin's cheapest partner is searched: every pair one by one (the plain
// form the others are checked against), two pairs at a time, or four at a time
// where the processor has AVX2. All three give the same costs and partners.
enum class PartnerSearchPath { Plain, TwoWide, FourWide };

// Whether this processor can take the path (Plain and TwoWide always can).
bool PartnerSearchAvailable(PartnerSearchPath Path);
// The fastest path this processor has.
PartnerSearchPath FastestPartnerSearch();

// The merge loop's working state, kept apart from the 76-byte bins so that every
// scan reads compact arrays: the bins' means, and each bin's cheapest cost and
// partner (Err[i] and Cc[i] stand for the bin's err and cc until the end).
struct ReductionState {
  MeanColumns Means;
  std::vector<float> Err;
  std::vector<int> Cc;
  PartnerSearchPath Path = FastestPartnerSearch();
  // A bin whose partner was merged away or moved is searched again only when
  // it could be the cheapest (its old cost is a lower bound of its new one);
  // false: at once, the plain loop. Both leave the same table.
  bool DeferSearches = true;
  bool Deferring = false;            // this reduction puts searches off (never with -debug)
  int StartedOver = 0;               // reductions started over without putting searches off
  std::vector<unsigned char> Stale;  // per bin: Err is only a lower bound, Cc not yet known
  // Searches and offers look into buckets of nearby bins (Buckets) and visit
  // only the bins that could matter, from BucketsFrom bins up, and the bin
  // moved into a freed slot is not offered to the bins below it (none could
  // take it); false: the loop scans every bin on Path and offers every changed
  // bin. Both leave the same table.
  bool BucketSearches = true;
  int BucketsFrom = 1500;  // smaller tables are scanned: there the buckets cost more than they save
  BinBuckets Buckets;
  // With the buckets, the merge loop also keeps, per bin, the bins whose
  // partner it is (linked lists; 0 ends one), and the least Err of every
  // block of bins, so that neither is found by a scan of every bin.
  bool Tracking = false;
  std::vector<int> PointedHead, PointedNext, PointedPrev;
  std::vector<float> BlockLeast;
  std::vector<unsigned char> BlockDirty;
  std::vector<int> Took, Pointing;  // bins an offer just gave a new partner; bins found in a list
  bool DebugLines = false;           // -debug: the reduction prints its progress
};

float ColorMetric(const ColorBinTable& Bins, int c1, int c2);
void RefreshMeasures(ColorBinTable& Bins, ReductionState& State);
void Old_ReduceNewPalet(ColorBinTable& Bins, ReductionState& State, int num_colors, int Method);
