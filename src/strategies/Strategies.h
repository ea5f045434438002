// The batch runs: which images feed one bin table and which palette each image gets.
#pragma once

#include <functional>
#include <vector>

#include "TextureClass/TextureClass.h"

// The records a batch run works on: the program's queue (TextureList and its
// batch's MultiFile) or records a caller of the library holds, decoded already.
struct BatchRecords {
  std::vector<Texture>& List;
  int& Count;  // records in use; a run may drop the unread ones from the list
  // The program's palette sample and quiet progress follow the program's queue only.
  bool ProgramQueue() const { return &List == &TextureList; }
  Texture& operator[](int Position) const { return List[static_cast<size_t>(Position)]; }
};
BatchRecords ProgramQueueRecords();

void IndividualPalettes();
void GlobalPalette();
void OptimalSharedPalettes();

class DecodedImages;
// The common run's palette for Records (read through Images): every record
// sampled into one table with retries, entry 0 kept when any is masked, the
// palette made and, with -refine, refined. Missed marks records whose read failed.
Texture MakeCommonPalette(const BatchRecords& Records, DecodedImages& Images, std::vector<char>& Missed);

// The shared run's palettes for Records: each pre-sampled into a weighed
// palette (records that cannot be read are dropped from Records), the palettes
// clustered (to -autocommon's number, else by -error), and each cluster's
// members sampled together into its palette, which Made gets with the members
// (positions in Records) and the reads missed; Made returns false to stop the
// run there. False when the run stopped: no record could be read, one would
// have to be enlarged, the clustering could not be done (then Aborted is set),
// or Made stopped it.
using ClusterPaletteMade =
    std::function<bool(const std::vector<int>& Members, Texture& Palette, const std::vector<char>& Missed)>;
bool MakeSharedPalettes(const BatchRecords& Records, DecodedImages& Images, const ClusterPaletteMade& Made,
                        bool& Aborted);
void ForcePalette();
void PaletteSmooth();
void OutputPaletteSample(Texture* PalSourceTex, bool Numbered);

// The record a palette sample after the run shows: the last one the run worked
// on, or none. Written by the run between images, never by a worker.
extern Texture* PaletteSampleSource;

// Palette clustering, indexed by queue position or cluster number (sized by the queue).
float InterPalError(int P1, int P2);
float ClusterDistance(int P1, int P2);
void ClusterPalettesByNumber();
void ClusterPalettesByError();
// The same over the weighed palettes of Records' first Count records; false
// (after the message) when the images are too many or the memory ran out.
bool ClusterPalettesByNumber(const std::vector<Texture>& Records, int Count);
bool ClusterPalettesByError(const std::vector<Texture>& Records, int Count);
// The nearest-entry search may use vector instructions where the processor has
// them (the default); false keeps it on the scalar path. Both give the same errors.
void SetVectorPaletteSearch(bool Allowed);

extern std::vector<std::vector<WeighedPalEntry>> ClusterPal;
extern std::vector<int> ClusterPalSize;
extern std::vector<float> ErrorMeasures;
extern std::vector<int> ClusterHead;
extern std::vector<int> ClusterLink;
extern std::vector<int> ClusterMult;
extern int TotalClusters;
extern int UniqueStatic;
