// The reduction's live bins sorted into buckets of nearby means, each with a
// box and bounds, so that a partner search, and the offer of a changed bin to
// the bins below it, look only into the buckets whose bins could matter. Every
// pair passed over is proven, float rounding included, unable to change the
// comparison a full scan would make with it, so searches and offers give the
// scan's results.
#pragma once

#include <vector>

#include "palette/ReductionCost.h"

class BinBuckets {
 public:
  // A search's result: the cheapest cost among the bins searched, the lowest
  // number holding it (0 when none is below NoPartnerCost), and whether
  // another bin has the same cost.
  struct Partner {
    float Best = NoPartnerCost;
    int Bin = 0;
    bool Tied = false;
  };

  // Sorts bins 1 to n of Means into buckets; FourWide: the bounds and costs
  // are computed four at a time (AVX2). False (and no buckets) when a mean or
  // weight is not finite or a weight not positive: the bounds need both.
  bool Build(const MeanColumns& Means, const std::vector<float>& Err, int n, bool FourWide);
  // The number of bins the buckets were last made of; 0 when there are none.
  int BuiltFor() const { return Built; }
  void Clear() { Built = 0; }

  // Takes every bin's Err anew into the bounds the offers use.
  void RefreshBounds(const std::vector<float>& Err);
  // Bin's means and weight changed (Means holds the new ones), within its bucket.
  void MeansChanged(int Bin, const MeanColumns& Means, const std::vector<float>& Err);
  // Err[Bin] changed from Old (a fall needs no call: the bounds stay valid).
  void ErrChanged(int Bin, float Old, const std::vector<float>& Err);
  // Bin To is gone and bin From, unchanged, takes its number.
  void Renumber(int From, int To);

  // The cheapest partner of bin x (number i) among the bins numbered above i.
  // Safe to call from several threads at once.
  Partner SearchHigher(const BinMeans& x, int i) const;
  // Every bin below Changed whose cost with it (x its means) is strictly below
  // the bin's Err takes that cost as its Err; their numbers are added to Took
  // (the caller gives them Changed as their partner).
  void OfferToLower(const BinMeans& x, int Changed, std::vector<float>& Err, std::vector<int>& Took) const;

 private:
  static constexpr int Dims = 4;
  static constexpr int Stride = 32;     // points a bucket holds at most
  static constexpr int GroupSize = 16;  // buckets a group holds

  // Boxes with bounds, one per bucket or group: the box of its bins' means,
  // their least weight, greatest Err and Err / weight, and least and greatest
  // number. A bound may be looser than its bins (a bin gone, an Err fallen)
  // but never tighter.
  struct BoxSet {
    std::vector<double> Lo[Dims], Hi[Dims];
    std::vector<double> MinWeight, MaxErr, MaxErrPerWeight, MinBin, MaxBin;
    void Assign(size_t Count);
    // Box k's extent, least weight and bin numbers (an empty box: one every bound passes over).
    void Store(size_t k, const double* L, const double* H, double MinW, double Least, double Most);
  };

  void SetBucket(int b, const std::vector<float>& Err);
  void SetGroup(int g);
  void SetGroupErr(int g);
  void SearchBounds(const BoxSet& Set, size_t First, size_t Count, const BinMeans& x, int i, double* Bounds) const;
  // The index of a least of Count bounds (a multiple of four).
  int NearestBound(const double* Bounds, size_t Count) const;
  void SearchGroup(const BinMeans& x, int i, int g, Partner& Found, double& Halfway) const;
  void SearchBucket(const BinMeans& x, int i, int b, Partner& Found, double& Halfway) const;
  bool OfferReaches(const BoxSet& Set, size_t k, const BinMeans& x, int Changed) const;
  void OfferToLowerWide(const BinMeans& x, int Changed, std::vector<float>& Err, std::vector<int>& Took) const;

  int Built = 0;
  bool Wide = false;
  int BucketCount = 0;  // a multiple of GroupSize; the last ones may be empty
  int Groups = 0;   // BucketCount / GroupSize, the bounds padded to a multiple of four
  // The points, bucket by bucket (Stride each): means, weight and bin number
  // (0 where no bin is, its means 0 and weight 1).
  std::vector<double> R, G, B, A, W;
  std::vector<int> BinAt;
  std::vector<int> PointOf;  // per bin number: its point
  BoxSet BucketBox, GroupBox;
};
