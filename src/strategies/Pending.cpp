// Placeholder bodies until the batch runs land; this file is deleted then.
#include <cstdio>

#include "Strategies.h"

// These start empty or zero, and no function below reads or changes them.
std::vector<std::vector<WeighedPalEntry>> ClusterPal;
std::vector<int> ClusterPalSize;
std::vector<float> ErrorMeasures;
std::vector<int> ClusterHead;
std::vector<int> ClusterLink;
std::vector<int> ClusterMult;
int TotalClusters = 0;
int UniqueStatic = 0;

// Prints straight to standard output, not through the current log, and returns normally without
// touching an image or the exit status.
void IndividualPalettes() { std::printf(" This run is not available in this build yet.\n"); }
void GlobalPalette() { std::printf(" This run is not available in this build yet.\n"); }
void OptimalSharedPalettes() { std::printf(" This run is not available in this build yet.\n"); }
void ForcePalette() { std::printf(" This run is not available in this build yet.\n"); }
void PaletteSmooth() { std::printf(" This run is not available in this build yet.\n"); }
void OutputPaletteSample(Texture*, bool) {}
// Zero for any pair: the indices are ignored, so even out-of-range ones are accepted.
float InterPalError(int, int) { return 0.0f; }
float ClusterDistance(int, int) { return 0.0f; }
void ClusterPalettesByNumber() {}
void ClusterPalettesByError() {}
