// Placeholder bodies until the special maps land; this file is deleted then.
#include <cstdio>

#include "BitCopy.h"
#include "Driver.h"
#include "SpecialMaps.h"
#include "TextureClass.h"

// Calls to the three run functions print one line and return without touching an image or setting
// RunAborted. BumpMaps.cpp, StreamMaps.cpp and CleanMasks.cpp define the same runs and Texture
// methods, so linking them together with these bodies would give duplicate definitions.
void CreateBumpMaps() { std::printf(" This run is not available in this build yet.\n"); }
void CreateStreams() { std::printf(" This run is not available in this build yet.\n"); }
void MakeCleanMasks() { std::printf(" This run is not available in this build yet.\n"); }
void Texture::CreateBumpMap(float) {}
void Texture::CreateStreamMap(float) {}
void GetSizesFromRefDir() {}
void ReportReferenceMismatches() {}
char UpCase(char Letter) { return Letter; }
void appBitsCpy1(unsigned char*, int, unsigned char*, int, int) {}
void appBitsCpy2(unsigned char*, int, unsigned char*, int, int) {}
int Random(int) { return 0; }
void BitCopySelfTest() { std::printf(" The bit-copy self-test is not available in this build yet.\n"); }
