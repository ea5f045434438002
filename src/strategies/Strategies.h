// The batch runs: which images feed one bin table and which palette each image gets.
#pragma once

#include <functional>
#include <vector>

#include "base/BatchState.h"
#include "base/Settings.h"
#include "TextureClass/TextureClass.h"

namespace report {
class Recorder;
}

// The records a batch run works on: the program's queue (TextureList and its
// batch's MultiFile) or records a caller of the library holds, decoded already.
struct BatchRecords {
  std::vector<Texture>& List;
  int& Count;  // records in use; a run may drop the unread ones from the list
  // The program's palette sample and quiet progress follow the program's queue only.
  bool ProgramQueue() const { return &List == &TextureList; }
  Texture& operator[](int Position) const { return List[static_cast<size_t>(Position)]; }
};
BatchRecords ProgramQueueRecords(BatchState& Batch);

// The program's runs over its queue (TextureList, Batch.MultiFile records)
// with the settings Run; each tells Report (null: none asked for) what becomes
// of its images.
void IndividualPalettes(const RunSettings& Run, BatchState& Batch, report::Recorder* Report);
void GlobalPalette(const RunSettings& Run, BatchState& Batch, report::Recorder* Report);
// True when a palette sample was written after each cluster, so that none is
// due after the run.
bool OptimalSharedPalettes(const RunSettings& Run, BatchState& Batch, RunOutcome& Outcome, report::Recorder* Report);

class DecodedImages;
// The common run's palette for Records (read through Images): every record
// sampled into one table with retries, entry 0 kept when any is masked, the
// palette made and, with -refine, refined. Missed marks records whose read
// failed; Report gets the sampling passes.
Texture MakeCommonPalette(const RunSettings& Run, const BatchRecords& Records, DecodedImages& Images,
                          std::vector<char>& Missed, report::Recorder* Report);

// The shared run's palettes for Records: each pre-sampled into a weighed
// palette (records that cannot be read are dropped from Records), the palettes
// clustered (to -autocommon's number, else by -error), and each cluster's
// members sampled together into its palette, which Made gets with the members
// (positions in Records) and the reads missed; Made returns false to stop the
// run there. False when the run stopped: no record could be read, one would
// have to be enlarged, the clustering could not be done (then Aborted is set),
// or Made stopped it. Report gets the sampling passes and the failed reads.
using ClusterPaletteMade =
    std::function<bool(const std::vector<int>& Members, Texture& Palette, const std::vector<char>& Missed)>;
bool MakeSharedPalettes(const RunSettings& Run, const BatchRecords& Records, DecodedImages& Images,
                        const ClusterPaletteMade& Made, bool& Aborted, report::Recorder* Report);
void ForcePalette(const RunSettings& Run, const BatchState& Batch, report::Recorder* Report);
// Reads its inputs with -8bitOK on (Run.Allow8 set by the caller).
void PaletteSmooth(const RunSettings& Run, const BatchState& Batch, report::Recorder* Report);
// Writes PalSourceTex's palette as a sample picture under Run's -writepalette
// name (its number in front of the bare name when Numbered).
void OutputPaletteSample(const RunSettings& Run, Texture* PalSourceTex, bool Numbered);

// The record a palette sample after the run shows: the last one the run worked
// on, or none. Written by the run between images, never by a worker.
extern Texture* PaletteSampleSource;

// The clustering's working state, one per run: each image's weighed palette,
// the distance matrix while the clusters are merged, and the clusters as
// chains of images (indexed by image or by cluster number).
struct ClusterState {
  std::vector<std::vector<WeighedPalEntry>> ClusterPal;  // per image
  std::vector<int> ClusterPalSize;
  std::vector<float> ErrorMeasures;  // Images x Images; released once the merging is done
  std::vector<int> ClusterHead;      // per cluster, its first image
  std::vector<int> ClusterLink;      // per image, the next image of its cluster
  std::vector<int> ClusterMult;      // per cluster, its number of images
  int TotalClusters = 0;
  int Images = 0;                                 // images clustered
  const std::vector<Texture>* Records = nullptr;  // their records, whose names the lines show
};

// The error of image P1's weighed palette against P2's, and the largest such
// distance between two clusters' members (from the matrix).
float InterPalError(const ClusterState& C, int P1, int P2);
float ClusterDistance(const ClusterState& C, int P1, int P2);
// Clusters the weighed palettes of Records' first Count records (in C) down to
// Wanted clusters, or while the closest pair is within MaxError; false (after
// the message) when the images are too many or the memory ran out.
bool ClusterPalettesByNumber(ClusterState& C, int Wanted, const std::vector<Texture>& Records, int Count);
bool ClusterPalettesByError(ClusterState& C, float MaxError, const std::vector<Texture>& Records, int Count);
// The nearest-entry search may use vector instructions where the processor has
// them (the default); false keeps it on the scalar path. Both give the same errors.
void SetVectorPaletteSearch(bool Allowed);

extern int UniqueStatic;
