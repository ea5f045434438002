// Placeholder bodies until sampling lands; this file is deleted then.
#include "ColorBins.h"

// Gives the sampling globals their starting values and the functions empty bodies, so calling them
// makes no bin and marks no mask.
std::vector<COLORBIN> rgb_table;
int table_size = 0;
int bin_counter = 1;
int Total_RGBs = 0;
std::vector<int> HASHTESSERACT;
int QuantColorSpace = 0;
unsigned char RedReduce = 0, GreenReduce = 0, BlueReduce = 0, AlphaReduce = 0;
int MainHead = 0;
uint32_t UniqueTag = 0xFFFFFFFFu;

void InitializeGlobals() {}
void SetupStatistics() {}
// Bin 0 is not counted: a counter of 1 gives 0 bins.
int BinNumber() { return bin_counter - 1; }
void SetupSampleDepth(int, int, int, int, int) {}
void AccumulateStatistics(Pixel32*, int, int, float, int, int) {}
void Texture::SampleColors(int) {}
void Texture::ScaleTexture(int) {}
void Texture::DetectMainMask() {}
void Texture::CreateMainMask() {}
void Texture::DetectAndEqualizeMask() {}
