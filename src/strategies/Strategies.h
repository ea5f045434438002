// The batch runs: which images feed one bin table and which palette each image gets.
#pragma once

#include <vector>

#include "TextureClass/TextureClass.h"

void IndividualPalettes();
void GlobalPalette();
void OptimalSharedPalettes();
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
