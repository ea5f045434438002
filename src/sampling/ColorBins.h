// The colour bin table: a histogram of reduced RGBA (or YCbCr+alpha) colours,
// hashed into 65536 buckets on the top four bits of each component.
#pragma once

#include <cstdint>
#include <vector>

#include "TextureClass.h"

struct COLORBIN {
  float r, g, b, a;          // sums of the components of the bin's samples
  float r_s, g_s, b_s, a_s;  // means, filled by the reduction
  union {
    int pixel_count;
    float weight;  // number of samples (1.0 each), or its square root
  };
  union {
    float err;         // reduction: cheapest merge cost to a higher-numbered bin
    uint32_t BinID;    // sampling: key of the reduced colour
  };
  union {
    int cc;       // reduction: number of that bin
    int NextBin;  // sampling: next bin in the same bucket, 0 ends the chain
  };
  int CloseBack, CloseLink, BackRefer, Link, Back;
};

constexpr int HashBuckets = 65536;
constexpr int HashTableEntries = 69632;  // 17 x 16 x 16 x 16
constexpr int BinGrowthStep = 256;

extern std::vector<COLORBIN> rgb_table;
extern int table_size;
extern int bin_counter;
extern int Total_RGBs;
extern std::vector<int> HASHTESSERACT;
extern int QuantColorSpace;
extern unsigned char RedReduce, GreenReduce, BlueReduce, AlphaReduce;
extern int MainHead;
extern uint32_t UniqueTag;

void InitializeGlobals();
void SetupStatistics();
int BinNumber();
void SetupSampleDepth(int Red, int Green, int Blue, int Alpha, int CSpace);
void AccumulateStatistics(Pixel32* image, int Usize, int Vsize, float Importance, int ForceBins,
                          int MaxAllowed);
